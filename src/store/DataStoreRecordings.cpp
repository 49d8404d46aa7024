// Recording loader: CSV (plain and gzip), binary and MATLAB recordings become acquisitions beside
// the live data; unloading takes them away again.
//
// A recording file is untrusted input. Every reader checks what it reads against the file before
// it creates a signal or a buffer, and any failure takes back everything the load added, so a file
// either loads whole or leaves no trace. Points are written straight into ring slots without the
// buffers' locks: the new buffers belong to an acquisition nobody reads until its name is recorded,
// which happens last. Signal-table and buffer-table changes are made under the store mutex, since
// the live path looks signals and their "RealTime" buffers up meanwhile.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <emmintrin.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <execution>
#include <functional>
#include <limits>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "DataStore.h"
#include "MappedMemory.h"
#include "MatlabReader.h"
#include "dbc/Dbc.h"

static_assert(std::endian::native == std::endian::little,
              "binary recordings are little-endian and are copied into the rings as they stand");

namespace {

// oneTBB's scheduler library is not instrumented in race-detector builds, so the detector cannot
// see its hand-offs between workers and would report every parallel loop; such builds run the
// loops in order (the threads that really share data, producers and this one, stay visible).
#if defined(__SANITIZE_THREAD__)
constexpr const auto& parallel = std::execution::seq;
constexpr const auto& parallelUnseq = std::execution::seq;
#else
constexpr const auto& parallel = std::execution::par;
constexpr const auto& parallelUnseq = std::execution::par_unseq;
#endif

constexpr const char* TIME_COLUMN = "Timestamp";

bool endsWith(const std::string& s, std::string_view suffix) {
    return s.size() >= suffix.size() && std::string_view(s).substr(s.size() - suffix.size()) == suffix;
}

// A regular, non-empty file open for reading at any offset.
class FileReader {
public:
    explicit FileReader(const std::string& path) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
            ::close(fd);
            fd = -1;
            return;
        }
        length = static_cast<size_t>(st.st_size);
    }
    ~FileReader() {
        if (fd >= 0) ::close(fd);
    }
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    bool isOpen() const { return fd >= 0; }
    size_t size() const { return length; }
    // Reads exactly `n` bytes at `offset`; false when the file gives fewer (it shrank meanwhile)
    // or a read fails.
    bool readAt(void* out, size_t n, size_t offset) const {
        char* to = static_cast<char*>(out);
        while (n > 0) {
            const ssize_t got = ::pread(fd, to, std::min<size_t>(n, size_t{1} << 30), static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            to += got;
            offset += static_cast<size_t>(got);
            n -= static_cast<size_t>(got);
        }
        return true;
    }

private:
    int fd = -1;
    size_t length = 0;
};

bool readPlain(const std::string& path, MappedBytes& out) {
    const FileReader file(path);
    if (!file.isOpen()) return false;
    out.reserve(file.size());
    if (!file.readAt(out.data(), file.size(), 0)) return false;
    out.setSize(file.size());
    return true;
}

// Float to unsigned 32-bit: truncated toward zero, low 32 bits kept; 0 where no integer fits.
uint32_t truncToU32(float v) {
    if (!(v > -9.0e18f && v < 9.0e18f)) return 0;
    return static_cast<uint32_t>(static_cast<int64_t>(v));
}

// Index range for the parallel algorithms (their iterators must be forward iterators).
std::vector<size_t> indices(size_t n) {
    std::vector<size_t> v(n);
    std::iota(v.begin(), v.end(), size_t{0});
    return v;
}

// ------------------------------------------------------------------------------------------------
// What a load adds, so that a failure can take all of it back.

struct LoadChanges {
    std::vector<std::pair<std::string, SimpleDataSignal*>> createdPlain;
    std::vector<std::pair<std::string, ComplexDataSignal*>> createdComplex;

    SimpleDataSignal* plainSignal(DataStore::SignalMap& table, const std::string& name) {
        auto it = table.find(name);
        if (it != table.end()) return it->second;
        auto* s = new SimpleDataSignal();
        s->setName(name);
        s->addDataBuffer(SimpleDataSignal::LIVE, 0);
        s->setColor(SimpleDataSignal::LIVE, s->chooseRightColor(name));
        table.emplace(name, s);
        createdPlain.emplace_back(name, s);
        return s;
    }

    // Caller holds the store mutex.
    void undo(DataStore& store, const std::string& acquisition) {
        std::vector<const DataBuffer*> released;
        for (auto& [name, s] : store.getSimpleDataSignals())
            if (const DataBuffer* b = s->getDataBufferReference(acquisition)) released.push_back(b);
        for (auto& [name, s] : createdPlain) {
            const std::vector<const DataBuffer*> own = s->getBuffers();
            released.insert(released.end(), own.begin(), own.end());
        }
        store.dropIndexesOn(released);
        for (auto& [name, s] : store.getSimpleDataSignals()) {
            s->deleteDataBuffer(acquisition);
            s->eraseBufferAlreadyComputed(acquisition);
        }
        for (auto& [name, s] : store.getComplexDataSignals()) s->deleteDataBuffer(acquisition);
        for (auto& [name, s] : createdPlain) {
            store.getSimpleDataSignals().erase(name);
            delete s;
        }
        for (auto& [name, s] : createdComplex) {
            store.getComplexDataSignals().erase(name);
            delete s;
        }
        createdPlain.clear();
        createdComplex.clear();
    }
};

// ------------------------------------------------------------------------------------------------
// CSV

struct CSVColumn {
    DataPoint* slots = nullptr;  // null: the field is read over and not stored
    const dbc::Signal* description = nullptr;
    bool bitmap = false;
    // Set once a line leaves this column's slot without a point; null: such slots are left alone.
    std::atomic<bool>* gaps = nullptr;
};

