// Binary recordings (".telly", also read as ".bin"): blocks of a name, a point count and the points
// of one plain or multi-frame signal, exactly as the rings store them. Read block by block, the
// points straight into their buffers: the file is never held whole.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "DataStore.h"
#include "MappedMemory.h"
#include "RecordingLoad.h"

static_assert(std::endian::native == std::endian::little,
              "binary recordings are little-endian and are copied into the rings as they stand");

using namespace recording;

namespace {

struct BinaryBlock {
    std::string name;
    size_t countOffset = 0; // of the point count; the points follow the kind (and point size)
    int count = 0;
    bool complex = false;
    int pointSize = 0;
    SimpleDataSignal* plain = nullptr;
    ComplexDataSignal* multi = nullptr;
};

template <typename T>
T readLE(const char* p)
{
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

// Walks the blocks and checks each one against the file: a name ended by a NUL byte, a count and
// (multi-frame) a point size that are not negative, and a block that ends within the file. False
// for a file that is not wholly made of such blocks. Only the block heads are read.
bool scanBlocks(const FileReader& file, std::vector<BinaryBlock>* blocks)
{
    const size_t size = file.size();
    std::vector<char> head;
    size_t offset = 0;
    while (offset < size) {
        // The name: read in growing windows until its NUL byte turns up.
        const char* nul = nullptr;
        for (size_t window = 256;; window *= 4) {
            const size_t n = std::min(window, size - offset);
            head.resize(n);
            if (!file.readAt(head.data(), n, offset))
                return false;
            nul = static_cast<const char*>(std::memchr(head.data(), '\0', n));
            if (nul || n == size - offset)
                break;
        }
        if (!nul || nul == head.data())
            return false;
        BinaryBlock b;
        b.name.assign(head.data(), static_cast<size_t>(nul - head.data()));
        const size_t afterName = offset + b.name.size() + 1;
        if (size - afterName < 5)
            return false;
        char fields[9] = {};
        if (!file.readAt(fields, std::min<size_t>(9, size - afterName), afterName))
            return false;
        b.countOffset = afterName;
        b.count = readLE<int32_t>(fields);
        b.complex = fields[4] != 0;
        if (b.count < 0)
            return false;
        const uint64_t n = static_cast<uint64_t>(b.count);
        uint64_t length; // from the count field to the end of the block
        if (!b.complex) {
            length = 5 + 12 * n;
        } else {
            if (size - afterName < 9)
                return false;
            b.pointSize = readLE<int32_t>(fields + 5);
            if (b.pointSize < 0)
                return false;
            length = 9 + (static_cast<uint64_t>(b.pointSize) + 8) * n;
        }
        if (length > size - afterName)
            return false;
        offset = afterName + static_cast<size_t>(length);
        blocks->push_back(std::move(b));
    }
    return true;
}

// Gives every block its signal (made when the table has none) and a buffer of the acquisition for
// its points. A name repeated within a kind would fill one buffer from two blocks at once: the first
// block wins. A multi-frame block whose point size differs from its existing signal's is skipped.
void makeBuffers(Load& load, std::vector<BinaryBlock>& blocks)
{
    const std::string& path = load.path;
    std::lock_guard lock(load.store.getMutex());
    std::unordered_set<std::string> plainSeen, complexSeen;
    for (BinaryBlock& b : blocks) {
        if (!(b.complex ? complexSeen : plainSeen).insert(b.name).second)
            continue;
        if (!b.complex) {
            SimpleDataSignal* s = load.plainSignal(b.name);
            s->addDataBuffer(path, b.count);
            s->setBufferMaxSizeUnsafe(path, b.count);
            s->setBufferSizeUnsafe(path, b.count);
            s->setBufferHeadUnsafe(path, 0);
            s->setBufferTailUnsafe(path, b.count);
            s->setColor(path, s->chooseRightColor(b.name));
            s->setName(b.name);
            b.plain = s;
            continue;
        }
        DataStore::ComplexMap& table = load.store.getComplexDataSignals();
        auto it = table.find(b.name);
        ComplexDataSignal* s = it == table.end() ? nullptr : it->second;
        if (!s) {
            s = load.newComplexSignal(b.name);
            s->setMaxPointSize(b.pointSize);
            s->addDataBuffer(SimpleDataSignal::LIVE, b.count);
        } else if (s->getMaxPointSize() != b.pointSize) {
            // The live path sizes its payloads by the signal's point size: changing it under the
            // live buffer would make later reads run past its slots.
            continue;
        }
        s->addDataBuffer(path, b.count);
        s->setComplexMaxSizeUnsafe(path, b.count);
        s->setComplexSizeUnsafe(path, b.count);
        s->setComplexHeadUnsafe(path, 0);
        s->setComplexTailUnsafe(path, b.count);
        b.multi = s;
    }
}

// What went wrong while the blocks were filled in parallel.
struct FillFailures {
    std::atomic<bool> unmapped{false}, unreadable{false};
    void check() const
    {
        if (unmapped.load())
            throw std::bad_alloc();
        if (unreadable.load())
            throw Error("the file could not be read to its end");
    }
};

// The points of a plain block are DataPoints exactly as the rings store them: read straight into
// the ring.
void fillPlainBlocks(const Load& load, const FileReader& file, const std::vector<BinaryBlock>& blocks)
{
    FillFailures failures;
    std::for_each(parallel, blocks.begin(), blocks.end(), [&](const BinaryBlock& b) noexcept {
        if (!b.plain || b.count == 0)
            return;
        DataBuffer* buffer = b.plain->getDataBufferReference(load.path);
        const FragmentedBuffer w = buffer ? buffer->getFullBuffer(nullptr) : FragmentedBuffer{};
        if (!w.first || w.count1 != b.count) {
            failures.unmapped.store(true, std::memory_order_relaxed);
            return;
        }
        const size_t bytes = static_cast<size_t>(b.count) * sizeof(DataPoint);
        prefault(w.first, bytes);
        if (!file.readAt(w.first, bytes, b.countOffset + 5))
            failures.unreadable.store(true, std::memory_order_relaxed);
    });
    failures.check();
}

void fillMultiFrameBlocks(const Load& load, const FileReader& file, const std::vector<BinaryBlock>& blocks)
{
    FillFailures failures;
    std::for_each(parallel, blocks.begin(), blocks.end(), [&](const BinaryBlock& b) noexcept {
        if (!b.multi || b.count == 0)
            return;
        const size_t stride = static_cast<size_t>(b.pointSize) + 4;
        std::vector<char> points;
        try {
            points.resize(stride * static_cast<size_t>(b.count));
        } catch (const std::bad_alloc&) {
            failures.unmapped.store(true, std::memory_order_relaxed);
            return;
        }
        if (!file.readAt(points.data(), points.size(), b.countOffset + 9)) {
            failures.unreadable.store(true, std::memory_order_relaxed);
            return;
        }
        const char* p = points.data();
        for (int k = 0; k < b.count; ++k, p += stride)
            b.multi->setComplexDataPointUnsafe(load.path, k, readLE<float>(p), reinterpret_cast<const uint8_t*>(p + 4));
    });
    failures.check();
}

} // namespace

bool recording::readBinary(Load& load)
{
    const FileReader file(load.path);
    if (!file.isOpen())
        return false;
    std::vector<BinaryBlock> blocks;
    if (!scanBlocks(file, &blocks))
        return false;
    makeBuffers(load, blocks);
    fillPlainBlocks(load, file, blocks);
    fillMultiFrameBlocks(load, file, blocks);
    // The newest point of each plain buffer, which reads at a negative time return.
    for (const BinaryBlock& b : blocks)
        if (b.plain)
            b.plain->updateLastDataPoint(load.path);
    return true;
}
