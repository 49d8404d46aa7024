// CSV recordings, plain and gzip: the header names the columns, each data line holds a time and a
// value per column. The whole text is held in memory; the buffers of a gzip file are made, and its
// lines parsed, while it inflates.
#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>
#include <optional>
#include <thread>
#include <unordered_set>

#include <tbb/enumerable_thread_specific.h>

#include "DataStore.h"
#include "GzipText.h"
#include "MappedMemory.h"
#include "RecordingLoad.h"
#include "dbc/Dbc.h"

using namespace recording;

namespace {

constexpr const char* TIME_COLUMN = "Timestamp";

bool readPlain(const std::string& path, MappedBytes& out)
{
    const FileReader file(path);
    if (!file.isOpen())
        return false;
    if (file.size() >= HUGE_PAGE_BYTES * 8)
        out.useHugePages();
    out.reserve(file.size());
    if (!file.readAt(out.data(), file.size(), 0))
        return false;
    out.setSize(file.size());
    return true;
}

// Float to unsigned 32-bit: truncated toward zero, low 32 bits kept; 0 where no integer fits.
uint32_t truncToU32(float v)
{
    if (!(v > -9.0e18f && v < 9.0e18f))
        return 0;
    return static_cast<uint32_t>(static_cast<int64_t>(v));
}

struct CSVColumn {
    DataPoint* slots = nullptr; // null: the field is read over and not stored
    const dbc::Signal* description = nullptr;
    bool bitmap = false;
    // Set once a line leaves this column's slot without a point; null: such slots are left alone.
    std::atomic<bool>* gaps = nullptr;
};

// A slot whose line gave the column no point: NaN time, which no parsed time can be (times are
// built from integers). Such slots are squeezed out once every line is parsed.
constexpr DataPoint NO_POINT{0, 0.0f, std::numeric_limits<float>::quiet_NaN()};

void markGap(const CSVColumn& c, int slot)
{
    if (!c.gaps)
        return; // a slot outside a whole load stays as it is
    c.slots[slot] = NO_POINT;
    if (!c.gaps->load(std::memory_order_relaxed))
        c.gaps->store(true, std::memory_order_relaxed);
}

// The time field: whole seconds, "." and a decimal fraction ("1.5" and "1.500" are both 1.5 s; the
// system's writers put three digits there). False when the field holds anything else.
bool parseTime(const char* first, const char* last, float* time)
{
    uint64_t seconds = 0;
    const char* p = first;
    auto r = std::from_chars(p, last, seconds);
    if (r.ec == std::errc::result_out_of_range)
        return false;
    const bool secondDigits = r.ec == std::errc();
    if (secondDigits)
        p = r.ptr;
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
    if (p != last || (!secondDigits && !fractionDigits))
        return false;
    // Three digits divide by 1000.0f exactly as before, so recordings read back bit for bit.
    *time = static_cast<float>(fraction) / static_cast<float>(scale) + static_cast<float>(seconds);
    return true;
}

// The common decimal form at the start of [first, last): an optional "-", digits and an optional
// "." with digits. Where the digits make an integer m of at most 2^24 with k <= 9 of them after the
// ".", the value is m / 10^k: both are exact floats, so the one division rounds as the correctly
// rounded std::from_chars does (a whole number needs no division). `end` is where the form stops
// (at most 9 digits are read); `exact` tells whether `value` holds it.
struct Decimal {
    const char* end;
    bool exact;
    float value;
};

inline Decimal scanDecimal(const char* first, const char* last)
{
    static constexpr float powersOfTen[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f};
    const char* p = first;
    const bool negative = p < last && *p == '-';
    if (negative)
        ++p;
    uint32_t m = 0;
    int digits = 0, afterPoint = -1;
    for (; p < last; ++p) {
        const uint32_t d = static_cast<uint32_t>(static_cast<unsigned char>(*p)) - '0';
        if (d <= 9) {
            if (++digits > 9)
                return {p, false, 0.0f}; // m may pass 2^24: the general way
            m = m * 10 + d;
            if (afterPoint >= 0)
                ++afterPoint;
        } else if (*p == '.' && afterPoint < 0) {
            afterPoint = 0;
        } else {
            break;
        }
    }
    if (digits == 0 || m > (1u << 24))
        return {p, false, 0.0f};
    const float v = afterPoint <= 0 ? static_cast<float>(m) : static_cast<float>(m) / powersOfTen[afterPoint];
    return {p, true, negative ? -v : v};
}

// A field that is wholly a number in the general format, read as std::from_chars reads it: the
// common decimal form as scanDecimal reads it, anything else by std::from_chars.
bool parseValue(const char* first, const char* last, float* value)
{
    const Decimal d = scanDecimal(first, last);
    if (d.end == last && d.exact) {
        *value = d.value;
        return true;
    }
    const auto r = std::from_chars(first, last, *value, std::chars_format::general);
    return r.ec == std::errc() && r.ptr == last;
}

// The raw word of a column's point from its field [start, end) and value.
inline uint32_t rawOf(const CSVColumn& c, const char* start, const char* end, float value)
{
    if (c.bitmap) {
        // A flag word keeps every bit of its integer, which the float value cannot.
        uint32_t digits = 0;
        const auto d = std::from_chars(start, end, digits);
        return d.ec == std::errc() ? digits : truncToU32(value);
    }
    if (c.description)
        return static_cast<uint32_t>(c.description->physToRaw(static_cast<double>(value)));
    return truncToU32(value);
}

// One data line [first, last) into slot `slot` of every stored column (columns[0] is the time
// field). Each field is the text between two commas; a field that is not wholly a number, and the
// fields a short line lacks, leave their column without a point at this slot; fields beyond the
// last column are ignored. Returns the line's time, NaN when it has none (then no column gets a
// point).
float parseColumns(const char* first, const char* last, const CSVColumn* columns, size_t count, int slot)
{
    if (last > first && last[-1] == '\r')
        --last;
    const char* comma = static_cast<const char*>(std::memchr(first, ',', static_cast<size_t>(last - first)));
    const char* fieldEnd = comma ? comma : last;
    float time = 0.0f;
    if (!parseTime(first, fieldEnd, &time)) {
        for (size_t j = 1; j < count; ++j)
            if (columns[j].slots)
                markGap(columns[j], slot);
        return std::numeric_limits<float>::quiet_NaN();
    }
    const char* cur = fieldEnd;
    for (size_t j = 1; j < count; ++j) {
        const CSVColumn& c = columns[j];
        if (cur >= last) { // the line has no field for this column
            // A whole load knows from the line's field count that the slot holds no point and
            // leaves it unwritten (no memory for columns a line leaves out); a single line's
            // parse leaves it as it is.
            if (c.slots && c.gaps && !c.gaps->load(std::memory_order_relaxed))
                c.gaps->store(true, std::memory_order_relaxed);
            continue;
        }
        const char* start = cur + 1;
        const char* end = static_cast<const char*>(std::memchr(start, ',', static_cast<size_t>(last - start)));
        if (!end)
            end = last;
        cur = end;
        if (!c.slots)
            continue;
        float value = 0.0f;
        if (!parseValue(start, end, &value)) {
            markGap(c, slot);
            continue;
        }
        c.slots[slot] = {rawOf(c, start, end, value), value, time};
    }
    return time;
}

// The number of a value field that starts at `start`: the field runs to the next comma or to `last`.
// Returns the field's end; `*ok` tells whether the whole field is a number (then `*value` holds it,
// as parseValue reads it). The common decimal form is read in the pass that finds the field's end.
inline const char* readField(const char* start, const char* last, float* value, bool* ok)
{
    const Decimal d = scanDecimal(start, last);
    const char* p = d.end;
    if (p == last || *p == ',') {
        if (d.exact) {
            *value = d.value;
            *ok = true;
            return p;
        }
        const auto r = std::from_chars(start, p, *value, std::chars_format::general);
        *ok = r.ec == std::errc() && r.ptr == p;
        return p;
    }
    // Anything else (an exponent, many digits, junk): the field's end first, then the general way.
    const char* end = static_cast<const char*>(std::memchr(p, ',', static_cast<size_t>(last - p)));
    if (!end)
        end = last;
    *ok = parseValue(start, end, value);
    return end;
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

uint32_t countCommas(const char* p, const char* e)
{
    uint32_t n = 0;
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i zero = _mm_setzero_si128();
    while (e - p >= 16) {
        // A count per byte lane, summed before any lane can pass 255 (no population-count
        // instruction is assumed).
        __m128i lanes = zero;
        for (int k = 0; k < 255 && e - p >= 16; ++k, p += 16)
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), comma));
        const __m128i sums = _mm_sad_epu8(lanes, zero);
        n += static_cast<uint32_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
    }
    for (; p < e; ++p)
        n += *p == ',';
    return n;
}

