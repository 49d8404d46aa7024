// An Intel HEX file as the flasher meets it: the check, and for a file the check accepts, the reader's image
// compared byte by byte with a strict reading written here from the format alone. The strict reading
// stops at the first thing a flashable file may not hold (a malformed line, a byte written twice, an address
// past 0xFFFFFFFF, anything after the end record, an address record of the wrong length); the check must
// have refused every such file, and for every other file the reader must place the same bytes at the same
// addresses. Any input goes through the reader too, which must never fail on it.
#include "FuzzSupport.h"

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HexFileCheck.h"
#include "HexReader.h"

namespace {

constexpr size_t kMaxInput = 64 * 1024;

int digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Byte by address, or nothing when the file is not one a unit may be flashed with.
std::optional<std::map<uint64_t, uint8_t>> strictReading(std::string_view text)
{
    std::map<uint64_t, uint8_t> memory;
    uint64_t base = 0;
    bool ended = false, anyData = false;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        while (!line.empty() && space(line.front()))
            line.remove_prefix(1);
        while (!line.empty() && space(line.back()))
            line.remove_suffix(1);
        if (line.empty())
            continue;
        if (ended || line[0] != ':' || line.size() % 2 == 0)
            return std::nullopt;
        std::vector<unsigned> b;
        for (size_t i = 1; i + 1 < line.size(); i += 2) {
            const int hi = digit(line[i]), lo = digit(line[i + 1]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            b.push_back(static_cast<unsigned>(hi * 16 + lo));
        }
        if (b.size() < 5 || b.size() != 5 + b[0])
            return std::nullopt;
        unsigned sum = 0;
        for (unsigned v : b)
            sum += v;
        if (sum % 256 != 0)
            return std::nullopt;
        const unsigned count = b[0], offset = b[1] * 256 + b[2], type = b[3];
        switch (type) {
        case 0:
            for (unsigned i = 0; i < count; ++i) {
                const uint64_t address = base + offset + i;
                if (address > 0xFFFFFFFFull || !memory.emplace(address, static_cast<uint8_t>(b[4 + i])).second)
                    return std::nullopt;
                anyData = true;
            }
            break;
        case 1: ended = true; break;
        case 2: // only a segment of 0 leaves the addresses as they are
            if (count != 2 || b[4] != 0 || b[5] != 0)
                return std::nullopt;
            break;
        case 3:
        case 5:
            if (count != 4)
                return std::nullopt;
            break;
        case 4:
            if (count != 2)
                return std::nullopt;
            base = static_cast<uint64_t>(b[4] * 256 + b[5]) << 16;
            break;
        default: return std::nullopt;
        }
    }
    if (!anyData)
        return std::nullopt;
    return memory;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto image = parse_hex_text(text);
    if (!check_hex_text(text, "f").empty())
        return 0;
    const auto expected = strictReading(text);
    if (!expected)
        std::abort(); // the check passed a file that must not be flashed
    std::map<uint64_t, uint8_t> read;
    for (const auto& [address, bytes] : image)
        for (size_t i = 0; i < bytes.size(); ++i)
            if (!read.emplace(uint64_t{address} + i, bytes[i]).second)
                std::abort(); // the reader's records share a byte
    if (read != *expected)
        std::abort(); // the reader places other bytes than the file holds
    return 0;
}