// A slot whose line gave the column no point: NaN time, which no parsed time can be (times are
// built from integers). Such slots are squeezed out once every line is parsed.
constexpr DataPoint NO_POINT{0, 0.0f, std::numeric_limits<float>::quiet_NaN()};

void markGap(const CSVColumn& c, int slot) {
    if (!c.gaps) return;  // a slot outside a whole load stays as it is
    c.slots[slot] = NO_POINT;
    if (!c.gaps->load(std::memory_order_relaxed)) c.gaps->store(true, std::memory_order_relaxed);
}

// The time field: whole seconds, "." and a decimal fraction ("1.5" and "1.500" are both 1.5 s; the
// system's writers put three digits there). False when the field holds anything else.
bool parseTime(const char* first, const char* last, float* time) {
    uint64_t seconds = 0;
    const char* p = first;
    auto r = std::from_chars(p, last, seconds);
    if (r.ec == std::errc::result_out_of_range) return false;
    const bool secondDigits = r.ec == std::errc();
    if (secondDigits) p = r.ptr;
    bool fractionDigits = false;
    uint64_t fraction = 0, scale = 1;
    if (p < last && *p == '.') {
        // Digits beyond the eighteenth cannot change a float: they are read over.
        for (++p; p < last && *p >= '0' && *p <= '9'; ++p) {
            fractionDigits = true;
            if (scale < 1000000000000000000ull) {
                fraction = fraction * 10 + static_cast<uint64_t>(*p - '0');
                scale *= 10;
            }
        }
    }
    if (p != last || (!secondDigits && !fractionDigits)) return false;
    // Three digits divide by 1000.0f exactly as before, so recordings read back bit for bit.
    *time = static_cast<float>(fraction) / static_cast<float>(scale) + static_cast<float>(seconds);
    return true;
}

// One data line [first, last) into slot `slot` of every stored column (columns[0] is the time
// field). Each field is the text between two commas; a field that is not wholly a number, and the
// fields a short line lacks, leave their column without a point at this slot; fields beyond the
// last column are ignored. Returns the line's time, NaN when it has none (then no column gets a
// point).
float parseColumns(const char* first, const char* last, const CSVColumn* columns, size_t count, int slot) {
    if (last > first && last[-1] == '\r') --last;
    const char* comma = static_cast<const char*>(std::memchr(first, ',', static_cast<size_t>(last - first)));
    const char* fieldEnd = comma ? comma : last;
    float time = 0.0f;
    if (!parseTime(first, fieldEnd, &time)) {
        for (size_t j = 1; j < count; ++j)
            if (columns[j].slots) markGap(columns[j], slot);
        return std::numeric_limits<float>::quiet_NaN();
    }
    const char* cur = fieldEnd;
    for (size_t j = 1; j < count; ++j) {
        const CSVColumn& c = columns[j];
        if (cur >= last) {  // the line has no field for this column
            // A whole load knows from the line's field count that the slot holds no point and
            // leaves it unwritten (no memory for columns a line leaves out); a single line's
            // parse leaves it as it is.
            if (c.slots && c.gaps && !c.gaps->load(std::memory_order_relaxed))
                c.gaps->store(true, std::memory_order_relaxed);
            continue;
        }
        const char* start = cur + 1;
        const char* end = static_cast<const char*>(std::memchr(start, ',', static_cast<size_t>(last - start)));
        if (!end) end = last;
        cur = end;
        if (!c.slots) continue;
        float value = 0.0f;
        const auto r = std::from_chars(start, end, value, std::chars_format::general);
        if (r.ec != std::errc() || r.ptr != end) {
            markGap(c, slot);
            continue;
        }
        uint32_t raw;
        if (c.bitmap) {
            // A flag word keeps every bit of its integer, which the float value cannot.
            uint32_t digits = 0;
            const auto d = std::from_chars(start, end, digits);
            raw = d.ec == std::errc() ? digits : truncToU32(value);
        } else if (c.description) {
            raw = static_cast<uint32_t>(c.description->physToRaw(static_cast<double>(value)));
        } else {
            raw = truncToU32(value);
        }
        c.slots[slot] = {raw, value, time};
    }
    return time;
}

// A data line that holds a time: where it lies in the text after the header (its line end not
// included), how many comma-separated fields it has (the time field included) and its time. The
// buffers of a load are sized by these lines, not by the line feeds of the text: empty lines and
// lines without a time cost nothing but the text they are in.
struct CSVLine {
    size_t begin = 0, end = 0;
    uint32_t fields = 0;
    float time = 0.0f;
};

uint32_t countCommas(const char* p, const char* e) {
    uint32_t n = 0;
    const __m128i comma = _mm_set1_epi8(',');
    for (; p + 16 <= e; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        n += static_cast<uint32_t>(__builtin_popcount(_mm_movemask_epi8(_mm_cmpeq_epi8(v, comma))));
    }
    for (; p < e; ++p) n += *p == ',';
    return n;
}

// The line [begin, end) of `body`, when it holds a time. A line that holds only a time yields no
// point, but its time still counts for the order of the lines after it: consecutive ones are kept
// as one entry with the newest of their times (`fields` 1), which the order filter reads alike.
void addLine(const char* body, size_t begin, size_t end, std::vector<CSVLine>& out) {
    const char* first = body + begin;
    const char* last = body + end;
    if (last > first && last[-1] == '\r') --last;
    const char* comma = static_cast<const char*>(std::memchr(first, ',', static_cast<size_t>(last - first)));
    float time = 0.0f;
    if (!parseTime(first, comma ? comma : last, &time)) return;
    const uint32_t fields = comma ? 1 + countCommas(comma, last) : 1;
    if (fields == 1 && !out.empty() && out.back().fields == 1) {
        out.back().time = std::max(out.back().time, time);
        return;
    }
    out.push_back({begin, end, fields, time});
}

