/*
 * Converts JSON values to C++ types with explicit rules for type and range, and turns JSON into
 * text. The converters return false for a value they refuse and leave *out untouched; those with a
 * why parameter can also explain the refusal, through mismatch for a wrong type and outOfRange for
 * a number that does not fit. The integer converters share wholeNumber, which does the range
 * checks before any cast.
 */
#include "WorkspaceJson.h"

#include <cmath>
#include <istream>
#include <limits>
#include <stdexcept>
#include <type_traits>

namespace {

using json = nlohmann::json;

// Worded like nlohmann-json's own type error, so every "Type error for attribute" line reads the same.
bool mismatch(std::string* why, const char* wanted, const json& v)
{
    // Returns false in every case, so a converter can refuse a value and explain it in one return
    // statement.
    if (why)
        *why = std::string("[json.exception.type_error.302] type must be ") + wanted + ", but is " + v.type_name();
    return false;
}

bool outOfRange(std::string* why, const char* target, const json& v)
{
    if (why)
        *why = "number " + WorkspaceJson::dump(v) + " is out of range for " + target;
    return false;
}

// The value as a whole number of T (fraction dropped); false when it is no number or out of T's range.
template <typename T>
bool wholeNumber(const json& v, T* out)
{
    using L = std::numeric_limits<T>;
    // Must come before the is_number_integer test, which is true for unsigned values as well: a
    // number above the int64_t maximum would otherwise be read as signed.
    if (v.is_number_unsigned()) {
        const uint64_t x = v.get<uint64_t>();
        if (x > static_cast<uint64_t>(L::max()))
            return false;
        *out = static_cast<T>(x);
        return true;
    }
    if (v.is_number_integer()) {
        const int64_t x = v.get<int64_t>();
        if (x < 0) {
            // An unsigned T refuses every negative integer; a signed T compares in 64 bits, before
            // the value is narrowed.
            if constexpr (std::is_signed_v<T>) {
                if (x < static_cast<int64_t>(L::min()))
                    return false;
                *out = static_cast<T>(x);
                return true;
            }
            return false;
        }
        if (static_cast<uint64_t>(x) > static_cast<uint64_t>(L::max()))
            return false;
        *out = static_cast<T>(x);
        return true;
    }
    if (v.is_number_float()) {
        // Truncation comes before the range test, so for int 2147483647.9 passes as 2147483647
        // while 2147483648.0 is refused. NaN and infinity fail the isfinite test.
        const double t = std::trunc(v.get<double>());
        // max + 1 is a power of two and so exact as a double.
        if (!std::isfinite(t) || t < static_cast<double>(L::min()) || t >= static_cast<double>(L::max()) + 1.0)
            return false;
        *out = static_cast<T>(t);
        return true;
    }
    return false;
}

} // namespace

bool WorkspaceJson::toBool(const json& v, bool* out, std::string* why)
{
    if (!v.is_boolean())
        return mismatch(why, "boolean", v);
    *out = v.get<bool>();
    return true;
}

bool WorkspaceJson::toInt(const json& v, int* out, std::string* why)
{
    if (v.is_boolean()) {
        *out = v.get<bool>() ? 1 : 0;
        return true;
    }
    if (!v.is_number())
        return mismatch(why, "number", v);
    int x = 0;
    // The value is known to be a number by now, so a failure can only mean that it does not fit.
    if (!wholeNumber(v, &x))
        return outOfRange(why, "int", v);
    *out = x;
    return true;
}

bool WorkspaceJson::toFloat(const json& v, float* out, std::string* why)
{
    if (v.is_boolean()) {
        *out = v.get<bool>() ? 1.0f : 0.0f;
        return true;
    }
    if (!v.is_number())
        return mismatch(why, "number", v);
    // Checked as a double because casting a value beyond float's range is undefined: 1e39 is
    // refused, while 1e-50 passes and becomes 0.
    const double d = v.get<double>();
    if (!std::isfinite(d) || std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max()))
        return outOfRange(why, "float", v);
    *out = static_cast<float>(d);
    return true;
}

// Unlike toFloat it refuses booleans and has no range test; whole numbers beyond 2^53 may be
// rounded.
bool WorkspaceJson::toDouble(const json& v, double* out, std::string* why)
{
    if (!v.is_number())
        return mismatch(why, "number", v);
    *out = v.get<double>();
    return true;
}

// With allowBool false, a boolean is refused as a wrong type instead of being read as 1 or 0.
bool WorkspaceJson::toUnsigned(const json& v, unsigned* out, bool allowBool, std::string* why)
{
    if (allowBool && v.is_boolean()) {
        *out = v.get<bool>() ? 1u : 0u;
        return true;
    }
    if (!v.is_number())
        return mismatch(why, "number", v);
    unsigned x = 0;
    if (!wholeNumber(v, &x))
        return outOfRange(why, "unsigned 32-bit", v);
    *out = x;
    return true;
}

bool WorkspaceJson::toUint64(const json& v, uint64_t* out, std::string* why)
{
    if (!v.is_number())
        return mismatch(why, "number", v);
    uint64_t x = 0;
    if (!wholeNumber(v, &x))
        return outOfRange(why, "unsigned 64-bit", v);
    *out = x;
    return true;
}

bool WorkspaceJson::toString(const json& v, std::string* out, std::string* why)
{
    if (!v.is_string())
        return mismatch(why, "string", v);
    *out = v.get<std::string>();
    return true;
}

bool WorkspaceJson::toDoublePair(const json& v, double* first, double* second)
{
    // Both elements are checked before either output is written, so a failure changes neither.
    if (!v.is_array() || v.size() < 2 || !v[0].is_number() || !v[1].is_number())
        return false;
    *first = v[0].get<double>();
    *second = v[1].get<double>();
    return true;
}

// On a single line. Invalid UTF-8 is replaced, where the library's default handler would throw;
// outOfRange relies on this for its message.
std::string WorkspaceJson::dump(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string WorkspaceJson::documentText(const json& doc)
{
    // Indented by four spaces and closed with a newline, with the same replacement of invalid
    // UTF-8 as dump.
    return doc.dump(4, ' ', false, json::error_handler_t::replace) + "\n";
}

WorkspaceJson::json WorkspaceJson::parseDocument(std::istream& in) { return BoundedJson::parse(in); }
