#include "RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

int openRegularFile(const std::string& path, std::string* why)
{
    if (why)
        why->clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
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
    // Reads block as usual from here, so a file system that honours the flag never answers "try again"
    // halfway through a file.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return refuse(errno);
    return fd;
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