// Lines are parsed a block at a time: first every field of the block's lines into a small scratch
// of points, line after line, then each column's points of the block into its buffer in one run.
// Writing a line's points straight into their columns spreads each line's writes over as many
// places in memory as it has columns; a run per column keeps them in sequence.
class BlockParser {
public:
    BlockParser(const char* body, const CSVColumn* columns, size_t count)
        : body(body), columns(columns), count(count), block(blockLines(count)), cells(block * count), fields(block)
    {
    }

    // Parses lines[from, to) into slots from..to of the columns. An exception leaves with the index
    // of the line it came from in `*failedLine`.
    void parse(const CSVLine* lines, size_t from, size_t to, size_t* failedLine)
    {
        for (size_t b = from; b < to; b += block) {
            const size_t n = std::min(block, to - b);
            uint32_t fewest = UINT32_MAX;
            for (size_t l = 0; l < n; ++l) {
                const CSVLine& line = lines[b + l];
                fields[l] = static_cast<uint32_t>(std::min<size_t>(line.fields, count));
                fewest = std::min(fewest, fields[l]);
                *failedLine = b + l;
                parseRow(body + line.begin, body + line.end, line.time, cells.data() + l * count);
            }
            store(b, n, fewest);
        }
    }

private:
    // Lines per block: the scratch stays within the core's own cache.
    static size_t blockLines(size_t count)
    {
        constexpr size_t scratchBytes = size_t{192} << 10;
        return std::clamp<size_t>(scratchBytes / (std::max<size_t>(count, 1) * sizeof(DataPoint)), 8, 256);
    }

