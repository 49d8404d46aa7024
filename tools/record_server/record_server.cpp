// A standalone peer of the record protocol, for tests and for trying the program without a car.
//
// Send mode (default): listens (or connects) and streams records to every peer, one record per data
// frame or in compressed batches, at a chosen rate, from a candump log, a record log, a generator or a
// simulated car that speaks the DBC files of a folder.
// Receive mode: listens (or connects, e.g. to a share server) and checks what the peer sends.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Deflater.h"
#include "PacketHeader.h"
#include "RecordBatch.h"
#include "RecordChecker.h"
#include "RecordSource.h"
#include "RegularFile.h"
#include "SocketConnection.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* kUsage = R"(usage: record_server [options]
Send mode (default):
  --generate            synthetic records, 16 messages on bus 1 (the default source)
  --candump FILE        records from a candump log; identifiers above 16 bits are skipped
  --bus N               bus number for candump records, 0 to 255 (default: the interface's trailing number)
  --records FILE        records from a record log (records back to back)
  --simulate [DIR]      a simulated car speaking the DBC files of DIR (default ./dbc), sent at its own
                        pace (the simulated time); --rate R sends R records per second instead
  --seed N              seed of the simulated drive (default 1): a seed gives the same drive
  --rate-factor F       multiplies the rate of every simulated message (default 1; 0.001 to 1000)
  --duration S          end the simulation after S seconds of simulated time (0.001 to 1000000)
  --out FILE            write the simulation's records to FILE as a record log and exit (no socket);
                        needs --duration; at most 16 GB (--duration x --rate-factor bounded by it);
                        --count N writes the first N records; the records keep their simulated times
                        and go to no peer, so every option listed from --rate on is refused with it;
                        FILE is a regular file or a new one (a FIFO or a device is refused)
  --loop                play a file again from its start
  --count N             stop after N records per peer (default: the whole file, endless for the generator)
  --rate R              records per second, up to 10000000 (default 1000; 0: as fast as the peer reads)
  --compressed          compressed batches of up to 200 records instead of one record per data frame
  --print               print every non-ping frame a peer sends
  --log FILE            write every frame a peer sends to FILE as it arrives, one line each:
                        "<microseconds since start> type=<T> len=<N> data=<hex>"
Receive mode:
  --receive             check what the peer sends and print a summary
  --expect N            exit once N records arrived (status 0 when every check passed)
Either mode:
  --bind ADDR           listen address (default 127.0.0.1)
  --port P              listen port (default 5445; 0 picks a free one, printed as "listening on P")
  --connect HOST:PORT   connect to a peer instead of listening
  --once                serve one peer and exit when it leaves
  --timeout S           exit after S seconds, up to 1000000 (default 0: no time limit)
)";

struct Options {
    std::string candump, recordLog, bind = "127.0.0.1", port = "5445", connectTo, out, logPath;
    int bus = -1;
    bool loop = false, compressed = false, print = false, receive = false, once = false;
    bool simulate = false, rateGiven = false;
    std::string peerOption; // the first option given that only a peer uses (none goes with --out)
    CarSimulator::Options car;
    uint64_t count = 0, expect = 0;
    double rate = 1000, timeout = 0, duration = 0;
};

std::atomic<bool> quit{false};
std::mutex outputMutex;

void onSignal(int) { quit.store(true); }

// The ranges of the number options. A factor, duration or rate outside them would round a message period to
// nothing (the fastest rate and gigabytes of --out), overflow the period's rounding or never end.
constexpr double kMinRateFactor = 0.001, kMaxRateFactor = 1000;
constexpr double kMinDuration = 0.001, kMaxDuration = 1e6;
constexpr double kMaxRate = 1e7, kMaxTimeout = 1e6;
// What one --out run may write: about ten days of the sample car at its own rates. The ranges alone allow
// 18 TB (the largest factor over the longest duration). With --count, the count of the largest records (an
// 8-byte header and the 255 data bytes its length byte can announce) may bound it instead.
constexpr double kMaxOutBytes = 16e9;
constexpr double kMaxRecordBytes = 8 + 255;

