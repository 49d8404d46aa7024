#include "DbcConventions.h"

#include <charconv>

namespace {

using View = std::string_view;
constexpr size_t npos = View::npos;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLineEnd(char c) { return c == '\n' || c == '\r'; }
bool isWord(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the lower-case literal stands at pos, ignoring case.
bool at(View text, size_t pos, View literal)
{
    if (pos > text.size() || text.size() - pos < literal.size())
        return false;
    for (size_t i = 0; i < literal.size(); ++i)
        if (lower(text[pos + i]) != literal[i])
            return false;
    return true;
}

// The first place at or after from where the lower-case literal stands, ignoring case, and ends by end.
size_t find(View text, View literal, size_t from, size_t end)
{
    for (size_t i = from; i + literal.size() <= end; ++i)
        if (at(text, i, literal))
            return i;
    return npos;
}

size_t skipWhile(View text, size_t i, bool (*pred)(char))
{
    while (i < text.size() && pred(text[i]))
        ++i;
    return i;
}

bool notDigit(char c) { return !isDigit(c); }
bool notLineEnd(char c) { return !isLineEnd(c); }

// The last place in [from, to) that holds c, or npos.
size_t lastOf(View text, char c, size_t from, size_t to)
{
    for (size_t i = to; i > from; --i)
        if (text[i - 1] == c)
            return i - 1;
    return npos;
}

View span(View text, size_t begin, size_t end) { return text.substr(begin, end - begin); }

} // namespace

std::optional<std::string_view> DbcConventions::rateDigits(std::string_view text)
{
    // A match starts at the first digit of a run; the run is the group whatever the start, and \D*hz needs
    // "hz" in the non-digits right after the run.
    size_t i = skipWhile(text, 0, notDigit);
    while (i < text.size()) {
        const size_t digitsEnd = skipWhile(text, i, isDigit);
        const size_t gapEnd = skipWhile(text, digitsEnd, notDigit);
        if (find(text, "hz", digitsEnd, gapEnd) != npos)
            return span(text, i, digitsEnd);
        i = gapEnd;
    }
    return std::nullopt;
}

bool DbcConventions::mentionsEvent(std::string_view text) { return find(text, "event", 0, text.size()) != npos; }

bool DbcConventions::isComplex(std::string_view text)
{
    for (size_t s = find(text, "complex", 0, text.size()); s != npos; s = find(text, "complex", s + 1, text.size())) {
        const bool before = s == 0 || !isWord(text[s - 1]);
        const bool after = s + 7 == text.size() || !isWord(text[s + 7]);
        if (before && after)
            return true;
    }
    return false;
}

std::optional<DbcConventions::Match> DbcConventions::complexSizes(std::string_view text)
{
    size_t s = find(text, "complex", 0, text.size());
    while (s != npos) {
        // The first group is the first run of digits after the word, the second the run after the
        // non-digits that follow it, which must hold a colon.
        const size_t first = skipWhile(text, s + 7, notDigit);
        const size_t firstEnd = skipWhile(text, first, isDigit);
        const size_t second = skipWhile(text, firstEnd, notDigit);
        if (second == text.size())
            return std::nullopt; // no later start finds two runs either
        if (lastOf(text, ':', firstEnd, second) != npos) {
            const size_t secondEnd = skipWhile(text, second, isDigit);
            return Match{span(text, s, secondEnd), span(text, first, firstEnd), span(text, second, secondEnd)};
        }
        // Every start before the first run meets the same runs.
        s = find(text, "complex", firstEnd, text.size());
    }
    return std::nullopt;
}

std::optional<DbcConventions::Match> DbcConventions::alarmRanges(std::string_view text)
{
    // Within one line: the last '}' ends the match, the last ':' at least two before it splits it, and the
    // match starts at the first '{' at least two before that colon.
    for (size_t line = 0; line < text.size();) {
        const size_t lineEnd = skipWhile(text, line, notLineEnd);
        const size_t close = lastOf(text, '}', line, lineEnd);
        if (close != npos && close >= line + 4) {
            const size_t colon = lastOf(text, ':', line, close - 1);
            if (colon != npos && colon >= line + 2) {
                const size_t open = text.substr(line, colon - 1 - line).find('{');
                if (open != npos)
                    return Match{span(text, line + open, close + 1), span(text, line + open + 1, colon),
                                 span(text, colon + 1, close)};
            }
        }
        line = lineEnd + 1;
    }
    return std::nullopt;
}

std::optional<DbcConventions::Match> DbcConventions::pair(std::string_view text)
{
    // Within one line, from its start: the last comma with a character on each side.
    for (size_t line = 0; line < text.size();) {
        const size_t lineEnd = skipWhile(text, line, notLineEnd);
        if (lineEnd >= line + 3) {
            const size_t comma = lastOf(text, ',', line + 1, lineEnd - 1);
            if (comma != npos)
                return Match{span(text, line, lineEnd), span(text, line, comma), span(text, comma + 1, lineEnd)};
        }
        line = lineEnd + 1;
    }
    return std::nullopt;
}

std::optional<std::string_view> DbcConventions::busDigits(std::string_view text)
{
    for (size_t s = find(text, "can", 0, text.size()); s != npos; s = find(text, "can", s + 1, text.size()))
        if (s + 3 < text.size() && isDigit(text[s + 3]))
            return span(text, s + 3, skipWhile(text, s + 3, isDigit));
    return std::nullopt;
}

std::optional<std::string_view> DbcConventions::gitBoard(std::string_view text)
{
    // The group runs from the start of the first line that holds the suffix to its last place in that line.
    static constexpr View suffix = "_git_commit_id";
    const size_t first = find(text, suffix, 0, text.size());
    if (first == npos)
        return std::nullopt;
    size_t line = first;
    while (line > 0 && !isLineEnd(text[line - 1]))
        --line;
    const size_t lineEnd = skipWhile(text, first, notLineEnd);
    size_t last = first;
    for (size_t s = find(text, suffix, first + 1, lineEnd); s != npos; s = find(text, suffix, s + 1, lineEnd))
        last = s;
    return span(text, line, last);
}

bool DbcConventions::isBitmapName(std::string_view text)
{
    for (size_t i = 0; i < text.size(); ++i)
        if (at(text, i, "reason") || at(text, i, "bitmap") || at(text, i, "word"))
            return true;
    return false;
}

std::optional<int> DbcConventions::toInt(std::string_view digits)
{
    int v = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size())
        return std::nullopt;
    return v;
}
