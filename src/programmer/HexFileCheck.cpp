#include "HexFileCheck.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "HexDigit.h"
#include "HexReader.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// "" for a good record, else what is wrong with it; counts data records into `dataRecords`.
std::string checkLine(const std::string& text, int* dataRecords)
{
    size_t begin = 0, end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    if (begin == end)
        return "";
    if (text[begin] != ':')
        return "not a HEX record";
    std::vector<uint8_t> bytes;
    for (size_t i = begin + 1; i < end; i += 2) {
        const int high = hexDigitValue(text[i]);
        const int low = i + 1 < end ? hexDigitValue(text[i + 1]) : -1;
        if (high < 0 || (i + 1 < end && low < 0))
            return "not a HEX record";
        if (low < 0)
            return "record cut short";
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    if (bytes.size() < 5 || bytes.size() < 5u + bytes[0])
        return "record cut short";
    if (bytes.size() > 5u + bytes[0])
        return "record longer than its byte count";
    unsigned sum = 0;
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
        sum += bytes[i];
    if (bytes.back() != ihex_checksum(sum))
        return "checksum error";
    const unsigned count = bytes[0], type = bytes[3];
    if (type > 5)
        return "record type " + std::to_string(type) + " is not supported";
    if ((type == 2 || type == 4) && count != 2)
        return "extended address record without two data bytes";
    if (type == 2 && (bytes[4] != 0 || bytes[5] != 0)) {
        char value[8];
        std::snprintf(value, sizeof value, "%02X%02X", bytes[4], bytes[5]);
        return std::string("extended segment address 0x") + value + " is not supported";
    }
    if (type == 0 && count > 0)
        ++*dataRecords;
    return "";
}

} // namespace

std::string check_hex_text(const std::string& text, const std::string& name)
{
    int number = 0, dataRecords = 0;
    for (size_t begin = 0; begin < text.size();) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        ++number;
        const std::string fault = checkLine(text.substr(begin, end - begin), &dataRecords);
        if (!fault.empty())
            return name + ":" + std::to_string(number) + ": " + fault;
        begin = end + 1;
    }
    if (dataRecords == 0)
        return name + ": no data record";
    return "";
}

std::string check_hex_file(const std::string& path, std::string* text)
{
    std::string own;
    std::string& read = text ? *text : own;
    if (!read_hex_file(path, &read))
        return "Impossibile aprire il file .hex: " + path;
    return check_hex_text(read, path);
}