bool refuse(const std::string& option, const char* text, const std::string& wanted)
{
    std::fprintf(stderr, "record_server: %s %s: %s\n%s", option.c_str(), text, wanted.c_str(), kUsage);
    return false;
}

std::string shortest(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", v);
    return text;
}

// A finite decimal number in [low, high], the whole text read; otherwise false with the usage printed.
bool number(const std::string& option, const char* text, double low, double high, double* out)
{
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(v) || v < low || v > high)
        return refuse(option, text, "not a number from " + shortest(low) + " to " + shortest(high));
    *out = v;
    return true;
}

// A whole number from 0 to `high` in decimal digits only (strtoull alone would take "-1" and "abc").
bool whole(const std::string& option, const char* text, uint64_t high, uint64_t* out)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::isdigit(static_cast<unsigned char>(text[0])) ? std::strtoull(text, &end, 10) : 0;
    if (end == nullptr || *end != '\0' || errno == ERANGE || v > high)
        return refuse(option, text, "not a whole number from 0 to " + std::to_string(high));
    *out = v;
    return true;
}

bool parse(int argc, char** argv, Options& o)
{
    constexpr uint64_t kAny = UINT64_MAX;
    uint64_t bus = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        for (const char* peerOnly : {"--rate", "--compressed", "--print", "--log", "--receive", "--expect", "--bind",
                                     "--port", "--connect", "--once", "--timeout"})
            if (a == peerOnly && o.peerOption.empty())
                o.peerOption = a;
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "record_server: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--generate")
            o.candump.clear(), o.recordLog.clear(), o.simulate = false;
        else if (a == "--simulate") {
            o.simulate = true;
            if (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0)
                o.car.dbcFolder = argv[++i];
        } else if (a == "--seed") {
            if (!whole(a, value(), kAny, &o.car.seed))
                return false;
        } else if (a == "--rate-factor") {
            if (!number(a, value(), kMinRateFactor, kMaxRateFactor, &o.car.rateFactor))
                return false;
        } else if (a == "--duration") {
            if (!number(a, value(), kMinDuration, kMaxDuration, &o.duration))
                return false;
        } else if (a == "--out")
            o.out = value();
        else if (a == "--candump")
            o.candump = value();
        else if (a == "--bus") {
            if (!whole(a, value(), 255, &bus))
                return false;
            o.bus = static_cast<int>(bus);
        } else if (a == "--records")
            o.recordLog = value();
        else if (a == "--loop")
            o.loop = true;
        else if (a == "--count") {
            if (!whole(a, value(), kAny, &o.count))
                return false;
        } else if (a == "--rate") {
            if (!number(a, value(), 0, kMaxRate, &o.rate))
                return false;
            o.rateGiven = true;
        } else if (a == "--compressed")
            o.compressed = true;
        else if (a == "--print")
            o.print = true;
        else if (a == "--log")
            o.logPath = value();
        else if (a == "--receive")
            o.receive = true;
        else if (a == "--expect") {
            if (!whole(a, value(), kAny, &o.expect))
                return false;
        } else if (a == "--bind")
            o.bind = value();
        else if (a == "--port")
            o.port = value();
        else if (a == "--connect")
            o.connectTo = value();
        else if (a == "--once")
            o.once = true;
        else if (a == "--timeout") {
            if (!number(a, value(), 0, kMaxTimeout, &o.timeout))
                return false;
        } else {
            std::fprintf(stderr, "record_server: unknown option %s\n%s", a.c_str(), kUsage);
            return false;
        }
    }
    if (!o.out.empty() && (!o.simulate || o.duration <= 0)) {
        std::fprintf(stderr, "record_server: --out needs --simulate and --duration\n");
        return false;
    }
    // Said rather than ignored: a record log is written at once, with the simulated times, and sent to no one.
    if (!o.out.empty() && !o.peerOption.empty())
        return refuse(o.peerOption, "does not go with --out", "a record log is written at once, to no peer");
    return true;
}

std::unique_ptr<RecordSource> makeSource(const Options& o, std::string* error)
{
    std::unique_ptr<RecordSource> s;
    if (o.simulate)
        s = RecordSource::simulator(o.car, o.duration, error);
    else if (!o.candump.empty())
        s = RecordSource::fromCandump(o.candump, o.bus, error);
    else if (!o.recordLog.empty())
        s = RecordSource::fromRecordLog(o.recordLog, error);
    else
        s = RecordSource::generator(o.rate);
    if (s)
        s->setLoop(o.loop);
    return s;
}

