// The live frame entry: every record of every input link passes here on the link's own thread.
#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "DataStore.h"
#include "dbc/Dbc.h"

namespace {

// A sender clock more than this far ahead of the store clock is not believed.
constexpr uint32_t MAX_CLOCK_STEP = 604799999; // seven days less a millisecond

uint64_t littleEndian64(const uint8_t* b)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | b[i];
    return v;
}

// A record more than this far ahead of the store clock moves it only when the next record of its
// message agrees (is as far ahead, within this much): one garbled time stamp must not carry the
// clock away from the stream, whose later records would then stay behind it.
constexpr uint32_t MAX_UNCONFIRMED_STEP = 5000;

// Moves the store clock forward to the re-based record time `target` of `message`, never back and
// never by a week or more. Several producers may step it at once: the compare-exchange keeps the
// largest time.
void stepClock(std::atomic<uint32_t>& clock, DataMessage* message, uint32_t target)
{
    uint32_t current = clock.load(std::memory_order_relaxed);
    if (current < target && target - current > MAX_UNCONFIRMED_STEP && current != 0) {
        // A jump: believed when this message's previous record asked for the same one. The clock
        // at 0 (start, or after a reset) follows the first record at once.
        const uint32_t pending = message->getPendingClockJump();
        message->setPendingClockJump(target);
        if (pending == 0 || target < pending || target - pending > MAX_UNCONFIRMED_STEP)
            return;
    }
    message->setPendingClockJump(0);
    while (current < target && target - current <= MAX_CLOCK_STEP) {
        if (clock.compare_exchange_weak(current, target, std::memory_order_relaxed))
            break;
    }
}

} // namespace

namespace {

uint32_t liveKey(PacketHeader h) { return (1u << 24) | (static_cast<uint32_t>(h.bus) << 16) | h.id; }

size_t liveSlotOf(uint32_t key, size_t mask) { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask; }

} // namespace

DataStore::LiveRoute* DataStore::findLiveRoute(PacketHeader header)
{
    const uint32_t key = liveKey(header);
    LiveRoute* route = nullptr;
    if (!liveSlots.empty()) {
        const size_t mask = liveSlots.size() - 1;
        for (size_t i = liveSlotOf(key, mask);; i = (i + 1) & mask) {
            if (liveSlots[i].key == key) {
                route = liveSlots[i].route;
                break;
            }
            if (liveSlots[i].key == 0)
                break;
        }
    }
    if (!route) {
        auto it = canMessages.find(header);
        if (it == canMessages.end())
            return nullptr;
        route = &liveRoutes[it->second];
        route->message = it->second;
        if ((liveSlotsUsed + 1) * 2 > liveSlots.size()) {
            std::vector<LiveSlot> old = std::move(liveSlots);
            liveSlots.assign(std::max<size_t>(64, old.size() * 2), LiveSlot{});
            liveSlotsUsed = 0;
            for (const LiveSlot& slot : old)
                if (slot.key) {
                    size_t i = liveSlotOf(slot.key, liveSlots.size() - 1);
                    while (liveSlots[i].key)
                        i = (i + 1) & (liveSlots.size() - 1);
                    liveSlots[i] = slot;
                    ++liveSlotsUsed;
                }
        }
        size_t i = liveSlotOf(key, liveSlots.size() - 1);
        while (liveSlots[i].key)
            i = (i + 1) & (liveSlots.size() - 1);
        liveSlots[i] = {key, route};
        ++liveSlotsUsed;
    }
    const dbc::Message* source = route->message->getMessage();
    if (!isCurrent(*route, source))
        rebuildLiveRoute(*route, source);
    return route;
}

void DataStore::rebuildLiveRoute(LiveRoute& route, const dbc::Message* source)
{
    route.source = source;
    route.plainChanges = simpleDataSignals.changes();
    route.complexChanges = complexDataSignals.changes();
    route.plain.clear();
    route.bySignal.clear();
    route.grouped = source != nullptr;
    if (source) {
        // A DBC signal without a plain signal (a skipped "_HIL" signal, say) is passed over.
        route.bySignal.assign(source->signals().size(), nullptr);
        for (size_t i = 0; i < source->signals().size(); ++i) {
            const dbc::Signal& s = source->signals()[i];
            auto it = simpleDataSignals.find(s.name());
            if (it == simpleDataSignals.end() || !it->second)
                continue;
            SimpleDataSignal* signal = it->second;
            route.plain.push_back(signal);
            route.bySignal[i] = signal;
            // Only a signal that decodes exactly this description, the plain way, takes its value from
            // the message's one pass.
            if (signal->getSignal() != &s || typeid(*signal) != typeid(SimpleDataSignal))
                route.grouped = false;
        }
    }
    route.complex = nullptr;
    if (!complexDataSignals.empty()) {
        auto c = complexDataSignals.find(route.message->getMessageName());
        // Only a signal the DBC files (or the flash pseudo-message) made: a recording's multi-frame
        // block of the same name never takes a live message over.
        if (c != complexDataSignals.end() && c->second->isLiveRouted())
            route.complex = c->second;
    }
}

void DataStore::enterUnknownRecord(PacketHeader header, uint64_t rawData)
{
    // A (bus, id) no DBC file describes: counted for the CAN monitor, decoded by nobody.
    DataMessage* message;
    {
        std::lock_guard lock(unknownMutex);
        auto it = unknownMessages.find(header);
        if (it == unknownMessages.end()) {
            message = new DataMessage();
            // Entered like a DBC message: its key first, and the record is counted once below.
            message->setKeyHeader({header.bus, header.length, header.id, 0});
            message->setRawData(rawData);
            message->setNodeName("Unknown");
            message->setMessageSize(header.length);
            message->setMessageName("Unknown");
            unknownMessages.emplace(header, message);
        } else {
            message = it->second;
        }
    }
    message->setArrivedAtLeastOnce(true);
    message->updateOffset(header.timestamp, time.load(std::memory_order_relaxed));
    stepClock(time, message, static_cast<uint32_t>(header.timestamp + static_cast<uint32_t>(message->getOffset())));
    message->setHeader(header);
    message->setRawData(rawData);
}

