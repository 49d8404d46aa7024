#include "RecordSource.h"

#include <cmath>
#include <fstream>
#include <iterator>

#include "PacketHeader.h"

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "(seconds.fraction) interface id#data" or "id##<flags>data"; false for any other line.
bool parseCandump(const std::string& line, int busOverride, int64_t* timeMs, std::vector<uint8_t>* record,
                  bool* idTooLong)
{
    size_t open = line.find('('), close = line.find(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    const std::string stamp = line.substr(open + 1, close - open - 1);
    const size_t dot = stamp.find('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    int64_t seconds = 0, micro = 0;
    for (size_t i = 0; i < dot; ++i) {
        if (stamp[i] < '0' || stamp[i] > '9')
            return false;
        seconds = seconds * 10 + (stamp[i] - '0');
    }
    int digits = 0;
    for (size_t i = dot + 1; i < stamp.size(); ++i) {
        if (stamp[i] < '0' || stamp[i] > '9')
            return false;
        if (digits < 6)
            micro = micro * 10 + (stamp[i] - '0'), ++digits;
    }
    while (digits++ < 6)
        micro *= 10;
    *timeMs = seconds * 1000 + micro / 1000;

    size_t pos = close + 1;
    while (pos < line.size() && line[pos] == ' ')
        ++pos;
    const size_t ifEnd = line.find(' ', pos);
    if (ifEnd == std::string::npos)
        return false;
    const std::string iface = line.substr(pos, ifEnd - pos);
    int bus = busOverride;
    if (bus < 0) {
        size_t d = iface.size();
        while (d > 0 && iface[d - 1] >= '0' && iface[d - 1] <= '9')
            --d;
        bus = d < iface.size() ? std::stoi(iface.substr(d)) & 0xFF : 0;
    }
    pos = ifEnd + 1;
    const size_t hash = line.find('#', pos);
    if (hash == std::string::npos || hash == pos)
        return false;
    uint32_t id = 0;
    for (size_t i = pos; i < hash; ++i) {
        const int v = hexDigit(line[i]);
        if (v < 0)
            return false;
        id = (id << 4) | static_cast<uint32_t>(v);
    }
    size_t data = hash + 1;
    if (data < line.size() && line[data] == '#')
        data += 2; // CAN FD: a flags nibble precedes the data
    std::vector<uint8_t> bytes;
    while (data + 1 < line.size() && hexDigit(line[data]) >= 0 && hexDigit(line[data + 1]) >= 0) {
        bytes.push_back(static_cast<uint8_t>(hexDigit(line[data]) * 16 + hexDigit(line[data + 1])));
        data += 2;
    }
    // The record's identifier field holds 16 bits; longer identifiers cannot travel.
    if (id > 0xFFFF || bytes.size() > 255) {
        *idTooLong = true;
        return false;
    }
    record->assign(8 + bytes.size(), 0);
    PacketHeader{static_cast<uint8_t>(bus), static_cast<uint8_t>(bytes.size()), static_cast<uint16_t>(id), 0}.toBytes(
        record->data());
    std::copy(bytes.begin(), bytes.end(), record->begin() + 8);
    return true;
}

} // namespace

std::unique_ptr<RecordSource> RecordSource::fromCandump(const std::string& path, int busOverride, std::string* error)
{
    std::ifstream in(path);
    if (!in) {
        *error = path + ": cannot open";
        return nullptr;
    }
    auto source = std::unique_ptr<RecordSource>(new RecordSource());
    std::string line;
    while (std::getline(in, line)) {
        int64_t t = 0;
        std::vector<uint8_t> record;
        bool idTooLong = false;
        if (parseCandump(line, busOverride, &t, &record, &idTooLong))
            source->records.push_back({t, std::move(record)});
        else if (idTooLong)
            ++source->skipped;
    }
    if (source->records.empty()) {
        *error = path + ": no frame with an identifier of at most 16 bits";
        return nullptr;
    }
    return source;
}

std::unique_ptr<RecordSource> RecordSource::fromRecordLog(const std::string& path, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": cannot open";
        return nullptr;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto source = std::unique_ptr<RecordSource>(new RecordSource());
    size_t at = 0;
    while (bytes.size() - at >= 8) {
        const PacketHeader h = PacketHeader::fromBytes(bytes.data() + at);
        const size_t span = 8 + h.length;
        if (bytes.size() - at < span) {
            *error = path + ": record at byte " + std::to_string(at) + " is cut short";
            break;
        }
        source->records.push_back({h.timestamp, std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + span)});
        at += span;
    }
    if (source->records.empty()) {
        if (error->empty())
            *error = path + ": no record";
        return nullptr;
    }
    return source;
}

std::unique_ptr<RecordSource> RecordSource::generator(double recordsPerSecond)
{
    auto source = std::unique_ptr<RecordSource>(new RecordSource());
    source->generating = true;
    source->period = recordsPerSecond > 0 ? 1000.0 / recordsPerSecond : 1.0;
    return source;
}

std::unique_ptr<RecordSource> RecordSource::simulator(const CarSimulator::Options& options, double seconds,
                                                      std::string* error)
{
    auto car = CarSimulator::create(options, error);
    if (!car)
        return nullptr;
    auto source = std::unique_ptr<RecordSource>(new RecordSource());
    source->car = std::move(car);
    source->endMs = seconds > 0 ? static_cast<int64_t>(std::llround(seconds * 1000)) : -1;
    return source;
}

uint32_t RecordSource::rebase(int64_t originalMs)
{
    if (!started) {
        first = originalMs;
        started = true;
    }
    int64_t t = originalMs - first + shift;
    if (t <= last)
        t = last + 1;
    last = t;
    return static_cast<uint32_t>(t);
}

bool RecordSource::next(std::vector<uint8_t>& record)
{
    if (car) {
        if (endMs >= 0 && car->nextTimeMs() >= endMs)
            return false;
        car->next(record);
        return true;
    }
    if (generating) {
        const uint64_t n = generated++;
        const uint16_t k = static_cast<uint16_t>(n % 16);
        record.assign(16, 0);
        const auto wave = static_cast<int16_t>(1000.0 * std::sin(static_cast<double>(n) * 0.001 + k));
        const uint16_t counter = static_cast<uint16_t>(n / 16);
        const uint8_t data[8] = {static_cast<uint8_t>(counter), static_cast<uint8_t>(counter >> 8),
                                 static_cast<uint8_t>(wave),    static_cast<uint8_t>(static_cast<uint16_t>(wave) >> 8),
                                 static_cast<uint8_t>(k * 16),  0x5A,
                                 static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n % 251)};
        std::copy(data, data + 8, record.begin() + 8);
        const uint32_t t = rebase(static_cast<int64_t>(static_cast<double>(n) * period));
        PacketHeader{1, 8, static_cast<uint16_t>(0x100 + k), t}.toBytes(record.data());
        return true;
    }
    if (index == records.size()) {
        if (!looping)
            return false;
        index = 0;
        // The replay goes on 1 ms after the last record, as if the file continued.
        shift = last + 1;
    }
    const Stored& s = records[index++];
    record = s.bytes;
    PacketHeader h = PacketHeader::fromBytes(record.data());
    h.timestamp = rebase(s.timeMs);
    h.toBytes(record.data());
    return true;
}
