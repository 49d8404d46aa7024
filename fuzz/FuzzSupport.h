#pragma once
// Shared by the fuzz targets: the libFuzzer entry point's declaration, a private scratch folder and a
// file writer. A target built for the test suite gets its main from Replay.cpp instead of libFuzzer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

// A folder of this process's own under the system's temporary folder, made at first use.
inline const std::filesystem::path& scratch()
{
    static const std::filesystem::path dir = [] {
        std::filesystem::path p = std::filesystem::temp_directory_path() / ("kelm-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(p);
        return p;
    }();
    return dir;
}

inline void writeFile(const std::filesystem::path& path, const uint8_t* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Keeps the scratch folder from outliving the process when it ends normally.
struct ScratchCleaner {
    ~ScratchCleaner()
    {
        std::error_code ignored;
        std::filesystem::remove_all(scratch(), ignored);
    }
};

} // namespace fuzz
