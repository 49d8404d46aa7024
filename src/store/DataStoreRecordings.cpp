// Recording loader: CSV (plain and gzip), binary and MATLAB recordings become acquisitions beside
// the live data; unloading takes them away again. Each format has a reader of its own (see
// RecordingLoad.h); here the reader is picked, a failed load undone and a whole one completed.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string_view>

#include "DataStore.h"
#include "RecordingLoad.h"
#include "RegularFile.h"

namespace {

using Reader = bool (*)(recording::Load&);

bool endsWith(const std::string& s, std::string_view suffix)
{
    return s.size() >= suffix.size() && std::string_view(s).substr(s.size() - suffix.size()) == suffix;
}

// The reader of a file by the end of its path (exact and case-sensitive); null for any other file.
Reader readerFor(const std::string& path)
{
    if (endsWith(path, ".csv.gz"))
        return [](recording::Load& load) { return recording::readCsv(load, true); };
    if (endsWith(path, ".csv"))
        return [](recording::Load& load) { return recording::readCsv(load, false); };
    if (endsWith(path, ".bin") || endsWith(path, ".telly"))
        return recording::readBinary;
    if (endsWith(path, ".mat"))
        return recording::readMatlab;
    return nullptr;
}

} // namespace

std::string DataStore::loadAcquisition(const std::string& path)
{
    if (loadedAcquisitions.count(path))
        return {};
    const Reader read = readerFor(path);
    if (!read)
        return {};
    auto refuse = [&path](const std::string& why, size_t line = 0) {
        const std::string text =
            "Cannot load recording " + path + (line > 0 ? ", line " + std::to_string(line) : "") + ": " + why;
        std::fprintf(stderr, "%s\n", text.c_str());
        return text;
    };
    // Checked for every format before its reader runs: a FIFO would hold the interface thread in open() until
    // a writer came (the window could not even be closed), and a device may never end. The readers open
    // without blocking as well, so a file swapped for a FIFO meanwhile fails there instead of waiting.
    if (std::string why; !isReadableRegularFile(path, why))
        return refuse(why);
    recording::Load load(*this, path);
    try {
        if (!read(load)) {
            std::lock_guard lock(mutex);
            load.undo();
            return {};
        }
        // Completion: the derived signals' buffers for the new acquisition, then its name.
        std::lock_guard lock(mutex);
        for (auto& [name, s] : simpleDataSignals)
            s->resizeUsedBy(path);
        for (auto& [name, s] : simpleDataSignals)
            s->computeWholeExpressionBuffer(path);
        loadedAcquisitions.insert(path);
        for (const auto& [name, created] : load.createdPlain())
            recordingPlainSignals.insert(created);
        for (const auto& [name, created] : load.createdComplex())
            recordingComplexSignals.insert(created);
    } catch (const std::exception& e) {
        {
            std::lock_guard lock(mutex);
            load.undo();
        }
        const auto* error = dynamic_cast<const recording::Error*>(&e);
        return refuse(e.what(), error ? error->line() : 0);
    }
    return {};
}

void DataStore::unloadAcquisition(const std::string& path)
{
    std::lock_guard lock(mutex);
    std::vector<const DataBuffer*> released;
    for (auto& [name, s] : simpleDataSignals)
        if (const DataBuffer* b = s->getDataBufferReference(path))
            released.push_back(b);
    dropIndexesOn(released);
    for (auto& [name, s] : simpleDataSignals) {
        s->deleteDataBuffer(path);
        s->eraseBufferAlreadyComputed(path);
    }
    for (auto& [name, s] : complexDataSignals)
        s->deleteDataBuffer(path);
    loadedAcquisitions.erase(path);
    retireUnusedRecordingSignals();
}

void DataStore::retireUnusedRecordingSignals()
{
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
