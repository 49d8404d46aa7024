#pragma once
// The text of a gzip file, inflated into memory for the recording loader. The file may be damaged,
// cut short or still being written: the text ends where the stream becomes unreadable.
#include <cstddef>
#include <string>

#include "MappedMemory.h"

namespace recording {

// Sees the text of a gzip file grow while it inflates.
class InflateWatcher {
public:
    virtual ~InflateWatcher() = default;
    // The first MiB of the text is there; the whole text is expected to be about `expected` bytes.
    // `announced` is the size the file's trailer gives when deflate could have made that much text
    // of the file, 0 otherwise; it may still be wrong (several members, a file still being written).
    virtual void started(const char* data, size_t size, size_t expected, size_t announced) = 0;
    // The text has grown to `size` bytes from `data`.
    virtual void grew(const char* data, size_t size) = 0;
    // The text is about to move to other addresses.
    virtual void moving() = 0;
};

// Inflates the gzip file `path` (every member of it) into `out`, backing its memory as the text
// arrives. `*complete` tells whether the stream ended as a whole gzip file ends; false for a damaged
// or cut-short file, whose text ends where it became unreadable. False when the file cannot be
// opened. The size a gzip trailer announces is never trusted. Throws std::bad_alloc.
// Reads with Intel's ISA-L inflate; a file that does not start as gzip is taken as it stands, and
// bytes after a whole member that do not start another one are ignored.
bool inflateGzipFile(const std::string& path, MappedBytes& out, bool* complete, InflateWatcher* watcher);

// Which inflate the loader uses: ISA-L (the default), or zlib, kept so that tests and benchmarks can
// compare the two on the same file. Process-wide.
enum class Inflater { Isal, Zlib };
void setInflater(Inflater which);
Inflater inflater();

} // namespace recording
