// Writes the records of a record log into a serial line the way a USB receiver sends them: records back
// to back, paced as 8N1 at the given baud rate (10 bits a byte).
//
//   serial_feed [--pty | --device PATH] [--baud N] [--loop] [--linger SECONDS] LOG
//
// --device PATH   a tty (for example a USB serial adapter wired to the receiver's input); it is set to
//                 raw 8N1 at the baud rate.
// --pty           makes a pseudo-terminal and prints the path of its device side on the first line of
//                 standard output; a reader opens that path like a receiver's node. Nothing is written
//                 before the reader has set the line up (a change of its VMIN or VTIME, as the USB
//                 input makes); after 30 s without one the feed gives up.
// --loop          starts again from the first record after the last one, until killed.
// --linger S      after the last record, waits up to S seconds (default 5) for the reader to take
//                 every byte (the queue empty for 100 ms) before closing the line, which hangs it up.
// At the end it prints "sent <records> records <bytes> bytes".
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int usage()
{
    std::fprintf(stderr, "usage: serial_feed [--pty | --device PATH] [--baud N] [--loop] [--linger SECONDS] LOG\n");
    return 2;
}

speed_t speedOf(long baud)
{
    switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return B0;
    }
}

bool makeRaw(int fd, speed_t speed)
{
    termios tty{};
    if (tcgetattr(fd, &tty) != 0)
        return false;
    cfmakeraw(&tty);
    cfsetospeed(&tty, speed);
    cfsetispeed(&tty, speed);
    tty.c_cflag |= CLOCAL | CREAD | CS8;
    tty.c_cflag &= ~(PARENB | CSTOPB | CRTSCTS);
    return tcsetattr(fd, TCSANOW, &tty) == 0;
}

bool writeAll(int fd, const uint8_t* data, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::string device, logPath;
    bool usePty = false, loop = false;
    long baud = 115200;
    double linger = 5.0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--pty")
            usePty = true;
        else if (a == "--loop")
            loop = true;
        else if (a == "--device" && i + 1 < argc)
            device = argv[++i];
        else if (a == "--baud" && i + 1 < argc)
            baud = std::atol(argv[++i]);
        else if (a == "--linger" && i + 1 < argc)
            linger = std::atof(argv[++i]);
        else if (!a.empty() && a[0] != '-' && logPath.empty())
            logPath = a;
        else
            return usage();
    }
    if (logPath.empty() || usePty == !device.empty() || baud <= 0)
        return usage();

    std::ifstream in(logPath, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot open\n", logPath.c_str());
        return 1;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // Offsets of the whole records; a tail cut short is left out.
    std::vector<size_t> starts;
    size_t at = 0;
    while (bytes.size() - at >= 8 && at + 8 + bytes[at + 1] <= bytes.size()) {
        starts.push_back(at);
        at += 8 + bytes[at + 1];
    }
    if (at != bytes.size())
        std::fprintf(stderr, "%s: %zu bytes at the end are no whole record\n", logPath.c_str(), bytes.size() - at);
    if (starts.empty()) {
        std::fprintf(stderr, "%s: no records\n", logPath.c_str());
        return 1;
    }

    int out = -1, lineSide = -1;
    if (usePty) {
        char name[256] = {};
        if (openpty(&out, &lineSide, name, nullptr, nullptr) != 0) {
            std::fprintf(stderr, "openpty: %s\n", std::strerror(errno));
            return 1;
        }
        // Raw before the reader comes, so the line discipline changes no byte written meanwhile.
        makeRaw(lineSide, speedOf(115200));
        // Taken before the path is printed: a reader may set the line up at once.
        termios before{};
        tcgetattr(lineSide, &before);
        std::printf("%s\n", name);
        std::fflush(stdout);
        // This process holds the line side open (so bytes queue there until read), which hides the
        // reader's open from the master; the reader's own line settings show it instead.
        const auto giveUp = Clock::now() + std::chrono::seconds(30);
        for (;;) {
            termios now{};
            tcgetattr(lineSide, &now);
            if (now.c_cc[VTIME] != before.c_cc[VTIME] || now.c_cc[VMIN] != before.c_cc[VMIN])
                break;
            if (Clock::now() > giveUp) {
                std::fprintf(stderr, "%s: no reader opened the line\n", name);
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    } else {
        out = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (out < 0) {
            std::fprintf(stderr, "%s: %s\n", device.c_str(), std::strerror(errno));
            return 1;
        }
        const speed_t speed = speedOf(baud);
        if (speed == B0 || !makeRaw(out, speed))
            std::fprintf(stderr, "%s: line left as it is (not a tty, or baud %ld not supported)\n", device.c_str(),
                         baud);
    }

    // Paced by the bytes written so far: at 8N1 every byte takes 10 bit times.
    const double secondsPerByte = 10.0 / static_cast<double>(baud);
    const auto start = Clock::now();
    uint64_t sentBytes = 0, sentRecords = 0;
    do {
        for (size_t s : starts) {
            const size_t n = 8 + bytes[s + 1];
            std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(sentBytes * secondsPerByte)));
            if (!writeAll(out, bytes.data() + s, n)) {
                std::fprintf(stderr, "write: %s\n", std::strerror(errno));
                return 1;
            }
            sentBytes += n;
            ++sentRecords;
        }
    } while (loop);

    // Closing hangs the line up, so first give the reader the time to take what is still queued. Bytes
    // written to a pseudo-terminal reach the reader's queue a moment later, so the queue must stay
    // empty for a while before it counts as read.
    const int queueSide = usePty ? lineSide : out;
    const auto lingerEnd =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(linger));
    auto emptySince = Clock::now();
    while (Clock::now() < lingerEnd) {
        int pending = 0;
        if (usePty ? ioctl(queueSide, FIONREAD, &pending) != 0 : ioctl(queueSide, TIOCOUTQ, &pending) != 0)
            break;
        if (pending != 0)
            emptySince = Clock::now();
        else if (Clock::now() - emptySince >= std::chrono::milliseconds(100))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::printf("sent %llu records %llu bytes\n", static_cast<unsigned long long>(sentRecords),
                static_cast<unsigned long long>(sentBytes));
    std::fflush(stdout);
    if (lineSide >= 0)
        ::close(lineSide);
    ::close(out);
    return 0;
}
