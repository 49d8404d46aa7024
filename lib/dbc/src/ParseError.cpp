/*
 * Joins file, line, column and message into the what() text, and keeps the four parts as separate
 * members too.
 */
#include "dbc/ParseError.h"

namespace dbc {

namespace {

std::string describe(const std::string& fileName, int line, int column, const std::string& message)
{
    std::string s = fileName;
    // Without a line the column is dropped as well: ("a.dbc", 0, 5, "x") gives "a.dbc: x".
    if (line > 0) {
        s += ':' + std::to_string(line);
        if (column > 0)
            s += ':' + std::to_string(column);
    }
    return s + ": " + message;
}

} // namespace

ParseError::ParseError(const std::string& fileName, int line, int column, const std::string& message)
    : std::runtime_error(describe(fileName, line, column, message)), fileName_(fileName), line_(line), column_(column),
      message_(message)
{
}

} // namespace dbc
