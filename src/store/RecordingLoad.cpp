/*
 * Gives the recording readers their file access and keeps the record of what one load puts into
 * the store. Reads go by absolute offset and move no shared file position. Signals a load creates
 * are entered both in the store's table and in the load's own lists; undo works from those lists
 * and from the acquisition path, under which the buffers were added.
 */
#include "RecordingLoad.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "DataStore.h"
#include "RegularFile.h"

namespace recording {

FileReader::FileReader(const std::string& path)
{
    fd = openRegularFile(path);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
        ::close(fd);
        // Marks the reader as closed, so that the destructor does not close the descriptor a
        // second time.
        fd = -1;
        return;
    }
    length = static_cast<size_t>(st.st_size);
}

FileReader::~FileReader()
{
    if (fd >= 0)
        ::close(fd);
}

bool FileReader::readAt(void* out, size_t n, size_t offset) const
{
    char* to = static_cast<char*>(out);
    while (n > 0) {
        // One request asks for at most 2^30 bytes and may return fewer; the loop goes on from
        // there, so 3 GiB take at least three rounds.
        const ssize_t got = ::pread(fd, to, std::min<size_t>(n, size_t{1} << 30), static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        // 0 means the file ended before n bytes were read; out then holds only the first part.
        if (got <= 0)
            return false;
        to += got;
        offset += static_cast<size_t>(got);
        n -= static_cast<size_t>(got);
    }
    return true;
}

SimpleDataSignal* Load::plainSignal(const std::string& name)
{
    DataStore::SignalMap& table = store.getSimpleDataSignals();
    auto it = table.find(name);
    if (it != table.end())
        return it->second;
    auto* s = new SimpleDataSignal();
    s->setName(name);
    s->addDataBuffer(SimpleDataSignal::LIVE, 0);
    s->setColor(SimpleDataSignal::LIVE, s->chooseRightColor(name));
    table.emplace(name, s);
    madePlain.emplace_back(name, s);
    return s;
}

ComplexDataSignal* Load::newComplexSignal(const std::string& name)
{
    auto* s = new ComplexDataSignal();
    store.getComplexDataSignals().emplace(name, s);
    madeComplex.emplace_back(name, s);
    return s;
}

void Load::giveOthersEmptyBuffers(const std::unordered_set<std::string>& named)
{
    std::lock_guard lock(store.getMutex());
    for (auto& [name, s] : store.getSimpleDataSignals()) {
        if (named.count(name))
            continue;
        s->addDataBuffer(path, 0);
        s->setColor(path, s->chooseRightColor(name));
    }
}

void Load::undo()
{
    DataStore::SignalMap& plain = store.getSimpleDataSignals();
    DataStore::ComplexMap& complex = store.getComplexDataSignals();
    std::vector<const DataBuffer*> released;
    for (auto& [name, s] : plain)
        if (const DataBuffer* b = s->getDataBufferReference(path))
            released.push_back(b);
    for (auto& [name, s] : madePlain) {
        const std::vector<const DataBuffer*> own = s->getBuffers();
        released.insert(released.end(), own.begin(), own.end());
    }
    // The indexes go while the buffers they concern still exist; the loops below delete those.
    store.dropIndexesOn(released);
    for (auto& [name, s] : plain) {
        s->deleteDataBuffer(path);
        s->eraseBufferAlreadyComputed(path);
    }
    for (auto& [name, s] : complex)
        s->deleteDataBuffer(path);
    // A signal made by the load leaves the table before it is deleted, so the table holds no
    // dangling pointer. Older signals stay and lose only this acquisition's buffer.
    for (auto& [name, s] : madePlain) {
        plain.erase(name);
        delete s;
    }
    for (auto& [name, s] : madeComplex) {
        complex.erase(name);
        delete s;
    }
    madePlain.clear();
    madeComplex.clear();
}

} // namespace recording
