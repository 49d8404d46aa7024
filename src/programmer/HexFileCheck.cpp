#include "HexFileCheck.h"

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <string_view>
#include <utility>

#include "HexDigit.h"
#include "HexReader.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// One record's whole line is at most ":", 5 + 255 bytes as digits, and blanks around it; a longer line is
// refused before its digits are looked at, so a file of one huge line costs no more than its reading.
constexpr size_t kMaxLineLength = 1024;

// What the reader made of the line just fed to it.
struct Record final : ihex_sink {
    bool seen = false;
    uint8_t type = 0;
    bool checksumError = false;
    uint32_t address = 0; // with the last extended linear address applied
    unsigned length = 0;
    void record(const ihex_reader& r, uint8_t t, bool error) override
    {
        seen = true;
        type = t;
        checksumError = error;
        address = r.address;
        length = r.length;
    }
};

// What the lines seen so far have set up for the next one. The reader carries the file's extended addresses
// from line to line, as it does when the file is read for flashing.
struct Scan {
    ihex_reader reader;
    Record record;
    int dataRecords = 0;
    int endLine = 0; // the line of the end-of-file record, 0 before it
    struct Span {
        uint64_t end;
        int line;
    };
    std::map<uint64_t, Span> data; // the address ranges of the data records so far, by first address
};

// The byte written by the two hexadecimal digits at `at`.
unsigned byteAt(std::string_view text, size_t at)
{
    return static_cast<unsigned>(hexDigitValue(text[at]) << 4 | hexDigitValue(text[at + 1]));
}

std::string hex32(uint64_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
    return text;
}

// "" when the data record's bytes [first, end) touch no byte of an earlier record, else which line's they touch.
std::string overlap(Scan& scan, uint64_t first, uint64_t end, int line)
{
    // Ranges already kept never overlap, so only the one starting before `first` and the one starting at or
    // after it can reach into the new one.
    const auto next = scan.data.lower_bound(first);
    if (next != scan.data.begin() && std::prev(next)->second.end > first)
        return "data record overlaps the one on line " + std::to_string(std::prev(next)->second.line);
    if (next != scan.data.end() && next->first < end)
        return "data record overlaps the one on line " + std::to_string(next->second.line);
    scan.data.emplace(first, Scan::Span{end, line});
    return "";
}

// "" for a good record, else what is wrong with it.
std::string checkLine(std::string_view text, int number, Scan& scan)
{
    if (text.size() > kMaxLineLength)
        return "line longer than " + std::to_string(kMaxLineLength) + " characters";
    size_t begin = 0, end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    if (begin == end)
        return "";
    if (text[begin] != ':')
        return "not a HEX record";
    for (size_t i = begin + 1; i < end; ++i)
        if (hexDigitValue(text[i]) < 0)
            return "not a HEX record";
    const size_t digits = end - begin - 1;
    if (digits % 2 != 0 || digits < 10 || digits < 2 * (5 + byteAt(text, begin + 1)))
        return "record cut short";
    if (digits > 2 * (5 + byteAt(text, begin + 1)))
        return "record longer than its byte count";
    // The reader drops a record of a type above 7 and an empty data record without a word; either goes to it
    // as an end record of the same bytes, its checksum moved by the change of type, so that the checksum
    // verdict is still the line's own.
    const std::string_view line = text.substr(begin, end - begin);
    const unsigned type = byteAt(line, 7);
    if (type > 7 || (type == 0 && byteAt(line, 1) == 0)) {
        std::string standIn(line);
        char checksum[3];
        std::snprintf(checksum, sizeof checksum, "%02X", (byteAt(line, line.size() - 2) + type - 1) & 0xFF);
        standIn.replace(7, 2, "01");
        standIn.replace(standIn.size() - 2, 2, checksum);
        ihex_read_bytes(&scan.reader, standIn.data(), static_cast<int>(standIn.size()));
    } else {
        ihex_read_bytes(&scan.reader, line.data(), static_cast<int>(line.size()));
    }
    // A line of this shape always ends in a record; were one missing, the file is refused, not trusted.
    const Record record = std::exchange(scan.record, Record{});
    if (!record.seen || record.checksumError)
        return "checksum error";
    // Anything behind the end record would be read by the reader and flashed, though the file says it ends.
    if (scan.endLine != 0)
        return "record after the end-of-file record on line " + std::to_string(scan.endLine);
    const unsigned count = record.length;
    if (type > 5)
        return "record type " + std::to_string(type) + " is not supported";
    if ((type == 2 || type == 4) && count != 2)
        return "extended address record without two data bytes";
    if ((type == 3 || type == 5) && count != 4)
        return "start address record without four data bytes";
    if (type == 2 && scan.reader.segment != 0) {
        char value[8];
        std::snprintf(value, sizeof value, "%04X", scan.reader.segment);
        return std::string("extended segment address 0x") + value + " is not supported";
    }
    if (type == 1)
        scan.endLine = number;
    if (type == 0 && count > 0) {
        // The reader places a record's bytes one after the other from its first address; past 0xFFFFFFFF
        // they would wrap to address 0.
        const uint64_t first = record.address;
        const uint64_t last = first + count - 1;
        if (last > 0xFFFFFFFFu)
            return "data record runs past address 0xFFFFFFFF (" + hex32(first) + " + " + std::to_string(count) +
                   " bytes)";
        // Two records over the same bytes would flash one of them over the other.
        std::string fault = overlap(scan, first, last + 1, number);
        if (!fault.empty())
            return fault;
        ++scan.dataRecords;
    }
    return "";
}

} // namespace

std::string check_hex_text(const std::string& text, const std::string& name)
{
    Scan scan;
    ihex_begin_read(&scan.reader);
    const ihex_sink_scope sink(&scan.record);
    int number = 0;
    for (size_t begin = 0; begin < text.size();) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        ++number;
        const std::string fault = checkLine(std::string_view(text).substr(begin, end - begin), number, scan);
        if (!fault.empty())
            return name + ":" + std::to_string(number) + ": " + fault;
        begin = end + 1;
    }
    if (scan.dataRecords == 0)
        return name + ": no data record";
    return "";
}

std::string check_hex_file(const std::string& path, std::string* text)
{
    std::string own, why;
    std::string& read = text ? *text : own;
    if (!read_hex_file(path, &read, &why))
        return "Impossibile aprire il file .hex: " + path + (why.empty() ? "" : ": " + why);
    return check_hex_text(read, path);
}
