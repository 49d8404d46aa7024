/*
 * Splits an extension list into pieces and turns each into a glob that ignores letter case.
 * filterPatterns cuts, trims and strips a piece, then caseless rewrites its characters: " csv;.GZ"
 * gives "*.[cC][sS][vV]" and "*.[gG][zZ]".
 */
#include "FilterPatterns.h"

#include <cctype>

namespace filedialog {

namespace {

// The casts matter because isspace is undefined for negative char values. Text of blanks alone
// gives an empty string.
std::string trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

std::string caseless(const std::string& ext)
{
    std::string out;
    for (char c : ext) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
            out += '[';
            out += static_cast<char>(std::tolower(u));
            out += static_cast<char>(std::toupper(u));
            out += ']';
        } else if (c == '[' || c == ']' || c == '?') {
            // Glob specials in a name are matched literally through a one-character class.
            out += '[';
            out += c;
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

std::vector<std::string> filterPatterns(const std::string& extensions)
{
    std::vector<std::string> out;
    size_t start = 0;
    // With <= a trailing separator yields one more, empty piece, which is skipped: "csv," has size
    // 4, and substr(4, 0) is still valid.
    while (start <= extensions.size()) {
        size_t end = extensions.find_first_of(",;", start);
        if (end == std::string::npos)
            end = extensions.size();
        std::string ext = trim(extensions.substr(start, end - start));
        if (ext.rfind("*.", 0) == 0)
            ext.erase(0, 2);
        else if (!ext.empty() && ext[0] == '.')
            ext.erase(0, 1);
        // Tested after the prefix is dropped, so "*.*" counts as "*" too.
        if (ext == "*")
            out.push_back("*");
        else if (!ext.empty())
            out.push_back("*." + caseless(ext));
        start = end + 1;
    }
    return out;
}

} // namespace filedialog
