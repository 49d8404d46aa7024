#include "MatlabReader.h"

#include "RegularFile.h"

#include <fcntl.h>
#include <matio.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// What the helper sends back, record by record: a kind byte, then for a field its name length
// (32-bit), name, row count (64-bit) and 2 x rows floats. Native byte order: the pipe never
// leaves the machine.
constexpr char FIELD = 'F', END = 'E', NOT_READABLE = 'N', REFUSED = 'R';

// Decompressed data may legitimately outgrow the file, but not without bound.
uint64_t dataLimitFor(uint64_t fileSize) { return fileSize * 1100 + (uint64_t{64} << 20); }

// The helper's memory beyond what it inherits, and its time: a file under 1 MB is done within 5 s.
uint64_t memoryBudgetFor(uint64_t fileSize) { return 2 * dataLimitFor(fileSize) + (uint64_t{256} << 20); }
double secondsFor(uint64_t fileSize) { return 3.0 + static_cast<double>(fileSize) / 20e6; }

// Rows per field: a buffer holds at most this many points.
constexpr uint64_t ROW_LIMIT = static_cast<uint64_t>(std::numeric_limits<int>::max()) / 12;

bool writeAll(int fd, const void* p, size_t n)
{
    const char* c = static_cast<const char*>(p);
    while (n > 0) {
        const ssize_t w = ::write(fd, c, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        c += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool isNumeric(matio_classes c)
{
    switch (c) {
    case MAT_C_DOUBLE:
    case MAT_C_SINGLE:
    case MAT_C_INT8:
    case MAT_C_UINT8:
    case MAT_C_INT16:
    case MAT_C_UINT16:
    case MAT_C_INT32:
    case MAT_C_UINT32:
    case MAT_C_INT64:
    case MAT_C_UINT64: return true;
    default: return false;
    }
}

struct MatHandles {
    mat_t* mat = nullptr;
    matvar_t* variable = nullptr;
    ~MatHandles()
    {
        if (variable)
            Mat_VarFree(variable);
        if (mat)
            Mat_Close(mat);
    }
};

// The helper's work: every structure variable's fields, checked before they are read. Returns the
// last record's kind.
char readInHelper(const std::string& path, int checked, uint64_t fileSize, int out)
{
    MatHandles h;
    // The file checked by the caller, whatever its name points to by now.
    h.mat = Mat_Open(("/proc/self/fd/" + std::to_string(checked)).c_str(), MAT_ACC_RDONLY);
    if (!h.mat)
        return NOT_READABLE;
    size_t variables = 0;
    char* const* dir = Mat_GetDir(h.mat, &variables);
    if (!dir)
        return NOT_READABLE;
    // Only the names are needed: the list is overwritten by later reads in some file versions.
    std::vector<std::string> names;
    for (size_t i = 0; i < variables; ++i)
        if (dir[i])
            names.emplace_back(dir[i]);
    // Uncompressed version 5 data lies in the file itself; compressed and HDF5 data may outgrow it.
    const bool packed = Mat_GetVersion(h.mat) == MAT_FT_MAT73;
    const char* file = path.c_str();
    for (const std::string& varName : names) {
        if (h.variable)
            Mat_VarFree(h.variable);
        h.variable = Mat_VarReadInfo(h.mat, varName.c_str());
        matvar_t* v = h.variable;
        if (!v || v->class_type != MAT_C_STRUCT)
            continue;
        const unsigned fieldCount = Mat_VarGetNumberOfFields(v);
        char* const* fieldNames = Mat_VarGetStructFieldnames(v);
        if (fieldCount == 0 || !fieldNames)
            continue;
        // A damaged structure may announce more fields than its field table holds, or no table at all;
        // the library reads the table without looking.
        if (!v->data || v->nbytes / sizeof(matvar_t*) < fieldCount) {
            std::fprintf(stderr, "Error: %s: structure %s is damaged; skipped\n", path.c_str(), varName.c_str());
            continue;
        }
        const uint64_t bound = packed || v->compression != MAT_COMPRESSION_NONE ? dataLimitFor(fileSize) : fileSize;
        for (unsigned k = 0; k < fieldCount; ++k) {
            matvar_t* f = Mat_VarGetStructFieldByIndex(v, k, 0);
            const char* fieldName = fieldNames[k] ? fieldNames[k] : "";
            if (f && (f->isComplex || !isNumeric(f->class_type))) {
                std::fprintf(stderr, "Error: %s: field %s of %s is %s; skipped\n", file, fieldName, varName.c_str(),
                             f->isComplex ? "complex" : "not a numeric matrix");
                continue;
            }
            if (!f || f->rank != 2 || !f->dims || f->class_type != MAT_C_SINGLE) {
                std::fprintf(stderr, "Error: %s: field %s of %s is not a two-column single-precision matrix\n", file,
                             fieldName, varName.c_str());
                return REFUSED;
            }
            if (f->dims[1] != 2 || f->dims[0] == 0)
                continue;
            const uint64_t rows = f->dims[0];
            // The declared size, before anything of it is read or allocated.
            if (rows > ROW_LIMIT || rows * 2 * sizeof(float) > bound) {
                std::fprintf(stderr, "Error: %s: field %s of %s declares %llu rows, more than the file can hold\n",
                             file, fieldName, varName.c_str(), static_cast<unsigned long long>(rows));
                return REFUSED;
            }
            if (Mat_VarReadDataAll(h.mat, f) != 0 || !f->data || f->data_type != MAT_T_SINGLE ||
                f->data_size != static_cast<int>(sizeof(float)) || f->nbytes < rows * 2 * sizeof(float)) {
                std::fprintf(stderr, "Error: %s: field %s of %s cannot be read\n", file, fieldName, varName.c_str());
                return REFUSED;
            }
            if (!*fieldName)
                continue;
            const uint32_t nameLength = static_cast<uint32_t>(std::strlen(fieldName));
            if (!writeAll(out, &FIELD, 1) || !writeAll(out, &nameLength, 4) || !writeAll(out, fieldName, nameLength) ||
                !writeAll(out, &rows, 8) || !writeAll(out, f->data, rows * 2 * sizeof(float)))
                return REFUSED;
        }
    }
    return END;
}

// Reads exactly `n` bytes from the helper before `deadline`; false on its end, a failure or time-out.
bool readAll(int fd, void* p, size_t n, std::chrono::steady_clock::time_point deadline)
{
    char* c = static_cast<char*>(p);
    while (n > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return false;
        if (ready == 0)
            continue;
        const ssize_t got = ::read(fd, c, n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        c += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

} // namespace

MatlabOutcome readMatlabRecording(const std::string& path, std::vector<MatlabField>* fields)
{
    // Only a regular file, opened without blocking (a FIFO would wait for a writer); the helper reads this one.
    const int file = openRegularFile(path);
    if (file < 0)
        return MatlabOutcome::NotReadable;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{file};
    struct stat st {};
    if (::fstat(file, &st) != 0 || st.st_size <= 0)
        return MatlabOutcome::NotReadable;
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    const double seconds = secondsFor(fileSize);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "Error: %s: cannot start the MATLAB reader: %s\n", path.c_str(), std::strerror(errno));
        return MatlabOutcome::Failed;
    }
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        std::fprintf(stderr, "Error: %s: cannot start the MATLAB reader: %s\n", path.c_str(), std::strerror(errno));
        ::close(fds[0]);
        ::close(fds[1]);
        return MatlabOutcome::Failed;
    }
    if (pid == 0) {
        // The helper: only this thread lives on. Bound its memory beyond what it inherits, and its
        // processor time; _exit, so nothing of the program's own is flushed or torn down twice.
        ::close(fds[0]);
        ::signal(SIGPIPE, SIG_DFL);
        long pages = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1)
                pages = 0;
            std::fclose(statm);
        }
        const rlim_t inherited = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
        const rlimit memory{inherited + memoryBudgetFor(fileSize), inherited + memoryBudgetFor(fileSize)};
        ::setrlimit(RLIMIT_AS, &memory);
        const rlim_t cpu = static_cast<rlim_t>(seconds) + 1;
        const rlimit processor{cpu, cpu};
        ::setrlimit(RLIMIT_CPU, &processor);
        const char last = readInHelper(path, file, fileSize, fds[1]);
        writeAll(fds[1], &last, 1);
        ::_exit(0);
    }
    ::close(fds[1]);

    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    const uint64_t budget = dataLimitFor(fileSize);
    uint64_t received = 0;
    char kind = 0;
    bool broken = false;
    std::vector<MatlabField> read;
    for (;;) {
        if (!readAll(fds[0], &kind, 1, deadline)) {
            broken = true;
            break;
        }
        if (kind != FIELD)
            break;
        MatlabField f;
        uint32_t nameLength = 0;
        if (!readAll(fds[0], &nameLength, 4, deadline) || nameLength == 0 || nameLength > 65536) {
            broken = true;
            break;
        }
        f.name.resize(nameLength);
        if (!readAll(fds[0], f.name.data(), nameLength, deadline) || !readAll(fds[0], &f.rows, 8, deadline) ||
            f.rows == 0 || f.rows > ROW_LIMIT || (received += f.rows * 2 * sizeof(float)) > budget) {
            broken = true;
            break;
        }
        f.data.resize(f.rows * 2);
        if (!readAll(fds[0], f.data.data(), f.data.size() * sizeof(float), deadline)) {
            broken = true;
            break;
        }
        read.push_back(std::move(f));
    }
    ::close(fds[0]);
    // A helper that still runs has run out of time (or sent more than it may): it ends now.
    int status = 0;
    if (broken)
        ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (broken || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        (kind != END && kind != NOT_READABLE && kind != REFUSED)) {
        const bool timedOut = std::chrono::steady_clock::now() >= deadline;
        std::fprintf(stderr, "Error: %s: the MATLAB reader %s; nothing loaded\n", path.c_str(),
                     timedOut                         ? "took too long"
                     : WIFSIGNALED(status) && !broken ? "ended abnormally (out of memory or a damaged file)"
                                                      : "gave no usable answer");
        return MatlabOutcome::Failed;
    }
    if (kind == NOT_READABLE)
        return MatlabOutcome::NotReadable;
    if (kind == REFUSED)
        return MatlabOutcome::Refused;
    *fields = std::move(read);
    return MatlabOutcome::Read;
}
