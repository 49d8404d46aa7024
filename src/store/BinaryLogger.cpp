#include "BinaryLogger.h"
#include "FileTimeStamp.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <execution>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "DataStore.h"
#include "MappedMemory.h"

static_assert(std::endian::native == std::endian::little, "the rings are written to the file as they stand");

namespace {

// oneTBB's scheduler library is not instrumented in race-detector builds, so the detector cannot
// see its hand-offs between workers and would report every parallel loop; such builds run the
// loops in order (the threads that really share data, producers and this one, stay visible).
#if defined(__SANITIZE_THREAD__)
constexpr const auto& parallel = std::execution::seq;
#else
constexpr const auto& parallel = std::execution::par;
#endif

// One block of the file. The points are copied under the ring's lock, so the count written is the
// number of points written even while a producer keeps appending.
struct Block {
    std::string name;
    DataBuffer* plain = nullptr;
    ComplexDataBuffer* multi = nullptr;
    char* bytes = nullptr;
    size_t length = 0; // 0: the ring was empty, no block
};

size_t headerLength(const Block& b) { return b.name.size() + 1 + 4 + 1 + (b.multi ? 4 : 0); }

void writeHeader(Block& b, int32_t count, int32_t pointSize)
{
    char* p = b.bytes;
    std::memcpy(p, b.name.data(), b.name.size());
    p += b.name.size();
    *p++ = '\0';
    std::memcpy(p, &count, 4);
    p += 4;
    *p++ = b.multi ? 1 : 0;
    if (b.multi)
        std::memcpy(p, &pointSize, 4);
}

// Copies the ring into the block, in `scratch`: memory kept across the blocks of a dump, since
// fresh pages written one by one cost more than the copy itself. A ring found empty leaves no
// block. Throws std::bad_alloc.
void fill(Block& b, MappedBytes& scratch)
{
    b.length = 0;
    const size_t header = headerLength(b);
    const size_t pointSize = b.multi && b.multi->getMaxPointSize() > 0 ? static_cast<size_t>(b.multi->getMaxPointSize())
                                                                       : 0;
    // Each point takes P + 8 bytes in a multi-frame block (the last 4 x N bytes of the block are
    // zero), 12 in a plain one.
    const size_t perPoint = b.multi ? pointSize + 8 : sizeof(DataPoint);
    // Room for what the ring holds now plus what may arrive before the lock is taken; when more
    // arrived, the copy is refused and retried with more room.
    int room = (b.plain ? b.plain->getSize() : b.multi->getSize()) + 1024;
    for (;;) {
        scratch.reserve(header + perPoint * static_cast<size_t>(room));
        b.bytes = scratch.data();
        char* points = b.bytes + header;
        const int n = b.plain ? b.plain->copyPoints(reinterpret_cast<DataPoint*>(points), room)
                              : b.multi->copyPoints(reinterpret_cast<uint8_t*>(points), room);
        if (n > room) {
            room = n + n / 4 + 1024;
            continue;
        }
        if (n == 0)
            return;
        writeHeader(b, n, static_cast<int32_t>(pointSize));
        if (b.multi)
            std::memset(points + (pointSize + 4) * static_cast<size_t>(n), 0, 4 * static_cast<size_t>(n));
        b.length = header + perPoint * static_cast<size_t>(n);
        return;
    }
}

// Writes the filled blocks of [first, last) to `fd` with as few calls as the system allows; false
// with errno set.
bool writeBlocks(int fd, std::vector<Block>::const_iterator first, std::vector<Block>::const_iterator last)
{
    std::vector<iovec> parts;
    for (auto b = first; b != last; ++b)
        if (b->length)
            parts.push_back({b->bytes, b->length});
    size_t next = 0;
    while (next < parts.size()) {
        const int count = static_cast<int>(std::min<size_t>(parts.size() - next, IOV_MAX));
        const ssize_t n = ::writev(fd, parts.data() + next, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A short write: drop what went out and go on with the rest.
        size_t done = static_cast<size_t>(n);
        while (done > 0 && next < parts.size()) {
            if (done >= parts[next].iov_len) {
                done -= parts[next].iov_len;
                ++next;
            } else {
                parts[next].iov_base = static_cast<char*>(parts[next].iov_base) + done;
                parts[next].iov_len -= done;
                done = 0;
            }
        }
    }
    return true;
}

} // namespace

BinaryLogger::BinaryLogger(DataStore* s, std::string f) : store(s), folder(std::move(f)) {}

BinaryLogger::~BinaryLogger() = default;

void BinaryLogger::logData()
{
    if (!store)
        return;
    std::error_code ec;
    std::filesystem::create_directory(folder, ec);
    if (ec) {
        std::fprintf(stderr, "Binary recording: cannot create the folder %s: %s\n", folder.c_str(),
                     ec.message().c_str());
        return;
    }
    const std::string path = folder + "/data_" + fileTimeStamp() + ".telly";

    // Plain blocks first, then the multi-frame ones, each group in table order.
    std::vector<Block> blocks;
    for (auto& [name, s] : store->getSimpleDataSignals()) {
        DataBuffer* b = s->getDataBufferReference(SimpleDataSignal::LIVE);
        if (b && !b->isEmpty())
            blocks.push_back({name, b, nullptr, nullptr, 0});
    }
    for (auto& [name, s] : store->getComplexDataSignals()) {
        ComplexDataBuffer* b = s->getLiveComplexDataBuffer();
        if (b && b->getSize() > 0)
            blocks.push_back({name, nullptr, b, nullptr, 0});
    }

    // Written under a temporary name and renamed when complete, so a failed dump leaves no file.
    // The blocks go out a group at a time: each group is copied in parallel into scratch memory
    // kept for the whole dump, so the dump needs two groups' worth of memory and not a copy of
    // every ring. While one group is written, the next one is copied into the other scratch set.
    const std::string tmp = path + ".part";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "Binary recording: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return;
    }
    const size_t groupSize = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 16);
    std::vector<std::unique_ptr<MappedBytes>> scratch[2];
    for (auto& set : scratch)
        for (size_t i = 0; i < groupSize; ++i)
            set.push_back(std::make_unique<MappedBytes>());
    const std::vector<size_t> slots = [&] {
        std::vector<size_t> v(groupSize);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = i;
        return v;
    }();
    // Copies the group starting at block `first` into scratch set `set`; false when memory ran out.
    const auto copyGroup = [&](size_t first, int set) noexcept {
        const size_t count = std::min(groupSize, blocks.size() - first);
        std::atomic<bool> outOfMemory{false};
        // No exception may leave a parallel algorithm's body: it would end the program.
        std::for_each(parallel, slots.begin(), slots.begin() + static_cast<std::ptrdiff_t>(count),
                      [&](size_t i) noexcept {
                          try {
                              fill(blocks[first + i], *scratch[set][i]);
                          } catch (const std::bad_alloc&) {
                              outOfMemory.store(true, std::memory_order_relaxed);
                          }
                      });
        return !outOfMemory.load();
    };
    bool written = false, failed = false;
    int error = 0;
    bool copied = blocks.empty() || copyGroup(0, 0);
    int set = 0;
    for (size_t first = 0; first < blocks.size(); first += groupSize, set ^= 1) {
        if (!copied) {
            failed = true;
            error = ENOMEM;
            break;
        }
        const size_t next = first + groupSize;
        bool nextCopied = true;
        std::thread copier;
        if (next < blocks.size()) {
            try {
                copier = std::thread([&, next, other = set ^ 1] { nextCopied = copyGroup(next, other); });
            } catch (const std::system_error&) { // no thread: copy after the write instead
            }
        }
        const auto begin = blocks.cbegin() + static_cast<std::ptrdiff_t>(first);
        const auto end = begin + static_cast<std::ptrdiff_t>(std::min(groupSize, blocks.size() - first));
        if (!writeBlocks(fd, begin, end)) {
            failed = true;
            error = errno;
        }
        written = written || std::any_of(begin, end, [](const Block& b) { return b.length > 0; });
        if (copier.joinable())
            copier.join();
        else if (next < blocks.size() && !failed)
            nextCopied = copyGroup(next, set ^ 1);
        if (failed)
            break;
        copied = nextCopied;
    }
    if (::close(fd) != 0 && !failed) {
        failed = true;
        error = errno;
    }
    if (!failed && !written) { // every ring was emptied meanwhile: no recording
        ::unlink(tmp.c_str());
        return;
    }
    if (failed || std::rename(tmp.c_str(), path.c_str()) != 0) {
        const int e = failed ? error : errno;
        ::unlink(tmp.c_str());
        if (e == ENOMEM)
            std::fprintf(stderr, "Binary recording: not enough memory for %s\n", path.c_str());
        else
            std::fprintf(stderr, "Binary recording: cannot write %s: %s\n", path.c_str(), std::strerror(e));
    }
}
