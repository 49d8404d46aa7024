#pragma once

#include <string>
#include <string_view>

namespace dbc {

bool isValidUtf8(std::string_view text);
std::string windows1252ToUtf8(std::string_view text);
// The text the parser reads: UTF-8 (a file that is not valid UTF-8 is taken as Windows-1252),
// without byte order mark, lines ended by "\n" only (CR LF and lone CR become LF).
std::string prepareDbcText(std::string_view raw);

} // namespace dbc
