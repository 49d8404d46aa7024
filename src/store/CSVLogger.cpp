/*
 * Samples the latest live value of every recorded plain signal into rows and streams them to a
 * gzip-compressed CSV file from a background thread. Producers call logPoints, which queues at
 * most one row per 10 ms in a pending batch; the writer swaps that batch out, formats it and
 * appends it to the file. One mutex guards the queue and the state flags, and a separate file
 * mutex is held around file work, so producers do not wait for compression. The file mutex or the
 * store's mutex is taken before the queue mutex, not after it.
 */
#include "CSVLogger.h"
#include "FileTimeStamp.h"

#include <zlib.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <limits>

#include "DataStore.h"
#include "SimpleDataSignal.h"

namespace fs = std::filesystem;

namespace {

// Subtracting minus infinity from a finite time gives plus infinity, so the first row after a
// reset passes the 10 ms test whatever its time.
constexpr float NEVER = -std::numeric_limits<float>::infinity();
constexpr const char* FOLDER = "data";

gzFile gz(void* f) { return static_cast<gzFile>(f); }

template <typename T>
void appendNumber(std::string& out, T v)
{
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// "data/data_<local time>.csv.gz"; a file of that name made earlier in the same second gets a
// numbered companion instead of being replaced.
std::string newFileName()
{
    const std::string base = std::string(FOLDER) + "/data_" + fileTimeStamp();
    std::string name = base + ".csv.gz";
    std::error_code ec;
    // An error from exists() counts as "not there", so the loop ends; a second file in one second
    // ends in "_1.csv.gz".
    for (int n = 1; fs::exists(name, ec); ++n)
        name = base + "_" + std::to_string(n) + ".csv.gz";
    return name;
}

} // namespace

CSVLogger::CSVLogger(DataStore* s) : store(s), lastLoggedTime(NEVER), lastLoggedHint(NEVER) {}

CSVLogger::~CSVLogger() { stop(); }

void CSVLogger::spawnLogger()
{
    // The thread stays joinable after run() has returned by itself, so a writer that gave up is
    // not started again.
    if (writer.joinable())
        return;
    // Set before the thread starts, so that a false stored by a failing run() is not overwritten.
    writerAlive = true;
    writer = std::thread(&CSVLogger::run, this);
}

void CSVLogger::stop()
{
    // The destructor calls this too; a second caller waits until the first has joined the writer,
    // then does nothing.
    std::call_once(stopOnce, [this] {
        {
            // Changed under the mutex so the writer cannot miss it between testing its wait
            // condition and going to sleep.
            std::lock_guard lock(mutex);
            stopRequested = true;
        }
        cv.notify_all();
        if (writer.joinable())
            writer.join();
        writerAlive = false;
    });
}

void CSVLogger::enable()
{
    {
        std::lock_guard lock(mutex);
        enabled = true;
    }
    cv.notify_all();
}

void CSVLogger::disable()
{
    {
        std::lock_guard lock(mutex);
        enabled = false;
    }
    cv.notify_all();
}

bool CSVLogger::isEnabled() const { return enabled.load(std::memory_order_relaxed); }

void CSVLogger::loadDBCSignals()
{
    std::vector<Column> fresh;
    for (auto& [name, signal] : store->getSimpleDataSignalsSorted()) {
        if (signal->isExpression())
            continue;
        fresh.push_back({name, signal, name == "Lat" || name == "Lon"});
    }
    std::lock_guard lock(mutex);
    // Queued rows were sampled for the old list; the writer starts a new file for the new one.
    pending.times.clear();
    // One vector per column, in column order: logPoints and writeBatch pair points[i] with column
    // i.
    pending.points.assign(fresh.size(), {});
    // A batch already taken keeps the old list alive through its shared pointer. The writer
    // compares pointers, so even a list with the same names starts a new file.
    columns = std::make_shared<const std::vector<Column>>(std::move(fresh));
}

void CSVLogger::setDBCsLoaded(bool loaded)
{
    {
        std::lock_guard lock(mutex);
        dbcsLoaded = loaded;
    }
    if (loaded)
        cv.notify_all();
}

void CSVLogger::logPoints(float seconds)
{
    // Nearly every record is within 10 ms of the last row: decide that without a lock.
    if (!enabled.load(std::memory_order_relaxed) || !dbcsLoaded.load(std::memory_order_relaxed) ||
        !writerAlive.load(std::memory_order_relaxed))
        return;
    // With the last row at 12.000 s, 12.004 s is dropped and 12.011 s passes. A time that jumps
    // back is dropped as well, until resetLogger clears the last time.
    if ((seconds - lastLoggedHint.load(std::memory_order_relaxed)) * 1000.0f < 10.0f)
        return;

    // The samples are read under the store mutex: the interface adds and removes buffers of these
    // signals under it.
    std::lock_guard storeLock(store->getMutex());
    {
        std::lock_guard lock(mutex);
        if (!enabled || !dbcsLoaded || !writerAlive || stopRequested)
            return;
        // Tested again under the lock, since two producers may both have passed the unlocked test
        // for the same interval.
        if ((seconds - lastLoggedTime) * 1000.0f < 10.0f)
            return;
        lastLoggedTime = seconds;
        lastLoggedHint.store(seconds, std::memory_order_relaxed);
        const std::vector<Column>& cols = *columns;
        // Each column gets a sample in each row, however old its last point is, which keeps the
        // vectors as long as the list of times.
        for (size_t i = 0; i < cols.size(); ++i)
            pending.points[i].push_back(cols[i].signal->getLastLiveData(nullptr));
        pending.times.push_back(seconds);
        // A writer that is busy finds the row when it looks again; only an idle one needs waking.
        if (pending.times.size() > 1)
            return;
    }
    cv.notify_all();
}

std::string CSVLogger::getFileName() const
{
    std::lock_guard lock(mutex);
    return fileName;
}

int64_t CSVLogger::getLoggedSize() const
{
    if (open.load(std::memory_order_acquire))
        return bytesWritten.load(std::memory_order_relaxed);
    std::lock_guard lock(mutex);
    return loggedSize;
}

bool CSVLogger::isCSVOpen() const { return open.load(std::memory_order_acquire); }

void CSVLogger::closeAndSaveCurrentFile() { closeCurrentFile(false); }

void CSVLogger::closeAndDeleteCurrentFile() { closeCurrentFile(true); }

void CSVLogger::closeCurrentFile(bool remove)
{
    const bool wasEnabled = isEnabled();
    if (wasEnabled)
        disable();
    {
        // Waits for a batch being written; the writer then sleeps while disabled.
        std::lock_guard fileLock(fileMutex);
        closeFile();
        // Fetched before resetLogger clears it.
        const std::string name = getFileName();
        if (remove && !name.empty()) {
            std::error_code ec;
            fs::remove(name, ec);
            if (ec)
                std::fprintf(stderr, "Failed to delete %s: %s\n", name.c_str(), ec.message().c_str());
        }
        resetLogger();
    }
    if (wasEnabled)
        enable();
}

void CSVLogger::resetLogger()
{
    std::lock_guard lock(mutex);
    // Marks a batch the writer has taken but not yet written as stale: taken at generation 4, it
    // no longer matches 5 and is dropped.
    ++generation;
    lastLoggedTime = NEVER;
    lastLoggedHint.store(NEVER, std::memory_order_relaxed);
    loggedSize = 0;
    bytesWritten = 0;
    fileName.clear();
    pending.times.clear();
    for (auto& v : pending.points)
        v.clear();
}

// `out` is the writer's emptied batch: its vectors go back to the queue with their capacity, so
// producers rarely allocate.
void CSVLogger::takeBatch(Batch& out)
{
    // The caller holds the mutex, so the rows and the column list they were sampled for stay
    // together.
    out.columns = columns;
    out.times.swap(pending.times);
    out.points.swap(pending.points);
    pending.times.clear();
    // The vectors swapped in may come from a list with a different number of columns.
    pending.points.resize(columns->size());
    for (auto& v : pending.points)
        v.clear();
}

void CSVLogger::closeFile()
{
    // The caller holds the file mutex. Without an open file only the header state is reset, which
    // makes the next batch open a new one.
    if (file) {
        gzclose(gz(file));
        file = nullptr;
        open = false;
    }
    headerWritten = false;
    headerColumns.reset();
    writeFailed = false;
}

void CSVLogger::appendTime(std::string& out, float t)
{
    // Milliseconds are cut off, not rounded: 2.0078125 gives 2 and 7.8125, written as "2.007".
    // Negative times become "0.000".
    const uint64_t whole = t > 0.0f ? static_cast<uint64_t>(t) : 0;
    const float fraction = (t - static_cast<float>(whole)) * 1000.0f;
    const unsigned ms = fraction > 0.0f ? static_cast<unsigned>(fraction) : 0;
    appendNumber(out, whole);
    out += '.';
    if (ms < 100)
        out += '0';
    if (ms < 10)
        out += '0';
    appendNumber(out, ms);
}

void CSVLogger::appendValue(std::string& out, const DataPoint& p, bool bitmap, bool sixDigits)
{
    if (bitmap) {
        appendNumber(out, p.raw);
        return;
    }
    const float v = p.value;
    // Whole numbers are written as integers; the range test keeps the conversion defined.
    constexpr float limit = 9223372036854775808.0f; // 2^63
    // The upper bound is exclusive because 2^63 itself does not fit in int64_t. NaN and infinity
    // skip this branch.
    if (std::isfinite(v) && v >= -limit && v < limit) {
        const int64_t i = static_cast<int64_t>(v);
        if (static_cast<float>(i) == v) {
            appendNumber(out, i);
            return;
        }
    }
    char buf[64];
    // The precision counts significant digits: 12.3456 becomes "12.3" with three and "12.3456"
    // with six.
    const auto r =
        std::to_chars(buf, buf + sizeof buf, static_cast<double>(v), std::chars_format::general, sixDigits ? 6 : 3);
    out.append(buf, r.ptr);
}

bool CSVLogger::openFile(const std::vector<Column>& cols)
{
    const std::string name = newFileName();
    gzFile f = gzopen(name.c_str(), "wb6");
    if (!f) {
        std::fprintf(stderr, "Failed to create GZIP file: %s\n", name.c_str());
        return false;
    }
    file = f;
    writeFailed = false;
    {
        std::lock_guard lock(mutex);
        fileName = name;
    }
    std::string header = "Timestamp";
    for (const Column& c : cols) {
        header += ',';
        header += c.name;
    }
    header += '\n';
    // A failed header write is reported but still returns true; only a file that cannot be created
    // ends the writer.
    if (gzwrite(f, header.data(), static_cast<unsigned>(header.size())) != static_cast<int>(header.size())) {
        writeFailed = true;
        std::fprintf(stderr, "Failed to write GZIP file: %s\n", name.c_str());
    }
    headerWritten = true;
    // gztell counts uncompressed bytes, so the reported size is that of the CSV text, not of the
    // file on disk.
    bytesWritten = gztell(f);
    return true;
}

void CSVLogger::writeBatch(const std::vector<Column>& cols, const Batch& batch)
{
    // The interface may switch a signal's bitmap flag: it is read per batch.
    std::vector<bool> bitmap(cols.size());
    for (size_t i = 0; i < cols.size(); ++i)
        bitmap[i] = cols[i].signal->getIsBitmap();
    std::string text;
    // A rough estimate to limit reallocation: 100 rows of 20 columns reserve 100 x (12 + 120) =
    // 13200 bytes.
    text.reserve(batch.times.size() * (12 + 6 * cols.size()));
    for (size_t row = 0; row < batch.times.size(); ++row) {
        appendTime(text, batch.times[row]);
        for (size_t i = 0; i < cols.size(); ++i) {
            text += ',';
            const auto& v = batch.points[i];
            if (row < v.size())
                appendValue(text, v[row], bitmap[i], cols[i].sixDigits);
            else
                text += '0';
        }
        text += '\n';
    }
    gzFile f = gz(file);
    const bool written = gzwrite(f, text.data(), static_cast<unsigned>(text.size())) == static_cast<int>(text.size());
    // Pushes the compressed rows out to the file after each batch, so they can be read before the
    // file is closed.
    const bool flushed = gzflush(f, Z_SYNC_FLUSH) == Z_OK;
    // Reported once per file; later batches are still attempted.
    if ((!written || !flushed) && !writeFailed) {
        writeFailed = true;
        int code = 0;
        std::fprintf(stderr, "Failed to write GZIP file: %s (%s)\n", getFileName().c_str(), gzerror(f, &code));
    }
    bytesWritten = gztell(f);
}

void CSVLogger::run()
{
    std::error_code ec;
    if (!fs::is_directory(FOLDER, ec)) {
        ec.clear();
        fs::create_directories(FOLDER, ec);
        if (ec || !fs::is_directory(FOLDER)) {
            std::fprintf(stderr, "Failed to create folder %s: %s; live CSV recording is off\n", FOLDER,
                         ec ? ec.message().c_str() : "not a folder");
            std::lock_guard lock(mutex);
            // From here on logPoints returns early instead of filling a queue that nobody empties.
            writerAlive = false;
            pending.times.clear();
            for (auto& v : pending.points)
                v.clear();
            return;
        }
    }
    bool failed = false;
    Batch batch;
    while (!failed) {
        batch.times.clear();
        for (auto& v : batch.points)
            v.clear();
        uint64_t gen;
        bool stopping;
        {
            std::unique_lock lock(mutex);
            // While paused, queued rows alone do not wake the writer.
            cv.wait(lock, [this] { return (enabled && dbcsLoaded && !pending.times.empty()) || stopRequested; });
            stopping = stopRequested;
            // Rows queued before the stop are still written, paused or not.
            if (!pending.times.empty())
                takeBatch(batch);
            // Read under the same lock as the batch, so it is the generation the rows belong to.
            gen = generation;
        }
        if (!batch.times.empty() && !batch.columns->empty()) {
            std::lock_guard fileLock(fileMutex);
            bool current;
            {
                std::lock_guard lock(mutex);
                // The file mutex is held from this test to the end of the write, and
                // closeCurrentFile holds it while it raises the generation, so no close can slip
                // in between.
                current = gen == generation; // a close in between dropped these rows
            }
            if (current) {
                // A new list of recorded signals needs a new header, hence a new file.
                if (headerWritten && headerColumns != batch.columns)
                    closeFile();
                if (!headerWritten && !openFile(*batch.columns)) {
                    failed = true;
                } else {
                    headerColumns = batch.columns;
                    writeBatch(*batch.columns, batch);
                    // Shown as open once it holds its first rows.
                    open.store(true, std::memory_order_release);
                }
            }
        }
        // Tested after the write, so the last batch taken reaches the file.
        if (stopping)
            break;
    }
    {
        std::lock_guard lock(mutex);
        writerAlive = false;
        pending.times.clear();
        for (auto& v : pending.points)
            v.clear();
    }
    std::lock_guard fileLock(fileMutex);
    if (file) {
        // Read before gzclose frees the handle; getLoggedSize returns the saved value once the
        // file is no longer open. The file name is kept, so the finished file can still be deleted
        // by closeAndDeleteCurrentFile.
        const int64_t size = gztell(gz(file));
        gzclose(gz(file));
        file = nullptr;
        open = false;
        std::lock_guard lock(mutex);
        loggedSize = size;
    }
}
