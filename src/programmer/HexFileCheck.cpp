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
    ihex_verdict verdict = ihex_verdict::cut_short;
    uint32_t address = 0; // with the last extended linear address applied
    unsigned count = 0;   // the byte count the record gives
    unsigned length = 0;  // the data bytes read
    void record(const ihex_reader& r, uint8_t t, ihex_verdict v) override
    {
        seen = true;
        type = t;
        verdict = v;
        address = r.address;
        count = r.line_length;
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
    // A digit left over would be skipped by the reader unseen.
    const size_t digits = end - begin - 1;
    if (digits % 2 != 0)
        return "record cut short";
    // The line holds one record, which the reader hands on when its checksum is read, or as cut short when the
    // line ends before that.
    ihex_read_bytes(&scan.reader, text.data() + begin, static_cast<int>(digits + 1));
    ihex_end_read(&scan.reader);
    const Record record = std::exchange(scan.record, Record{});
    if (!record.seen || record.verdict == ihex_verdict::cut_short)
        return "record cut short";
    // The reader skips the digits after the checksum its count places: the line means more than is read.
    if (digits > 2 * (5 + record.count))
        return "record longer than its byte count";
    if (record.verdict == ihex_verdict::checksum_error)
        return "checksum error";
    // Anything behind the end record would be read by the reader and flashed, though the file says it ends.
    if (scan.endLine != 0)
        return "record after the end-of-file record on line " + std::to_string(scan.endLine);
    const unsigned type = record.type, count = record.length;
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