    // The value fields of one line into row[1...], up to the last column or the last field. A field
    // that is not wholly a number gives its column no point (NaN time).
    void parseRow(const char* first, const char* last, float time, DataPoint* row) const
    {
        if (last > first && last[-1] == '\r')
            --last;
        const char* cur = static_cast<const char*>(std::memchr(first, ',', static_cast<size_t>(last - first)));
        for (size_t j = 1; j < count && cur && cur < last; ++j) {
            const char* start = cur + 1;
            float value = 0.0f;
            bool ok = false;
            cur = readField(start, last, &value, &ok);
            const CSVColumn& c = columns[j];
            if (!c.slots)
                continue;
            if (!ok) {
                row[j] = NO_POINT;
                if (c.gaps && !c.gaps->load(std::memory_order_relaxed))
                    c.gaps->store(true, std::memory_order_relaxed);
                continue;
            }
            row[j] = {rawOf(c, start, cur, value), value, time};
        }
    }

    // The block's points into their columns, slots from `first` on, `n` lines. Columns beyond the
    // fewest fields of the block's lines leave the slots of the lines without them unwritten.
    void store(size_t first, size_t n, uint32_t fewest)
    {
        for (size_t j = 1; j < count; ++j) {
            const CSVColumn& c = columns[j];
            if (!c.slots)
                continue;
            DataPoint* out = c.slots + first;
            const DataPoint* in = cells.data() + j;
            if (j < fewest) {
                for (size_t l = 0; l < n; ++l)
                    out[l] = in[l * count];
                continue;
            }
            for (size_t l = 0; l < n; ++l)
                if (j < fields[l])
                    out[l] = in[l * count];
            // A whole load knows from the line's field count that the slot holds no point and leaves
            // it unwritten (no memory for columns a line leaves out).
            if (c.gaps && !c.gaps->load(std::memory_order_relaxed))
                c.gaps->store(true, std::memory_order_relaxed);
        }
    }

    const char* body;
    const CSVColumn* columns;
    size_t count;
    size_t block;
    std::vector<DataPoint> cells; // block lines x count columns, line after line
    std::vector<uint32_t> fields; // header columns each line of the block has a field for
};

// The line [begin, end) of `body`, when it holds a time. A line that holds only a time yields no
// point, but its time still counts for the order of the lines after it: consecutive ones are kept
// as one entry with the newest of their times (`fields` 1), which the order filter reads alike.
void addLine(const char* body, size_t begin, size_t end, std::vector<CSVLine>& out)
{
    const char* first = body + begin;
    const char* last = body + end;
    if (last > first && last[-1] == '\r')
        --last;
    const char* comma = static_cast<const char*>(std::memchr(first, ',', static_cast<size_t>(last - first)));
    float time = 0.0f;
    if (!parseTime(first, comma ? comma : last, &time))
        return;
    const uint32_t fields = comma ? 1 + countCommas(comma, last) : 1;
    if (fields == 1 && !out.empty() && out.back().fields == 1) {
        out.back().time = std::max(out.back().time, time);
        return;
    }
    out.push_back({begin, end, fields, time});
}

