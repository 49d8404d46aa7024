// The live frame entry: every record of every input link passes here on the link's own thread.
#include <cstring>

#include "DataStore.h"
#include "dbc/Dbc.h"

namespace {

// A sender clock more than this far ahead of the store clock is not believed.
constexpr uint32_t MAX_CLOCK_STEP = 604799999;  // seven days less a millisecond

uint64_t littleEndian64(const uint8_t* b) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
    return v;
}

// A record more than this far ahead of the store clock moves it only when the next record of its
// message agrees (is as far ahead, within this much): one garbled time stamp must not carry the
// clock away from the stream, whose later records would then stay behind it.
constexpr uint32_t MAX_UNCONFIRMED_STEP = 5000;

// Moves the store clock forward to the re-based record time `target` of `message`, never back and
// never by a week or more. Several producers may step it at once: the compare-exchange keeps the
// largest time.
void stepClock(std::atomic<uint32_t>& clock, DataMessage* message, uint32_t target) {
    uint32_t current = clock.load(std::memory_order_relaxed);
    if (current < target && target - current > MAX_UNCONFIRMED_STEP && current != 0) {
        // A jump: believed when this message's previous record asked for the same one. The clock
        // at 0 (start, or after a reset) follows the first record at once.
        const uint32_t pending = message->getPendingClockJump();
        message->setPendingClockJump(target);
        if (pending == 0 || target < pending || target - pending > MAX_UNCONFIRMED_STEP) return;
    }
    message->setPendingClockJump(0);
    while (current < target && target - current <= MAX_CLOCK_STEP) {
        if (clock.compare_exchange_weak(current, target, std::memory_order_relaxed)) break;
    }
}

}  // namespace

DataStore::LiveRoute& DataStore::liveRoute(const DataMessage* message, const dbc::Message* source) {
    LiveRoute& route = liveRoutes[message];
    if (isCurrent(route, source)) return route;
    route.source = source;
    route.plainChanges = simpleDataSignals.changes();
    route.complexChanges = complexDataSignals.changes();
    route.plain.clear();
    if (source) {
        for (const dbc::Signal& s : source->signals()) {
            auto it = simpleDataSignals.find(s.name());
            route.plain.push_back(it == simpleDataSignals.end() ? nullptr : it->second);
        }
    }
    route.complex = nullptr;
    if (!complexDataSignals.empty()) {
        auto c = complexDataSignals.find(message->getMessageName());
        // Only a signal the DBC files (or the flash pseudo-message) made: a recording's multi-frame
        // block of the same name never takes a live message over.
        if (c != complexDataSignals.end() && c->second->isLiveRouted()) route.complex = c->second;
    }
    return route;
}

void DataStore::unpackData(const std::string& acquisition, const uint8_t* record, size_t size) {
    if (!record) return;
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
    const auto rebased = [](const DataMessage* m, uint32_t senderMs) {
        return static_cast<uint32_t>(senderMs + static_cast<uint32_t>(m->getOffset()));
    };

    DataMessage* message = nullptr;
    const dbc::Message* dbcMessage = nullptr;
    LiveRoute* route = nullptr;
    ComplexDataSignal* complex = nullptr;
    {
        // The tables change only under the store mutex (a later DBC load, a recording load).
        std::lock_guard lock(mutex);
        auto it = canMessages.find(header);
        if (it != canMessages.end()) {
            message = it->second;
            dbcMessage = message->getMessage();
            route = &liveRoute(message, dbcMessage);
            complex = route->complex;
        }
    }

    if (!message) {
        // A (bus, id) no DBC file describes: counted for the CAN monitor, decoded by nobody.
        {
            std::lock_guard lock(unknownMutex);
            auto it = unknownMessages.find(header);
            if (it == unknownMessages.end()) {
                message = new DataMessage();
                message->setHeader(header);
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
        stepClock(time, message, rebased(message, header.timestamp));
        message->setHeader(header);
        message->setRawData(rawData);
        return;
    }

    message->setArrivedAtLeastOnce(true);
    message->updateOffset(header.timestamp, time.load(std::memory_order_relaxed));
    message->setRawData(rawData);
    message->setHeader(header);

    if (header == RSSI_HEADER) {
        // Link quality comes from the radio, not the car: it does not move the clock.
        std::lock_guard lock(mutex);
        auto it = simpleDataSignals.find("RSSI");
        if (it != simpleDataSignals.end())
            it->second->unpackData(acquisition, record, size, time.load(std::memory_order_relaxed));
    } else {
        stepClock(time, message, rebased(message, header.timestamp));
        const uint32_t clockMs = time.load(std::memory_order_relaxed);
        if (complex) {
            const size_t length = size > 8 ? size - 8 : 0;
            complex->unpackData(acquisition, length ? record + 8 : padded + 8, length, clockMs);
        } else if (dbcMessage) {
            // One hold of the store mutex per signal, so that the interface and a recording load
            // wait at most one signal's update. The route is checked in each hold: the tables may
            // change between two signals of a record.
            const size_t count = dbcMessage->signals().size();
            for (size_t i = 0; i < count; ++i) {
                std::lock_guard lock(mutex);
                if (!isCurrent(*route, dbcMessage)) liveRoute(message, dbcMessage);
                if (SimpleDataSignal* s = route->plain[i]) s->unpackData(acquisition, record, size, clockMs);
            }
        }
    }
    csvLogger->logPoints(static_cast<float>(time.load(std::memory_order_relaxed)) / 1000.0f);
}