void printFrame(const Packet& p)
{
    std::lock_guard<std::mutex> lock(outputMutex);
    std::printf("rx type=%u len=%zu data=", static_cast<unsigned>(p.type), p.payload.size());
    for (uint8_t b : p.payload)
        std::printf("%02x", b);
    std::printf("\n");
    std::fflush(stdout);
}

// The --log file: every frame any peer sends, stamped on arrival, flushed line by line so a reader sees each
// frame as soon as it came.
struct FrameLog {
    std::FILE* file = nullptr;
    Clock::time_point start = Clock::now();
    ~FrameLog()
    {
        if (file)
            std::fclose(file);
    }
    void write(const Packet& p)
    {
        if (!file)
            return;
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
        std::lock_guard<std::mutex> lock(outputMutex);
        std::fprintf(file, "%lld type=%u len=%zu data=", static_cast<long long>(us), static_cast<unsigned>(p.type),
                     p.payload.size());
        for (uint8_t b : p.payload)
            std::fprintf(file, "%02x", b);
        std::fprintf(file, "\n");
        std::fflush(file);
    }
};
FrameLog frameLog;

// One connected peer: its link, and in send mode the thread that streams records to it.
struct Peer {
    std::unique_ptr<SocketConnection> link;
    std::thread streamer;
    std::mutex mutex;
    std::condition_variable changed;
    bool down = false;

    ~Peer()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            down = true;
        }
        changed.notify_all();
        if (streamer.joinable())
            streamer.join();
        link.reset();
    }
    bool isDown()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return down;
    }
    // Waits until the deadline or until the peer left; true when it left.
    bool waitDownUntil(Clock::time_point deadline)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_until(lock, deadline, [this] { return down; });
    }
};

// When the record numbered `sent` is due at `rate` records a second, from the start of the stream. Reckoned
// in seconds and held to a century: in the clock's nanoseconds a rate below about 1e-10 overflows, which
// puts every record in the past and floods the peer.
Clock::duration dueAfter(uint64_t sent, double rate)
{
    constexpr double kCentury = 100 * 365.25 * 86400;
    const double seconds = std::min(static_cast<double>(sent) / rate, kCentury);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

void stream(const Options& o, Peer& peer)
{
    std::string error;
    std::unique_ptr<RecordSource> source = makeSource(o, &error);
    SocketConnection& link = *peer.link;
    RecordBatch batch;
    Deflater deflater; // one compression state for the whole stream, not one per batch
    std::vector<uint8_t> packed;
    Clock::time_point batchStarted{};
    auto flush = [&] {
        if (batch.count() == 0)
            return;
        if (deflater.compress(batch.data(), batch.size(), packed))
            link.sendPacket(Packet{KELM_COMPRESSED_DATA, packed});
        batch.clear();
    };
    // A simulation goes at its own pace unless a rate is asked for.
    const bool ownPace = source->timed() && !o.rateGiven;
    const Clock::time_point start = Clock::now();
    uint64_t sent = 0;
    std::vector<uint8_t> record;
    while (!quit.load() && !peer.isDown() && (o.count == 0 || sent < o.count) && source->next(record)) {
        if (ownPace || o.rate > 0) {
            const auto due = ownPace
                                 ? start + std::chrono::milliseconds(PacketHeader::fromBytes(record.data()).timestamp)
                                 : start + dueAfter(sent, o.rate);
            // A batch that waits for more records still leaves within 100 ms.
            if (o.compressed && batch.count() > 0 && due - batchStarted > std::chrono::milliseconds(100))
                flush();
            if (due > Clock::now() && peer.waitDownUntil(due))
                break;
        } else {
            // Enough queued that the 1 ms naps below never leave the link idle (256 would cap it near 256,000/s).
            while (link.pendingPackets() > 4096 && !peer.isDown() && !quit.load())
                peer.waitDownUntil(Clock::now() + std::chrono::milliseconds(1));
        }
        if (o.compressed) {
            if (!batch.hasRoomFor(record.size()))
                flush();
            if (batch.count() == 0)
                batchStarted = Clock::now();
            if (!batch.append(record.data(), record.size())) {
                // Records with more than 64 data bytes cannot travel in a batch.
                link.sendPacket(Packet{KELM_DATA, record});
            } else if (batch.isFull()) {
                flush();
            }
        } else {
            link.sendPacket(Packet{KELM_DATA, record});
        }
        ++sent;
    }
    flush();
    std::lock_guard<std::mutex> lock(outputMutex);
    std::fprintf(stderr, "record_server: sent %llu records\n", static_cast<unsigned long long>(sent));
}

std::unique_ptr<Peer> makePeer(const Options& o, RecordChecker& checker, std::unique_ptr<SocketConnection> link)
{
    auto peer = std::make_unique<Peer>();
    peer->link = std::move(link);
    Peer* raw = peer.get();
    peer->link->setOnDisconnected([raw] {
        {
            std::lock_guard<std::mutex> lock(raw->mutex);
            raw->down = true;
        }
        raw->changed.notify_all();
    });
    peer->link->setOnMessageReceived([&o, &checker](const Packet& p) {
        frameLog.write(p);
        if (o.print)
            printFrame(p);
        if (o.receive)
            checker.onPacket(p);
    });
    return peer;
}

int listenOn(const Options& o)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* list = nullptr;
    if (getaddrinfo(o.bind.c_str(), o.port.c_str(), &hints, &list) != 0)
        return -1;
    int fd = -1;
    for (addrinfo* a = list; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, 16) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(list);
    return fd;
}

