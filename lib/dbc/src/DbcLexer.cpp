/*
 * Cuts the text of a DBC file into tokens with one forward-moving cursor over a buffer the lexer
 * owns. Most token readers skip blanks first, then consume exactly one token or throw. Two pieces
 * of state steer them: the multiline flag decides whether a line end counts as blank, and the line
 * counter with its line start gives errors their place. Every step over a line end must therefore
 * go through newline(), or reported positions drift. Names come back as views into the buffer, so
 * they live only as long as the lexer.
 */
#include "DbcLexer.h"

#include "dbc/ParseError.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace dbc {

DbcLexer::DbcLexer(std::string text, std::string fileName) : text_(std::move(text)), fileName_(std::move(fileName))
{
    // The pointers are taken from the member, after the move: a short string keeps its characters
    // inside the object, so a pointer into the argument would dangle.
    p_ = text_.data();
    end_ = p_ + text_.size();
    lineStart_ = p_;
}

// The line number and line start return together with the pointer; otherwise a look ahead across a
// line end would leave later errors on the wrong line.
void DbcLexer::restore(const Position& at)
{
    p_ = at.p;
    lineStart_ = at.lineStart;
    line_ = at.line;
}

void DbcLexer::newline()
{
    ++p_;
    ++line_;
    lineStart_ = p_;
}

// With multiline off this stops in front of a line end. A remark is also passed over only up to
// its line end, so that newline() still counts it.
void DbcLexer::skipSpace()
{
    while (p_ < end_) {
        char c = *p_;
        if (isInlineSpace(c)) {
            ++p_;
        } else if (c == '\n' && multiline_) {
            newline();
        } else if (c == '/' && p_ + 1 < end_ && p_[1] == '/') {
            // Some files carry C++-style remarks after a statement.
            while (p_ < end_ && *p_ != '\n')
                ++p_;
        } else {
            break;
        }
    }
}

// Moves the cursor past trailing blanks and a remark even when the answer is false. Multiline is
// off meanwhile, because skipSpace would otherwise run through the very line end being tested.
bool DbcLexer::atLineEnd()
{
    bool saved = multiline_;
    multiline_ = false;
    skipSpace();
    multiline_ = saved;
    return atEnd() || *p_ == '\n';
}

void DbcLexer::skipRestOfLine()
{
    while (p_ < end_ && *p_ != '\n')
        ++p_;
}

void DbcLexer::skipStatement()
{
    int startLine = statementLine_;
    while (p_ < end_) {
        char c = *p_;
        if (c == ';') {
            ++p_;
            return;
        }
        // A string is consumed whole, so a ';' or a line end inside it does not end the statement.
        if (c == '"') {
            quoted("text");
            continue;
        }
        if (c == '\n')
            newline();
        else
            ++p_;
    }
    failAt(startLine, nullptr, nullptr, "statement has no closing ';'");
}

// Blanks are skipped even when the character does not match, so a false result can still have
// moved the cursor.
bool DbcLexer::accept(char c)
{
    skipSpace();
    if (p_ < end_ && *p_ == c) {
        ++p_;
        return true;
    }
    return false;
}

void DbcLexer::expect(char c)
{
    if (!accept(c))
        fail(std::string("expected '") + c + "', found " + found());
}

std::string DbcLexer::found() const
{
    if (atEnd())
        return "end of file";
    if (*p_ == '\n')
        return "end of line";
    // A run of name or number characters is quoted up to 40 characters long; anything else is
    // shown as a single character.
    const char* e = p_;
    if (isIdentChar(*e) || *e == '-' || *e == '+' || *e == '.') {
        while (e < end_ && e - p_ < 40 && (isIdentChar(*e) || *e == '-' || *e == '+' || *e == '.'))
            ++e;
    } else {
        ++e;
    }
    return "'" + std::string(p_, e) + "'";
}

void DbcLexer::fail(const std::string& message) const
{
    // A statement cut off by the end of the file is reported where it starts, not at the
    // blank lines after it.
    if (atEnd() && line_ != statementLine_)
        failAt(statementLine_, nullptr, nullptr, message);
    failAt(line_, lineStart_, p_, message);
}

void DbcLexer::failAt(int line, const char* lineStart, const char* at, const std::string& message) const
{
    // Columns count from 1: a cursor 4 characters past the line start gives column 5. Column 0
    // stands for an unknown one.
    int column = lineStart != nullptr && at >= lineStart ? static_cast<int>(at - lineStart) + 1 : 0;
    throw ParseError(fileName_, line, column, message);
}

// Digits may come first, so "123" passes as an identifier; callers that need to tell names from
// numbers look at the next character beforehand.
std::string_view DbcLexer::identifier(const char* what)
{
    skipSpace();
    const char* s = p_;
    while (p_ < end_ && isIdentChar(*p_))
        ++p_;
    if (p_ == s)
        fail(std::string("expected ") + what + ", found " + found());
    return {s, static_cast<size_t>(p_ - s)};
}

std::string DbcLexer::quoted(const char* what)
{
    skipSpace();
    if (atEnd() || *p_ != '"')
        fail(std::string("expected ") + what + " in quotes, found " + found());
    // An unclosed string swallows the rest of the file, so its opening quote is remembered as the
    // place to report.
    int startLine = line_;
    const char* startLineStart = lineStart_;
    const char* start = p_;
    ++p_;
    std::string out;
    while (true) {
        if (atEnd())
            failAt(startLine, startLineStart, start, "string is not closed before the end of the file");
        char c = *p_;
        if (c == '"') {
            ++p_;
            return out;
        }
        if (c == '\\' && p_ + 1 < end_ && (p_[1] == '"' || p_[1] == '\\')) {
            out += p_[1];
            p_ += 2;
            continue;
        }
        out += c;
        if (c == '\n')
            newline();
        else
            ++p_;
    }
}

