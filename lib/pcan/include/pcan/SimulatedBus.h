#pragma once
// A CAN bus inside the process, for tests and benchmarks: the host's CAN_* calls reach simulated control
// units that speak the bootloader protocol (identifier query, initialise, erase, set address, data,
// terminate and read-back on 0xE0 to 0xE2). Each unit answers as scripted: acknowledge, reject, silence or an
// empty frame, after a delay, as often as asked. The adapter itself can be unplugged or made to fail writes
// and reads. Nothing runs on a thread of its own: a delayed reply becomes readable once its time has come.
//
//   auto bus = pcan::useSimulatedBus();          // every CAN_* call goes here from now on
//   pcan::SimulatedUnit& vcu = bus->addUnit(5, "VCU");
//   vcu.onNth(pcan::Command::Data, 3, {pcan::Reply::Nack});
//   ...
//   pcan::useSocketCan();
#include <array>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Backend.h"

namespace pcan {

struct Frame {
    uint32_t id = 0;
    std::vector<uint8_t> data;
    bool operator==(const Frame&) const = default;
};

// What a unit is asked to do. Query, Init, Erase, SetAddress and Terminate come on 0xE0, Data on 0xE1 and
// Read on 0xE2.
enum class Command { Query, Init, Erase, SetAddress, Data, Terminate, Read };

struct Reply {
    enum Kind {
        Ack,     // the command takes effect; 0x06 on 0xE0 (a query gets its identifier reply, a read its bytes)
        Nack,    // no effect; 0x07 on 0xE0
        Silence, // no effect, no frame
        Empty,   // no effect; a frame of length 0 on the command's identifier
    };
    Kind kind = Ack;
    // An acknowledge that comes late keeps the unit busy until it goes out: frames that reach the unit in the
    // meantime are lost on it, as on a bootloader that is still erasing.
    std::chrono::milliseconds delay{0};
    int copies = 1; // the same reply this many times
};

class SimulatedUnit {
public:
    SimulatedUnit(std::mutex& busMutex, uint16_t id, std::string name);

    uint16_t id() const { return unitId; }
    // How the unit answers every command of this kind (acknowledge at once unless set).
    void onEvery(Command command, Reply reply);
    // How it answers the n-th command of this kind it receives (counted from 1 since it was added).
    void onNth(Command command, int n, Reply reply);
    // Commands of this kind addressed to the unit so far.
    int count(Command command) const;
    // Bytes written by data frames since the last erase, by address (an erased byte reads as 0xFF).
    std::map<uint32_t, uint8_t> memory() const;
    // How many bytes that is, without the copy.
    size_t memorySize() const;
    // Puts bytes into the unit's memory as an earlier flash would have left them.
    void load(uint32_t address, const std::vector<uint8_t>& bytes);
    bool isTerminated() const;

private:
    friend class SimulatedBus;
    Reply replyFor(Command command); // counts the command; caller holds the bus mutex
    // The flash, the caller holding the bus mutex.
    void store(uint32_t address, uint8_t byte);
    std::optional<uint8_t> stored(uint32_t address) const;
    void erase();

    std::mutex& mutex;
    const uint16_t unitId;
    const std::string unitName;
    std::map<Command, Reply> every;
    std::map<std::pair<Command, int>, Reply> nth;
    std::map<Command, int> counts;
    // Written bytes in pages of 256, so that an image of a megabyte holds about a megabyte (a node per byte
    // held fifty).
    static constexpr uint32_t kPage = 256;
    struct Page {
        std::array<uint8_t, kPage> bytes{};
        std::bitset<kPage> written;
    };
    std::map<uint32_t, Page> flash; // by the page's first address
    size_t flashBytes = 0;
    uint32_t writeAddress = 0;
    bool active = false; // initialised: takes data and read requests
    std::chrono::steady_clock::time_point busyUntil{};
    bool terminated = false;
};

class SimulatedBus : public Backend {
public:
    SimulatedBus() = default;
    SimulatedBus(const SimulatedBus&) = delete;
    SimulatedBus& operator=(const SimulatedBus&) = delete;

    // A control unit with this bootloader identifier and name (at most 4 characters on the wire).
    SimulatedUnit& addUnit(uint16_t id, std::string name);
    // Unplugged: opening fails and an open channel reads and writes as not initialised, as when the adapter
    // is pulled out; plugged in again, the next initialise opens it.
    void setAdapterPresent(bool present);
    // After `after` more good writes, the next `count` writes fail with `status` and send nothing.
    void failWrites(int count, TPCANStatus status = PCAN_ERROR_QXMTFULL, int after = 0);
    // The next `count` reads report `status` (a bus error, say) and deliver nothing.
    void failReads(int count, TPCANStatus status = PCAN_ERROR_BUSOFF);
    // A frame from another node on the bus, readable after `delay`.
    void inject(Frame frame, std::chrono::milliseconds delay = std::chrono::milliseconds(0));

    // Every frame the host put on the bus, in order.
    std::vector<Frame> sent() const;
    // Whether sent() keeps them (from the start it does). A bus that runs for long, as the program's own,
    // keeps none: a log of every frame of a flash would outlive the flash.
    void keepSent(bool keep);
    void clearSent();
    int initializeCalls() const;
    int writeCalls() const;

    TPCANStatus initialize(TPCANHandle channel, TPCANBaudrate bitRate) override;
    TPCANStatus filterMessages(TPCANHandle channel, DWORD from, DWORD to, TPCANMode mode) override;
    TPCANStatus read(TPCANHandle channel, TPCANMsg* message, TPCANTimestamp* timestamp) override;
    TPCANStatus write(TPCANHandle channel, const TPCANMsg& message) override;
    TPCANStatus uninitialize(TPCANHandle channel) override;
    std::string channelName(TPCANHandle) const override { return "the simulated bus"; }

private:
    using Clock = std::chrono::steady_clock;
    struct Channel {
        DWORD from = 0;
        DWORD to = 0x7FF;
        bool filtered = false;
    };
    struct Pending {
        Clock::time_point due;
        Frame frame;
    };
    // The units' part of a host frame; caller holds the mutex.
    void deliver(const Frame& frame);
    void answer(SimulatedUnit& unit, const Reply& reply, uint32_t replyId, const std::vector<uint8_t>& ack);
    void queue(Frame frame, std::chrono::milliseconds delay);

    mutable std::mutex mutex;
    std::deque<std::unique_ptr<SimulatedUnit>> units;
    std::map<TPCANHandle, Channel> open;
    std::deque<Pending> inbox; // ordered by due time, frames of equal time in sending order
    std::vector<Frame> hostFrames;
    bool keepingSent = true;
    bool present = true;
    int writesBeforeFailure = 0;
    int writeFailures = 0;
    TPCANStatus writeFailure = PCAN_ERROR_OK;
    int readFailures = 0;
    TPCANStatus readFailure = PCAN_ERROR_OK;
    int initializes = 0;
    int writes = 0;
};

// Test-only: routes every CAN_* call to a new simulated bus, which it returns.
std::shared_ptr<SimulatedBus> useSimulatedBus();
// Back to the system's SocketCAN interfaces.
void useSocketCan();

} // namespace pcan
