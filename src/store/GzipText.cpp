#include "GzipText.h"

#include "RegularFile.h"

#include <isa-l/igzip_lib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace recording {

namespace {

std::atomic<Inflater> chosenInflater{Inflater::Isal};

constexpr size_t CHUNK = size_t{1} << 20;      // text handed on at a time
constexpr size_t INPUT = size_t{1} << 20;      // compressed bytes read at a time
constexpr size_t HUGE_TEXT = size_t{16} << 20; // text expected from this size on is held in huge pages

// The size the gzip trailer announces (modulo 4 GiB, and anything at all in a damaged file or one
// still being written) is never trusted: within what deflate can give for the file's size it only
// decides how much address space is set aside, so that the text does not move while it is parsed.
size_t plausibleTextSize(size_t fileSize, uint32_t announced)
{
    // Deflate gives at most 1032 bytes per byte of input.
    return announced <= fileSize * 1032 ? announced : 0;
}

size_t expectedTextSize(size_t fileSize, uint32_t announced)
{
    return std::max(plausibleTextSize(fileSize, announced), fileSize * 8);
}

// The text as it grows into `out`: room for the next chunk (the watcher told before the text
// moves), and the watcher told of every chunk added.
class TextSink {
public:
    TextSink(MappedBytes& out, InflateWatcher* watcher, size_t fileSize, uint32_t announced)
        : out(out), watcher(watcher), expected(expectedTextSize(fileSize, announced)),
          announced(plausibleTextSize(fileSize, announced))
    {
        // A small text is left in ordinary pages: a huge page would back more than it holds.
        if (expected >= HUGE_TEXT)
            out.useHugePages();
        out.reserveAddressSpace(std::max(expected, CHUNK) + CHUNK);
    }
    // Room for a chunk after the text; returns where it starts.
    char* room()
    {
        if (out.getCapacity() - out.size() < CHUNK) {
            if (watcher)
                watcher->moving();
            out.reserveAddressSpace(out.getCapacity() * 2);
        }
        out.backTo(out.size() + CHUNK);
        return out.data() + out.size();
    }
    void added(size_t n)
    {
        if (n == 0)
            return;
        out.setSize(out.size() + n);
        if (!watcher)
            return;
        if (out.size() == n && n == CHUNK)
            watcher->started(out.data(), out.size(), expected, announced);
        else
            watcher->grew(out.data(), out.size());
    }

private:
    MappedBytes& out;
    InflateWatcher* watcher;
    size_t expected;
    size_t announced;
};

// Only a regular file, opened without blocking: a FIFO would wait for a writer, a device may never end.
class File {
public:
    explicit File(const std::string& path) : fd(openRegularFile(path)) {}
    ~File()
    {
        if (fd >= 0)
            ::close(fd);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    bool isOpen() const { return fd >= 0; }
    // Reads up to `n` bytes; 0 at the end of the file, and on a read error (the text ends there).
    size_t read(uint8_t* to, size_t n)
    {
        for (;;) {
            const ssize_t got = ::read(fd, to, n);
            if (got < 0 && errno == EINTR)
                continue;
            return got > 0 ? static_cast<size_t>(got) : 0;
        }
    }
    // The file's size and the size its last four bytes announce.
    void sizes(size_t* fileSize, uint32_t* announced) const
    {
        struct stat st {};
        *fileSize = 0;
        *announced = 0;
        if (::fstat(fd, &st) != 0 || st.st_size < 4)
            return;
        *fileSize = static_cast<size_t>(st.st_size);
        uint8_t tail[4];
        if (::pread(fd, tail, 4, st.st_size - 4) == 4)
            std::memcpy(announced, tail, 4);
    }
    // The descriptor, which the caller closes from now on.
    int release() { return std::exchange(fd, -1); }

private:
    int fd;
};

// The compressed bytes not inflated yet, read as they are needed.
class Input {
public:
    explicit Input(File& file) : file(file), bytes(new uint8_t[INPUT]) {}
    uint8_t* next = nullptr;
    size_t available = 0;
    bool ended = false;

