#pragma once
// The joins of a file (StampJoins), found once for every reader of it: the panel's pictures, the count of its pictures,
// its sound and the sound's search each open the file, and each search reads every packet of it, all 4 GB of a 4 GB
// recording. The first reader to open a file searches it; a reader opening it meanwhile waits for that search, and
// later ones take what it found.
//
// A file is known by its identity, not its name: the same device and inode, size, and times of change. A file
// written again (an edited clip, a longer recording copied over it) is searched again.
//
// A search is the searching reader's: its stop ends it at the next read and nothing it found is kept, so a close
// never waits for a search, and no later open takes a search cut short for joins. A reader still waiting takes the
// search over from the start. Only whole searches are kept, the last kKept files' (a few numbers each).
#include "StampJoins.h"

#include <sys/stat.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <vector>

class SharedJoins {
public:
    static constexpr size_t kKept = 16;

    struct Identity {
        uint64_t device = 0;
        uint64_t inode = 0;
        int64_t size = -1;
        // Nanoseconds: the modification time can be set back by the user, the status change time cannot.
        int64_t modified = 0;
        int64_t changed = 0;
        bool operator==(const Identity&) const = default;
    };
    static Identity identityOf(const struct stat& info);

    explicit SharedJoins(size_t kept = kKept) : kept(kept) {}
    // The one the program's readers share.
    static SharedJoins& program();

    // The joins of the file known as `file`, read through `read` if no search of it was kept; nullopt when `stopped`
    // said true before they were known (it is asked before each read and while another reader's search is waited
    // for). A search in which a read failed finds no joins and is not kept.
    std::optional<std::vector<StampJoins::Join>> joinsOf(const Identity& file, const StampJoins::Reader& read,
                                                         const std::function<bool()>& stopped);

    // The searches run so far that read the file (tests and benchmarks: how often a file was searched).
    int64_t searches() const;

private:
    struct Entry {
        Identity file;
        bool found = false;
        std::vector<StampJoins::Join> joins;
    };

    const size_t kept;
    mutable std::mutex mutex;
    std::condition_variable settled;
    // Searches under way and whole ones, the most recently used first.
    std::list<Entry> entries;
    int64_t searched = 0;
    // The searches ended or given up, for the readers waiting to tell a wake-up of theirs.
    uint64_t settledSearches = 0;
};
