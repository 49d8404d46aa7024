/*
 * Plays a record file through the separate serial_feed process into a pseudo-terminal, whose node
 * a USBConnection opens and reads into a CollectingSink. The records must arrive complete and in
 * order.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include "RecordTestSupport.h"
#include "ToolProcess.h"
#include "USBConnection.h"

using namespace recordtest;

namespace {


TEST(SerialFeed, ReceiverStandInFeedsTheUsbInput)
{
    ScratchFolder scratch;
    std::vector<Bytes> log;
    for (uint32_t i = 0; i < 200; ++i) {
        // Lengths cycle through 0 to 8 data bytes, so the 200 records take 1600 header and 793
        // data bytes, 2393 in the summary.
        Bytes data(i % 9);
        for (size_t k = 0; k < data.size(); ++k)
            data[k] = static_cast<uint8_t>(i + k);
        log.push_back(record(1, static_cast<uint16_t>(0x100 + i % 16), i, data));
    }
    Bytes file = concat(log);
    file.insert(file.end(), {1, 8, 0}); // a cut tail is not sent
    writeFile(scratch.path / "feed.bin", file);

    ToolProcess feed("serial_feed", {"--pty", (scratch.path / "feed.bin").string()});
    ASSERT_TRUE(feed.started());
    const std::string node = feed.readLine();
    ASSERT_FALSE(node.empty());

    CollectingSink sink;
    USBConnection connection(nullptr, {"1925", "0001"}, {node});
    connection.addOutboundConnectionHandler(&sink);
    connection.enable();
    connection.spawnHandler();
    // Asserted only after stop, so a shortfall can be reported with the tool's summary and the
    // open count.
    const bool all = sink.waitForCount(log.size());
    const std::string summary = feed.readLine();
    connection.stop();
    ASSERT_TRUE(all) << sink.records().size() << " records, " << connection.getOpenCount()
                     << " opens; feed said: " << summary;
    EXPECT_EQ(sink.records(), log);
    EXPECT_EQ(summary, "sent 200 records " + std::to_string(concat(log).size()) + " bytes");
}

} // namespace
