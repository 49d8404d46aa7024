/*
 * Turns one text line of a candump log into a frame by taking whitespace-separated tokens from the
 * left, giving up with null where one breaks the format. A frame whose byte count is illegal for
 * its kind is still returned, with lengthValid false, so the caller decides what to do with it.
 * timeMs() later converts the stored time stamp text and relies on the shape that parse() checked.
 */
#include "CandumpFrame.h"

#include <array>

#include "HexDigit.h"

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Cuts the next token off the front of `rest`; an empty result means that the line is used up.
std::string_view nextToken(std::string_view& rest)
{
    size_t b = 0;
    while (b < rest.size() && isSpace(rest[b]))
        ++b;
    size_t e = b;
    while (e < rest.size() && !isSpace(rest[e]))
        ++e;
    std::string_view token = rest.substr(b, e - b);
    rest.remove_prefix(e);
    return token;
}

bool isTimestamp(std::string_view t)
{
    size_t dot = t.find('.');
    if (dot == 0 || dot == std::string_view::npos || dot + 1 == t.size())
        return false;
    // Just the first dot is skipped, so a second one fails here as a non-digit.
    for (size_t i = 0; i < t.size(); ++i)
        if (i != dot && (t[i] < '0' || t[i] > '9'))
            return false;
    return true;
}

constexpr std::array<size_t, 16> kFdLengths = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};

} // namespace

std::optional<CandumpFrame> CandumpFrame::parse(std::string_view line)
{
    std::string_view rest = line;
    std::string_view stamp = nextToken(rest);
    if (stamp.size() < 3 || stamp.front() != '(' || stamp.back() != ')')
        return std::nullopt;
    stamp = stamp.substr(1, stamp.size() - 2);
    if (!isTimestamp(stamp))
        return std::nullopt;
    std::string_view interfaceName = nextToken(rest);
    if (interfaceName.empty())
        return std::nullopt;
    std::string_view frame = nextToken(rest);
    std::string_view direction = nextToken(rest);
    if (!(direction.empty() || direction == "T" || direction == "R") || !nextToken(rest).empty())
        return std::nullopt;

    CandumpFrame f;
    f.timestamp = std::string(stamp);
    f.interfaceName = std::string(interfaceName);
    size_t hash = frame.find('#');
    // This also refuses a frame without '#', since npos is neither 3 nor 8.
    if (hash != 3 && hash != 8)
        return std::nullopt;
    for (size_t i = 0; i < hash; ++i) {
        int v = hexDigitValue(frame[i]);
        if (v < 0)
            return std::nullopt;
        f.id = f.id * 16 + static_cast<uint32_t>(v);
    }
    f.extended = hash == 8;
    // The digits can hold more than the 29 or 11 bits of an id: 7FF passes, 800 does not.
    if (f.id > (f.extended ? 0x1FFFFFFFu : 0x7FFu))
        return std::nullopt;
    std::string_view data = frame.substr(hash + 1);
    if (!data.empty() && data[0] == '#') {
        // The flags digit must be there and be hexadecimal, but its value is not kept.
        if (data.size() < 2 || hexDigitValue(data[1]) < 0)
            return std::nullopt;
        f.fd = true;
        data.remove_prefix(2);
    } else if (!data.empty() && data[0] == 'R') {
        return f; // remote request: no data
    }
    size_t count = 0;
    for (size_t i = 0; i < data.size();) {
        if (data[i] == '.') { // candump may separate the bytes with dots
            ++i;
            continue;
        }
        if (i + 1 >= data.size())
            return std::nullopt;
        int hi = hexDigitValue(data[i]);
        int lo = hexDigitValue(data[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // Bytes past the array are counted but not stored, so `length` can exceed 64 and readers
        // of `data` must bound it.
        if (count < sizeof f.data)
            f.data[count] = static_cast<uint8_t>(hi * 16 + lo);
        ++count;
        i += 2;
    }
    f.length = count;
    if (f.fd) {
        f.lengthValid = false;
        for (size_t l : kFdLengths)
            f.lengthValid = f.lengthValid || l == count;
    } else {
        f.lengthValid = count <= 8;
    }
    return f;
}

std::optional<int64_t> CandumpFrame::timeMs() const
{
    // parse() let through only digits around one dot.
    const size_t dot = timestamp.find('.');
    int64_t seconds = 0;
    for (size_t i = 0; i < dot; ++i)
        if (__builtin_mul_overflow(seconds, 10, &seconds) ||
            __builtin_add_overflow(seconds, timestamp[i] - '0', &seconds))
            return std::nullopt;
    int64_t fraction = 0;
    // Missing digits count as zeros: "12.5" gives 500 and so 12500 ms, while "1.2345" gives 234
    // and so 1234 ms.
    for (size_t i = dot + 1; i < dot + 4; ++i)
        fraction = fraction * 10 + (i < timestamp.size() ? timestamp[i] - '0' : 0);
    int64_t ms = 0;
    if (__builtin_mul_overflow(seconds, 1000, &ms) || __builtin_add_overflow(ms, fraction, &ms))
        return std::nullopt;
    return ms;
}
