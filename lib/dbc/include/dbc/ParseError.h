#pragma once

#include <stdexcept>
#include <string>

namespace dbc {

// A DBC file that cannot be read. what() reads "file:line:column: message" (line and column are
// left out when they are not known, e.g. for a file that cannot be opened).
class ParseError : public std::runtime_error {
public:
    ParseError(const std::string& fileName, int line, int column, const std::string& message);

    const std::string& fileName() const { return fileName_; }
    int line() const { return line_; }
    int column() const { return column_; }
    const std::string& message() const { return message_; }

private:
    std::string fileName_;
    int line_;
    int column_;
    std::string message_;
};

} // namespace dbc
