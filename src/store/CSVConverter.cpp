#include "CSVConverter.h"
#include "FileTimeStamp.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>

#include "DataStore.h"

namespace {

// Significant digits of a cell: the digits of the integer part plus 3 (plus 6 for the positions,
// which need their decimals).
int precisionOf(const std::string& name, float value)
{
    const float magnitude = std::fabs(value);
    uint32_t whole = 0;
    if (magnitude >= 4294967295.0f)
        whole = UINT32_MAX;
    else if (magnitude >= 1.0f)
        whole = static_cast<uint32_t>(magnitude);
    int digits = 1;
    while (whole >= 10) {
        whole /= 10;
        ++digits;
    }
    return digits + (name == "Lat" || name == "Lon" ? 6 : 3);
}

class OutputFile {
public:
    explicit OutputFile(const std::string& name) : file(std::fopen(name.c_str(), "wb")) {}
    ~OutputFile()
    {
        if (file)
            std::fclose(file);
    }
    bool isOpen() const { return file != nullptr; }
    bool write(const fmt::memory_buffer& text)
    {
        return text.size() == 0 || std::fwrite(text.data(), 1, text.size(), file) == text.size();
    }
    bool close()
    {
        if (!file)
            return true;
        const bool ok = std::fclose(file) == 0;
        file = nullptr;
        return ok;
    }

private:
    FILE* file;
};

// Every point of the buffer at its display time (stored time plus the acquisition's offset),
// copied as stored: a flag word's raw keeps all 32 bits, which a reduced window carried through a
// float would not. A point without a finite time has no place on the grid (and would keep the grid
// from ever passing it).
std::vector<DownsampledPoint> copyPoints(DataBuffer& b)
{
    std::vector<DataPoint> raw(static_cast<size_t>(b.getSize()) + 1024);
    for (;;) {
        const int n = b.copyPoints(raw.data(), static_cast<int>(raw.size()));
        if (n <= static_cast<int>(raw.size())) {
            raw.resize(static_cast<size_t>(n));
            break;
        }
        raw.resize(static_cast<size_t>(n) + 1024);
    }
    const float offset = b.getOffset();
    std::vector<DownsampledPoint> out;
    out.reserve(raw.size());
    for (const DataPoint& p : raw) {
        const float t = p.time + offset;
        if (std::isfinite(t))
            out.push_back({t, p.value, p.raw});
    }
    return out;
}

} // namespace

CSVConverter::CSVConverter() = default;

CSVConverter::CSVConverter(DataStore* s, std::string f) : store(s), folder(std::move(f)) {}

CSVConverter::~CSVConverter() = default;

void CSVConverter::convert(const std::string& acquisition, float periodMs)
{
    if (!store)
        return;
    if (!(periodMs > 0.0f) || !std::isfinite(periodMs)) {
        std::fprintf(stderr, "CSV export: the period must be a positive number of milliseconds\n");
        return;
    }
    const std::map<std::string, SimpleDataSignal*> signals = store->getSimpleDataSignalsSorted();
    if (signals.empty())
        return;

    const float inf = std::numeric_limits<float>::infinity();
    std::vector<std::pair<const std::string*, Signal_t>> states;
    states.reserve(signals.size());
    int running = 0;
    float start = inf;
    for (const auto& [name, s] : signals) {
        Signal_t state;
        state.isBitmap = s->getIsBitmap();
        if (DataBuffer* b = s->getDataBufferReference(acquisition))
            state.points = copyPoints(*b);
        if (!state.points.empty()) {
            ++running;
            start = std::min(start, state.points.front().time);
        }
        states.emplace_back(&name, std::move(state));
    }
    if (running == 0)
        return;

    // Written under a temporary name and renamed when complete, so a failed export leaves no file.
    const std::string path = folder + "/data_" + fileTimeStamp() + ".csv";
    const std::string tmp = path + ".part";
    OutputFile out(tmp);
    if (!out.isOpen()) {
        std::fprintf(stderr, "CSV export: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
        return;
    }
    auto fail = [&] {
        const int e = errno;
        out.close();
        ::unlink(tmp.c_str());
        std::fprintf(stderr, "CSV export: cannot write %s: %s\n", path.c_str(), std::strerror(e));
    };

    fmt::memory_buffer text;
    fmt::format_to(std::back_inserter(text), "Timestamp");
    for (const auto& [name, state] : states)
        fmt::format_to(std::back_inserter(text), ",{}", *name);
    text.push_back('\n');

    const float step = periodMs / 1000.0f;
    float t = start;
    int rows = 0;
    while (running > 0) {
        fmt::format_to(std::back_inserter(text), "{:.3f}", static_cast<double>(t));
        for (auto& [name, st] : states) {
            if (!st.ended) {
                const int32_t count = static_cast<int32_t>(st.points.size());
                while (st.position < count && st.points[static_cast<size_t>(st.position)].time < t)
                    ++st.position;
                if (st.position > 0)
                    st.held = st.points[static_cast<size_t>(st.position) - 1];
                if (st.position >= count) {
                    st.ended = true;
                    if (count > 0)
                        --running;
                }
            }
            if (st.isBitmap)
                fmt::format_to(std::back_inserter(text), ",{}", st.held.raw);
            else
                fmt::format_to(std::back_inserter(text), ",{:.{}g}", static_cast<double>(st.held.value),
                               precisionOf(*name, st.held.value));
        }
        text.push_back('\n');
        if (++rows == 1000) {
            if (!out.write(text))
                return fail();
            text.clear();
            rows = 0;
        }
        // From 262144 s on a 10 ms step no longer changes a float: move on by the smallest step
        // a float can make instead, so the grid always advances.
        const float next = t + step;
        t = next > t ? next : std::nextafter(t, inf);
    }
    if (!out.write(text) || !out.close())
        return fail();
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        std::fprintf(stderr, "CSV export: cannot write %s: %s\n", path.c_str(), std::strerror(e));
    }
}
