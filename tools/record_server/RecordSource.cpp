/*
 * Supplies records one at a time from a log held in memory, a synthetic generator or a car
 * simulator. A factory function picks the kind, and next() branches on what that factory set.
 * Logged and generated records get their time from rebase(), which keeps it strictly increasing;
 * simulator records pass through as the simulator made them. Both log readers store whole records,
 * header included, and refuse a log that yields none, so replay can count on at least one.
 */
#include "RecordSource.h"
#include <algorithm>

#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>

#include "CandumpFrame.h"

#include "PacketHeader.h"

namespace {

// The bus of a record: the override, or the number that ends the interface name ("can1": 1), modulo 256
// (0 when the name ends in no digit).
uint8_t busOf(const std::string& interfaceName, int busOverride)
{
    // A negative override means none was given; others are cut to a byte, so 257 becomes bus 1.
    if (busOverride >= 0)
        return static_cast<uint8_t>(busOverride & 0xFF);
    size_t d = interfaceName.size();
    while (d > 0 && interfaceName[d - 1] >= '0' && interfaceName[d - 1] <= '9')
        --d;
    // Masking at each step gives the same result as one modulo at the end and keeps long numbers
    // from overflowing: "can300" goes 3, 30, 300 and ends as 44.
    unsigned bus = 0;
    for (; d < interfaceName.size(); ++d)
        bus = (bus * 10 + static_cast<unsigned>(interfaceName[d] - '0')) & 0xFF;
    return static_cast<uint8_t>(bus);
}

// A frame line of the log as a record; false for any other line and for frames a record cannot carry.
bool parseCandump(const std::string& line, int busOverride, int64_t* timeMs, std::vector<uint8_t>* record,
                  bool* idTooLong)
{
    const std::optional<CandumpFrame> f = CandumpFrame::parse(line);
    if (!f || !f->lengthValid)
        return false;
    const std::optional<int64_t> t = f->timeMs();
    if (!t)
        return false;
    // The record's identifier field holds 16 bits; longer identifiers cannot travel.
    if (f->id > 0xFFFF) {
        *idTooLong = true;
        return false;
    }
    *timeMs = *t;
    record->assign(8 + f->length, 0);
    // The time stays 0 here; next() writes the final one when the record is handed out.
    PacketHeader{busOf(f->interfaceName, busOverride), static_cast<uint8_t>(f->length), static_cast<uint16_t>(f->id), 0}
        .toBytes(record->data());
    std::copy(f->data, f->data + f->length, record->begin() + 8);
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
    // The offset never passes the end of the data, so the unsigned subtraction cannot wrap. Fewer
    // than 8 bytes left cannot hold a header and end the loop.
    while (bytes.size() - at >= 8) {
        const PacketHeader h = PacketHeader::fromBytes(bytes.data() + at);
        const size_t span = 8 + h.length;
        // Records read before the cut are kept, so a source can be returned with the error text
        // set; the null pointer, not the text, marks failure.
        if (bytes.size() - at < span) {
            *error = path + ": record at byte " + std::to_string(at) + " is cut short";
            break;
        }
        source->records.push_back({h.timestamp, std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + span)});
        at += span;
    }
    if (source->records.empty()) {
        // Keeps the more exact message about a record cut short, if there is one.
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
    // Milliseconds between records: 500 a second gives 2. A rate of zero or less falls back to 1
    // ms.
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
    // -1 stands for a run without end; 2.5 seconds become 2500.
    source->endMs = seconds > 0 ? static_cast<int64_t>(std::llround(seconds * 1000)) : -1;
    return source;
}

double RecordSource::expectedBytes() const
{
    // Without a simulator or a fixed end no total can be given, and the result is 0.
    return car && endMs > 0 ? car->bytesPerSecond() * static_cast<double>(endMs) / 1000 : 0;
}

uint32_t RecordSource::rebase(int64_t originalMs)
{
    if (!started) {
        first = originalMs;
        started = true;
    }
    // Counts from the first record seen, plus the shift that a repeated replay adds.
    int64_t t = originalMs - first + shift;
    // Equal or backward times are pushed to 1 ms after the previous one: with last at 7, both 5
    // and 7 become 8. Generator rates above 1000 a second therefore also advance by a full
    // millisecond per record.
    if (t <= last)
        t = last + 1;
    last = t;
    return static_cast<uint32_t>(t);
}

bool RecordSource::next(std::vector<uint8_t>& record)
{
    if (car) {
        // The end is exclusive, and the time is looked at before the record is taken: with an end
        // of 2500, a record due at 2500 is not delivered.
        if (endMs >= 0 && car->nextTimeMs() >= endMs)
            return false;
        car->next(record);
        return true;
    }
    if (generating) {
        const uint64_t n = generated++;
        // Sixteen identifiers take turns, and the counter rises once per round: record 35 has k =
        // 3, identifier 0x103 and counter 2.
        const uint16_t k = static_cast<uint16_t>(n % 16);
        record.assign(16, 0);
        // The amplitude of 1000 fits 16 bits, and k shifts the phase so that the identifiers carry
        // different curves.
        const auto wave = static_cast<int16_t>(1000.0 * std::sin(static_cast<double>(n) * 0.001 + k));
        const uint16_t counter = static_cast<uint16_t>(n / 16);
        const uint8_t data[8] = {static_cast<uint8_t>(counter), static_cast<uint8_t>(counter >> 8),
                                 static_cast<uint8_t>(wave),    static_cast<uint8_t>(static_cast<uint16_t>(wave) >> 8),
                                 static_cast<uint8_t>(k * 16),  0x5A,
                                 static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n % 251)};
        std::copy(data, data + 8, record.begin() + 8);
        // Held below the range of int64 (a rate of 1e-300 a second puts the second record past it).
        const uint32_t t = rebase(static_cast<int64_t>(std::min(static_cast<double>(n) * period, 0x1p62)));
        PacketHeader{1, 8, static_cast<uint16_t>(0x100 + k), t}.toBytes(record.data());
        return true;
    }
    if (index == records.size()) {
        if (!looping)
            return false;
        // Starting over gives the first record its original time again, which rebase() turns into
        // exactly the shift: after a last time of 500 it gets 501.
        index = 0;
        // The replay goes on 1 ms after the last record, as if the file continued.
        shift = last + 1;
    }
    const Stored& s = records[index++];
    // Works on a copy, so the stored record keeps its own header for the next round.
    record = s.bytes;
    PacketHeader h = PacketHeader::fromBytes(record.data());
    h.timestamp = rebase(s.timeMs);
    h.toBytes(record.data());
    return true;
}
