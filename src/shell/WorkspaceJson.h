#pragma once
// Conversions of stored workspace values. Each returns false and leaves its output unchanged when the value
// has a type it does not accept or a number outside the target's range (a hand-edited file may hold 1e300
// where an int belongs; converting that would be undefined), and then describes the mismatch in *why.
#include <nlohmann/json.hpp>

#include "BoundedJson.h"

#include <cstdint>
#include <iosfwd>
#include <string>

class WorkspaceJson {
public:
    using json = nlohmann::json;

    // Only a boolean.
    static bool toBool(const json& v, bool* out, std::string* why = nullptr);
    // A number (fraction dropped) or a boolean (0, 1) within the range of int.
    static bool toInt(const json& v, int* out, std::string* why = nullptr);
    // A number or a boolean within the finite range of float.
    static bool toFloat(const json& v, float* out, std::string* why = nullptr);
    // A number.
    static bool toDouble(const json& v, double* out, std::string* why = nullptr);
    // A number (fraction dropped) or, when allowBool, a boolean, within 0 .. 2^32 - 1.
    static bool toUnsigned(const json& v, unsigned* out, bool allowBool, std::string* why = nullptr);
    // A number (fraction dropped) within 0 .. 2^64 - 1.
    static bool toUint64(const json& v, uint64_t* out, std::string* why = nullptr);
    // Only a string.
    static bool toString(const json& v, std::string* out, std::string* why = nullptr);
    // A two-element array of numbers (min, max); a shorter array or other items are a mismatch.
    static bool toDoublePair(const json& v, double* first, double* second);

    // Deepest nesting of arrays and objects a workspace document may have (see BoundedJson.h).
    static constexpr int kMaxDocumentDepth = BoundedJson::kMaxDepth;
    // Parses a whole document. Throws json::parse_error for text that is not JSON, and
    // BoundedJson::TooDeep (a std::runtime_error) before anything nested deeper than kMaxDocumentDepth is built.
    static json parseDocument(std::istream& in);

    // The value as compact JSON text; bytes that are not UTF-8 are replaced instead of thrown over.
    static std::string dump(const json& v);
    // The document as "config.json" holds it: indent 4, members sorted, one line end; invalid UTF-8 replaced.
    static std::string documentText(const json& doc);
};
