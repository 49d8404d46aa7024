#pragma once
// Records, record log files, a scratch folder, a sink that keeps what it is handed, and a
// pseudo-terminal, for the tests of the record logger and of the replay and USB serial inputs. Every
// wait has a deadline, so a fault fails a test instead of hanging it.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "OutboundConnectionHandler.h"
#include "PacketHeader.h"

namespace recordtest {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
constexpr auto kDeadline = 10s; // only reached when something is broken

inline Bytes record(uint8_t bus, uint16_t id, uint32_t ms, const Bytes& data)
{
    Bytes r(8);
    PacketHeader{bus, static_cast<uint8_t>(data.size()), id, ms}.toBytes(r.data());
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

inline Bytes concat(const std::vector<Bytes>& records)
{
    Bytes out;
    for (const Bytes& r : records)
        out.insert(out.end(), r.begin(), r.end());
    return out;
}

// Records back to back, as a record log holds them; a tail that is no whole record is returned as the
// last element so a test sees it.
inline std::vector<Bytes> splitRecords(const Bytes& bytes)
{
    std::vector<Bytes> out;
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t end = bytes.size() - at >= 8 ? std::min(bytes.size(), at + 8 + bytes[at + 1]) : bytes.size();
        out.emplace_back(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(end));
        at = end;
    }
    return out;
}

inline Bytes readFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::filesystem::path& p, const Bytes& bytes)
{
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A fresh folder, removed with everything in it when the object goes.
struct ScratchFolder {
    std::filesystem::path path;
    ScratchFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelm_link_XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed for " + pattern);
        path = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::vector<std::filesystem::path> files(const std::string& sub = "") const
    {
        std::vector<std::filesystem::path> out;
        std::error_code ec;
        for (auto& e : std::filesystem::directory_iterator(path / sub, ec))
            out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Keeps every record handed to it, with the time it arrived.
class CollectingSink : public OutboundConnectionHandler {
public:
    struct Arrival {
        Bytes bytes;
        std::chrono::steady_clock::time_point at;
    };
    void enqueueData(const std::vector<unsigned char>& r) override
    {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> lock(mutex_);
        arrivals.push_back({r, now});
        changed.notify_all();
    }
    bool waitForCount(size_t n, std::chrono::milliseconds within = kDeadline)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed.wait_for(lock, within, [&] { return arrivals.size() >= n; });
    }
    // Waits until a record satisfying `match` arrived; its index, or -1 at the deadline.
    long waitFor(const std::function<bool(const Bytes&)>& match, size_t from = 0)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        long found = -1;
        changed.wait_for(lock, kDeadline, [&] {
            for (size_t i = from; i < arrivals.size(); ++i)
                if (match(arrivals[i].bytes))
                    return found = static_cast<long>(i), true;
            return false;
        });
        return found;
    }
    std::vector<Arrival> snapshot()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return arrivals;
    }
    std::vector<Bytes> records()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Bytes> out;
        for (auto& a : arrivals)
            out.push_back(a.bytes);
        return out;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        arrivals.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed;
    std::vector<Arrival> arrivals;
};

// Polls a condition that no one signals (a flag of a link) until it holds or the deadline passes.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds within = kDeadline)
{
    const auto end = std::chrono::steady_clock::now() + within;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// A pseudo-terminal standing in for a USB serial receiver: the test writes the receiver's output into
// the master side; the input under test opens the slave's path like a device node.
struct Pty {
    int master = -1;
    std::string path;
    Pty()
    {
        int slave = -1;
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        path = name;
        ::close(slave); // only the input under test holds the slave open
        fcntl(master, F_SETFD, FD_CLOEXEC);
    }
    ~Pty() { hangUp(); }
    void hangUp()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }
    bool write(const Bytes& bytes) const
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // What the input wrote to the device, up to `want` bytes before the deadline.
    Bytes read(size_t want) const
    {
        Bytes out;
        const auto end = std::chrono::steady_clock::now() + kDeadline;
        while (out.size() < want && std::chrono::steady_clock::now() < end) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 100) != 1)
                continue;
            uint8_t buf[256];
            const ssize_t n = ::read(master, buf, std::min(sizeof buf, want - out.size()));
            if (n <= 0)
                break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }
};

} // namespace recordtest
