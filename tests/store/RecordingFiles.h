#pragma once
// Helpers of the recording tests: a temporary folder, whole-file reads and writes, gzip files as the
// live recorder writes them, and little-endian block building for binary recordings.
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace recfiles {

class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelm_rec_XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return (std::filesystem::path(path) / name).string(); }
    // Every regular file in the folder, by name.
    std::vector<std::string> files() const
    {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(path))
            if (e.is_regular_file())
                out.push_back(e.path().string());
        return out;
    }
    std::string path;
};

inline void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A gzip file with the live recorder's mode.
inline void writeGzip(const std::string& path, const std::string& text)
{
    gzFile gz = gzopen(path.c_str(), "wb6");
    gzwrite(gz, text.data(), static_cast<unsigned>(text.size()));
    gzclose(gz);
}

template <typename T>
void put(std::string& out, T v)
{
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    out.append(b, sizeof(T));
}

// A plain block: name, NUL, count, kind 0, then (raw, value, time) per point.
struct P {
    uint32_t raw;
    float value;
    float time;
};
inline std::string plainBlock(const std::string& name, const std::vector<P>& points,
                              std::optional<int32_t> count = std::nullopt)
{
    std::string b = name;
    b.push_back('\0');
    put<int32_t>(b, count.value_or(static_cast<int32_t>(points.size())));
    b.push_back('\0');
    for (const P& p : points) {
        put(b, p.raw);
        put(b, p.value);
        put(b, p.time);
    }
    return b;
}

// A multi-frame block: name, NUL, count, kind 1, P, then (time, P bytes) per point and 4 zero bytes
// per point.
inline std::string complexBlock(const std::string& name, int32_t pointSize, const std::vector<float>& times,
                                uint8_t fill = 0)
{
    std::string b = name;
    b.push_back('\0');
    put<int32_t>(b, static_cast<int32_t>(times.size()));
    b.push_back('\1');
    put<int32_t>(b, pointSize);
    for (size_t k = 0; k < times.size(); ++k) {
        put(b, times[k]);
        b.append(static_cast<size_t>(pointSize), static_cast<char>(fill + k));
    }
    b.append(4 * times.size(), '\0');
    return b;
}

} // namespace recfiles
