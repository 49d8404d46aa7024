// The simulated car of tools/record_server, as its users meet it: a record log written with --out and
// decoded by tools/dbc_decode with the sample DBC files. Ten minutes of driving must decode into values
// inside every signal's range, every message at its rate, whole multi-frame blocks, a run that reaches
// ready-to-drive and leaves it, and the faults and alarms that come now and then.
#include <dbc/Dbc.h>

#include "link/ToolProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string kTools = std::string(KELM_BINARY_DIR) + "/tools/";
const std::string kDbc = std::string(KELM_SOURCE_DIR) + "/dbc";

// Runs a shell command. With a bound, no file the command writes may grow past that many bytes (the shell's
// ulimit counts 512-byte blocks): a program that writes more is stopped at once by SIGXFSZ, so a run that
// should write little fails fast instead of filling the disk.
std::string run(const std::string& command, int* status = nullptr, uint64_t maxFileBytes = 0)
{
    const std::string bounded =
        maxFileBytes == 0 ? command
                          : "ulimit -c 0; ulimit -f " + std::to_string((maxFileBytes + 511) / 512) + "; " + command;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(bounded.c_str(), "r"), pclose);
    std::string out;
    if (!pipe)
        return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe.get())) > 0)
        out.append(buf, n);
    const int s = pclose(pipe.release());
    if (status)
        *status = s;
    return out;
}

std::string temporaryFile(const std::string& name)
{
    return (fs::temp_directory_path() / ("kelm_sim_" + std::to_string(getpid()) + "_" + name)).string();
}