double DbcLexer::number(const char* what)
{
    skipSpace();
    const char* s = p_;
    const char* q = p_;
    if (q < end_ && (*q == '+' || *q == '-'))
        ++q;
    // from_chars would also take "inf" and "nan"; a DBC number starts with a digit or a point.
    if (q >= end_ || !(isDigit(*q) || (*q == '.' && q + 1 < end_ && isDigit(q[1]))))
        fail(std::string("expected ") + what + ", found " + found());
    // from_chars takes a leading '-' but no '+', so a plus sign is stepped over here.
    const char* digits = *s == '+' ? s + 1 : s;
    double value = 0;
    auto [ptr, ec] = std::from_chars(digits, end_, value, std::chars_format::general);
    if (ec == std::errc::invalid_argument)
        fail(std::string("expected ") + what + ", found " + found());
    // Catches text glued to the number, such as "1.5x" or "1.2.3". The cursor has not moved yet,
    // so the message shows the token from its start.
    if (ptr < end_ && (isIdentChar(*ptr) || *ptr == '.'))
        fail(std::string("malformed ") + what + " " + found());
    if (ec == std::errc::result_out_of_range) {
        // Underflow to (nearly) zero is harmless; overflow would turn into infinity.
        std::string token(digits, ptr);
        // from_chars reports both extremes with the same error and leaves the value alone; strtod
        // tells them apart, giving 0 for 1e-400 and infinity for 1e400.
        value = std::strtod(token.c_str(), nullptr);
        if (std::isinf(value))
            fail(std::string(what) + " " + found() + " is out of range");
    }
    p_ = ptr;
    return value;
}

uint64_t DbcLexer::unsignedNumber(const char* what)
{
    skipSpace();
    if (atEnd() || !isDigit(*p_))
        fail(std::string("expected ") + what + ", found " + found());
    uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(p_, end_, value);
    if (ec == std::errc::result_out_of_range)
        fail(std::string(what) + " " + found() + " is out of range");
    if (ptr < end_ && (isIdentChar(*ptr) || *ptr == '.'))
        fail(std::string("malformed ") + what + " " + found());
    p_ = ptr;
    return value;
}

uint32_t DbcLexer::unsigned32(const char* what)
{
    skipSpace();
    // The place is saved first because unsignedNumber has already moved past the digits when the
    // range check fails.
    const char* s = p_;
    int line = line_;
    const char* ls = lineStart_;
    uint64_t v = unsignedNumber(what);
    if (v > std::numeric_limits<uint32_t>::max())
        failAt(line, ls, s, std::string(what) + " " + std::to_string(v) + " is out of range");
    return static_cast<uint32_t>(v);
}

// Takes whole numbers from -2^63 to 2^64 - 1, the signed and unsigned 64-bit ranges joined.
int64_t DbcLexer::integer(const char* what)
{
    skipSpace();
    const char* s = p_;
    int line = line_;
    const char* ls = lineStart_;
    bool negative = false;
    if (p_ < end_ && (*p_ == '-' || *p_ == '+')) {
        negative = *p_ == '-';
        ++p_;
    }
    if (atEnd() || !isDigit(*p_)) {
        p_ = s;
        fail(std::string("expected ") + what + ", found " + found());
    }
    uint64_t magnitude = 0;
    auto [ptr, ec] = std::from_chars(p_, end_, magnitude);
    // The digit scan stops at the '.' or 'e', so the token is read again from its sign: "1e3"
    // gives 1000, "2.5" is refused.
    if (ptr < end_ && (*ptr == '.' || *ptr == 'e' || *ptr == 'E')) {
        // Written as a real number: accept it when it is a whole number.
        p_ = s;
        double d = number(what);
        // Both limits are exact doubles, and values outside them would make the casts below
        // undefined.
        if (d != std::floor(d) || d < -9223372036854775808.0 || d >= 18446744073709551616.0)
            failAt(line, ls, s, std::string(what) + " must be a whole number");
        return d < 0 ? static_cast<int64_t>(d) : static_cast<int64_t>(static_cast<uint64_t>(d));
    }
    // A negative magnitude may reach 2^63 exactly, which is the smallest int64.
    if (ec == std::errc::result_out_of_range || (negative && magnitude > uint64_t{1} << 63))
        failAt(line, ls, s, std::string(what) + " is out of range");
    if (ptr < end_ && isIdentChar(*ptr)) {
        p_ = ptr;
        fail(std::string("malformed ") + what);
    }
    p_ = ptr;
    // Values above INT64_MAX keep their bit pattern, which is what a 64-bit raw value compares to.
    return negative ? static_cast<int64_t>(uint64_t{0} - magnitude) : static_cast<int64_t>(magnitude);
}

std::string_view DbcLexer::word()
{
    const char* s = p_;
    while (p_ < end_ && isIdentChar(*p_))
        ++p_;
    return {s, static_cast<size_t>(p_ - s)};
}

bool DbcLexer::nextLineIsIndentedNames() const
{
    // The cursor must stand on a line end, so p_[1] is the first character of the next line.
    // Nothing is consumed. "  ECU1, ECU2" qualifies; " SG_ A : 0|8" does not, because the scan
    // stops at ':' before the line ends.
    if (atEnd() || p_ + 1 >= end_ || !isInlineSpace(p_[1]))
        return false;
    const char* q = p_ + 1;
    while (q < end_ && *q != '\n' && (isInlineSpace(*q) || isIdentChar(*q) || *q == ','))
        ++q;
    bool names = false;
    for (const char* r = p_ + 1; r < q; ++r)
        names = names || isIdentChar(*r);
    return names && (q >= end_ || *q == '\n');
}

} // namespace dbc
