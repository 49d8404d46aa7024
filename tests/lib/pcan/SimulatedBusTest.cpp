// The simulated bus as the flasher meets it through the CAN_* calls: protocol answers, scripting, adapter faults.
#include <gtest/gtest.h>

#include <pcan/Pcan.h>
#include <pcan/SimulatedBus.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using pcan::Command;
using pcan::Frame;
using pcan::Reply;

namespace {

// Plays the host side of the bootloader protocol against a simulated bus and checks what comes
// back. Set-up routes the CAN_* calls to the bus, opens one channel and lets only ids 0xE0 to 0xE2
// through. A test then adds units or scripts faults on the shared bus object, writes frames with
// send and collects answers with drain or waitFrame. Replies without a delay are readable as soon
// as the write returns, so most checks need no waiting. Frame counts start from zero in each test,
// so every set-up has to yield a bus with no earlier traffic.
class SimulatedBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bus = pcan::useSimulatedBus();
        // The ASSERT forms matter: a fatal failure in SetUp skips the test body, which would
        // otherwise run on a closed channel. Opening comes before the filter, which is a setting
        // of the open channel.
        ASSERT_EQ(CAN_Initialize(PCAN_USBBUS1, PCAN_BAUD_1M), PCAN_ERROR_OK);
        ASSERT_EQ(CAN_FilterMessages(PCAN_USBBUS1, 0xE0, 0xE2, PCAN_MODE_STANDARD), PCAN_ERROR_OK);
    }
    void TearDown() override { pcan::useSocketCan(); }

    // Returns the write status unchecked so that fault tests can compare it. The data must fit the
    // eight bytes of DATA, since the copy does not check the length.
    static TPCANStatus send(uint32_t id, std::vector<uint8_t> data)
    {
        TPCANMsg m{};
        m.ID = id;
        m.LEN = static_cast<BYTE>(data.size());
        std::copy(data.begin(), data.end(), m.DATA);
        return CAN_Write(PCAN_USBBUS1, &m);
    }
    // Everything readable now.
    static std::vector<Frame> drain()
    {
        // Stops at the first status other than OK, so a read fault ends the list just as an empty
        // queue does. A delayed reply that is not yet due is left for a later read.
        std::vector<Frame> frames;
        TPCANMsg m{};
        while (CAN_Read(PCAN_USBBUS1, &m, nullptr) == PCAN_ERROR_OK)
            frames.push_back(Frame{m.ID, std::vector<uint8_t>(m.DATA, m.DATA + m.LEN)});
        return frames;
    }
    // The first frame readable within a bounded wait.
    static std::optional<Frame> waitFrame(std::chrono::milliseconds limit)
    {
        // A steady clock keeps the limit right even if the system time is changed during the wait.
        const auto end = std::chrono::steady_clock::now() + limit;
        TPCANMsg m{};
        while (std::chrono::steady_clock::now() < end) {
            if (CAN_Read(PCAN_USBBUS1, &m, nullptr) == PCAN_ERROR_OK)
                return Frame{m.ID, std::vector<uint8_t>(m.DATA, m.DATA + m.LEN)};
            std::this_thread::yield();
        }
        return std::nullopt;
    }
    // Builds the seven-byte command: code, unit id, argument, both numbers low byte first.
    // command(0x08, 5, 0x08000010) gives 08 05 00 10 00 00 08.
    static std::vector<uint8_t> command(uint8_t code, uint16_t unit, uint32_t arg = 0)
    {
        return {code,
                uint8_t(unit),
                uint8_t(unit >> 8),
                uint8_t(arg),
                uint8_t(arg >> 8),
                uint8_t(arg >> 16),
                uint8_t(arg >> 24)};
    }

    std::shared_ptr<pcan::SimulatedBus> bus;
};

// Code 0x06, then unit 5 low byte first and zero padding. Data frames on 0xE1 are acknowledged
// with this frame on 0xE0 too.
const std::vector<uint8_t> ackOf5 = {0x06, 5, 0, 0, 0, 0, 0};

