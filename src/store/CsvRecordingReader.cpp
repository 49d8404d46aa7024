// CSV recordings, plain and gzip: the header names the columns, each data line holds a time and a
// value per column. The whole text is held in memory; the buffers of a gzip file are made, and its
// lines parsed, while it inflates.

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

#include "CsvBlockParser.h"
#include "CsvLines.h"
#include "DataStore.h"
#include "GzipText.h"
#include "MappedMemory.h"
#include "RecordingLoad.h"
#include "dbc/Dbc.h"

using namespace recording;
using namespace recording::csv;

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
