// Turns a filter's extension list into GTK glob patterns.
#pragma once

#include <string>
#include <vector>

namespace filedialog {

// "csv, GZ" -> {"*.[cC][sS][vV]", "*.[gG][zZ]"}: one pattern per non-empty, trimmed extension, parted by commas
// or semicolons (callers write either, and a list taken for one extension would match no file); letters match
// either case, because GTK's patterns are case-sensitive and recordings come from several systems.
// A leading "*." or "." of an extension is dropped; "*" alone matches every file.
std::vector<std::string> filterPatterns(const std::string& extensions);

} // namespace filedialog