TEST_F(SimulatedBusTest, UnitsAnswerTheBootloaderProtocolAndKeepWhatWasFlashed)
{
    // The reference is used after a second unit is added, so adding units must not move existing
    // ones.
    pcan::SimulatedUnit& vcu = bus->addUnit(5, "VCU");
    bus->addUnit(0x0112, "INV1");

    // Unit 0 addresses all units here: both answer, in the order they were added. The id 0x0112
    // comes back as 12 01, and the name fills four bytes, padded with zero.
    ASSERT_EQ(send(0xE0, command(0x02, 0)), PCAN_ERROR_OK);
    EXPECT_EQ(drain(), (std::vector<Frame>{{0xE0, {0x02, 5, 0, 'V', 'C', 'U', 0}},
                                           {0xE0, {0x02, 0x12, 0x01, 'I', 'N', 'V', '1'}}}));

    // Data before initialise reaches no unit; afterwards it lands at the address set.
    send(0xE1, {1, 2});
    EXPECT_TRUE(drain().empty());
    send(0xE0, command(0x04, 5));
    send(0xE0, command(0x09, 5));
    send(0xE0, command(0x08, 5, 0x08000010));
    send(0xE1, {0xAA, 0xBB, 0xCC});
    send(0xE1, {0xDD});
    // Five acknowledges: initialise, erase, set address and two data frames. The address advances
    // by each frame's length, so 0xDD follows three bytes after 0x08000010.
    EXPECT_EQ(drain(), std::vector<Frame>(5, Frame{0xE0, ackOf5}));
    EXPECT_EQ(vcu.memory(), (std::map<uint32_t, uint8_t>{
                                {0x08000010, 0xAA}, {0x08000011, 0xBB}, {0x08000012, 0xCC}, {0x08000013, 0xDD}}));

    // Read-back of a word, erased bytes read 0xFF; terminate leaves flashing mode.
    send(0xE2, {0x12, 0x00, 0x00, 0x08});
    // The request holds address 0x08000012 low byte first. Two flashed bytes are left from there,
    // and the rest of the word is erased.
    EXPECT_EQ(drain(), (std::vector<Frame>{{0xE2, {0xCC, 0xDD, 0xFF, 0xFF}}}));
    send(0xE0, command(0x05, 5));
    EXPECT_TRUE(vcu.isTerminated());
    drain();
    send(0xE1, {1});
    EXPECT_TRUE(drain().empty());
    // Four data frames were sent, but those before initialise and after terminate do not count.
    EXPECT_EQ(vcu.count(Command::Data), 2);

    // The host's own frames are on the bus but never come back to it.
    EXPECT_EQ(bus->sent().size(), 10u);
    EXPECT_EQ(bus->sent().front(), (Frame{0xE0, command(0x02, 0)}));
}