// The lines whose line feed lies in [from, to) of `body`, the first of them starting at
// `lineStart`; returns where the line after them starts.
size_t scanLines(const char* body, size_t from, size_t to, size_t lineStart, std::vector<CSVLine>& out) {
    const char* p = body + from;
    const char* stop = body + to;
    while (p < stop) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(stop - p)));
        if (!lf) break;
        const size_t end = static_cast<size_t>(lf - body);
        addLine(body, lineStart, end, out);
        lineStart = end + 1;
        p = lf + 1;
    }
    return lineStart;
}

// Keeps the lines in time order: a line whose time runs back behind an earlier line's is dropped,
// so every buffer's times stay in order; lines that hold only a time go once they have counted.
// Works on out[from...] in place, carrying the newest time from one call to the next.
struct LineOrder {
    float newest = -std::numeric_limits<float>::infinity();
    void apply(std::vector<CSVLine>& lines, size_t from) {
        size_t kept = from;
        for (size_t i = from; i < lines.size(); ++i) {
            const CSVLine& l = lines[i];
            if (l.time < newest) continue;
            newest = l.time;
            if (l.fields >= 2) lines[kept++] = l;
        }
        lines.resize(kept);
    }
};

// The data lines of the text after the header, found in parallel, in time order. The last line
// counts also without a final line feed, unless the content is known to be cut short.
std::vector<CSVLine> findLines(const char* body, size_t size, bool dropUnterminated) {
    constexpr size_t chunkBytes = size_t{1} << 20;
    const size_t chunks = (size + chunkBytes - 1) / chunkBytes;
    std::vector<std::vector<CSVLine>> found(chunks);
    std::vector<size_t> next(chunks, 0);
    const std::vector<size_t> ids = indices(chunks);
    std::atomic<bool> outOfMemory{false};
    // An exception leaving a parallel algorithm's body ends the program: none may.
    std::for_each(parallel, ids.begin(), ids.end(), [&](size_t c) noexcept {
        try {
            const size_t from = c * chunkBytes;
            const void* before = from == 0 ? nullptr : memrchr(body, '\n', from);
            const size_t start = before ? static_cast<size_t>(static_cast<const char*>(before) - body) + 1 : 0;
            next[c] = scanLines(body, from, std::min(size, from + chunkBytes), start, found[c]);
        } catch (const std::bad_alloc&) {
            outOfMemory.store(true, std::memory_order_relaxed);
        }
    });
    if (outOfMemory.load()) throw std::bad_alloc();
    size_t total = 0;
    for (const auto& v : found) total += v.size();
    std::vector<CSVLine> lines;
    lines.reserve(total + 1);
    for (auto& v : found) {
        lines.insert(lines.end(), v.begin(), v.end());
        std::vector<CSVLine>().swap(v);
    }
    const size_t tail = chunks == 0 ? 0 : next.back();
    if (!dropUnterminated && tail < size) addLine(body, tail, size, lines);
    LineOrder().apply(lines, 0);
    return lines;
}

// How many of `lines` have a field for each column (index: header column), so a column that most
// lines leave out is not backed with memory ahead of its points.
std::vector<size_t> fieldCounts(const std::vector<CSVLine>& lines, size_t from, size_t to, size_t columns) {
    std::vector<size_t> count(columns + 1, 0);
    for (size_t i = from; i < to; ++i) ++count[std::min<size_t>(lines[i].fields, columns)];
    // count[j] becomes the number of lines with more than j fields.
    size_t above = 0;
    for (size_t j = columns + 1; j-- > 0;) {
        const size_t exactly = count[j];
        count[j] = above;
        above += exactly;
    }
    return count;
}

std::vector<std::string> splitHeader(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string> names;
    size_t start = 0;
    for (;;) {
        const size_t comma = line.find(',', start);
        if (comma == std::string_view::npos) {
            names.emplace_back(line.substr(start));
            return names;
        }
        names.emplace_back(line.substr(start, comma - start));
        start = comma + 1;
    }
}

// Which header names are signal columns: not the leading time column, not an empty name (no
// signal could be addressed by it) and not a repeated name (two columns would write the same
// slots). `seen` receives the names taken.
std::vector<char> signalColumns(const std::vector<std::string>& header, std::unordered_set<std::string>* seen) {
    std::vector<char> isSignalColumn(header.size(), 0);
    bool signalSeen = false;
    for (size_t j = 0; j < header.size(); ++j) {
        const std::string& name = header[j];
        if (name == TIME_COLUMN && !signalSeen) continue;
        if (name.empty() || !seen->insert(name).second) continue;
        signalSeen = true;
        isSignalColumn[j] = 1;
    }
    return isSignalColumn;
}

// The buffers of a gzip CSV load, made while the file is still inflating, from an estimate of its
// line count. The lines are parsed into them as they arrive, on a thread of their own that hands
// each batch to the parallel algorithms, so a load takes little longer than the inflating alone.
// The buffers are only address space until lines reach them: each batch backs the slots it
// fills, so a wrong estimate (the size a gzip trailer announces is untrusted) costs no memory.
// The buffers are used when the estimate proves large enough; otherwise they are dropped and the
// load parses the whole text again into buffers of its own.
class PreparedColumns {
public:
    // The DBC description and bitmap flag of a column's signal, null and false for a new one.
    using Describe = std::function<std::pair<const dbc::Signal*, bool>(const std::string&)>;

    explicit PreparedColumns(Describe d) : describe(std::move(d)) {}
    ~PreparedColumns() { stopParsing(); }