// The lines whose line feed lies in [from, to) of `body`, the first of them starting at
// `lineStart`; returns where the line after them starts.
size_t scanLines(const char* body, size_t from, size_t to, size_t lineStart, std::vector<CSVLine>& out)
{
    const char* p = body + from;
    const char* stop = body + to;
    while (p < stop) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(stop - p)));
        if (!lf)
            break;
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
    void apply(std::vector<CSVLine>& lines, size_t from)
    {
        size_t kept = from;
        for (size_t i = from; i < lines.size(); ++i) {
            const CSVLine& l = lines[i];
            if (l.time < newest)
                continue;
            newest = l.time;
            if (l.fields >= 2)
                lines[kept++] = l;
        }
        lines.resize(kept);
    }
};

// The data lines of the text after the header, found in parallel, in time order. The last line
// counts also without a final line feed, unless the content is known to be cut short.
std::vector<CSVLine> findLines(const char* body, size_t size, bool dropUnterminated)
{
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
    if (outOfMemory.load())
        throw std::bad_alloc();
    size_t total = 0;
    for (const auto& v : found)
        total += v.size();
    std::vector<CSVLine> lines;
    lines.reserve(total + 1);
    for (auto& v : found) {
        lines.insert(lines.end(), v.begin(), v.end());
        std::vector<CSVLine>().swap(v);
    }
    const size_t tail = chunks == 0 ? 0 : next.back();
    if (!dropUnterminated && tail < size)
        addLine(body, tail, size, lines);
    LineOrder().apply(lines, 0);
    return lines;
}

// How many of `lines` have a field for each column (index: header column), so a column that most
// lines leave out is not backed with memory ahead of its points.
std::vector<size_t> fieldCounts(const std::vector<CSVLine>& lines, size_t from, size_t to, size_t columns)
{
    std::vector<size_t> count(columns + 1, 0);
    for (size_t i = from; i < to; ++i)
        ++count[std::min<size_t>(lines[i].fields, columns)];
    // count[j] becomes the number of lines with more than j fields.
    size_t above = 0;
    for (size_t j = columns + 1; j-- > 0;) {
        const size_t exactly = count[j];
        count[j] = above;
        above += exactly;
    }
    return count;
}

