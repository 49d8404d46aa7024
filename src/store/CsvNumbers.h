#pragma once
// The numbers of a CSV recording's fields: the time field and the value fields, read in the pass that
// finds each field's end. Inline: the block parser calls them for every field of every line.
#include <charconv>
#include <cstdint>
#include <cstring>

namespace recording::csv {

// The time field: whole seconds, "." and a decimal fraction ("1.5" and "1.500" are both 1.5 s; the
// system's writers put three digits there). False when the field holds anything else.
inline bool parseTime(const char* first, const char* last, float* time)
{
    uint64_t seconds = 0;
    const char* p = first;
    auto r = std::from_chars(p, last, seconds);
    if (r.ec == std::errc::result_out_of_range)
        return false;
    const bool secondDigits = r.ec == std::errc();
    if (secondDigits)
        p = r.ptr;
    bool fractionDigits = false;
    uint64_t fraction = 0, scale = 1;
    if (p < last && *p == '.') {
        // Digits beyond the eighteenth cannot change a float: they are read over.
        for (++p; p < last && *p >= '0' && *p <= '9'; ++p) {
            fractionDigits = true;
            if (scale < 1000000000000000000ull) {
                fraction = fraction * 10 + static_cast<uint64_t>(*p - '0');
                scale *= 10;
            }
        }
    }
    if (p != last || (!secondDigits && !fractionDigits))
        return false;
    // Three digits divide by 1000.0f exactly as before, so recordings read back bit for bit.
    *time = static_cast<float>(fraction) / static_cast<float>(scale) + static_cast<float>(seconds);
    return true;
}

// The common decimal form at the start of [first, last): an optional "-", digits and an optional
// "." with digits. Where the digits make an integer m of at most 2^24 with k <= 9 of them after the
// ".", the value is m / 10^k: both are exact floats, so the one division rounds as the correctly
// rounded std::from_chars does (a whole number needs no division). `end` is where the form stops
// (at most 9 digits are read); `exact` tells whether `value` holds it.
struct Decimal {
    const char* end;
    bool exact;
    float value;
};

inline Decimal scanDecimal(const char* first, const char* last)
{
    static constexpr float powersOfTen[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f};
    const char* p = first;
    const bool negative = p < last && *p == '-';
    if (negative)
        ++p;
    uint32_t m = 0;
    int digits = 0, afterPoint = -1;
    for (; p < last; ++p) {
        const uint32_t d = static_cast<uint32_t>(static_cast<unsigned char>(*p)) - '0';
        if (d <= 9) {
            if (++digits > 9)
                return {p, false, 0.0f}; // m may pass 2^24: the general way
            m = m * 10 + d;
            if (afterPoint >= 0)
                ++afterPoint;
        } else if (*p == '.' && afterPoint < 0) {
            afterPoint = 0;
        } else {
            break;
        }
    }
    if (digits == 0 || m > (1u << 24))
        return {p, false, 0.0f};
    const float v = afterPoint <= 0 ? static_cast<float>(m) : static_cast<float>(m) / powersOfTen[afterPoint];
    return {p, true, negative ? -v : v};
}

// A field that is wholly a number in the general format, read as std::from_chars reads it: the
// common decimal form as scanDecimal reads it, anything else by std::from_chars.
inline bool parseValue(const char* first, const char* last, float* value)
{
    const Decimal d = scanDecimal(first, last);
    if (d.end == last && d.exact) {
        *value = d.value;
        return true;
    }
    const auto r = std::from_chars(first, last, *value, std::chars_format::general);
    return r.ec == std::errc() && r.ptr == last;
}

// The number of a value field that starts at `start`: the field runs to the next comma or to `last`.
// Returns the field's end; `*ok` tells whether the whole field is a number (then `*value` holds it,
// as parseValue reads it). The common decimal form is read in the pass that finds the field's end.
inline const char* readField(const char* start, const char* last, float* value, bool* ok)
{
    const Decimal d = scanDecimal(start, last);
    const char* p = d.end;
    if (p == last || *p == ',') {
        if (d.exact) {
            *value = d.value;
            *ok = true;
            return p;
        }
        const auto r = std::from_chars(start, p, *value, std::chars_format::general);
        *ok = r.ec == std::errc() && r.ptr == p;
        return p;
    }
    // Anything else (an exponent, many digits, junk): the field's end first, then the general way.
    const char* end = static_cast<const char*>(std::memchr(p, ',', static_cast<size_t>(last - p)));
    if (!end)
        end = last;
    *ok = parseValue(start, end, value);
    return end;
}

} // namespace recording::csv
