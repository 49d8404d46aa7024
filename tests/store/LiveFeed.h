#pragma once
// Helpers of the DBC, live-entry and CSV recorder tests (and the live benchmark): records built by
// hand or from candump lines, a temporary working folder, gzip read-back.
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "CandumpFrame.h"
#include "DataStore.h"

namespace livefeed {

// A record: 8-byte header (bus, length, id LE, time LE), then the data bytes. The length byte is the
// number of data bytes unless given.
inline std::vector<uint8_t> record(uint8_t bus, uint16_t id, uint32_t ms, std::vector<uint8_t> data,
                                   int lengthByte = -1)
{
    std::vector<uint8_t> r(8);
    PacketHeader h{bus, static_cast<uint8_t>(lengthByte < 0 ? data.size() : lengthByte), id, ms};
    h.toBytes(r.data());
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

inline void feed(DataStore& store, const std::vector<uint8_t>& r) { store.unpackData("RealTime", r.data(), r.size()); }

// One frame line of a candump log, read by the program's own reader. Null for other lines and for
// 29-bit ids (records carry 16-bit ids).
struct CandumpLine {
    uint16_t id = 0;
    std::vector<uint8_t> data;
};
inline std::optional<CandumpLine> parseCandump(std::string_view line)
{
    const std::optional<CandumpFrame> f = CandumpFrame::parse(line);
    if (!f || f->extended)
        return std::nullopt;
    return CandumpLine{static_cast<uint16_t>(f->id), {f->data, f->data + std::min<size_t>(f->length, sizeof f->data)}};
}

// A fresh folder that is the working directory while the object lives.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelm_store_XXXXXX").string();
        path = mkdtemp(pattern.data());
        previous = std::filesystem::current_path();
        std::filesystem::current_path(path);
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::current_path(previous, ec);
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path path;

private:
    std::filesystem::path previous;
};

inline void writeFile(const std::filesystem::path& p, const std::string& text)
{
    if (!p.parent_path().empty())
        std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// The whole uncompressed content of a gzip file ("" when it cannot be read).
inline std::string readGzip(const std::string& path)
{
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f)
        return {};
    std::string out;
    char buf[65536];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    gzclose(f);
    return out;
}

inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

inline std::vector<std::string> split(const std::string& text, char sep)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == sep) {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    return out;
}

// The repository's sample DBC folder.
inline std::string sampleDbcFolder()
{
#ifdef KELM_SOURCE_DIR
    // Absolute: tests change their working folder, and __FILE__ may be relative to the build folder.
    return (std::filesystem::path(KELM_SOURCE_DIR) / "dbc").string();
#else
    return (std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "dbc").string();
#endif
}

} // namespace livefeed