    // From the first part of the text: the header, and the line length so far for the estimate of
    // a text of about `expected` bytes.
    void start(const char* data, size_t size, size_t expected) {
        const char* lf = static_cast<const char*>(std::memchr(data, '\n', size));
        if (!lf) return;
        const size_t headerLength = static_cast<size_t>(lf - data) + 1;
        if (expected < size) return;
        size_t lines = 0;
        const char* lastEnd = lf;
        for (const char* p = lf + 1; p < data + size;) {
            const char* next = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(data + size - p)));
            if (!next) break;
            ++lines;
            lastEnd = next;
            p = next + 1;
        }
        if (lines < 16) return;
        const double perLine = static_cast<double>(lastEnd - lf) / static_cast<double>(lines);
        const double estimate = static_cast<double>(expected - headerLength) / perLine * 1.03 + 64;
        if (!(estimate < static_cast<double>(std::numeric_limits<int>::max() / 2))) return;
        capacity = static_cast<int>(estimate);

        std::unordered_set<std::string> seen;
        const std::vector<std::string> header = splitHeader({data, headerLength - 1});
        const std::vector<char> isSignalColumn = signalColumns(header, &seen);
        buffers.resize(isSignalColumn.size());
        try {
            columns.assign(isSignalColumn.size(), CSVColumn{});
            gaps = std::make_unique<std::atomic<bool>[]>(isSignalColumn.size());
            for (size_t j = 1; j < isSignalColumn.size(); ++j) {
                if (!isSignalColumn[j]) continue;
                buffers[j] = std::make_unique<DataBuffer>(capacity);
                if (!buffers[j]->slotsUnsafe() || buffers[j]->getMaxSize() < capacity) throw std::bad_alloc();
                const auto [description, bitmap] = describe(header[j]);
                columns[j] = {buffers[j]->slotsUnsafe(), description, bitmap, &gaps[j]};
            }
            body = data + headerLength;
            available = size - headerLength;
            parser = std::thread([this] { parseWhileInflating(); });
        } catch (const std::exception&) {  // no memory or no thread: the load goes on without
            stopParsing();
            buffers.clear();
            columns.clear();
            capacity = 0;
        }
    }

    // The text has grown to `size` bytes from `data`.
    void more(const char* data, size_t size) {
        if (!parser.joinable()) return;
        std::lock_guard lock(mutex);
        available = size - static_cast<size_t>(body - data);
        wake.notify_one();
    }

    // The text is about to move: the parse so far cannot go on and is forgotten.
    void moving() { stopParsing(); }

    // The text is complete: parses its remaining whole lines. True when every whole line of the
    // text was parsed into the prepared buffers without a failure.
    bool finishParsing() {
        if (!parser.joinable()) return false;
        {
            std::lock_guard lock(mutex);
            finished = true;
            wake.notify_one();
        }
        parser.join();
        return !stopped && !overflow;
    }

    // What the parse found: the data lines in time order, where the line after them starts, the
    // order filter's state, whether a line failed, and whether column `j` has a line that left it
    // without a point.
    std::vector<CSVLine>& parsedLines() { return lines; }
    size_t nextLineStart() const { return lineStart; }
    LineOrder& lineOrder() { return order; }
    bool parseFailed() const { return failed.load(); }
    bool hasGap(size_t j) const { return gaps && j < columns.size() && gaps[j].load(); }

    // The buffer of column `j` for a load of `count` lines, trimmed to the capacity a buffer made
    // for `count + 1` points has; null when there is none that large. An estimate that proves too
    // small gives all its memory back at once, before the load makes buffers of its own.
    std::unique_ptr<DataBuffer> take(size_t j, int count) {
        if (j >= buffers.size() || !buffers[j]) return nullptr;
        if (!buffers[j]->hasStorage() || buffers[j]->getMaxSize() < DataBuffer::capacityFor(count + 1)) {
            buffers.clear();
            return nullptr;
        }
        buffers[j]->trimToUnsafe(count + 1);
        return std::move(buffers[j]);
    }

private:
    void stopParsing() {
        if (!parser.joinable()) return;
        {
            std::lock_guard lock(mutex);
            stopped = true;
            wake.notify_one();
        }
        parser.join();
    }

    // Backs the slots [from, to) of the columns that at least half of those lines have a field
    // for, in parallel; the others are backed page by page as their points are written.
    void back(size_t from, size_t to) {
        const std::vector<size_t> present = fieldCounts(lines, from, to, columns.size());
        std::for_each(parallel, columns.begin(), columns.end(), [&](const CSVColumn& c) noexcept {
            const size_t j = static_cast<size_t>(&c - columns.data());
            if (c.slots && 2 * present[j] >= to - from)
                prefault(c.slots + from, (to - from) * sizeof(DataPoint));
        });
    }

    // Parser thread: finds the data lines in the text as it arrives and parses batches of them,
    // until the text is complete, it moves, or it holds more lines than the buffers do.
    void parseWhileInflating() {
        constexpr size_t batch = 4096;
        constexpr int run = 512;
        size_t searched = 0, parsed = 0;
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stopped || finished || available > searched; });
            if (stopped) return;
            const size_t until = available;
            const bool last = finished;
            lock.unlock();
            try {
                const size_t before = lines.size();
                lineStart = scanLines(body, searched, until, lineStart, lines);
                order.apply(lines, before);
            } catch (const std::bad_alloc&) {
                overflow = true;
            }
            searched = until;
            // Line i goes to slot i; the last slot stays free, as in a buffer made for the load.
            if (overflow || lines.size() + 1 > static_cast<size_t>(capacity)) {
                overflow = true;
                return;
            }
            if (lines.size() - parsed >= batch || (last && lines.size() > parsed)) {
                const size_t from = parsed, to = lines.size();
                back(from, to);
                const std::vector<size_t> runs = indices((to - from + run - 1) / run);
                std::for_each(parallel, runs.begin(), runs.end(), [&](size_t r) noexcept {
                    const size_t first = from + r * run, stop = std::min(to, first + run);
                    for (size_t i = first; i < stop; ++i) {
                        try {
                            parseColumns(body + lines[i].begin, body + lines[i].end, columns.data(), columns.size(),
                                         static_cast<int>(i));
                        } catch (const std::exception&) {
                            failed.store(true, std::memory_order_relaxed);
                        }
                    }
                });
                parsed = to;
            }
            lock.lock();
            if (last && searched >= available) return;
        }
    }

    Describe describe;
    int capacity = 0;
    std::vector<std::unique_ptr<DataBuffer>> buffers;  // by header column

    std::vector<CSVColumn> columns;  // by header column, into the prepared buffers
    std::unique_ptr<std::atomic<bool>[]> gaps;
    std::vector<CSVLine> lines;
    size_t lineStart = 0;
    LineOrder order;
    std::atomic<bool> failed{false};
    bool overflow = false;  // parser thread only, read after it is joined

    std::thread parser;
    std::mutex mutex;
    std::condition_variable wake;
    const char* body = nullptr;  // the text after the header line
    size_t available = 0;        // bytes of it inflated so far
    bool finished = false, stopped = false;
};