uint16_t boundPort(int fd)
{
    sockaddr_storage s{};
    socklen_t n = sizeof s;
    getsockname(fd, reinterpret_cast<sockaddr*>(&s), &n);
    if (s.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&s)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&s)->sin_port);
}

// The simulation written as a record log: records back to back, as the replay input reads them.
int writeRecordLog(const Options& o)
{
    std::string error;
    std::unique_ptr<RecordSource> source = makeSource(o, &error);
    if (!source) {
        std::fprintf(stderr, "record_server: %s\n", error.c_str());
        return 2;
    }
    const double bytes = o.count > 0 ? std::min(source->expectedBytes(), static_cast<double>(o.count) * kMaxRecordBytes)
                                     : source->expectedBytes();
    if (bytes > kMaxOutBytes) {
        const std::string size = bytes >= 1e12 ? shortest(std::round(bytes / 1e12)) + " TB"
                                               : shortest(std::round(bytes / 1e9)) + " GB";
        refuse("--duration", shortest(o.duration).c_str(),
               "with --rate-factor " + shortest(o.car.rateFactor) + " the drive would write about " + size +
                   ", more than the 16 GB one --out may write");
        return 2;
    }
    // Only a regular file (or a new one): a FIFO would hold the open until a reader came, where no signal ends
    // the wait, and a device would take a drive that no one can replay.
    std::string why;
    const int fd = createRegularFile(o.out, &why);
    std::FILE* f = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (!f) {
        std::fprintf(stderr, "record_server: cannot write %s: %s\n", o.out.c_str(),
                     why.empty() ? std::strerror(errno) : why.c_str());
        if (fd >= 0)
            close(fd);
        return 1;
    }
    // Said on standard output once the signal handlers are in place, so a caller knows a stop is heard now.
    std::printf("writing %s\n", o.out.c_str());
    std::fflush(stdout);
    std::vector<uint8_t> record;
    uint64_t written = 0;
    bool ok = true;
    // A stop asked for (SIGTERM, Ctrl-C) ends the loop after the record in hand, so the file holds whole
    // records only.
    while (ok && !quit.load() && (o.count == 0 || written < o.count) && source->next(record)) {
        ok = std::fwrite(record.data(), 1, record.size(), f) == record.size();
        ++written;
    }
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "record_server: cannot write %s: %s\n", o.out.c_str(), std::strerror(errno));
        std::remove(o.out.c_str());
        return 1;
    }
    if (quit.load()) {
        std::fprintf(stderr, "record_server: stopped; %s holds the first %llu records\n", o.out.c_str(),
                     static_cast<unsigned long long>(written));
        return 1;
    }
    std::fprintf(stderr, "record_server: wrote %llu records to %s\n", static_cast<unsigned long long>(written),
                 o.out.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, o))
        return 2;
    if (!o.logPath.empty() && !(frameLog.file = std::fopen(o.logPath.c_str(), "w"))) {
        std::fprintf(stderr, "record_server: cannot write %s: %s\n", o.logPath.c_str(), std::strerror(errno));
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    if (!o.receive) {
        std::string error;
        auto probe = makeSource(o, &error);
        if (!probe) {
            std::fprintf(stderr, "record_server: %s\n", error.c_str());
            return 2;
        }
        if (probe->skippedLines() > 0)
            std::fprintf(stderr, "record_server: %zu frames with identifiers above 16 bits skipped\n",
                         probe->skippedLines());
    }
    if (!o.out.empty())
        return writeRecordLog(o);
    const Clock::time_point end = o.timeout > 0
                                      ? Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(o.timeout * 1000))
                                      : Clock::time_point::max();
    RecordChecker checker;
    auto finished = [&] {
        return quit.load() || Clock::now() >= end ||
               (o.receive && o.expect > 0 && checker.summary().records >= o.expect);
    };
    std::list<std::unique_ptr<Peer>> peers;
    auto startPeer = [&](std::unique_ptr<SocketConnection> link, bool connected) {
        auto peer = makePeer(o, checker, std::move(link));
        if (!connected)
            peer->link->start();
        if (!o.receive)
            peer->streamer = std::thread(stream, std::cref(o), std::ref(*peer));
        peers.push_back(std::move(peer));
    };

    if (!o.connectTo.empty()) {
        const size_t colon = o.connectTo.rfind(':');
        if (colon == std::string::npos) {
            std::fprintf(stderr, "record_server: --connect needs HOST:PORT\n");
            return 2;
        }
        // The callbacks are set before connecting, so nothing the peer sends is missed.
        auto peer = makePeer(o, checker, std::make_unique<SocketConnection>());
        if (!peer->link->connectAndStart(o.connectTo.substr(0, colon), o.connectTo.substr(colon + 1), finished)) {
            std::fprintf(stderr, "record_server: cannot connect to %s\n", o.connectTo.c_str());
            return 2;
        }
        if (!o.receive)
            peer->streamer = std::thread(stream, std::cref(o), std::ref(*peer));
        peers.push_back(std::move(peer));
        while (!finished() && !peers.front()->isDown())
            peers.front()->waitDownUntil(std::min(end, Clock::now() + std::chrono::milliseconds(100)));
    } else {
        const int listener = listenOn(o);
        if (listener < 0) {
            std::fprintf(stderr, "record_server: cannot listen on %s port %s: %s\n", o.bind.c_str(), o.port.c_str(),
                         std::strerror(errno));
            return 2;
        }
        std::printf("listening on %u\n", boundPort(listener));
        std::fflush(stdout);
        bool served = false;
        while (!finished()) {
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, 100) == 1 && !(o.once && served)) {
                const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    startPeer(std::make_unique<SocketConnection>(fd), false);
                    served = true;
                }
            }
            peers.remove_if([](const std::unique_ptr<Peer>& peer) { return peer->isDown(); });
            if (o.once && served && peers.empty())
                break;
        }
        close(listener);
    }
    peers.clear();
    if (!o.receive)
        return 0;
    const RecordChecker::Summary s = checker.summary();
    std::printf("received records=%llu frames=%llu data=%llu batches=%llu other=%llu errors=%llu backwards=%llu\n",
                static_cast<unsigned long long>(s.records), static_cast<unsigned long long>(s.frames),
                static_cast<unsigned long long>(s.dataFrames), static_cast<unsigned long long>(s.batches),
                static_cast<unsigned long long>(s.otherFrames), static_cast<unsigned long long>(s.errors),
                static_cast<unsigned long long>(s.backwards));
    if (!s.firstError.empty())
        std::printf("first error: %s\n", s.firstError.c_str());
    const bool ok = s.errors == 0 && s.backwards == 0 && (o.expect == 0 || s.records >= o.expect);
    return ok ? 0 : 1;
}
