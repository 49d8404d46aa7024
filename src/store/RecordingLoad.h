#pragma once
// What the readers of recording files share: the load in progress (the acquisition it makes and
// everything it added to the store, so that a failure takes all of it back in one place), the error
// a reader throws, file access and the parallel policies. Used by the store's sources only.
//
// A recording file is untrusted input. Every reader checks what it reads against the file before
// it creates a signal or a buffer. Points are written straight into ring slots without the buffers'
// locks: the new buffers belong to an acquisition nobody reads until its name is recorded, which
// happens last. Signal-table and buffer-table changes are made under the store mutex, since the live
// path looks signals and their "RealTime" buffers up meanwhile.
#include <cstddef>
#include <execution>
#include <numeric>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

class ComplexDataSignal;
class DataStore;
class SimpleDataSignal;

namespace recording {

// oneTBB's scheduler library is not instrumented in race-detector builds, so the detector cannot
// see its hand-offs between workers and would report every parallel loop; such builds run the
// loops in order (the threads that really share data, producers and this one, stay visible).
#if defined(__SANITIZE_THREAD__)
inline constexpr const auto& parallel = std::execution::seq;
inline constexpr const auto& parallelUnseq = std::execution::seq;
#else
inline constexpr const auto& parallel = std::execution::par;
inline constexpr const auto& parallelUnseq = std::execution::par_unseq;
#endif

// Index range for the parallel algorithms (their iterators must be forward iterators).
inline std::vector<size_t> indices(size_t n)
{
    std::vector<size_t> v(n);
    std::iota(v.begin(), v.end(), size_t{0});
    return v;
}

// A reason a file does not load, with the line of the file it concerns (1 is the first line; 0 when
// no line is concerned). The load is undone and the reason printed with the file's name.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& what, size_t line = 0) : std::runtime_error(what), fileLine(line) {}
    size_t line() const { return fileLine; }

private:
    size_t fileLine;
};

// A regular, non-empty file open for reading at any offset; opened without blocking, so a FIFO or a device
// under the name is never read (isOpen false).
class FileReader {
public:
    explicit FileReader(const std::string& path);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    bool isOpen() const { return fd >= 0; }
    size_t size() const { return length; }
    // Reads exactly `n` bytes at `offset`; false when the file gives fewer (it shrank meanwhile)
    // or a read fails.
    bool readAt(void* out, size_t n, size_t offset) const;

private:
    int fd = -1;
    size_t length = 0;
};

// One load of the file `path` as the acquisition `path`.
class Load {
public:
    Load(DataStore& store, const std::string& path) : store(store), path(path) {}

    DataStore& store;
    const std::string& path;

    // The plain signal of `name`, made when the table has none (a default signal with an empty
    // "RealTime" buffer); a signal made here goes again with an undo. Caller holds the store mutex.
    SimpleDataSignal* plainSignal(const std::string& name);
    // A new multi-frame signal entered under `name`; it goes again with an undo. Caller holds the
    // store mutex.
    ComplexDataSignal* newComplexSignal(const std::string& name);
    // Every plain signal not in `named` gets an empty buffer for the acquisition. Takes the store
    // mutex.
    void giveOthersEmptyBuffers(const std::unordered_set<std::string>& named);

    // Takes back everything the load added: the acquisition's buffers in every signal and the
    // signals the load made. Caller holds the store mutex.
    void undo();

    const std::vector<std::pair<std::string, SimpleDataSignal*>>& createdPlain() const { return madePlain; }
    const std::vector<std::pair<std::string, ComplexDataSignal*>>& createdComplex() const { return madeComplex; }

private:
    std::vector<std::pair<std::string, SimpleDataSignal*>> madePlain;
    std::vector<std::pair<std::string, ComplexDataSignal*>> madeComplex;
};

// The readers. Each fills the acquisition of `load` and returns true, or returns false when the file
// gives no acquisition (it cannot be opened, is empty or is not of its format); it throws
// recording::Error (or another std::exception) when the load has to be undone with a message. After
// false or a throw, the caller undoes whatever the reader added.
bool readCsv(Load& load, bool gzip);
bool readBinary(Load& load);
bool readMatlab(Load& load);

} // namespace recording
