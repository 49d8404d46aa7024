#include "GzipText.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace recording {

// The size the gzip trailer announces (modulo 4 GiB, and anything at all in a damaged file or one
// still being written) is never trusted: within what deflate can give for the file's size it only
// decides how much address space is set aside, so that the text does not move while it is parsed.
bool inflateGzipFile(const std::string& path, MappedBytes& out, bool* complete, InflateWatcher* watcher) {
    size_t announced = 0, fileSize = 0;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint32_t isize = 0;
        if (std::fseek(f, -4, SEEK_END) == 0 && std::fread(&isize, 4, 1, f) == 1) {
            announced = isize;
            const long end = std::ftell(f);
            if (end > 0) fileSize = static_cast<size_t>(end);
        }
        std::fclose(f);
    }
    gzFile gz = gzopen(path.c_str(), "rb");
    if (!gz) return false;
    gzbuffer(gz, 1 << 20);
    constexpr size_t chunk = 1 << 20;
    // Deflate gives at most 1032 bytes per byte of input.
    const size_t plausible = announced <= fileSize * 1032 ? announced : 0;
    const size_t expected = std::max(plausible, fileSize * 8);
    *complete = false;
    try {
        out.reserveAddressSpace(std::max(expected, chunk) + chunk);
        for (;;) {
            if (out.getCapacity() - out.size() < chunk) {
                if (watcher) watcher->moving();
                out.reserveAddressSpace(out.getCapacity() * 2);
            }
            out.backTo(out.size() + chunk);
            const int n = gzread(gz, out.data() + out.size(), static_cast<unsigned>(chunk));
            if (n <= 0) {
                // A damaged or cut stream ends the content where it became unreadable.
                int err = Z_OK;
                gzerror(gz, &err);
                *complete = n == 0 && err == Z_OK;
                break;
            }
            out.setSize(out.size() + static_cast<size_t>(n));
            if (!watcher) continue;
            if (out.size() == static_cast<size_t>(n) && static_cast<size_t>(n) == chunk)
                watcher->started(out.data(), out.size(), expected);
            else
                watcher->grew(out.data(), out.size());
        }
    } catch (...) {
        gzclose(gz);
        throw;
    }
    gzclose(gz);
    return true;
}

}  // namespace recording