std::vector<std::string> splitHeader(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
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
std::vector<char> signalColumns(const std::vector<std::string>& header, std::unordered_set<std::string>* seen)
{
    std::vector<char> isSignalColumn(header.size(), 0);
    bool signalSeen = false;
    for (size_t j = 0; j < header.size(); ++j) {
        const std::string& name = header[j];
        if (name == TIME_COLUMN && !signalSeen)
            continue;
        if (name.empty() || !seen->insert(name).second)
            continue;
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
class PreparedColumns final : public InflateWatcher {
public:
    // The DBC description and bitmap flag of a column's signal, null and false for a new one.
    using Describe = std::function<std::pair<const dbc::Signal*, bool>(const std::string&)>;

    explicit PreparedColumns(Describe d) : describe(std::move(d)) {}
    ~PreparedColumns() override { stopParsing(); }

    // From the first part of the text: the header, and the line length so far for the estimate of
    // a text of about `expected` bytes (`announced` by the file: see InflateWatcher).
    void started(const char* data, size_t size, size_t expected, size_t announced) override
    {
        const char* lf = static_cast<const char*>(std::memchr(data, '\n', size));
        if (!lf)
            return;
        const size_t headerLength = static_cast<size_t>(lf - data) + 1;
        if (expected < size)
            return;
        size_t lines = 0;
        const char* lastEnd = lf;
        for (const char* p = lf + 1; p < data + size;) {
            const char* next = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(data + size - p)));
            if (!next)
                break;
            ++lines;
            lastEnd = next;
            p = next + 1;
        }
        if (lines < 16)
            return;
        const double perLine = static_cast<double>(lastEnd - lf) / static_cast<double>(lines);
        const double estimate = static_cast<double>(expected - headerLength) / perLine * 1.03 + 64;
        if (!(estimate < static_cast<double>(std::numeric_limits<int>::max() / 2)))
            return;
        capacity = static_cast<int>(estimate);
        if (announced > headerLength)
            announcedLines = static_cast<size_t>(static_cast<double>(announced - headerLength) / perLine);

        std::unordered_set<std::string> seen;
        const std::vector<std::string> header = splitHeader({data, headerLength - 1});
        const std::vector<char> isSignalColumn = signalColumns(header, &seen);
        buffers.resize(isSignalColumn.size());
        try {
            columns.assign(isSignalColumn.size(), CSVColumn{});
            gaps = std::make_unique<std::atomic<bool>[]>(isSignalColumn.size());
            for (size_t j = 1; j < isSignalColumn.size(); ++j) {
                if (!isSignalColumn[j])
                    continue;
                buffers[j] = std::make_unique<DataBuffer>(capacity);
                if (!buffers[j]->slotsUnsafe() || buffers[j]->getMaxSize() < capacity)
                    throw std::bad_alloc();
                const auto [description, bitmap] = describe(header[j]);
                columns[j] = {buffers[j]->slotsUnsafe(), description, bitmap, &gaps[j]};
            }
            body = data + headerLength;
            available = size - headerLength;
            blockParsers.emplace(body, columns.data(), columns.size());
            parser = std::thread([this] { parseWhileInflating(); });
        } catch (const std::exception&) { // no memory or no thread: the load goes on without
            stopParsing();
            buffers.clear();
            columns.clear();
            capacity = 0;
        }
    }

    // The text has grown to `size` bytes from `data`.
    void grew(const char* data, size_t size) override
    {
        if (!parser.joinable())
            return;
        std::lock_guard lock(mutex);
        available = size - static_cast<size_t>(body - data);
        wake.notify_one();
    }

    // The text is about to move: the parse so far cannot go on and is forgotten.
    void moving() override { stopParsing(); }

    // The text is complete: parses its remaining whole lines. True when every whole line of the
    // text was parsed into the prepared buffers without a failure.
    bool finishParsing()
    {
        if (!parser.joinable())
            return false;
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
    std::unique_ptr<DataBuffer> take(size_t j, int count)
    {
        if (j >= buffers.size() || !buffers[j])
            return nullptr;
        if (!buffers[j]->hasStorage() || buffers[j]->getMaxSize() < DataBuffer::capacityFor(count + 1)) {
            buffers.clear();
            return nullptr;
        }
        buffers[j]->trimToUnsafe(count + 1);
        return std::move(buffers[j]);
    }

private:
    void stopParsing()
    {
        if (!parser.joinable())
            return;
        {
            std::lock_guard lock(mutex);
            stopped = true;
            wake.notify_one();
        }
        parser.join();
    }

    // Backs the slots [from, to) of the columns that at least half of those lines have a field
    // for, in parallel; the others are backed page by page as their points are written.
    // Backs the slots [from, to) of the columns that at least half of those lines have a field
    // for, in parallel; the others are backed page by page as their points are written. In those
    // columns the first `huge` slots come in huge pages where whole ones fit.
    void back(size_t from, size_t to, size_t huge)
    {
        const std::vector<size_t> present = fieldCounts(lines, from, to, columns.size());
        std::for_each(parallel, columns.begin(), columns.end(), [&](const CSVColumn& c) noexcept {
            const size_t j = static_cast<size_t>(&c - columns.data());
            if (!c.slots || 2 * present[j] < to - from)
                return;
            buffers[j]->preferHugePagesUnsafe(static_cast<int>(std::min<size_t>(huge, INT_MAX)));
            prefault(c.slots + from, (to - from) * sizeof(DataPoint));
        });
    }

    // How far the parse may go while the text is still arriving, with `known` lines found, and up
    // to which line the columns may have huge pages (`*huge`). A huge page is backed whole at its
    // first write, and a slot written before one is asked for ties its stretch to ordinary pages,
    // so the parse stops at huge-page boundaries of the slots until the stretch after it is
    // decided. The first stretch gets huge pages once lines for all of its slots are known; a later
    // one as soon as the parse reaches it if the file's announced size says the text holds all of
    // it. An announcement that proves wrong then costs at most one stretch per column beyond the
    // points, and only once each column holds a stretch of points; a file without one, or the last
    // stretch of a column, costs nothing beyond its points.
    size_t parsableBefore(size_t known, size_t* huge) const
    {
        constexpr size_t page = HUGE_PAGE_BYTES;
        const size_t whole = known * sizeof(DataPoint) / page; // stretches all of whose slots have lines
        size_t stretches = whole;
        if (whole >= 1 && announcedLines * sizeof(DataPoint) / page > whole)
            stretches = whole + 1;
        // The first slot that lies in no decided stretch; a slot across a boundary counts as after it.
        const size_t end = stretches * page / sizeof(DataPoint);
        *huge = (stretches * page + sizeof(DataPoint) - 1) / sizeof(DataPoint);
        return std::min(known, end);
    }

    // Parser thread: finds the data lines in the text as it arrives and parses batches of them,
    // until the text is complete, it moves, or it holds more lines than the buffers do.
    void parseWhileInflating()
    {
        constexpr size_t batch = 4096;
        constexpr int run = 512;
        size_t searched = 0, parsed = 0;
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stopped || finished || available > searched; });
            if (stopped)
                return;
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
            // Buffers too small for a huge page are filled as their lines arrive.
            const bool hugePages = static_cast<size_t>(capacity) * sizeof(DataPoint) >= HUGE_PAGE_BYTES;
            size_t huge = lines.size();
            const size_t ready = last || !hugePages ? lines.size() : parsableBefore(lines.size(), &huge);
            if (ready >= parsed + batch || (last && ready > parsed)) {
                const size_t from = parsed, to = ready;
                back(from, to, huge);
                const std::vector<size_t> runs = indices((to - from + run - 1) / run);
                std::for_each(parallel, runs.begin(), runs.end(), [&](size_t r) noexcept {
                    const size_t first = from + r * run, stop = std::min(to, first + run);
                    size_t failedLine = 0;
                    try {
                        blockParsers->local().parse(lines.data(), first, stop, &failedLine);
                    } catch (const std::exception&) {
                        failed.store(true, std::memory_order_relaxed);
                    }
                });
                parsed = to;
            }
            lock.lock();
            if (last && searched >= available)
                return;
        }
    }

    Describe describe;
    int capacity = 0;
    size_t announcedLines = 0; // the lines the file's own size announcement makes likely; 0: none
    std::vector<std::unique_ptr<DataBuffer>> buffers; // by header column

    std::vector<CSVColumn> columns; // by header column, into the prepared buffers
    std::unique_ptr<std::atomic<bool>[]> gaps;
    // Made when the parse starts, once the text and the columns are known.
    std::optional<tbb::enumerable_thread_specific<BlockParser>> blockParsers;
    std::vector<CSVLine> lines;
    size_t lineStart = 0;
    LineOrder order;
    std::atomic<bool> failed{false};
    bool overflow = false; // parser thread only, read after it is joined

    std::thread parser;
    std::mutex mutex;
    std::condition_variable wake;
    const char* body = nullptr; // the text after the header line
    size_t available = 0;       // bytes of it inflated so far
    bool finished = false, stopped = false;
};

} // namespace

