#include "RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Keeps a descriptor just opened without blocking (or -1 from the open) only when it is of a regular file, emptied
// when asked, and makes it block as usual again; closes it otherwise.
int keepRegularFile(int fd, std::string* why, bool empty)
{
    if (why)
        why->clear();
    if (fd < 0)
        return -1;
    const auto refuse = [fd](int error) {
        ::close(fd);
        errno = error;
        return -1;
    };
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return refuse(errno);
    if (!S_ISREG(info.st_mode)) {
        if (why)
            *why = "not a regular file";
        return refuse(EINVAL);
    }
    if (empty && ::ftruncate(fd, 0) != 0)
        return refuse(errno);
    // Reads and writes block as usual from here, so a file system that honours the flag never answers "try
    // again" halfway through a file.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return refuse(errno);
    return fd;
}

} // namespace

int openRegularFile(const std::string& path, std::string* why)
{
    return keepRegularFile(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC), why, false);
}

int createRegularFile(const std::string& path, std::string* why)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    // A FIFO that no one reads (and a device file whose device is absent) answers a non-blocking open for
    // writing with ENXIO, a folder with EISDIR: none is a regular file.
    if (fd < 0 && (errno == ENXIO || errno == EISDIR)) {
        if (why)
            *why = "not a regular file";
        return -1;
    }
    return keepRegularFile(fd, why, true);
}

bool isReadableRegularFile(const std::string& path, std::string& why)
{
    const int fd = openRegularFile(path, &why);
    if (fd < 0) {
        if (why.empty())
            why = std::strerror(errno);
        return false;
    }
    ::close(fd);
    return true;
}