namespace {

// Each signal appends to its own ring, whose state has usually left the cache since the message's
// previous record: the state of the next three signals is fetched in stages (see
// SimpleDataSignal::prefetchLiveBuffer) while one is updated.
[[gnu::always_inline]] inline void prefetchAhead(SimpleDataSignal* const* signals, size_t count, size_t i)
{
    if (i + 3 < count && signals[i + 3])
        __builtin_prefetch(signals[i + 3]);
    if (i + 2 < count && signals[i + 2])
        signals[i + 2]->prefetchLiveBuffer();
    if (i + 1 < count && signals[i + 1])
        signals[i + 1]->prefetchLiveSlot();
}

[[gnu::always_inline]] inline void prefetchFirst(SimpleDataSignal* const* signals, size_t count)
{
    for (size_t i = 0; i < count && i < 3; ++i)
        __builtin_prefetch(signals[i]);
    for (size_t i = 0; i < count && i < 2; ++i)
        if (signals[i])
            signals[i]->prefetchLiveBuffer();
    if (count > 0 && signals[0])
        signals[0]->prefetchLiveSlot();
}

} // namespace

void DataStore::enterDecoded(const LiveRoute& route, const std::string& acquisition, const uint8_t* data, size_t held,
                             uint32_t clockMs)
{
    if (route.plain.empty())
        return;
    SimpleDataSignal* const* signals = route.bySignal.data();
    const size_t count = route.bySignal.size();
    const bool live = SimpleDataSignal::isLive(acquisition);
    prefetchFirst(signals, count);
    route.source->forEachDecoded(data, held, [&](const dbc::DecodedValue& v) {
        prefetchAhead(signals, count, v.signal);
        if (SimpleDataSignal* s = signals[v.signal])
            s->appendDecodedValue(acquisition, live, v.raw, v.physical, clockMs);
    });
}

void DataStore::enterEach(const LiveRoute& route, const std::string& acquisition, const uint8_t* record, size_t size,
                          size_t held, uint32_t clockMs)
{
    const size_t count = route.plain.size();
    if (count == 0)
        return;
    // The data bytes copied once for all the message's signals.
    const dbc::FrameBytes frame(record + 8, held);
    SimpleDataSignal* const* signals = route.plain.data();
    prefetchFirst(signals, count);
    for (size_t i = 0; i < count; ++i) {
        prefetchAhead(signals, count, i);
        signals[i]->unpackFrame(acquisition, record, size, frame, clockMs);
    }
}

void DataStore::unpackData(const std::string& acquisition, const uint8_t* record, size_t size)
{
    if (!record)
        return;
    // The store reads the header and 8 data bytes; a shorter record is read as if padded with
    // zeros. The signals get the record as held, so they never read past it.
    uint8_t padded[16] = {};
    const uint8_t* head = record;
    if (size < sizeof padded) {
        std::memcpy(padded, record, size);
        head = padded;
    }
    const PacketHeader header = PacketHeader::fromBytes(head);
    const uint64_t rawData = littleEndian64(head + 8);

    // One hold of the store mutex per record: the look-up, the statistics, the clock step and the
    // updates of all the message's plain signals. The interface and a recording load therefore wait
    // at most one record's signal group, and every signal of a record sees the same tables.
    std::unique_lock lock(mutex);
    LiveRoute* route = findLiveRoute(header);
    if (!route) {
        lock.unlock();
        enterUnknownRecord(header, rawData);
        return;
    }
    DataMessage* message = route->message;
    message->setArrivedAtLeastOnce(true);
    message->updateOffset(header.timestamp, time.load(std::memory_order_relaxed));
    message->setRawData(rawData);

    if (header == RSSI_HEADER) {
        // Link quality comes from the radio, not the car: it does not move the clock. Its time field carries the
        // quality, so its rate follows the store clock, on which its points are kept too.
        message->setHeader(header, time.load(std::memory_order_relaxed));
        auto it = simpleDataSignals.find("RSSI");
        if (it != simpleDataSignals.end())
            it->second->unpackData(acquisition, record, size, time.load(std::memory_order_relaxed));
        lock.unlock();
    } else {
        message->setHeader(header);
        stepClock(time, message, static_cast<uint32_t>(header.timestamp + static_cast<uint32_t>(message->getOffset())));
        const uint32_t clockMs = time.load(std::memory_order_relaxed);
        if (ComplexDataSignal* complex = route->complex) {
            // Multi-frame signals collect their frames under a lock of their own.
            lock.unlock();
            const size_t length = size > 8 ? size - 8 : 0;
            complex->unpackData(acquisition, length ? record + 8 : padded + 8, length, clockMs);
        } else {
            // The data bytes the record really holds.
            const size_t held = size > 8 ? std::min(size - 8, static_cast<size_t>(record[1])) : 0;
            if (route->grouped)
                enterDecoded(*route, acquisition, held ? record + 8 : padded + 8, held, clockMs);
            else
                enterEach(*route, acquisition, record, size, held, clockMs);
            lock.unlock();
        }
    }
    csvLogger->logPoints(static_cast<float>(time.load(std::memory_order_relaxed)) / 1000.0f);
}