// Inflates a gzip file into `out`, backing its memory as the text arrives. The size the gzip
// trailer announces (modulo 4 GiB, and anything at all in a damaged file or one still being
// written) is never trusted: within what deflate can give for the file's size it only decides how
// much address space is set aside, so that the text does not move while it is parsed. `prepared`,
// when given, sees the text as it grows.
bool readGzip(const std::string& path, MappedBytes& out, bool* complete, PreparedColumns* prepared) {
    size_t announced = 0, fileSize = 0;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint32_t isize = 0;
        if (std::fseek(f, -4, SEEK_END) == 0 && std::fread(&isize, 4, 1, f) == 1) {
            announced = isize;
            const long end = std::ftell(f);
            if (end > 0) fileSize = static_cast<size_t>(end);
        }
        std::fclose(f);
    }
    gzFile gz = gzopen(path.c_str(), "rb");
    if (!gz) return false;
    gzbuffer(gz, 1 << 20);
    constexpr size_t chunk = 1 << 20;
    // Deflate gives at most 1032 bytes per byte of input.
    const size_t plausible = announced <= fileSize * 1032 ? announced : 0;
    const size_t expected = std::max(plausible, fileSize * 8);
    *complete = false;
    try {
        out.reserveAddressSpace(std::max(expected, chunk) + chunk);
        for (;;) {
            if (out.getCapacity() - out.size() < chunk) {
                if (prepared) prepared->moving();
                out.reserveAddressSpace(out.getCapacity() * 2);
            }
            out.backTo(out.size() + chunk);
            const int n = gzread(gz, out.data() + out.size(), static_cast<unsigned>(chunk));
            if (n <= 0) {
                // A damaged or cut stream ends the content where it became unreadable.
                int err = Z_OK;
                gzerror(gz, &err);
                *complete = n == 0 && err == Z_OK;
                break;
            }
            out.setSize(out.size() + static_cast<size_t>(n));
            if (!prepared) continue;
            if (out.size() == static_cast<size_t>(n) && static_cast<size_t>(n) == chunk)
                prepared->start(out.data(), out.size(), expected);
            else
                prepared->more(out.data(), out.size());
        }
    } catch (...) {
        gzclose(gz);
        throw;
    }
    gzclose(gz);
    return true;
}

// ------------------------------------------------------------------------------------------------
// Binary recording

struct BinaryBlock {
    std::string name;
    size_t countOffset = 0;  // of the point count; the points follow the kind (and point size)
    int count = 0;
    bool complex = false;
    int pointSize = 0;
    SimpleDataSignal* plain = nullptr;
    ComplexDataSignal* multi = nullptr;
};

template <typename T>
T readLE(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

// Walks the blocks and checks each one against the file: a name ended by a NUL byte, a count and
// (multi-frame) a point size that are not negative, and a block that ends within the file. False
// for a file that is not wholly made of such blocks. Only the block heads are read.
bool scanBlocks(const FileReader& file, std::vector<BinaryBlock>* blocks) {
    const size_t size = file.size();
    std::vector<char> head;
    size_t offset = 0;
    while (offset < size) {
        // The name: read in growing windows until its NUL byte turns up.
        const char* nul = nullptr;
        for (size_t window = 256;; window *= 4) {
            const size_t n = std::min(window, size - offset);
            head.resize(n);
            if (!file.readAt(head.data(), n, offset)) return false;
            nul = static_cast<const char*>(std::memchr(head.data(), '\0', n));
            if (nul || n == size - offset) break;
        }
        if (!nul || nul == head.data()) return false;
        BinaryBlock b;
        b.name.assign(head.data(), static_cast<size_t>(nul - head.data()));
        const size_t afterName = offset + b.name.size() + 1;
        if (size - afterName < 5) return false;
        char fields[9] = {};
        if (!file.readAt(fields, std::min<size_t>(9, size - afterName), afterName)) return false;
        b.countOffset = afterName;
        b.count = readLE<int32_t>(fields);
        b.complex = fields[4] != 0;
        if (b.count < 0) return false;
        const uint64_t n = static_cast<uint64_t>(b.count);
        uint64_t length;  // from the count field to the end of the block
        if (!b.complex) {
            length = 5 + 12 * n;
        } else {
            if (size - afterName < 9) return false;
            b.pointSize = readLE<int32_t>(fields + 5);
            if (b.pointSize < 0) return false;
            length = 9 + (static_cast<uint64_t>(b.pointSize) + 8) * n;
        }
        if (length > size - afterName) return false;
        offset = afterName + static_cast<size_t>(length);
        blocks->push_back(std::move(b));
    }
    return true;
}

}  // namespace

// ================================================================================================

