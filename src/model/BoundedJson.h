#pragma once
// JSON text that comes from outside the program (workspace files, answers of web servers), parsed with a bound
// on its nesting. Copying, dumping, comparing and destroying a value recurse once per level, so a document
// thousands of levels deep would overflow the stack; the documents the program reads stay below ten.
#include <nlohmann/json.hpp>

#include <iosfwd>
#include <stdexcept>
#include <string>

namespace BoundedJson {

// Deepest nesting of arrays and objects a document may have.
inline constexpr int kMaxDepth = 128;

// Thrown before anything nested deeper than kMaxDepth is built.
struct TooDeep : std::runtime_error {
    TooDeep();
};

// The whole document. Throws nlohmann::json::parse_error for text that is not JSON, TooDeep for a document
// nested deeper than kMaxDepth.
nlohmann::json parse(std::istream& in);
nlohmann::json parse(const std::string& text);

} // namespace BoundedJson