    // Makes at least `n` bytes available unless the file ends first; false when it does.
    bool atLeast(size_t n)
    {
        while (available < n && !ended) {
            if (available > 0 && next != bytes.get())
                std::memmove(bytes.get(), next, available);
            next = bytes.get();
            const size_t got = file.read(bytes.get() + available, INPUT - available);
            if (got == 0)
                ended = true;
            available += got;
        }
        return available >= n;
    }

private:
    File& file;
    std::unique_ptr<uint8_t[]> bytes;
};

bool isGzipStart(const Input& in) { return in.available >= 2 && in.next[0] == 0x1f && in.next[1] == 0x8b; }

bool inflateWithIsal(const std::string& path, MappedBytes& out, bool* complete, InflateWatcher* watcher)
{
    File file(path);
    if (!file.isOpen())
        return false;
    size_t fileSize = 0;
    uint32_t announced = 0;
    file.sizes(&fileSize, &announced);
    *complete = false;
    TextSink text(out, watcher, fileSize, announced);
    Input in(file);

    // A file that does not start as gzip is taken as it stands.
    in.atLeast(2);
    if (!isGzipStart(in)) {
        for (;;) {
            if (!in.atLeast(1))
                break;
            const size_t n = std::min(in.available, CHUNK);
            std::memcpy(text.room(), in.next, n);
            in.next += n;
            in.available -= n;
            text.added(n);
        }
        *complete = true;
        return true;
    }

    auto state = std::make_unique<inflate_state>();
    isal_inflate_init(state.get());
    state->crc_flag = ISAL_GZIP;
    state->next_in = in.next;
    state->avail_in = static_cast<uint32_t>(in.available);
    for (;;) {
        // Fill a chunk of text, across the ends of members.
        state->next_out = reinterpret_cast<uint8_t*>(text.room());
        state->avail_out = static_cast<uint32_t>(CHUNK);
        while (state->avail_out > 0) {
            if (state->avail_in == 0) {
                in.next = state->next_in;
                in.available = 0;
                if (!in.atLeast(1)) { // cut short inside a member
                    text.added(CHUNK - state->avail_out);
                    return true;
                }
                state->next_in = in.next;
                state->avail_in = static_cast<uint32_t>(in.available);
            }
            const uint32_t inBefore = state->avail_in, outBefore = state->avail_out;
            // Anything but success is damage, and so is a call that moves nothing. A damaged
            // stream (a bad deflate block, or a member whose trailer disagrees with its text)
            // ends the text at the last whole chunk before the damage, as zlib's reader did.
            if (isal_inflate(state.get()) != ISAL_DECOMP_OK ||
                (state->avail_in == inBefore && state->avail_out == outBefore &&
                 state->block_state != ISAL_BLOCK_FINISH))
                return true;
            if (state->block_state != ISAL_BLOCK_FINISH)
                continue;
            // A whole member: another one may follow; anything else after it is ignored.
            in.next = state->next_in;
            in.available = state->avail_in;
            in.atLeast(2);
            if (!isGzipStart(in)) {
                text.added(CHUNK - state->avail_out);
                *complete = true;
                return true;
            }
            isal_inflate_reset(state.get());
            state->crc_flag = ISAL_GZIP;
            state->next_in = in.next;
            state->avail_in = static_cast<uint32_t>(in.available);
        }
        text.added(CHUNK);
    }
}

bool inflateWithZlib(const std::string& path, MappedBytes& out, bool* complete, InflateWatcher* watcher)
{
    size_t fileSize = 0;
    uint32_t announced = 0;
    File file(path);
    if (!file.isOpen())
        return false;
    file.sizes(&fileSize, &announced);
    const int fd = file.release();
    gzFile gz = gzdopen(fd, "rb");
    if (!gz) {
        ::close(fd);
        return false;
    }
    gzbuffer(gz, 1 << 20);
    *complete = false;
    try {
        TextSink text(out, watcher, fileSize, announced);
        for (;;) {
            char* to = text.room();
            const int n = gzread(gz, to, static_cast<unsigned>(CHUNK));
            if (n <= 0) {
                // A damaged or cut stream ends the content where it became unreadable.
                int err = Z_OK;
                gzerror(gz, &err);
                *complete = n == 0 && err == Z_OK;
                break;
            }
            text.added(static_cast<size_t>(n));
        }
    } catch (...) {
        gzclose(gz);
        throw;
    }
    gzclose(gz);
    return true;
}

} // namespace

void setInflater(Inflater which) { chosenInflater.store(which); }
Inflater inflater() { return chosenInflater.load(); }

bool inflateGzipFile(const std::string& path, MappedBytes& out, bool* complete, InflateWatcher* watcher)
{
    return inflater() == Inflater::Zlib ? inflateWithZlib(path, out, complete, watcher)
                                        : inflateWithIsal(path, out, complete, watcher);
}

} // namespace recording
