#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dbc {

inline bool isIdentChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

inline bool isInlineSpace(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

// The character level of a DBC file: a cursor over the text with its line, and the tokens the grammar asks
// for (names, quoted strings, numbers, punctuation). Every error it throws is a ParseError at the cursor's
// line and column, so a message always points at the text that broke it.
class DbcLexer {
public:
    // A place in the text to come back to after a look ahead.
    struct Position {
        const char* p;
        const char* lineStart;
        int line;
    };

    DbcLexer(std::string text, std::string fileName);
    DbcLexer(const DbcLexer&) = delete;
    DbcLexer& operator=(const DbcLexer&) = delete;

    const std::string& fileName() const { return fileName_; }
    int line() const { return line_; }
    // Marks the start of a statement: an error at the end of the file is reported where its statement
    // started, not at the blank lines after it.
    void beginStatement() { statementLine_ = line_; }
    int statementLine() const { return statementLine_; }
    // Whether the spaces between tokens may include line ends. Statements that end at the line end are
    // read with this off, so a broken line is reported as itself.
    void setMultiline(bool on) { multiline_ = on; }

    bool atEnd() const { return p_ >= end_; }
    // The character at the cursor, or '\0' at the end of the text.
    char peek() const { return p_ < end_ ? *p_ : '\0'; }
    // Steps over the character at the cursor, which is not a line end.
    void advance() { ++p_; }
    // Steps over the line end at the cursor.
    void newline();
    Position position() const { return {p_, lineStart_, line_}; }
    void restore(const Position& at);

    void skipSpace();
    bool atLineEnd();
    void skipRestOfLine();
    // Passes over a statement up to and including its ';', quoted text included.
    void skipStatement();
    bool accept(char c);
    void expect(char c);
    std::string_view identifier(const char* what);
    // The identifier characters at the cursor, possibly none; spaces are not skipped.
    std::string_view word();
    std::string quoted(const char* what);
    double number(const char* what);
    uint64_t unsignedNumber(const char* what);
    uint32_t unsigned32(const char* what);
    int64_t integer(const char* what);
    // Whether the line after the cursor's is indented and holds nothing but names, commas and spaces (a
    // list continued from the line before).
    bool nextLineIsIndentedNames() const;

    // What stands at the cursor, for error messages: "'token'", "end of line" or "end of file".
    std::string found() const;
    [[noreturn]] void fail(const std::string& message) const;
    // A line without a column when `lineStart` is null.
    [[noreturn]] void failAt(int line, const char* lineStart, const char* at, const std::string& message) const;

private:
    std::string text_;
    std::string fileName_;
    const char* p_;
    const char* end_;
    const char* lineStart_;
    int line_ = 1;
    int statementLine_ = 1;
    bool multiline_ = true;
};

} // namespace dbc