void DataStore::parseCSVLine(std::string* acquisition, const char* first, const char* last,
                             const std::vector<std::string>& header, int columnLimit, int lineIndex)
{
    const size_t count = std::min(header.size(), static_cast<size_t>(std::max(columnLimit, 0)));
    if (count < 2)
        throw std::runtime_error("CSV header size mismatch with data line size");
    std::vector<CSVColumn> columns(count);
    for (size_t j = 1; j < count; ++j) {
        SimpleDataSignal* s = getSignalByName(header[j]);
        DataBuffer* b = s ? s->getDataBufferReference(*acquisition) : nullptr;
        // Slots count from the storage start, where a loader's buffer (head 0) begins.
        if (!b || b->getHead() != 0 || lineIndex < 0 || lineIndex >= b->getSize())
            continue;
        const FragmentedBuffer w = b->getFullBuffer(nullptr);
        if (!w.first || lineIndex >= w.count1)
            continue;
        columns[j] = {w.first, s->getSignal(), s->getIsBitmap(), nullptr};
    }
    parseColumns(first, last, columns.data(), count, lineIndex);
}

namespace {

// The text of a recording and its data lines in time order.
struct CsvText {
    MappedBytes content;
    bool complete = true; // false: a gzip stream that ended early, maybe inside a line
    std::vector<std::string> header;
    const char* body = nullptr; // the text after the header line
    size_t bodySize = 0;
    std::vector<CSVLine> lines;
    size_t parsedWhileInflating = 0; // leading lines parsed into the prepared buffers meanwhile

