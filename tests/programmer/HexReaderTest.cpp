// The Intel HEX reader as a table of inputs and the images they give, and the check a file passes before a
// flash, as a table of damaged files and the line it names.
#include <gtest/gtest.h>

#include "HexFileCheck.h"
#include "HexReader.h"
#include "HexRecord.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Image = std::map<uint32_t, std::vector<uint8_t>>;

std::vector<uint8_t> bytes(size_t count) { return std::vector<uint8_t>(count, 0x5A); }

TEST(HexReaderTest, RecordsGiveTheImage)
{
    struct Case {
        const char* what;
        std::string text;
        Image image;
    } cases[] = {
        {"one data record", ":0400000001020304F2\n", {{0, {1, 2, 3, 4}}}},
        {"wrong checksum drops it", ":0400000001020304F3\n", {}},
        {"lower case, CR LF and blank lines", "\r\n:04001000deadbeefb4\r\n\r\n", {{0x10, {0xDE, 0xAD, 0xBE, 0xEF}}}},
        {"text before the first colon", "firmware v2 ;\n:0100000042BD\n", {{0, {0x42}}}},
        {"extended linear address", ":020000040800F2\n:0100100042AD\n", {{0x08000010, {0x42}}}},
        {"extended segment address moves nothing", ":020000021000EC\n:0100100042AD\n", {{0x10, {0x42}}}},
        {"same address twice keeps the later", ":0100000011EE\n:0100000022DD\n", {{0, {0x22}}}},
        {"byte count 0 gives no entry", ":00000000FF\n:00000001FF\n", {}},
        {"reading goes on after end of file", ":00000001FF\n:0100000042BD\n", {{0, {0x42}}}},
        {"type above 7 is dropped up to the next colon", ":0100000842B5 :0100000142BC\n:0100010011ED", {{1, {0x11}}}},
        {"a record cut short by the next colon", ":04000000010203\n:0100000042BD\n", {{0, {0x42}}}},
        {"a record cut short by the end of the file", ":0400000001020304", {}},
        // The slot of its checksum still holds the last record's fourth byte, which would pass as its checksum.
        {"a record cut short after a longer one", ":04000000000000FDFF\n:04000000000000\n", {{0, {0, 0, 0, 0xFD}}}},
        // A damaged extended address record must not move the data behind it.
        {"extended address with a bad checksum", ":020000040800F3\n:0100100042AD\n", {{0x10, {0x42}}}},
        {"extended address with one byte", ":0100000408F3\n:0100100042AD\n", {{0x10, {0x42}}}},
        {"16 bytes",
         ":10000000000102030405060708090A0B0C0D0E0F78\n",
         {{0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_hex_text(c.text), c.image) << c.what;
}

TEST(HexReaderTest, ByteFeedsMatchOneCallAndStateStaysInItsFields)
{
    // ihex_read_bytes is ihex_read_byte per character; a count of 0 or less reads nothing.
    const std::string text = ":020000040800F2\n:04001000DEADBEEFB4\n";
    ihex_reader a, b;
    ihex_begin_read(&a);
    ihex_begin_read(&b);
    ihex_read_bytes(&a, text.data(), static_cast<int>(text.size()));
    for (char c : text)
        ihex_read_byte(&b, c);
    ihex_read_bytes(&a, "garbage", -3);
    EXPECT_EQ(a.address, b.address);
    EXPECT_EQ(a.address, 0x08000010u);
    EXPECT_EQ(a.state, 0);

    ihex_read_at_address(&a, 0x1234);
    EXPECT_EQ(a.address, 0x1234u);
    EXPECT_EQ(a.segment, 0);
    ihex_read_at_segment(&a, 0x10);
    EXPECT_EQ(a.segment, 0x10);
    EXPECT_EQ(a.address, 0u);
}

// Writes each record it receives as "type@address+length/count verdict".
struct Log final : ihex_sink {
    std::vector<std::string> seen;
    void record(const ihex_reader& r, uint8_t type, ihex_verdict verdict) override
    {
        const char* const verdicts[] = {"", " cut short", " bad", " unknown"};
        char line[64];
        std::snprintf(line, sizeof line, "%u@%08X+%u/%u%s", unsigned(type), unsigned(r.address), unsigned(r.length),
                      unsigned(r.line_length), verdicts[static_cast<int>(verdict)]);
        seen.emplace_back(line);
    }
};

TEST(HexReaderTest, EveryRecordReachesTheSinkWithItsVerdict)
{
    const std::string text = "junk :00001000F0\n:0100000842B5\n:0100000842B6\n:04000000010203\n::0100000042BC\n"
                             ":020000040800F2 trailing 00 :00000001FF\n:04002";
    Log log;
    const ihex_sink_scope scope(&log);
    ihex_reader reader;
    ihex_begin_read(&reader);
    ihex_read_bytes(&reader, text.data(), static_cast<int>(text.size()));
    ihex_end_read(&reader);
    ihex_end_read(&reader); // between records: nothing more
    EXPECT_EQ(log.seen, (std::vector<std::string>{
                            "0@00000010+0/0",         // empty data record
                            "8@00000000+1/1 unknown", // a type above 7
                            "8@00000000+1/1 bad",
                            "0@00000000+3/4 cut short", // by the next colon
                            "0@00000000+0/0 cut short", // a colon alone
                            "0@00000000+1/1 bad",
                            "4@00000000+2/2", // the digits after a whole record are skipped
                            "1@08000000+0/0",
                            "0@08000000+0/4 cut short", // by the end of the text, half its address read
                        }));
}

TEST(HexReaderTest, SinksReceiveTheRecordsOfTheirThread)
{
    Log log, other;
    const std::string text = ":020000040800F2\n:04001000DEADBEEFB4\n:0100000042BC\n:00000001FF\n";
    ihex_reader reader;
    ihex_begin_read(&reader);
    {
        const ihex_sink_scope scope(&log);
        ihex_read_bytes(&reader, text.data(), 16); // the extended address record
        {
            // A nested sink takes the records while it lasts; a parse on another thread reaches neither.
            const ihex_sink_scope inner(&other);
            ihex_read_bytes(&reader, text.data() + 16, 20);
            std::thread([] { EXPECT_EQ(parse_hex_text(":0100000042BD\n").size(), 1u); }).join();
        }
        ihex_read_bytes(&reader, text.data() + 36, static_cast<int>(text.size()) - 36);
        EXPECT_EQ(parse_hex_text(":0100000042BD\n"), (Image{{0, {0x42}}}));
    }
    ihex_read_bytes(&reader, text.data(), static_cast<int>(text.size())); // no sink: nothing recorded
    EXPECT_EQ(log.seen, (std::vector<std::string>{"4@00000000+2/2", "0@08000000+1/1 bad", "1@08000000+0/0"}));
    EXPECT_EQ(other.seen, (std::vector<std::string>{"0@08000010+4/4"}));
}

TEST(HexReaderTest, AnUnopenableFileThrowsTheFixedText)
{
    // A folder opens as a stream but fails at the first read.
    for (const char* path : {"/nonexistent/image.hex", "/"}) {
        try {
            parse_hex_file(path);
            FAIL() << path << ": no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Impossibile aprire il file .hex") << path;
        }
    }
}

TEST(HexFileCheckTest, DamagedFilesNameTheirLine)
{
    const std::string good = ":020000040800F2\n:0400000001020304F2\n";
    struct Case {
        const char* what;
        std::string text;
        std::string fault; // "" for a file fit to flash
    } cases[] = {
        {"good file with end record and CR LF", ":0400000001020304F2\r\n\r\n:00000001FF\r\n", ""},
        {"extended linear and segment 0", ":020000040800F2\n:020000020000FC\n" + good, ""},
        {"checksum", good + ":0400000001020304F3\n", "a.hex:3: checksum error"},
        {"cut short", good + ":04000000010203\n", "a.hex:3: record cut short"},
        {"odd digit count", ":0400000001020304F2F\n", "a.hex:1: record cut short"},
        {"longer than its count", ":0300000001020304F2\n", "a.hex:1: record longer than its byte count"},
        {"type 6", ":0100000642B7\n" + good, "a.hex:1: record type 6 is not supported"},
        {"segment address not 0", ":020000021000EC\n" + good,
         "a.hex:1: extended segment address 0x1000 is not supported"},
        // Records the reader drops unseen still get the checksum verdict first, then their own fault.
        {"type 8", ":0100000842B5\n" + good, "a.hex:1: record type 8 is not supported"},
        {"type 255 without data", ":000000FF01\n" + good, "a.hex:1: record type 255 is not supported"},
        {"type 8 with a bad checksum", ":0100000842B6\n" + good, "a.hex:1: checksum error"},
        {"type 8 after the end record", good + ":00000001FF\n:0100000842B5\n",
         "a.hex:4: record after the end-of-file record on line 3"},
        {"empty data record", ":00001000F0\n" + good, ""},
        {"empty data record with a bad checksum", ":00001000F1\n" + good, "a.hex:1: checksum error"},
        {"empty data record after the end record", good + ":00000001FF\n:00001000F0\n",
         "a.hex:4: record after the end-of-file record on line 3"},
        {"segment address set by a damaged record", ":020000021000ED\n" + good, "a.hex:1: checksum error"},
        {"one-byte extended address", ":0100000408F3\n" + good,
         "a.hex:1: extended address record without two data bytes"},
        {"junk line", good + "hello\n", "a.hex:3: not a HEX record"},
        {"no data record", ":020000040800F2\n:00000001FF\n", "a.hex: no data record"},
        {"empty file", "", "a.hex: no data record"},
        // Files whose every line is sound but whose records together would flash memory the file does not mean.
        {"records side by side", hexRecord(0, 0, bytes(8)) + hexRecord(0, 8, bytes(8)), ""},
        {"same address twice", good + hexRecord(0, 0, bytes(4)), "a.hex:3: data record overlaps the one on line 2"},
        {"inside an earlier record", good + hexRecord(0, 2, bytes(1)),
         "a.hex:3: data record overlaps the one on line 2"},
        {"overlap from below", hexRecord(0, 0x100, bytes(8)) + hexRecord(0, 0xFC, bytes(8)),
         "a.hex:2: data record overlaps the one on line 1"},
        {"overlap from above", hexRecord(0, 0x100, bytes(8)) + hexRecord(0, 0x107, bytes(8)),
         "a.hex:2: data record overlaps the one on line 1"},
        {"same offset under two linear addresses",
         hexRecord(0, 0x10, bytes(4)) + hexRecord(4, 0, {0x00, 0x01}) + hexRecord(0, 0x10, bytes(4)), ""},
        {"overlap through a linear address",
         hexRecord(4, 0, {0x08, 0x00}) + hexRecord(0, 0x20, bytes(4)) + hexRecord(4, 0, {0x00, 0x00}) +
             hexRecord(4, 0, {0x08, 0x00}) + hexRecord(0, 0x22, bytes(1)),
         "a.hex:5: data record overlaps the one on line 2"},
        {"last byte at 0xFFFFFFFF", hexRecord(4, 0, {0xFF, 0xFF}) + hexRecord(0, 0xFFF0, bytes(16)), ""},
        {"past 0xFFFFFFFF", hexRecord(4, 0, {0xFF, 0xFF}) + hexRecord(0, 0xFFF8, bytes(16)),
         "a.hex:2: data record runs past address 0xFFFFFFFF (0xFFFFFFF8 + 16 bytes)"},
        {"data after the end record", good + hexRecord(1, 0, {}) + "\n" + hexRecord(0, 0x40, bytes(2)),
         "a.hex:5: record after the end-of-file record on line 3"},
        {"a second end record", good + hexRecord(1, 0, {}) + hexRecord(1, 0, {}),
         "a.hex:4: record after the end-of-file record on line 3"},
        {"start linear address", good + hexRecord(5, 0, {0x08, 0, 0, 0x41}), ""},
        {"start linear address of two bytes", good + hexRecord(5, 0, {0x08, 0}),
         "a.hex:3: start address record without four data bytes"},
        {"start segment address of five bytes", hexRecord(3, 0, bytes(5)) + good,
         "a.hex:1: start address record without four data bytes"},
        {"a huge line", good + ":" + std::string(5000, '0') + "\n", "a.hex:3: line longer than 1024 characters"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(check_hex_text(c.text, "a.hex"), c.fault) << c.what;

    EXPECT_EQ(check_hex_file("/nonexistent/b.hex"), "Impossibile aprire il file .hex: /nonexistent/b.hex");
    EXPECT_EQ(check_hex_file("/"), "Impossibile aprire il file .hex: /: not a regular file");
    char pattern[] = "/tmp/kelm_hex_XXXXXX";
    const std::filesystem::path dir = mkdtemp(pattern);
    std::ofstream(dir / "c.hex") << ":0100000042BC\n";
    EXPECT_EQ(check_hex_file((dir / "c.hex").string()), (dir / "c.hex").string() + ":1: checksum error");
    std::filesystem::remove_all(dir);
}

TEST(HexFileCheckTest, OnlyRegularFilesOfBoundedSizeAreRead)
{
    // A FIFO without a writer would block the opening for ever, /dev/zero would be read until memory runs
    // out and a huge file would be held whole before its first line is looked at: each is refused unread.
    char pattern[] = "/tmp/kelm_hex_XXXXXX";
    const std::filesystem::path dir = mkdtemp(pattern);
    const std::string fifo = (dir / "pipe.hex").string(), huge = (dir / "huge.hex").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int fd = open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kMaxHexFileBytes) + 1), 0); // sparse: no disk space taken
    close(fd);
    struct Case {
        std::string path, fault;
    } cases[] = {
        {fifo, "Impossibile aprire il file .hex: " + fifo + ": not a regular file"},
        {"/dev/zero", "Impossibile aprire il file .hex: /dev/zero: not a regular file"},
        {huge, "Impossibile aprire il file .hex: " + huge + ": larger than 64 MiB"},
    };
    for (const Case& c : cases) {
        std::string text = "left over";
        EXPECT_EQ(check_hex_file(c.path, &text), c.fault);
        EXPECT_EQ(text, "left over") << c.path << ": refused before a byte of it was read";
        EXPECT_THROW(parse_hex_file(c.path), std::runtime_error) << c.path;
    }
    std::filesystem::remove_all(dir);
}

} // namespace
