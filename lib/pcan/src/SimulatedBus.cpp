/*
 * Plays a CAN bus in memory. A host frame is handed to the units inside the write call itself, and
 * their replies go into one inbox sorted by due time, from which reads take what has come due. The
 * bus mutex guards all of this; units hold a reference to it, so their public setters and getters
 * lock it, while replyFor, store, stored and erase expect it to be held already. A channel must be
 * initialised before it can filter, read or write, and a unit takes data and read requests only
 * between an acknowledged init and an acknowledged terminate.
 */
#include "pcan/SimulatedBus.h"

#include <algorithm>
#include <cstring>

namespace pcan {

namespace {
constexpr uint32_t kCommandId = 0xE0;
constexpr uint32_t kDataId = 0xE1;
constexpr uint32_t kReadId = 0xE2;
constexpr uint8_t kQuery = 0x02, kInit = 0x04, kTerminate = 0x05, kAck = 0x06, kNack = 0x07, kSetAddress = 0x08,
                  kErase = 0x09;

// Seven bytes: the code, the unit's identifier with its low byte first, then four zeros that a
// query reply fills with the name. Unit 0x0105 acknowledges with 06 05 01 00 00 00 00.
std::vector<uint8_t> shortReply(uint8_t code, uint16_t unit)
{
    return {code, static_cast<uint8_t>(unit), static_cast<uint8_t>(unit >> 8), 0, 0, 0, 0};
}
} // namespace

// --- Units -----------------------------------------------------------------------------------------------------

SimulatedUnit::SimulatedUnit(std::mutex& busMutex, uint16_t id, std::string name)
    : mutex(busMutex), unitId(id), unitName(std::move(name))
{
}

void SimulatedUnit::onEvery(Command command, Reply reply)
{
    std::lock_guard lock(mutex);
    every[command] = reply;
}

void SimulatedUnit::onNth(Command command, int n, Reply reply)
{
    std::lock_guard lock(mutex);
    // Wins over onEvery for that one command. A number the count has already passed has no effect,
    // since counts only go up.
    nth[{command, n}] = reply;
}

int SimulatedUnit::count(Command command) const
{
    std::lock_guard lock(mutex);
    auto it = counts.find(command);
    return it == counts.end() ? 0 : it->second;
}

std::map<uint32_t, uint8_t> SimulatedUnit::memory() const
{
    std::lock_guard lock(mutex);
    std::map<uint32_t, uint8_t> bytes;
    for (const auto& [first, page] : flash)
        for (uint32_t i = 0; i < kPage; ++i)
            if (page.written[i])
                bytes.emplace_hint(bytes.end(), first + i, page.bytes[i]);
    return bytes;
}

size_t SimulatedUnit::memorySize() const
{
    std::lock_guard lock(mutex);
    return flashBytes;
}

void SimulatedUnit::load(uint32_t address, const std::vector<uint8_t>& bytes)
{
    std::lock_guard lock(mutex);
    for (uint8_t b : bytes)
        store(address++, b);
}

void SimulatedUnit::store(uint32_t address, uint8_t byte)
{
    // Address 0x1234 belongs to the page at 0x1200, offset 0x34. A page not there yet is created
    // with no byte marked as written.
    Page& page = flash[address - address % kPage];
    const uint32_t at = address % kPage;
    // Only the first write to an address since the erase counts, so this test has to come before
    // the flag is set.
    flashBytes += page.written[at] ? 0 : 1;
    page.written[at] = true;
    page.bytes[at] = byte;
}

std::optional<uint8_t> SimulatedUnit::stored(uint32_t address) const
{
    const auto it = flash.find(address - address % kPage);
    // A page can exist while this byte in it was never written, hence the second test. Looking up
    // with find keeps a mere read from creating pages.
    if (it == flash.end() || !it->second.written[address % kPage])
        return std::nullopt;
    return it->second.bytes[address % kPage];
}

void SimulatedUnit::erase()
{
    flash.clear();
    flashBytes = 0;
}

bool SimulatedUnit::isTerminated() const
{
    std::lock_guard lock(mutex);
    return terminated;
}

Reply SimulatedUnit::replyFor(Command command)
{
    // Counting comes first, so the first command is number 1; rejected and unanswered commands
    // count as well.
    const int n = ++counts[command];
    if (auto it = nth.find({command, n}); it != nth.end())
        return it->second;
    if (auto it = every.find(command); it != every.end())
        return it->second;
    return Reply{};
}

// --- Bus -------------------------------------------------------------------------------------------------------

SimulatedUnit& SimulatedBus::addUnit(uint16_t id, std::string name)
{
    std::lock_guard lock(mutex);
    // Callers keep the returned reference, so each unit has its own allocation and stays put when
    // more are added. It borrows the bus's mutex and must not be used once the bus is gone.
    units.push_back(std::make_unique<SimulatedUnit>(mutex, id, std::move(name)));
    return *units.back();
}

void SimulatedBus::setAdapterPresent(bool value)
{
    std::lock_guard lock(mutex);
    present = value;
    if (!present) {
        // With no channel open, reads and writes answer PCAN_ERROR_INITIALIZE until the next
        // successful initialise. Replies still waiting are lost, but the units keep their flash
        // and mode.
        open.clear();
        inbox.clear();
    }
}

void SimulatedBus::failWrites(int count, TPCANStatus status, int after)
{
    std::lock_guard lock(mutex);
    writesBeforeFailure = after;
    writeFailures = count;
    writeFailure = status;
}

void SimulatedBus::failReads(int count, TPCANStatus status)
{
    std::lock_guard lock(mutex);
    readFailures = count;
    readFailure = status;
}

void SimulatedBus::inject(Frame frame, std::chrono::milliseconds delay)
{
    std::lock_guard lock(mutex);
    queue(std::move(frame), delay);
}

std::vector<Frame> SimulatedBus::sent() const
{
    std::lock_guard lock(mutex);
    return hostFrames;
}

void SimulatedBus::keepSent(bool keep)
{
    std::lock_guard lock(mutex);
    keepingSent = keep;
    // Swapping with an empty vector gives the memory back, which clear() would keep as capacity.
    if (!keep)
        std::vector<Frame>().swap(hostFrames);
}

void SimulatedBus::clearSent()
{
    std::lock_guard lock(mutex);
    hostFrames.clear();
}

int SimulatedBus::initializeCalls() const
{
    std::lock_guard lock(mutex);
    return initializes;
}

int SimulatedBus::writeCalls() const
{
    std::lock_guard lock(mutex);
    return writes;
}

TPCANStatus SimulatedBus::initialize(TPCANHandle channel, TPCANBaudrate)
{
    std::lock_guard lock(mutex);
    ++initializes;
    if (!present)
        return PCAN_ERROR_ILLHW;
    // A channel opened afresh starts with an empty queue and no filter; reopening an open one keeps what is
    // queued, so a reader and a writer that both reopen it lose no reply between them.
    if (open.find(channel) == open.end())
        inbox.clear();
    // Reopening an open channel resets its filter too, so the caller has to set it again.
    open[channel] = Channel{};
    return PCAN_ERROR_OK;
}

TPCANStatus SimulatedBus::filterMessages(TPCANHandle channel, DWORD from, DWORD to, TPCANMode)
{
    std::lock_guard lock(mutex);
    auto it = open.find(channel);
    if (it == open.end())
        return PCAN_ERROR_INITIALIZE;
    // Bounds given in reverse are put in order, and both ends pass the filter.
    it->second = Channel{std::min(from, to), std::max(from, to), true};
    return PCAN_ERROR_OK;
}

TPCANStatus SimulatedBus::read(TPCANHandle channel, TPCANMsg* message, TPCANTimestamp* timestamp)
{
    std::lock_guard lock(mutex);
    auto it = open.find(channel);
    if (it == open.end())
        return PCAN_ERROR_INITIALIZE;
    // Checked before the inbox is touched, so a failing read loses no frame; what is queued stays
    // for later reads.
    if (readFailures > 0) {
        --readFailures;
        return readFailure;
    }
    const Clock::time_point now = Clock::now();
    // The inbox is sorted, so when the front frame is not yet due, none behind it is. A frame the
    // filter refuses is dropped for good and the loop tries the next, so one read can discard
    // several frames before it delivers one.
    while (!inbox.empty() && inbox.front().due <= now) {
        Frame frame = std::move(inbox.front().frame);
        inbox.pop_front();
        if (frame.id > 0x7FF || (it->second.filtered && (frame.id < it->second.from || frame.id > it->second.to)))
            continue;
        std::memset(message, 0, sizeof *message);
        message->ID = frame.id;
        message->MSGTYPE = PCAN_MESSAGE_STANDARD;
        // An injected frame may hold more than 8 bytes; the rest is cut off to fit DATA.
        message->LEN = static_cast<BYTE>(std::min<size_t>(frame.data.size(), 8));
        std::copy_n(frame.data.begin(), message->LEN, message->DATA);
        if (timestamp) {
            // The time of this read on the steady clock, not the time the frame came due. 1234567
            // microseconds become millis 1234 and micros 567.
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
            timestamp->millis = static_cast<DWORD>(us / 1000);
            timestamp->millis_overflow = 0;
            timestamp->micros = static_cast<WORD>(us % 1000);
        }
        return PCAN_ERROR_OK;
    }
    return PCAN_ERROR_QRCVEMPTY;
}

TPCANStatus SimulatedBus::write(TPCANHandle channel, const TPCANMsg& message)
{
    std::lock_guard lock(mutex);
    // Counted before any check, so writeCalls() includes refused and failed writes.
    ++writes;
    if (open.find(channel) == open.end())
        return PCAN_ERROR_INITIALIZE;
    if (message.LEN > 8)
        return PCAN_ERROR_ILLPARAMVAL;
    // The countdown runs only while failures are pending. After failWrites(2, status, 1) the first
    // write sees 1 and goes through, the next two see 0 and -1 and fail, and then writeFailures is
    // 0 and writes succeed again.
    if (writeFailures > 0 && writesBeforeFailure-- <= 0) {
        --writeFailures;
        return writeFailure;
    }
    Frame frame{message.ID, std::vector<uint8_t>(message.DATA, message.DATA + message.LEN)};
    if (keepingSent)
        hostFrames.push_back(frame);
    deliver(frame);
    return PCAN_ERROR_OK;
}

TPCANStatus SimulatedBus::uninitialize(TPCANHandle channel)
{
    std::lock_guard lock(mutex);
    return open.erase(channel) ? PCAN_ERROR_OK : PCAN_ERROR_INITIALIZE;
}

void SimulatedBus::queue(Frame frame, std::chrono::milliseconds delay)
{
    const Clock::time_point due = Clock::now() + delay;
    // upper_bound finds the first frame due later, so a new one lands behind those of equal time.
    // With frames due at 10, 20 and 30, another due at 20 goes just before the 30.
    auto at = std::upper_bound(inbox.begin(), inbox.end(), due,
                               [](Clock::time_point t, const Pending& p) { return t < p.due; });
    inbox.insert(at, Pending{due, std::move(frame)});
}

void SimulatedBus::answer(SimulatedUnit& unit, const Reply& reply, uint32_t replyId, const std::vector<uint8_t>& ack)
{
    // Only a late acknowledge makes the unit busy; a delayed reject leaves it open to the next
    // command.
    if (reply.kind == Reply::Ack && reply.delay.count() > 0)
        unit.busyUntil = Clock::now() + reply.delay;
    std::vector<uint8_t> bytes;
    uint32_t id = kCommandId;
    switch (reply.kind) {
    case Reply::Ack:
        bytes = ack;
        id = replyId;
        break;
    case Reply::Nack: bytes = shortReply(kNack, unit.unitId); break;
    case Reply::Empty: id = replyId; break;
    case Reply::Silence: return;
    }
    // A count of zero or less still sends one reply; Silence is the way to send none.
    for (int i = 0; i < std::max(reply.copies, 1); ++i)
        queue(Frame{id, bytes}, reply.delay);
}

void SimulatedBus::deliver(const Frame& frame)
{
    const std::vector<uint8_t>& d = frame.data;
    // A frame on 0xE0 of any other length falls through to the loop below, which does nothing with
    // that identifier.
    if (frame.id == kCommandId && d.size() == 7) {
        const uint16_t device = static_cast<uint16_t>(d[1] | d[2] << 8);
        for (auto& unitPtr : units) {
            SimulatedUnit& unit = *unitPtr;
            // A query is not aimed at one unit: each answers with its own identifier and up to
            // four characters of its name, a shorter name leaving zeros behind it.
            if (d[0] == kQuery) {
                std::vector<uint8_t> reply = shortReply(kQuery, unit.unitId);
                for (size_t i = 0; i < 4 && i < unit.unitName.size(); ++i)
                    reply[3 + i] = static_cast<uint8_t>(unit.unitName[i]);
                answer(unit, unit.replyFor(Command::Query), kCommandId, reply);
                continue;
            }
            // Tested before replyFor, so a command lost on a busy unit is not counted and uses up
            // no onNth entry.
            if (device != unit.unitId || Clock::now() < unit.busyUntil)
                continue;
            Command command;
            switch (d[0]) {
            case kInit: command = Command::Init; break;
            case kErase: command = Command::Erase; break;
            case kSetAddress: command = Command::SetAddress; break;
            case kTerminate: command = Command::Terminate; break;
            default: continue;
            }
            const Reply reply = unit.replyFor(command);
            // The effect takes place as the command arrives, even when its acknowledge is delayed;
            // any other reply leaves the unit as it was.
            if (reply.kind == Reply::Ack) {
                if (command == Command::Init) {
                    unit.active = true;
                    unit.terminated = false;
                } else if (command == Command::Erase) {
                    unit.erase();
                } else if (command == Command::SetAddress) {
                    // Low byte first: 00 10 00 08 gives 0x08001000. The top byte is widened to
                    // unsigned before the shift, since 0x80 and above would not fit a signed int.
                    unit.writeAddress = static_cast<uint32_t>(d[3] | d[4] << 8 | d[5] << 16) | uint32_t(d[6]) << 24;
                } else {
                    unit.active = false;
                    unit.terminated = true;
                }
            }
            answer(unit, reply, kCommandId, shortReply(kAck, unit.unitId));
        }
        return;
    }
    // Data and read requests carry no unit: the unit in flashing mode takes them.
    for (auto& unitPtr : units) {
        SimulatedUnit& unit = *unitPtr;
        if (!unit.active || Clock::now() < unit.busyUntil)
            continue;
        if (frame.id == kDataId) {
            const Reply reply = unit.replyFor(Command::Data);
            // The write address moves on only with an acknowledge, so a frame sent again after a
            // reject lands where the first would have.
            if (reply.kind == Reply::Ack)
                for (uint8_t b : d)
                    unit.store(unit.writeAddress++, b);
            answer(unit, reply, kCommandId, shortReply(kAck, unit.unitId));
        } else if (frame.id == kReadId && d.size() == 4) {
            const uint32_t address = static_cast<uint32_t>(d[0] | d[1] << 8 | d[2] << 16) | uint32_t(d[3]) << 24;
            std::vector<uint8_t> bytes(4, 0xFF);
            for (uint32_t i = 0; i < 4; ++i)
                bytes[i] = unit.stored(address + i).value_or(0xFF);
            // The acknowledge of a read is the four bytes themselves on 0xE2, with 0xFF for
            // unwritten ones, while a reject goes out on 0xE0.
            answer(unit, unit.replyFor(Command::Read), kReadId, bytes);
        }
    }
}

} // namespace pcan
