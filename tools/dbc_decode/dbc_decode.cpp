// dbc_decode FILE.dbc LOG: decodes a candump log with a DBC file and prints one JSON object per
// non-blank log line (keys "line", "t", "id", "ext", "fd", "dlc", "msg", "signals", "error",
// "partial"), for comparing our decoder with other decoders' output.
// dbc_decode --records BUS FILE.dbc LOG: the same for the records of bus BUS in a record log (8-byte
// headers and their data bytes, back to back); "line" is the record's number in the file, from 1,
// and "t" its time in seconds.
#include "CandumpFrame.h"

#include <dbc/Dbc.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

// Bytes from 0x80 up are copied unchanged, so UTF-8 names stay as they are; only quotes,
// backslashes and control characters are escaped.
void appendJsonString(std::string& out, const std::string& s)
{
    out += '"';
    for (char ch : s) {
        // Where plain char is signed, a byte from 0x80 up would be negative without this cast and
        // fall into the control character branch.
        auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    out += '"';
}

// Takes the decimal digits from the low end into a buffer, then appends them backwards.
void appendInt128(std::string& out, __int128 v)
{
    // The digit loop writes nothing for zero.
    if (v == 0) {
        out += '0';
        return;
    }
    bool negative = v < 0;
    // Negated after the conversion, where it wraps modulo 2^128: negating the lowest __int128
    // itself would overflow.
    unsigned __int128 u = negative ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
    char buf[48];
    int n = 0;
    while (u != 0) {
        buf[n++] = static_cast<char>('0' + static_cast<int>(u % 10));
        u /= 10;
    }
    if (negative)
        out += '-';
    while (n > 0)
        out += buf[--n];
}

// Integer signals with whole factor and offset are printed exactly (64-bit raw values exceed a
// double's precision); the rest as doubles, non-finite values as the strings JSON lacks numbers for.
void appendValue(std::string& out, const dbc::Signal& s, uint64_t raw)
{
    double f = s.factor();
    double o = s.offset();
    // Below 2^53 in size, factor and offset convert to int64_t exactly, and the product with a
    // 64-bit raw value stays within __int128. An unsigned raw of 2^64 - 1 with factor 1 and offset
    // 0 prints as 18446744073709551615, which a double would round up by one. A NaN or infinite
    // factor or offset fails these tests.
    if (s.valueType() == dbc::ValueType::Integer && f == std::floor(f) && o == std::floor(o) &&
        std::fabs(f) < 9007199254740992.0 && std::fabs(o) < 9007199254740992.0) {
        // A signed raw value must already be sign-extended to 64 bits: all ones then reads as -1.
        __int128 r = s.isSigned() ? static_cast<__int128>(static_cast<int64_t>(raw)) : static_cast<__int128>(raw);
        appendInt128(out, r * static_cast<__int128>(static_cast<int64_t>(f)) + static_cast<int64_t>(o));
        return;
    }
    double v = s.rawToPhys(raw);
    if (std::isnan(v)) {
        out += "\"NaN\"";
    } else if (std::isinf(v)) {
        out += v > 0 ? "\"Infinity\"" : "\"-Infinity\"";
    } else {
        char buf[40];
        // 17 significant digits are enough to read the same double back.
        std::snprintf(buf, sizeof buf, "%.17g", v);
        out += buf;
    }
}

// decode fills the front of values and returns how many it filled; each entry names its signal by
// index into m.signals(). Keys are "message.signal".
void appendSignals(std::string& out, const dbc::Message& m, const CandumpFrame& f)
{
    out += '{';
    std::vector<dbc::DecodedValue> values(m.signals().size());
    const size_t count = m.decode(f.data, std::min<size_t>(f.length, sizeof f.data), values.data());
    for (size_t i = 0; i < count; ++i) {
        const dbc::Signal& s = m.signals()[values[i].signal];
        if (i > 0)
            out += ", ";
        appendJsonString(out, m.name() + "." + s.name());
        out += ": ";
        appendValue(out, s, values[i].raw);
    }
    out += '}';
}

// Builds the object from left to right; each early return closes it, so a frame with an unknown id
// still shows its time, id and length.
std::string decodeFrame(const dbc::Network& net, const std::optional<CandumpFrame>& f, size_t number)
{
    std::string out = "{\"line\": " + std::to_string(number);
    if (!f)
        return out + ", \"error\": \"not a CAN frame line\"}";
    // The timestamp goes in unquoted, as text, so no digit is lost to rounding.
    out += ", \"t\": " + f->timestamp + ", \"id\": " + std::to_string(f->id);
    if (f->extended)
        out += ", \"ext\": true";
    if (f->fd)
        out += ", \"fd\": true";
    out += ", \"dlc\": " + std::to_string(f->length);
    if (!f->lengthValid)
        return out + ", \"error\": \"invalid data length for the frame type\"}";
    const dbc::Message* m = net.findMessage(f->id, f->extended);
    if (m == nullptr)
        return out + ", \"error\": \"unknown id\"}";
    out += ", \"msg\": ";
    appendJsonString(out, m->name());
    // A frame of 6 bytes for a message of 8 gets the error "short frame: 6 of 8 bytes" and its
    // values under "partial", not "signals". A longer frame counts as complete.
    if (f->length < m->messageSize()) {
        out += ", \"error\": \"short frame: " + std::to_string(f->length) + " of " + std::to_string(m->messageSize()) +
               " bytes\", \"partial\": ";
        appendSignals(out, *m, *f);
        return out + "}";
    }
    out += ", \"signals\": ";
    appendSignals(out, *m, *f);
    return out + "}";
}

std::string decodeLine(const dbc::Network& net, const std::string& line, size_t number)
{
    return decodeFrame(net, CandumpFrame::parse(line), number);
}

// Every record of one bus; false when the file ends inside a record.
bool decodeRecords(const dbc::Network& net, std::istream& in, int bus, std::string& out)
{
    uint8_t header[8];
    size_t number = 0;
    while (in.read(reinterpret_cast<char*>(header), 8)) {
        ++number;
        CandumpFrame f;
        f.length = header[1];
        // Low byte first: 0x23, 0x01 gives 0x123, printed as 291.
        f.id = static_cast<uint32_t>(header[2] | (header[3] << 8));
        const uint32_t ms = static_cast<uint32_t>(header[4]) | (static_cast<uint32_t>(header[5]) << 8) |
                            (static_cast<uint32_t>(header[6]) << 16) | (static_cast<uint32_t>(header[7]) << 24);
        // The length is one byte, so 255 is the most a record can hold.
        uint8_t data[255];
        if (!in.read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(f.length)))
            return false;
        // Tested only after the data is read, so that the stream stands at the next header.
        // Skipped records still count in number.
        if (header[0] != bus)
            continue;
        // The header bytes read here give no frame type, so more than 8 bytes is taken as CAN FD.
        f.fd = f.length > 8;
        f.lengthValid = f.length <= 64;
        std::copy(data, data + std::min<size_t>(f.length, sizeof f.data), f.data);
        char stamp[32];
        // Zero padding keeps the fraction right: 12005 ms becomes "12.005".
        std::snprintf(stamp, sizeof stamp, "%u.%03u", ms / 1000, ms % 1000);
        f.timestamp = stamp;
        out += decodeFrame(net, f, number);
        out += '\n';
        // Written out in pieces of about 64 KiB; the caller prints what is left in out.
        if (out.size() > (1 << 16)) {
            std::cout << out;
            out.clear();
        }
    }
    // Zero bytes read means the file ended between records; 1 to 7 means a cut header.
    return in.gcount() == 0;
}