TEST_F(SimulatedBusTest, ScriptedRepliesRejectStaySilentRepeatAndArriveLate)
{
    pcan::SimulatedUnit& unit = bus->addUnit(5, "VCU");
    // onNth scripts one occurrence, counted from 1, while onEvery covers all of them. A third
    // field in the reply is the number of copies sent.
    unit.onNth(Command::Init, 2, {Reply::Nack});
    unit.onEvery(Command::Erase, {Reply::Silence});
    unit.onEvery(Command::SetAddress, {Reply::Ack, 0ms, 3});
    unit.onEvery(Command::Read, {Reply::Empty});

    send(0xE0, command(0x04, 5));
    send(0xE0, command(0x04, 5));
    send(0xE0, command(0x09, 5));
    send(0xE0, command(0x08, 5, 0x100));
    send(0xE2, {0, 1, 0, 0});
    send(0xE0, command(0x04, 9)); // another unit's id: nobody answers
    // In order: first initialise, refused second initialise, nothing for the erase, three copies
    // for set address, and a read reply with no data bytes.
    EXPECT_EQ(drain(), (std::vector<Frame>{{0xE0, ackOf5},
                                           {0xE0, {0x07, 5, 0, 0, 0, 0, 0}},
                                           {0xE0, ackOf5},
                                           {0xE0, ackOf5},
                                           {0xE0, ackOf5},
                                           {0xE2, {}}}));
    // The initialise sent to unit 9 is not counted here.
    EXPECT_EQ(unit.count(Command::Init), 2);

    // A late acknowledge is not readable before its time, and the unit, still busy, loses what comes meanwhile.
    unit.onNth(Command::Data, 1, {Reply::Ack, 40ms});
    send(0xE1, {1});
    send(0xE1, {2});
    EXPECT_TRUE(drain().empty());
    const std::optional<Frame> late = waitFrame(2s);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->data, ackOf5);
    send(0xE1, {3});
    EXPECT_EQ(drain(), (std::vector<Frame>{{0xE0, ackOf5}}));
    // The lost byte 2 neither reaches memory nor advances the address, so 3 lands right after 1.
    // The tripled acknowledge did not apply the set address more than once either.
    EXPECT_EQ(unit.memory(), (std::map<uint32_t, uint8_t>{{0x100, 1}, {0x101, 3}}));
}

TEST_F(SimulatedBusTest, FilterAndAdapterFaults)
{
    TPCANMsg m{};
    // Injected frames come from no unit but still pass the channel's filter.
    bus->inject({0x100, {1}});
    bus->inject({0xE1, {2}});
    ASSERT_EQ(CAN_Read(PCAN_USBBUS1, &m, nullptr), PCAN_ERROR_OK);
    EXPECT_EQ(m.ID, 0xE1u) << "0x100 is outside the filter";
    EXPECT_EQ(CAN_Read(PCAN_USBBUS1, &m, nullptr), PCAN_ERROR_QRCVEMPTY);

    bus->failWrites(2);
    EXPECT_EQ(send(0xE0, command(0x02, 0)), PCAN_ERROR_QXMTFULL);
    EXPECT_EQ(send(0xE0, command(0x02, 0)), PCAN_ERROR_QXMTFULL);
    EXPECT_EQ(send(0xE0, command(0x02, 0)), PCAN_ERROR_OK);
    EXPECT_EQ(bus->sent().size(), 1u) << "a failed write sends nothing";

    bus->failReads(1, PCAN_ERROR_BUSOFF);
    // The frame is already waiting when the read fails. The fault does not consume it, so the next
    // read delivers it.
    bus->inject({0xE0, {0x06, 0, 0, 0, 0, 0, 0}});
    EXPECT_EQ(CAN_Read(PCAN_USBBUS1, &m, nullptr), PCAN_ERROR_BUSOFF);
    EXPECT_EQ(CAN_Read(PCAN_USBBUS1, &m, nullptr), PCAN_ERROR_OK);

    // Pulled out: the open channel reads and writes as not initialised, and opening fails until it is back.
    bus->setAdapterPresent(false);
    EXPECT_EQ(CAN_Read(PCAN_USBBUS1, &m, nullptr), PCAN_ERROR_INITIALIZE);
    EXPECT_EQ(send(0xE0, command(0x02, 0)), PCAN_ERROR_INITIALIZE);
    EXPECT_NE(CAN_Initialize(PCAN_USBBUS1, PCAN_BAUD_1M), PCAN_ERROR_OK);
    bus->setAdapterPresent(true);
    EXPECT_EQ(CAN_Initialize(PCAN_USBBUS1, PCAN_BAUD_1M), PCAN_ERROR_OK);
    EXPECT_EQ(CAN_Read(PCAN_USBBUS1, &m, nullptr), PCAN_ERROR_QRCVEMPTY);
    EXPECT_EQ(CAN_Read(PCAN_USBBUS2, &m, nullptr), PCAN_ERROR_INITIALIZE) << "only the channel opened";
}

} // namespace