// Removes a file the test wrote when the test ends, also when a failed assertion ends it early.
struct RemovedAtEnd {
    std::string path;
    ~RemovedAtEnd()
    {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
};

// The whole records at the start of a record log (each an 8-byte header whose second byte is its data
// length), and in *end the offset just past the last of them.
size_t wholeRecords(const std::string& log, size_t* end = nullptr)
{
    size_t n = 0, at = 0;
    for (; at + 8 <= log.size() && at + 8 + static_cast<uint8_t>(log[at + 1]) <= log.size(); ++n)
        at += 8 + static_cast<uint8_t>(log[at + 1]);
    if (end)
        *end = at;
    return n;
}

// Writes a drive and returns its path ("" when the server failed).
std::string simulate(const std::string& name, const std::string& options)
{
    const std::string out = temporaryFile(name);
    int status = -1;
    run("'" + kTools + "record_server' --simulate '" + kDbc + "' " + options + " --out '" + out + "' 2>&1", &status);
    return status == 0 ? out : "";
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct DbcFile {
    int bus;
    std::string path;
    std::unique_ptr<dbc::Network> net;
};

const std::regex kComplex("\\bcomplex\\b", std::regex::icase);

bool isMultiFrame(const dbc::Message& m) { return std::regex_search(m.comment(), kComplex); }

std::vector<DbcFile> sampleFiles()
{
    std::vector<DbcFile> files;
    for (const auto& e : fs::directory_iterator(kDbc)) {
        std::smatch m;
        const std::string name = e.path().filename().string();
        if (std::regex_search(name, m, std::regex("CAN(\\d+)", std::regex::icase)))
            files.push_back({std::stoi(m[1].str()), e.path().string(), dbc::Network::loadFromFile(e.path().string())});
    }
    return files;
}

TEST(CarSimulator, TenMinutesDecodeIntoADriveOfTheSampleCar)
{
    const double seconds = 600;
    const std::string log = simulate("ten_minutes.bin", "--seed 7 --duration 600");
    ASSERT_FALSE(log.empty()) << "record_server --out failed";
    const std::vector<DbcFile> files = sampleFiles();
    ASSERT_EQ(files.size(), 3u);

    std::vector<std::string> problems;
    auto problem = [&](const std::string& p) {
        if (problems.size() < 20)
            problems.push_back(p);
    };
    std::map<std::string, std::vector<double>> series; // plain signals in time order
    std::map<std::string, size_t> unknown;             // "bus:id" of frames no file describes
    for (const DbcFile& f : files) {
        int status = -1;
        const std::string out =
            run("'" + kTools + "dbc_decode' --records " + std::to_string(f.bus) + " '" + f.path + "' '" + log + "'",
                &status);
        ASSERT_EQ(status, 0) << f.path;
        std::map<const dbc::Message*, bool> multiFrame;
        for (const dbc::Message& m : f.net->messages())
            multiFrame[&m] = isMultiFrame(m);
        std::map<std::string, size_t> frames;
        // Multi-frame messages: the indices seen since the last end frame, and the complete blocks.
        std::map<std::string, std::vector<uint64_t>> pending;
        std::map<std::string, size_t> blocks;
        std::map<std::string, std::string> blockBytes, lastBlock;
        size_t start = 0;
        while (start < out.size()) {
            const size_t end = out.find('\n', start);
            const json line = json::parse(out.substr(start, end - start));
            start = end + 1;
            if (line.contains("error")) {
                if (line["error"] == "unknown id")
                    ++unknown[std::to_string(f.bus) + ":" + std::to_string(line["id"].get<int>())];
                else
                    problem(f.path + ": " + line.dump());
                continue;
            }
            const std::string msgName = line["msg"];
            ++frames[msgName];
            const dbc::Message* m = f.net->findMessage(line["id"].get<uint32_t>());
            for (const auto& [key, value] : line["signals"].items()) {
                const dbc::Signal* s = m->findSignal(key.substr(key.find('.') + 1));
                const double v = value.get<double>();
                if (s->maximum() > s->minimum() && (v < s->minimum() || v > s->maximum()))
                    problem(key + " = " + std::to_string(v) + " outside [" + std::to_string(s->minimum()) + ", " +
                            std::to_string(s->maximum()) + "]");
                if (!multiFrame.at(m))
                    series[s->name()].push_back(v);
            }
            if (multiFrame.at(m)) {
                const auto& sigs = m->signals();
                const uint64_t index = line["signals"][msgName + "." + sigs[0].name()].get<uint64_t>();
                if (index == 255) {
                    std::vector<uint64_t>& got = pending[msgName];
                    bool whole = !got.empty();
                    for (size_t i = 0; i < got.size(); ++i)
                        whole = whole && got[i] == i;
                    if (!whole)
                        problem(msgName + ": block of " + std::to_string(got.size()) + " frames out of order");
                    ++blocks[msgName];
                    lastBlock[msgName] = blockBytes[msgName];
                    got.clear();
                    blockBytes[msgName].clear();
                } else {
                    pending[msgName].push_back(index);
                    for (size_t i = 1; i < sigs.size(); ++i)
                        blockBytes[msgName] +=
                            static_cast<char>(line["signals"][msgName + "." + sigs[i].name()].get<uint64_t>() & 0xFF);
                }
            }
        }
        // Every message at its rate (the comment's "<N> Hz", 10 Hz without one); blocks once a second.
        for (const dbc::Message& m : f.net->messages()) {
            const bool complex = multiFrame.at(&m);
            std::smatch hz;
            double rate = complex ? 1 : 10;
            if (!complex && std::regex_search(m.comment(), hz, std::regex("(\\d+)\\D*hz", std::regex::icase)))
                rate = std::stod(hz[1].str());
            const double got = static_cast<double>(complex ? blocks[m.name()] : frames[m.name()]) / seconds;
            EXPECT_NEAR(got, rate, 0.1 * rate) << m.name() << (complex ? " blocks" : " frames") << " per second";
        }
        // Block sizes the receiving pages rely on, and the firmware texts.
        if (f.bus == 1) {
            EXPECT_EQ(frames["AMS_CELL_VOLTAGE_ID"], blocks["AMS_CELL_VOLTAGE_ID"] * 49);
            EXPECT_EQ(frames["AMS_CELL_TEMP_ID"], blocks["AMS_CELL_TEMP_ID"] * 17);
        }
        for (const auto& [name, bytes] : lastBlock) {
            if (name.find("_GIT_COMMIT_ID") == std::string::npos)
                continue;
            const std::string text = bytes.substr(0, bytes.find('\0'));
            EXPECT_TRUE(std::regex_match(text, std::regex("[01][01][0-9a-f]{40}[^~]+~https://.+")))
                << name << ": " << text;
            EXPECT_NE(bytes.find('\0'), std::string::npos) << name << " text without its closing NUL";
        }
    }
    for (const std::string& p : problems)
        ADD_FAILURE() << p;

    // The radio link quality (bus 0, 0xFFFF) and one undescribed identifier, once a second each.
    ASSERT_EQ(unknown.size(), 2u);
    EXPECT_NEAR(static_cast<double>(unknown["0:65535"]), seconds, 0.1 * seconds);
    for (const auto& [key, count] : unknown)
        EXPECT_NEAR(static_cast<double>(count), seconds, 0.1 * seconds) << key;

    // Runs: the tractive system reaches ready to drive (4) from on (3) and goes back on a stop.
    const std::vector<double>& ts = series["VCU_TS_State"];
    int toRtd = 0, fromRtd = 0;
    for (size_t i = 1; i < ts.size(); ++i) {
        toRtd += ts[i - 1] == 3 && ts[i] == 4;
        fromRtd += ts[i - 1] == 4 && ts[i] == 3;
    }
    EXPECT_GE(toRtd, 3);
    EXPECT_GE(fromRtd, 3);
    auto maxOf = [&](const char* name) {
        double m = -1e300;
        for (double v : series[name])
            m = std::max(m, v);
        return m;
    };
    auto minOf = [&](const char* name) {
        double m = 1e300;
        for (double v : series[name])
            m = std::min(m, v);
        return m;
    };
    // Driving: a real speed, both pedals used, corners both ways.
    EXPECT_GT(maxOf("VehicleSpeed"), 80);
    EXPECT_GT(maxOf("perAPPS"), 90);
    EXPECT_GT(maxOf("pBrakeF"), 40);
    // Accelerations in m/s²: more than 1 g in corners and under braking.
    EXPECT_GT(maxOf("Ay_NEBROS"), 9.8);
    EXPECT_LT(minOf("Ay_NEBROS"), -9.8);
    EXPECT_LT(minOf("Ax_NEBROS"), -9.8);
    // Alarms crossed (the sample's comments: tMOT 100/120, tIGBT 70/80, tCELL 55/60), charge used.
    EXPECT_GT(maxOf("tMOT"), 100);
    EXPECT_GT(maxOf("tIGBT"), 70);
    EXPECT_GT(maxOf("tCELL"), 55);
    EXPECT_LT(maxOf("tCELL"), 80);
    EXPECT_LT(minOf("perSOC"), maxOf("perSOC") - 10);
    // Now and then a fault bit, a bitmap bit and an open shutdown-circuit node, and again closed.
    EXPECT_GT(maxOf("VCU_FaultWord"), 0);
    EXPECT_GT(maxOf("AMS_ShutdownReason"), 0);
    bool opened = false;
    for (const char* node : {"bSDC_Front_Bots", "bSDC_Front_Inertia", "bSDC_Left_Estop", "bSDC_Right_Estop",
                             "bSDC_Rear_Bspd", "bSDC_Rear_Imd", "bSDC_Tsms_Ams"}) {
        opened = opened || minOf(node) == 0;
        EXPECT_EQ(series[node].back(), 1) << node << " left open";
    }
    EXPECT_TRUE(opened);
    fs::remove(log);
}

TEST(CarSimulator, SeedDecidesTheDriveAndRateFactorMultipliesTheRates)
{
    const std::string a = simulate("seed1a.bin", "--seed 1 --duration 20");
    const std::string b = simulate("seed1b.bin", "--seed 1 --duration 20");
    const std::string c = simulate("seed2.bin", "--seed 2 --duration 20");
    const std::string d = simulate("seed1x2.bin", "--seed 1 --duration 20 --rate-factor 2");
    ASSERT_FALSE(a.empty() || b.empty() || c.empty() || d.empty());
    const std::string bytesA = readAll(a);
    EXPECT_EQ(bytesA, readAll(b)) << "one seed, one drive";
    EXPECT_NE(bytesA, readAll(c));
    auto records = [](const std::string& bytes, uint32_t* lastMs) {
        size_t n = 0;
        for (size_t at = 0; at + 8 <= bytes.size(); at += 8 + static_cast<uint8_t>(bytes[at + 1])) {
            ++n;
            std::memcpy(lastMs, bytes.data() + at + 4, 4);
        }
        return n;
    };
    uint32_t lastA = 0, lastD = 0;
    const size_t countA = records(bytesA, &lastA), countD = records(readAll(d), &lastD);
    EXPECT_NEAR(static_cast<double>(countD) / static_cast<double>(countA), 2.0, 0.05);
    EXPECT_LT(lastA, 20000u);
    EXPECT_GE(lastA, 19900u);
    for (const std::string& f : {a, b, c, d})
        fs::remove(f);
}

TEST(CarSimulator, OutNeedsASimulationOfKnownLength)
{
    for (const char* options :
         {"--out x.bin", "--simulate --out x.bin", "--simulate --duration 5 --rate-factor 0 --out x.bin"}) {
        int status = 0;
        const std::string text = run("'" + kTools + "record_server' " + options + " 2>&1", &status);
        EXPECT_NE(status, 0) << options;
        EXPECT_NE(text.find("record_server:"), std::string::npos) << text;
    }
    int status = 0;
    const std::string text =
        run("'" + kTools + "record_server' --simulate /nonexistent/folder --duration 1 --out x.bin 2>&1", &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(text.find("/nonexistent/folder"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists("x.bin"));
}

TEST(CarSimulator, OutIsARegularFileAndNothingWaitsForAReader)
{
    // A FIFO that no one reads would hold the open for ever, where SIGINT and SIGTERM are only noted for later:
    // the bound ends such a run with SIGKILL, which nothing catches, so it fails here after 20 s instead of
    // hanging the test. /dev/null would take a drive that no one can replay.
    const std::string fifo = temporaryFile("out.fifo");
    const RemovedAtEnd removed{fifo};
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& out : {fifo, std::string("/dev/null")}) {
        int status = -1;
        const std::string text = run("timeout -s KILL 20 '" + kTools + "record_server' --simulate '" + kDbc +
                                         "' --duration 5 --count 3 --out '" + out + "' 2>&1",
                                     &status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out << ": " << text;
        EXPECT_NE(text.find("record_server: cannot write " + out + ": not a regular file"), std::string::npos) << text;
    }
}

TEST(CarSimulator, NumberOptionsOutsideTheirRangeAreRefusedWithTheUsage)
{
    // Each would otherwise run: a factor that rounds every period to 1 us (or overflows its rounding), a
    // simulation that never ends, or a seed or count read as 0. Were a check gone, the bound stops the run
    // at its first megabyte (the last two lines would write 18 TB and 18 GB) and the test fails at once.
    const std::string out = temporaryFile("refused.bin");
    const RemovedAtEnd removed{out};
    constexpr uint64_t kRefusedWrites = 1 << 20, kHalfSecondWrites = 32 << 20; // at most 9 MB at the top factor
    for (const char* options :
         {"--rate-factor 1e308", "--rate-factor inf", "--rate-factor nan", "--rate-factor 1e-300", "--rate-factor -2",
          "--rate-factor 2x", "--duration nan", "--duration 1e300", "--duration -5", "--duration ''", "--seed abc",
          "--seed -1", "--seed 99999999999999999999", "--rate 1e400", "--count 3.5", "--bus 256", "--timeout inf",
          // Each in range, but together more than one --out may write (18 TB and 18 GB).
          "--duration 1000000 --rate-factor 1000", "--duration 1000000"}) {
        int status = 0;
        const std::string o = options;
        // A duration of its own comes first, so every line fails on its one bad value alone.
        const std::string text = run("'" + kTools + "record_server' --simulate '" + kDbc + "' --duration 1 " + o +
                                         " --out '" + out + "' 2>&1",
                                     &status, kRefusedWrites);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << options << ": " << text;
        const std::string name = o.substr(0, o.find(' '));
        EXPECT_NE(text.find("record_server: " + name + " "), std::string::npos) << text;
        EXPECT_NE(text.find("usage: record_server"), std::string::npos) << options;
        EXPECT_FALSE(fs::exists(out)) << options;
        fs::remove(out); // what a run wrongly wrote counts against it alone
    }
    // The ends of the ranges are taken.
    for (const char* options : {"--rate-factor 0.001 --seed 18446744073709551615", "--rate-factor 1000 --seed 0"}) {
        int status = -1;
        run("'" + kTools + "record_server' --simulate '" + kDbc + "' --duration 0.5 " + options + " --out '" + out +
                "' 2>&1",
            &status, kHalfSecondWrites);
        EXPECT_EQ(status, 0) << options;
        fs::remove(out);
    }
}

TEST(CarSimulator, ATermSignalEndsTheOutWithWholeRecords)
{
    // A drive of nearly six simulated days would write for a long time; SIGTERM ends it at the next record.
    const std::string out = temporaryFile("stopped.bin");
    const RemovedAtEnd removed{out};
    ToolProcess server("record_server", {"--simulate", kDbc, "--duration", "500000", "--out", out});
    ASSERT_TRUE(server.started());
    ASSERT_EQ(server.readLine(), "writing " + out);
    server.sendSignal(SIGTERM);
    EXPECT_EQ(server.exitStatus(), 1) << "ended by the signal, not killed by it";
    const std::string log = readAll(out);
    size_t end = 0;
    wholeRecords(log, &end);
    EXPECT_EQ(end, log.size());
}

TEST(CarSimulator, OutWithACountWritesTheFirstRecordsOfTheDrive)
{
    const std::string whole = simulate("whole.bin", "--seed 3 --duration 5");
    const std::string first = simulate("first.bin", "--seed 3 --duration 5 --count 100");
    const RemovedAtEnd removedWhole{whole}, removedFirst{first};
    ASSERT_FALSE(whole.empty() || first.empty());
    const std::string all = readAll(whole), start = readAll(first);
    size_t end = 0;
    EXPECT_EQ(wholeRecords(start, &end), 100u);
    EXPECT_EQ(end, start.size());
    EXPECT_GT(wholeRecords(all), 100u);
    EXPECT_EQ(all.compare(0, start.size(), start), 0) << "not the start of the same drive";
    // The count bounds what is written, so a drive far past what one --out may write is taken with a small one.
    const std::string out = temporaryFile("counted.bin");
    const RemovedAtEnd removed{out};
    int status = -1;
    const std::string text = run("'" + kTools + "record_server' --simulate '" + kDbc +
                                     "' --duration 1000000 --count 1000 --out '" + out + "' 2>&1",
                                 &status, 1 << 20);
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(wholeRecords(readAll(out)), 1000u);
}

TEST(CarSimulator, OptionsOfAPeerAreRefusedWithOut)
{
    // A record log is written at once with the simulated times and sent to no one: an option of the pace or
    // of a peer would be ignored, so it is refused with the usage and nothing is written.
    const std::string out = temporaryFile("peer_option.bin");
    const RemovedAtEnd removed{out};
    for (const char* option :
         {"--rate 100", "--rate 0", "--compressed", "--print", "--log /dev/null", "--receive", "--expect 5",
          "--bind 127.0.0.1", "--port 0", "--connect 127.0.0.1:1", "--once", "--timeout 5"}) {
        int status = 0;
        const std::string o = option;
        const std::string text = run("'" + kTools + "record_server' --simulate '" + kDbc + "' --duration 1 " + o +
                                         " --out '" + out + "' 2>&1",
                                     &status, 1 << 20);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << option << ": " << text;
        EXPECT_NE(text.find("record_server: " + o.substr(0, o.find(' ')) + " does not go with --out"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("usage: record_server"), std::string::npos) << option;
        EXPECT_FALSE(fs::exists(out)) << option;
        fs::remove(out);
    }
}

TEST(RecordServer, ARateOfOneRecordInAgesSendsOnlyTheFirst)
{
    // At 1e-11 records a second the second record is due in thousands of years. Nothing more may come
    // within the receiver's two seconds; an interval that overflowed sent millions in that time.
    ToolProcess server("record_server", {"--generate", "--rate", "1e-11", "--port", "0", "--once"});
    ASSERT_TRUE(server.started());
    const std::string port = server.listeningPort();
    ASSERT_FALSE(port.empty());
    ToolProcess receiver("record_server", {"--receive", "--connect", "127.0.0.1:" + port, "--timeout", "2"});
    ASSERT_TRUE(receiver.started());
    const std::string summary = receiver.readLine(std::chrono::seconds(60));
    EXPECT_EQ(summary.rfind("received records=1 ", 0), 0u) << summary;
}

} // namespace