// A carriage return counts as blank because getline leaves it on lines ending in CR LF.
bool isBlank(const std::string& s)
{
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\r')
            return false;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int bus = -1;
    if (argc == 5 && std::string(argv[1]) == "--records") {
        bus = std::atoi(argv[2]);
        // Moves the DBC file and the log to argv[1] and argv[2], as in the other mode.
        argv += 2;
        argc -= 2;
    }
    if (argc != 3) {
        std::cerr << "usage: dbc_decode [--records BUS] FILE.dbc LOG\n";
        return 2;
    }
    std::unique_ptr<dbc::Network> net;
    try {
        std::vector<std::string> warnings;
        net = dbc::Network::loadFromFile(argv[1], &warnings);
        for (const std::string& w : warnings)
            std::cerr << "warning: " << w << '\n';
    } catch (const dbc::ParseError& e) {
        std::cerr << "error: " << e.what() << '\n';
        return 1;
    }
    std::ifstream log(argv[2], std::ios::binary);
    if (!log) {
        std::cerr << "error: cannot open " << argv[2] << '\n';
        return 1;
    }
    std::string out;
    if (bus >= 0) {
        const bool whole = decodeRecords(*net, log, bus, out);
        // Records decoded before a cut are still printed.
        std::cout << out << std::flush;
        if (!whole)
            std::cerr << "error: " << argv[2] << " ends inside a record\n";
        return whole && std::cout ? 0 : 1;
    }
    std::string line;
    size_t number = 0;
    while (std::getline(log, line)) {
        // Counted before the blank test, so "line" matches the line number in the log.
        ++number;
        if (isBlank(line))
            continue;
        out += decodeLine(*net, line, number);
        out += '\n';
        if (out.size() > (1 << 16)) {
            std::cout << out;
            out.clear();
        }
    }
    std::cout << out << std::flush;
    // Checked after the flush, so a failed write gives exit status 1.
    return std::cout ? 0 : 1;
}
