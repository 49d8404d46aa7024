#include "SharedJoins.h"

#include <algorithm>
#include <chrono>

namespace {

// How often a reader waiting for another's search asks its stop: a close is not kept waiting longer.
constexpr auto kStopPoll = std::chrono::milliseconds(2);

int64_t nanoseconds(const struct timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

} // namespace

SharedJoins::Identity SharedJoins::identityOf(const struct stat& info)
{
    return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino), static_cast<int64_t>(info.st_size),
            nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

SharedJoins& SharedJoins::program()
{
    static SharedJoins shared;
    return shared;
}

int64_t SharedJoins::searches() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return searched;
}

std::optional<std::vector<StampJoins::Join>> SharedJoins::joinsOf(const Identity& file, const StampJoins::Reader& read,
                                                                  const std::function<bool()>& stopped)
{
    const auto asked = [&] { return stopped && stopped(); };
    const auto of = [&](const Entry& e) { return e.file == file; };
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        const auto entry = std::find_if(entries.begin(), entries.end(), of);
        if (entry == entries.end())
            break;
        if (entry->found) {
            entries.splice(entries.begin(), entries, entry);
            return entry->joins;
        }
        // The stop is the reader's own, asked with nothing held, as it is during a search.
        const uint64_t seen = settledSearches;
        lock.unlock();
        if (asked())
            return std::nullopt;
        lock.lock();
        settled.wait_for(lock, kStopPoll, [&] { return settledSearches != seen; });
    }
    entries.push_front({file, false, {}});
    ++searched;
    lock.unlock();

    // A failed read ends the search: every read after it fails too, and what was found is thrown away, since a
    // search that lost a part of the file may have found a join in the wrong place or missed one.
    bool failed = false, stoppedIn = false;
    const StampJoins::Reader guarded = [&](int64_t position, uint8_t* into, int64_t size) -> int64_t {
        if (!failed && asked())
            failed = stoppedIn = true;
        if (failed)
            return -1;
        const int64_t got = read(position, into, size);
        failed = got < 0;
        return got;
    };
    const auto searchGone = [&] {
        entries.remove_if([&](const Entry& e) { return of(e) && !e.found; });
        ++settledSearches;
        settled.notify_all();
    };
    std::vector<StampJoins::Join> joins;
    try {
        joins = StampJoins::find(guarded, file.size);
    } catch (...) {
        // Out of memory: the readers waiting search for themselves.
        lock.lock();
        searchGone();
        throw;
    }

    lock.lock();
    searchGone();
    if (!failed) {
        entries.push_front({file, true, joins});
        size_t whole = 0;
        entries.remove_if([&](const Entry& e) { return e.found && ++whole > kept; });
    }
    if (stoppedIn)
        return std::nullopt;
    if (failed)
        joins.clear();
    return joins;
}