    // The line of the file (1: the header) where data line `i` starts.
    size_t fileLine(size_t i) const { return 2 + static_cast<size_t>(std::count(body, body + lines[i].begin, '\n')); }
};

// The DBC description and bitmap flag of the signal a column names, for the buffers a gzip load
// prepares before it makes its signals.
PreparedColumns::Describe describer(DataStore& store)
{
    return [&store](const std::string& name) -> std::pair<const dbc::Signal*, bool> {
        std::lock_guard lock(store.getMutex());
        const auto& table = store.getSimpleDataSignals();
        const auto it = table.find(name);
        if (it == table.end())
            return {nullptr, false};
        return {it->second->getSignal(), it->second->getIsBitmap()};
    };
}

// Reads the whole text and finds its header and data lines; false when the file cannot be read or
// is empty.
bool readText(const std::string& path, bool gzip, PreparedColumns& prepared, CsvText& text)
{
    if (!(gzip ? inflateGzipFile(path, text.content, &text.complete, &prepared) : readPlain(path, text.content)))
        return false;
    const bool streamed = gzip && prepared.finishParsing();
    if (text.content.size() == 0)
        return false;
    const char* data = text.content.data();
    const size_t size = text.content.size();

    const char* lf = static_cast<const char*>(std::memchr(data, '\n', size));
    const size_t headerLength = lf ? static_cast<size_t>(lf - data) : size;
    text.header = splitHeader({data, headerLength});
    text.body = lf ? lf + 1 : data + size;
    text.bodySize = static_cast<size_t>(data + size - text.body);
    // A gzip stream that ends early (a recording still being written, or a damaged one) may end
    // inside a line: that line is not read.
    if (!streamed) {
        text.lines = findLines(text.body, text.bodySize, !text.complete);
        return true;
    }
    text.lines = std::move(prepared.parsedLines());
    text.parsedWhileInflating = text.lines.size();
    const size_t tail = prepared.nextLineStart();
    if (text.complete && tail < text.bodySize) {
        addLine(text.body, tail, text.bodySize, text.lines);
        prepared.lineOrder().apply(text.lines, text.parsedWhileInflating);
    }
    return true;
}

// The signal columns of a load, into the acquisition's buffers.
struct CsvColumns {
    std::vector<CSVColumn> columns; // by header column
    std::vector<std::atomic<bool>> gaps;
    std::vector<SimpleDataSignal*> signals;
    std::vector<DataBuffer*> buffers;      // the acquisition's, by header column
    std::unordered_set<std::string> names; // the header's signal names
    int parsedBefore = 0;                  // leading lines already parsed into the buffers
};

// Gives the signal of every signal column (made when the table has none) a buffer of the
// acquisition for the load's lines: a buffer prepared while the text inflated where every column
// has one, new ones otherwise. False when the header names no signal column.
bool makeColumns(Load& load, const CsvText& text, PreparedColumns& prepared, CsvColumns& out)
{
    const std::vector<std::string>& header = text.header;
    const std::vector<char> isSignalColumn = signalColumns(header, &out.names);
    if (std::count(isSignalColumn.begin() + 1, isSignalColumn.end(), 1) == 0)
        return false; // time only

    const std::string& path = load.path;
    const int lines = static_cast<int>(text.lines.size());
    out.columns.assign(header.size(), CSVColumn{});
    out.gaps = std::vector<std::atomic<bool>>(header.size());
    out.signals.assign(header.size(), nullptr);
    out.buffers.assign(header.size(), nullptr);
    // Lines parsed while the text inflated: none when a buffer of the load is not one of the
    // prepared ones.
    out.parsedBefore = static_cast<int>(text.parsedWhileInflating);
    std::lock_guard lock(load.store.getMutex());
    for (size_t j = 0; j < header.size(); ++j) {
        if (!isSignalColumn[j])
            continue;
        const std::string& name = header[j];
        SimpleDataSignal* s = load.plainSignal(name);
        out.signals[j] = s;
        // A first name that is not the time column still names a signal, but the first field of
        // every line is the time: its buffer stays empty.
        const int points = j == 0 ? 0 : lines;
        std::unique_ptr<DataBuffer> ready = j == 0 ? nullptr : prepared.take(j, lines);
        if (j > 0 && !ready)
            out.parsedBefore = 0;
        if (!s->adoptDataBuffer(path, ready))
            s->addDataBuffer(path, lines + 1);
        s->setBufferSizeUnsafe(path, points);
        s->setBufferHeadUnsafe(path, 0);
        s->setBufferTailUnsafe(path, points);
        s->setColor(path, s->chooseRightColor(name));
        s->setName(name);
        if (j == 0 || lines == 0)
            continue;
        DataBuffer* b = s->getDataBufferReference(path);
        const FragmentedBuffer w = b ? b->getFullBuffer(nullptr) : FragmentedBuffer{};
        if (!w.first || w.count1 < lines)
            throw std::bad_alloc(); // storage not mapped
        out.buffers[j] = b;
        out.columns[j] = {w.first, s->getSignal(), s->getIsBitmap(), &out.gaps[j]};
        if (out.parsedBefore > 0 && prepared.hasGap(j))
            out.gaps[j].store(true, std::memory_order_relaxed);
    }
    return true;
}

// Parses the lines not parsed yet in parallel, in runs of lines per task, after backing the slots
// of the columns that most lines have a field for (a column that most lines leave out gets memory
// only for the points it has). Throws recording::Error when a line fails.
void parseLines(const CsvText& text, CsvColumns& c, const PreparedColumns& prepared)
{
    const std::vector<CSVLine>& lines = text.lines;
    std::vector<CSVColumn>& columns = c.columns;
    const size_t from = static_cast<size_t>(c.parsedBefore);
    const size_t toParse = lines.size() - from;
    const std::vector<size_t> present = fieldCounts(lines, from, lines.size(), columns.size());
    std::for_each(parallel, columns.begin(), columns.end(), [&](const CSVColumn& column) noexcept {
        const size_t j = static_cast<size_t>(&column - columns.data());
        if (column.slots && toParse > 0 && 2 * present[j] >= toParse) {
            c.buffers[j]->preferHugePagesUnsafe(static_cast<int>(lines.size()));
            prefault(column.slots + from, toParse * sizeof(DataPoint));
        }
    });

    if (from > 0 && prepared.parseFailed())
        throw Error("a line could not be parsed");
    // The first line that failed, and why.
    std::mutex failureMutex;
    size_t failedLine = SIZE_MAX;
    std::string failure;
    constexpr size_t run = 512;
    const std::vector<size_t> runs = indices((toParse + run - 1) / run);
    tbb::enumerable_thread_specific<BlockParser> parsers(text.body, columns.data(), columns.size());
    std::for_each(parallel, runs.begin(), runs.end(), [&](size_t r) noexcept {
        const size_t first = from + r * run;
        const size_t last = std::min(lines.size(), first + run);
        size_t i = first;
        try {
            parsers.local().parse(lines.data(), first, last, &i);
        } catch (const std::exception& e) {
            std::lock_guard lock(failureMutex);
            if (i < failedLine) {
                failedLine = i;
                failure = e.what();
            }
        }
    });
    if (failedLine != SIZE_MAX)
        throw Error(failure, text.fileLine(failedLine));
}

// Squeezes out the slots a line left without a point (a field it lacks, never written, or one that
// is not a number); a column that kept few of its slots gives the memory of the others back.
void squeezeGaps(const Load& load, const CsvText& text, CsvColumns& c)
{
    const std::vector<CSVLine>& lines = text.lines;
    const std::vector<size_t> columnIds = indices(c.columns.size());
    std::for_each(parallelUnseq, columnIds.begin(), columnIds.end(), [&](size_t j) {
        const CSVColumn& column = c.columns[j];
        if (!column.slots || !column.gaps->load(std::memory_order_relaxed))
            return;
        int kept = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].fields <= j)
                continue;
            const DataPoint p = column.slots[i];
            if (std::isnan(p.time))
                continue;
            column.slots[kept++] = p;
        }
        c.signals[j]->setBufferSizeUnsafe(load.path, kept);
        c.signals[j]->setBufferTailUnsafe(load.path, kept);
    });
    for (size_t j = 1; j < c.columns.size(); ++j) {
        if (!c.columns[j].slots)
            continue;
        DataBuffer* b = c.signals[j]->getDataBufferReference(load.path);
        if (b && 2 * static_cast<size_t>(b->getSize()) < lines.size())
            b->trimToUnsafe(b->getSize() + 1);
    }
}

} // namespace

bool recording::readCsv(Load& load, bool gzip)
{
    PreparedColumns prepared(describer(load.store));
    CsvText text;
    if (!readText(load.path, gzip, prepared, text))
        return false;
    if (text.lines.size() >= static_cast<size_t>(std::numeric_limits<int>::max()) - 1)
        return false;
    CsvColumns columns;
    if (!makeColumns(load, text, prepared, columns))
        return false;
    parseLines(text, columns, prepared);
    squeezeGaps(load, text, columns);
    std::vector<CSVLine>().swap(text.lines);
    {
        // The newest point of each new buffer, which reads at a negative time return.
        std::lock_guard lock(load.store.getMutex());
        for (SimpleDataSignal* s : columns.signals)
            if (s)
                s->updateLastDataPoint(load.path);
    }
    load.giveOthersEmptyBuffers(columns.names);
    return true;
}