void DataStore::parseCSVLine(std::string* acquisition, const char* first, const char* last,
                             const std::vector<std::string>& header, int columnLimit, int lineIndex) {
    const size_t count = std::min(header.size(), static_cast<size_t>(std::max(columnLimit, 0)));
    if (count < 2) throw std::runtime_error("CSV header size mismatch with data line size");
    std::vector<CSVColumn> columns(count);
    for (size_t j = 1; j < count; ++j) {
        SimpleDataSignal* s = getSignalByName(header[j]);
        DataBuffer* b = s ? s->getDataBufferReference(*acquisition) : nullptr;
        // Slots count from the storage start, where a loader's buffer (head 0) begins.
        if (!b || b->getHead() != 0 || lineIndex < 0 || lineIndex >= b->getSize()) continue;
        const FragmentedBuffer w = b->getFullBuffer(nullptr);
        if (!w.first || lineIndex >= w.count1) continue;
        columns[j] = {w.first, s->getSignal(), s->getIsBitmap(), nullptr};
    }
    parseColumns(first, last, columns.data(), count, lineIndex);
}

void DataStore::loadAcquisition(const std::string& path) {
    if (loadedAcquisitions.count(path)) return;
    LoadChanges changes;
    try {
        const bool gzip = path.size() > 6 && endsWith(path, ".csv.gz");
        if (gzip || endsWith(path, ".csv")) {
            // ---- CSV ------------------------------------------------------------------------
            // The whole text in memory; the buffers of a gzip file are made, and its lines parsed,
            // while it inflates.
            MappedBytes content;
            bool complete = true;
            PreparedColumns prepared([this](const std::string& name) -> std::pair<const dbc::Signal*, bool> {
                std::lock_guard lock(mutex);
                const auto it = simpleDataSignals.find(name);
                if (it == simpleDataSignals.end()) return {nullptr, false};
                return {it->second->getSignal(), it->second->getIsBitmap()};
            });
            if (!(gzip ? readGzip(path, content, &complete, &prepared) : readPlain(path, content))) return;
            const bool streamed = gzip && prepared.finishParsing();
            if (content.size() == 0) return;
            const char* data = content.data();
            const size_t size = content.size();

            const char* lf = static_cast<const char*>(std::memchr(data, '\n', size));
            const size_t headerLength = lf ? static_cast<size_t>(lf - data) : size;
            const std::vector<std::string> header = splitHeader({data, headerLength});
            const char* body = lf ? lf + 1 : data + size;
            const size_t bodySize = static_cast<size_t>(data + size - body);
            // A gzip stream that ends early (a recording still being written, or a damaged one)
            // may end inside a line: that line is not read.
            std::vector<CSVLine> dataLines;
            size_t streamedLines = 0;
            if (streamed) {
                dataLines = std::move(prepared.parsedLines());
                streamedLines = dataLines.size();
                const size_t tail = prepared.nextLineStart();
                if (complete && tail < bodySize) {
                    addLine(body, tail, bodySize, dataLines);
                    prepared.lineOrder().apply(dataLines, streamedLines);
                }
            } else {
                dataLines = findLines(body, bodySize, !complete);
            }
            if (dataLines.size() >= static_cast<size_t>(std::numeric_limits<int>::max()) - 1) return;
            const int lines = static_cast<int>(dataLines.size());

            std::unordered_set<std::string> seen;
            const std::vector<char> isSignalColumn = signalColumns(header, &seen);
            if (std::count(isSignalColumn.begin() + 1, isSignalColumn.end(), 1) == 0) return;  // time only

            std::vector<CSVColumn> columns(header.size());
            std::vector<std::atomic<bool>> gaps(header.size());
            std::vector<SimpleDataSignal*> signals(header.size(), nullptr);
            // Lines parsed while the text inflated: none when a buffer of the load is not one of
            // the prepared ones.
            int parsedBefore = static_cast<int>(streamedLines);
            {
                std::lock_guard lock(mutex);
                for (size_t j = 0; j < header.size(); ++j) {
                    if (!isSignalColumn[j]) continue;
                    const std::string& name = header[j];
                    SimpleDataSignal* s = changes.plainSignal(simpleDataSignals, name);
                    signals[j] = s;
                    // A first name that is not the time column still names a signal, but the
                    // first field of every line is the time: its buffer stays empty.
                    const int points = j == 0 ? 0 : lines;
                    std::unique_ptr<DataBuffer> ready = j == 0 ? nullptr : prepared.take(j, lines);
                    if (j > 0 && !ready) parsedBefore = 0;
                    if (!s->adoptDataBuffer(path, ready)) s->addDataBuffer(path, lines + 1);
                    s->setBufferSizeUnsafe(path, points);
                    s->setBufferHeadUnsafe(path, 0);
                    s->setBufferTailUnsafe(path, points);
                    s->setColor(path, s->chooseRightColor(name));
                    s->setName(name);
                    if (j == 0 || lines == 0) continue;
                    DataBuffer* b = s->getDataBufferReference(path);
                    const FragmentedBuffer w = b ? b->getFullBuffer(nullptr) : FragmentedBuffer{};
                    if (!w.first || w.count1 < lines) throw std::bad_alloc();  // storage not mapped
                    columns[j] = {w.first, s->getSignal(), s->getIsBitmap(), &gaps[j]};
                    if (parsedBefore > 0 && prepared.hasGap(j)) gaps[j].store(true, std::memory_order_relaxed);
                }
            }
            // Back the slots of the columns that most lines have a field for; a column that most
            // lines leave out gets memory only for the points it has.
            const std::vector<size_t> present = fieldCounts(dataLines, static_cast<size_t>(parsedBefore),
                                                            dataLines.size(), columns.size());
            const size_t toParse = dataLines.size() - static_cast<size_t>(parsedBefore);
            std::for_each(parallel, columns.begin(), columns.end(), [&](const CSVColumn& c) noexcept {
                const size_t j = static_cast<size_t>(&c - columns.data());
                if (c.slots && toParse > 0 && 2 * present[j] >= toParse)
                    prefault(c.slots + parsedBefore, toParse * sizeof(DataPoint));
            });

            // Parse the lines not parsed yet in parallel, in runs of lines per task.
            std::atomic<bool> failed{parsedBefore > 0 && prepared.parseFailed()};
            constexpr int run = 512;
            const std::vector<size_t> runs = indices((toParse + run - 1) / run);
            std::for_each(parallel, runs.begin(), runs.end(), [&](size_t r) noexcept {
                const int from = parsedBefore + static_cast<int>(r) * run;
                const int to = std::min(lines, from + run);
                for (int i = from; i < to; ++i) {
                    const CSVLine& l = dataLines[static_cast<size_t>(i)];
                    try {
                        parseColumns(body + l.begin, body + l.end, columns.data(), columns.size(), i);
                    } catch (const std::exception&) {
                        failed.store(true, std::memory_order_relaxed);
                    }
                }
            });
            if (failed.load()) {
                std::lock_guard lock(mutex);
                changes.undo(*this, path);
                return;
            }

            // Squeeze out the slots a line left without a point: a field it lacks (never written)
            // or one that is not a number.
            const std::vector<size_t> columnIds = indices(columns.size());
            std::for_each(parallelUnseq, columnIds.begin(), columnIds.end(), [&](size_t j) {
                const CSVColumn& c = columns[j];
                if (!c.slots || !c.gaps->load(std::memory_order_relaxed)) return;
                int kept = 0;
                for (int i = 0; i < lines; ++i) {
                    if (dataLines[static_cast<size_t>(i)].fields <= j) continue;
                    const DataPoint p = c.slots[i];
                    if (std::isnan(p.time)) continue;
                    c.slots[kept++] = p;
                }
                SimpleDataSignal* s = signals[j];
                s->setBufferSizeUnsafe(path, kept);
                s->setBufferTailUnsafe(path, kept);
            });
            std::vector<CSVLine>().swap(dataLines);
            // A column that kept few of its slots gives the memory of the others back.
            for (size_t j = 1; j < columns.size(); ++j) {
                if (!columns[j].slots) continue;
                DataBuffer* b = signals[j]->getDataBufferReference(path);
                if (b && 2 * b->getSize() < lines) b->trimToUnsafe(b->getSize() + 1);
            }

            std::lock_guard lock(mutex);
            for (SimpleDataSignal* s : signals)
                if (s) s->updateLastDataPoint(path);
            for (auto& [name, s] : simpleDataSignals) {
                if (seen.count(name)) continue;
                s->addDataBuffer(path, 0);
                s->setColor(path, s->chooseRightColor(name));
            }
        } else if (endsWith(path, ".bin") || endsWith(path, ".telly")) {
            // ---- Binary recording --------------------------------------------------------------
            // Read block by block, the points straight into their buffers: the file is never
            // held whole.
            const FileReader file(path);
            if (!file.isOpen()) return;
            std::vector<BinaryBlock> blocks;
            if (!scanBlocks(file, &blocks)) return;
            {
                std::lock_guard lock(mutex);
                std::unordered_set<std::string> plainSeen, complexSeen;
                for (BinaryBlock& b : blocks) {
                    // A name repeated within a kind would fill one buffer from two blocks at once:
                    // the first block wins.
                    if (!(b.complex ? complexSeen : plainSeen).insert(b.name).second) continue;
                    if (!b.complex) {
                        SimpleDataSignal* s = changes.plainSignal(simpleDataSignals, b.name);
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
                    auto it = complexDataSignals.find(b.name);
                    ComplexDataSignal* s = it == complexDataSignals.end() ? nullptr : it->second;
                    if (!s) {
                        s = new ComplexDataSignal();
                        complexDataSignals.emplace(b.name, s);
                        changes.createdComplex.emplace_back(b.name, s);
                        s->setMaxPointSize(b.pointSize);
                        s->addDataBuffer(SimpleDataSignal::LIVE, b.count);
                    } else if (s->getMaxPointSize() != b.pointSize) {
                        // The live path sizes its payloads by the signal's point size: changing it
                        // under the live buffer would make later reads run past its slots.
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
            // The points of a plain block are DataPoints exactly as the rings store them.
            std::atomic<bool> unmapped{false}, unreadable{false};
            std::for_each(parallel, blocks.begin(), blocks.end(), [&](const BinaryBlock& b) noexcept {
                if (!b.plain || b.count == 0) return;
                DataBuffer* buffer = b.plain->getDataBufferReference(path);
                const FragmentedBuffer w = buffer ? buffer->getFullBuffer(nullptr) : FragmentedBuffer{};
                if (!w.first || w.count1 != b.count) {
                    unmapped.store(true, std::memory_order_relaxed);
                    return;
                }
                const size_t bytes = static_cast<size_t>(b.count) * sizeof(DataPoint);
                prefault(w.first, bytes);
                if (!file.readAt(w.first, bytes, b.countOffset + 5)) unreadable.store(true, std::memory_order_relaxed);
            });
            if (unmapped.load()) throw std::bad_alloc();
            if (unreadable.load()) throw std::runtime_error("the file could not be read to its end");
            std::for_each(parallel, blocks.begin(), blocks.end(), [&](const BinaryBlock& b) noexcept {
                if (!b.multi || b.count == 0) return;
                const size_t stride = static_cast<size_t>(b.pointSize) + 4;
                std::vector<char> points;
                try {
                    points.resize(stride * static_cast<size_t>(b.count));
                } catch (const std::bad_alloc&) {
                    unmapped.store(true, std::memory_order_relaxed);
                    return;
                }
                if (!file.readAt(points.data(), points.size(), b.countOffset + 9)) {
                    unreadable.store(true, std::memory_order_relaxed);
                    return;
                }
                const char* p = points.data();
                for (int k = 0; k < b.count; ++k, p += stride)
                    b.multi->setComplexDataPointUnsafe(path, k, readLE<float>(p),
                                                       reinterpret_cast<const uint8_t*>(p + 4));
            });
            if (unmapped.load()) throw std::bad_alloc();
            if (unreadable.load()) throw std::runtime_error("the file could not be read to its end");
            // The newest point of each plain buffer, which reads at a negative time return.
            for (const BinaryBlock& b : blocks)
                if (b.plain) b.plain->updateLastDataPoint(path);
        } else if (endsWith(path, ".mat")) {
            // ---- MATLAB ------------------------------------------------------------------------
            // Read by a helper process (see MatlabReader.h); nothing is made before it has
            // answered, so a refused file needs no undo.
            std::vector<MatlabField> fields;
            if (readMatlabRecording(path, &fields) != MatlabOutcome::Read) return;
            std::unordered_set<std::string> accepted;
            for (const MatlabField& f : fields) {
                accepted.insert(f.name);
                DataBuffer* b;
                {
                    std::lock_guard lock(mutex);
                    SimpleDataSignal* s = changes.plainSignal(simpleDataSignals, f.name);
                    s->addDataBuffer(path, static_cast<int>(f.rows));
                    s->setBufferHeadUnsafe(path, 0);
                    s->setColor(path, s->chooseRightColor(f.name));
                    s->setName(f.name);
                    b = s->getDataBufferReference(path);
                }
                if (!b || b->getMaxSize() < static_cast<int>(f.rows)) throw std::bad_alloc();
                const float* values = f.data.data();
                const uint64_t rows = f.rows;
                int taken = 0;
                for (uint64_t r = 0; r < rows; ++r) {
                    const float t = values[r];
                    const float value = values[rows + r];
                    if (!std::isfinite(value) || (r > 0 && !(t >= values[r - 1]))) continue;
                    b->setDataPointUnsafe(taken++, t, value, 0);
                }
                b->setTailUnsafe(taken);
                b->setSizeUnsafe(taken);
                b->updateLastDataPoint();
            }
            std::lock_guard lock(mutex);
            for (auto& [name, s] : simpleDataSignals) {
                if (accepted.count(name)) continue;
                s->addDataBuffer(path, 0);
                s->setColor(path, s->chooseRightColor(name));
            }
        } else {
            return;
        }

        // ---- Completion: the derived signals' buffers for the new acquisition, then its name.
        std::lock_guard lock(mutex);
        for (auto& [name, s] : simpleDataSignals) s->resizeUsedBy(path);
        for (auto& [name, s] : simpleDataSignals) s->computeWholeExpressionBuffer(path);
        loadedAcquisitions.insert(path);
        for (auto& [name, created] : changes.createdPlain) recordingPlainSignals.insert(created);
        for (auto& [name, created] : changes.createdComplex) recordingComplexSignals.insert(created);
    } catch (const std::exception& e) {
        std::lock_guard lock(mutex);
        changes.undo(*this, path);
        std::fprintf(stderr, "Cannot load recording %s: %s\n", path.c_str(), e.what());
    }
}

void DataStore::unloadAcquisition(const std::string& path) {
    std::lock_guard lock(mutex);
    std::vector<const DataBuffer*> released;
    for (auto& [name, s] : simpleDataSignals)
        if (const DataBuffer* b = s->getDataBufferReference(path)) released.push_back(b);
    dropIndexesOn(released);
    for (auto& [name, s] : simpleDataSignals) {
        s->deleteDataBuffer(path);
        s->eraseBufferAlreadyComputed(path);
    }
    for (auto& [name, s] : complexDataSignals) s->deleteDataBuffer(path);
    loadedAcquisitions.erase(path);
    retireUnusedRecordingSignals();
}

void DataStore::retireUnusedRecordingSignals() {
    auto onlyLive = [](const std::vector<std::string>& acquisitions) {
        return std::all_of(acquisitions.begin(), acquisitions.end(),
                           [](const std::string& a) { return a == SimpleDataSignal::LIVE; });
    };
    bool retiredPlain = false;
    for (auto it = recordingPlainSignals.begin(); it != recordingPlainSignals.end();) {
        SimpleDataSignal* s = *it;
        auto entry = simpleDataSignals.find(s->getName());
        const bool inTable = entry != simpleDataSignals.end() && entry->second == s;
        // A DBC load may have adopted it since, and a derived signal may read it: then it stays.
        if (inTable && (s->getSignal() || !s->getUsedBy().empty() || !onlyLive(s->getAcquisitions()))) {
            ++it;
            continue;
        }
        if (inTable) {
            simpleDataSignals.erase(entry);
            dropIndexesOn(s->getBuffers());
            retiredSignals.emplace_back(s);
            retiredPlain = true;
        }
        it = recordingPlainSignals.erase(it);
    }
    for (auto it = recordingComplexSignals.begin(); it != recordingComplexSignals.end();) {
        ComplexDataSignal* s = *it;
        auto entry = std::find_if(complexDataSignals.begin(), complexDataSignals.end(),
                                  [s](const auto& e) { return e.second == s; });
        const bool inTable = entry != complexDataSignals.end();
        if (inTable && (s->isLiveRouted() || !onlyLive(s->getAcquisitions()))) {
            ++it;
            continue;
        }
        if (inTable) {
            complexDataSignals.erase(entry);
            retiredComplexSignals.emplace_back(s);
        }
        it = recordingComplexSignals.erase(it);
    }
    // No expression may stay bound to the value of a signal that is gone.
    if (retiredPlain) {
        reloadSymbolTable();
        recompileExpressions();
    }
}
