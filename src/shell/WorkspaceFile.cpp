/*
 * Writes, lists and checks workspace files and folders, reporting failures by return value and,
 * where the function takes one, an error text. Writing uses POSIX calls because the data has to be
 * synced before the rename; the folder functions use the std::filesystem overloads that fill an
 * error code instead of throwing.
 */
#include "WorkspaceFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string reason(int err) { return std::strerror(err); }

} // namespace

bool WorkspaceFile::writeReplacing(const std::string& path, const std::string& text, std::string* error)
{
    // In the same folder as the target, since rename does not work across file systems.
    const std::string tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error)
            *error = "cannot create " + tmp + ": " + reason(errno);
        return false;
    }
    const char* p = text.data();
    size_t left = text.size();
    int err = 0;
    // write may take fewer bytes than asked: of 10 bytes it may accept 4, and the next round sends
    // the other 6 from p + 4.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // The data must be on disk before the rename makes it the file: otherwise a crash could leave an empty one.
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    // Closed after a failed write too, so the descriptor does not leak; the first error is the one
    // kept.
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0)
        err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        // Uses the saved err because unlink may have changed errno.
        if (error)
            *error = "cannot write " + path + ": " + reason(err);
        return false;
    }
    return true;
}

bool WorkspaceFile::ensureFolder(const std::string& path, std::string* error)
{
    std::error_code ec;
    if (fs::is_directory(path, ec))
        return true;
    // Looks at the link itself, so a dangling symbolic link also counts as being in the way.
    if (fs::exists(fs::symlink_status(path, ec))) {
        if (error)
            *error = "cannot create the folder " + path + ": something that is not a folder is in the way";
        return false;
    }
    fs::create_directory(path, ec);
    if (ec) {
        if (error)
            *error = "cannot create the folder " + path + ": " + ec.message();
        return false;
    }
    return true;
}

bool WorkspaceFile::listFolders(const std::string& dir, std::vector<std::string>* names, std::string* error)
{
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // Kept apart from ec so that an entry whose type cannot be read is passed over without
        // ending the listing.
        std::error_code typeError;
        if (it->is_directory(typeError)) // follows symbolic links
            names->push_back(it->path().filename().string());
    }
    if (ec) {
        if (error)
            *error = "cannot list " + dir + ": " + ec.message();
        return false;
    }
    return true;
}

bool WorkspaceFile::readFirstLine(const std::string& path, std::string* line)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // Cleared only once the file is open; an empty file gives true and an empty line.
    line->clear();
    std::getline(in, *line);
    return true;
}

bool WorkspaceFile::isUsableName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool WorkspaceFile::isStored(const std::string& name)
{
    std::error_code ec;
    // The name is tested first, since "" or ".." would otherwise lead to a folder that does exist.
    return isUsableName(name) && fs::is_directory(fs::path(root) / name, ec);
}
