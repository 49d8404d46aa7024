/*
 * Produces the records of a simulated car from the DBC files in a folder. Creation loads the
 * files, sorts their messages into plain ones and multi-frame blocks, and gives each a schedule
 * entry with a period and a due time in microseconds. Each request for a record serves the ready
 * queue first; when that is empty, the earliest entry runs, the driving model advances to its due
 * time and the encoded frames are queued. Time is simulated throughout and no clock is read. Plain
 * and block entries point into the loaded networks, which must therefore live as long as the
 * simulator.
 */
#include "CarSimulator.h"

#include "DbcConventions.h"
#include "PacketHeader.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <set>

namespace fs = std::filesystem;

namespace {

constexpr double kDefaultRate = 10; // Hz, for a message whose comment gives none
constexpr double kBlockRate = 1;    // blocks, link quality and the unknown frame
constexpr double kPi = 3.14159265358979323846;

// Digits that give zero or more than 100000 count as no rate, so such a message runs at the
// default rate.
double rateOf(const dbc::Message& m)
{
    if (const auto digits = DbcConventions::rateDigits(m.comment())) {
        const std::optional<int> n = DbcConventions::toInt(*digits);
        if (n && *n > 0 && *n <= 100000)
            return *n;
    }
    return kDefaultRate;
}

// Data bytes of one frame of a multi-frame message as the receiver counts them: the data signals'
// bits, rounded up to whole bytes.
int payloadOf(const dbc::Message& m)
{
    // Signal 0 is left out because emitBlock writes the frame counter there. Three data signals of
    // 12 bits make 36 bits, hence 5 bytes.
    uint32_t bits = 0;
    for (size_t i = 1; i < m.signals().size(); ++i)
        bits += m.signals()[i].bitSize();
    return static_cast<int>((bits + 7) / 8);
}

} // namespace

std::unique_ptr<CarSimulator> CarSimulator::create(const Options& options, std::string* error)
{
    std::error_code ec;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(options.dbcFolder, ec), end; !ec && it != end; it.increment(ec)) {
        // Kept apart from ec, so an entry whose type cannot be read is passed over instead of
        // ending the listing.
        std::error_code typeError;
        if (it->is_regular_file(typeError))
            files.push_back(it->path());
    }
    if (ec) {
        *error = options.dbcFolder + ": cannot list the folder: " + ec.message();
        return nullptr;
    }
    // Directory order is unspecified, while schedule order and phases follow from the order of
    // loading. Sorting lets the same folder and seed give the same drive.
    std::sort(files.begin(), files.end());
    std::unique_ptr<CarSimulator> sim(new CarSimulator(options));
    for (const fs::path& file : files) {
        // The bus from the file name, as the program's DBC loading reads it.
        const std::string name = file.filename().string();
        const auto digits = DbcConventions::busDigits(name);
        const std::optional<int> bus = digits ? DbcConventions::toInt(*digits) : std::nullopt;
        if (!bus)
            continue;
        try {
            sim->networks.push_back(dbc::Network::loadFromFile(file.string()));
        } catch (const std::exception& e) {
            *error = e.what();
            return nullptr;
        }
        sim->addNetwork(*sim->networks.back(), static_cast<uint8_t>(*bus));
    }
    if (sim->plain.empty() && sim->blocks.empty()) {
        *error = options.dbcFolder + ": no DBC file named CAN<bus> with messages";
        return nullptr;
    }
    // Needs every network added first: the unknown frame must use an identifier that no loaded
    // file describes on its bus.
    while (sim->describedOnUnknownBus.count(sim->unknownId))
        ++sim->unknownId;
    const double factor = options.rateFactor > 0 ? options.rateFactor : 1.0;
    auto add = [&](Kind kind, size_t index, double rate) {
        // Microseconds between two sendings: 10 Hz at factor 1 gives 100000. At least 1, or the
        // due time would stand still and next would pick the same entry forever.
        const auto period = std::max<int64_t>(1, std::llround(1e6 / (rate * factor)));
        // Spread the messages over their period, so equal rates do not all fall on one instant.
        const int64_t phase = static_cast<int64_t>(sim->schedule.size() * 7919) % period;
        // The phase serves as the first due time: the third entry, at 100000 µs, starts at 2 x
        // 7919 = 15838 µs.
        sim->schedule.push_back({kind, index, period, phase});
    };
    for (size_t i = 0; i < sim->plain.size(); ++i)
        add(Kind::Plain, i, rateOf(*sim->plain[i].message));
    for (size_t i = 0; i < sim->blocks.size(); ++i)
        add(Kind::Block, i, kBlockRate);
    add(Kind::LinkQuality, 0, kBlockRate);
    add(Kind::Unknown, 0, kBlockRate);
    return sim;
}

CarSimulator::CarSimulator(const Options& o) : options(o), model(o.seed) {}

// Stores pointers to the network's messages and signals, so the caller puts the network in
// networks before calling this.
void CarSimulator::addNetwork(const dbc::Network& network, uint8_t bus)
{
    for (const dbc::Message& m : network.messages()) {
        if (m.isExtended() || m.canId() > 0xFFFF)
            continue; // a record's identifier holds 16 bits
        // Noted before the check for signals, since a message without any still makes its
        // identifier a described one.
        if (bus == kUnknownBus)
            describedOnUnknownBus.insert(static_cast<uint16_t>(m.canId()));
        if (m.signals().empty())
            continue;
        if (DbcConventions::isComplex(m.comment())) {
            Block b{bus, &m, BlockKind::Wave, {}, 0};
            // The point size as the program's DBC loading reads it: both sizes in range, or the default.
            int pointSize = DbcConventions::DEFAULT_POINT_SIZE;
            if (const auto sizes = DbcConventions::complexSizes(m.comment())) {
                const std::optional<int> point = DbcConventions::toInt(sizes->first);
                if (point && DbcConventions::toInt(sizes->second))
                    pointSize = *point;
            }
            const int payload = payloadOf(m);
            // A block with nothing but its counter carries no data. Skipping it also keeps payload
            // and dataSignals from being zero in the divisions below.
            if (payload == 0)
                continue;
            // Frames of a block: one fewer than the point holds, so the end frame is what closes it.
            const int limit = pointSize / payload;
            const int dataSignals = static_cast<int>(m.signals().size()) - 1;
            // A point size of 64 with 7 payload bytes gives a limit of 9, so 8 frames. A point too
            // small for two frames still gets one.
            b.frames = std::clamp(limit - 1, 1, 254);
            if (const auto board = DbcConventions::gitBoard(m.name())) {
                b.kind = BlockKind::Firmware;
                b.text = model.firmwareText(std::string(*board));
                // Rounded up so a partly filled last frame is sent: 20 characters at 7 bytes need
                // 3 frames. Text beyond the block's limit is not sent.
                b.frames = std::min(b.frames, static_cast<int>((b.text.size() + payload - 1) / payload));
            } else if (m.name().find("CELL_VOLT") != std::string::npos) {
                b.kind = BlockKind::CellVoltages;
                // One value per data signal, rounded up: 10 cells at 3 signals a frame would take
                // 4 frames.
                b.frames = std::min(b.frames, (DrivingModel::kCells + dataSignals - 1) / dataSignals);
            } else if (m.name().find("CELL_TEMP") != std::string::npos) {
                b.kind = BlockKind::CellTemperatures;
                b.frames = std::min(b.frames, (DrivingModel::kCellGroups + dataSignals - 1) / dataSignals);
            }
            blocks.push_back(std::move(b));
            continue;
        }
        Plain p{bus, &m, {}, {}, std::vector<uint8_t>(m.messageSize(), 0)};
        for (const dbc::Signal& s : m.signals())
            p.fills.push_back({&s, model.find(s.name())});
        plain.push_back(std::move(p));
    }
}

// A sine over 20 s of simulated time; phase, in radians, sets signals apart. With a range of 0 to
// 100 it swings from 10 to 90, clear of both limits.
double CarSimulator::wave(const dbc::Signal& s, double phase) const
{
    const double x = std::sin(2 * kPi * model.time() / 20 + phase);
    if (s.maximum() > s.minimum())
        return (s.minimum() + s.maximum()) / 2 + 0.4 * (s.maximum() - s.minimum()) * x;
    // Without a usable range the raw value swings from 10 to 90 and is then scaled: factor 0.5 and
    // offset 0 give 5 to 45.
    return s.offset() + s.factor() * std::round(50 + 40 * x);
}

void CarSimulator::push(uint8_t bus, uint16_t id, uint32_t ms, const uint8_t* data, size_t length)
{
    std::vector<uint8_t> record(8 + length);
    // The header has one byte for the length, so data must not exceed 255 bytes.
    PacketHeader{bus, static_cast<uint8_t>(length), id, ms}.toBytes(record.data());
    std::copy(data, data + length, record.begin() + 8);
    ready.push_back(std::move(record));
}

void CarSimulator::emitPlain(Plain& p, uint32_t ms)
{
    const dbc::Message& m = *p.message;
    p.values.clear();
    const dbc::Signal* mux = m.muxSignal();
    uint64_t muxValue = 0;
    if (mux != nullptr) {
        // One multiplexed group per frame, in turn.
        std::set<uint64_t> choices;
        // The set drops repeats, as many signals can share a group; the start of a signal's first
        // range stands for its group.
        for (const dbc::Signal& s : m.signals())
            if (s.muxSwitch() == mux && !s.muxRanges().empty())
                choices.insert(s.muxRanges().front().from);
        if (!choices.empty()) {
            auto it = choices.begin();
            // The group follows from the time alone, in steps of 10 ms: with choices 0, 2 and 5,
            // ms 40 gives 4 % 3 = 1, so group 2.
            std::advance(it, static_cast<long>((ms / 10) % choices.size()));
            muxValue = *it;
        }
    }
    for (size_t i = 0; i < p.fills.size(); ++i) {
        const Fill& f = p.fills[i];
        // The switch signal itself must carry the chosen value, or a receiver would read the
        // group's bits as another group.
        if (f.signal == mux) {
            p.values.push_back({f.signal, f.signal->rawToPhys(muxValue)});
            continue;
        }
        if (f.signal->muxSwitch() != nullptr) {
            // A signal under a different switch than the message's main one is left out.
            bool chosen = f.signal->muxSwitch() == mux;
            if (chosen) {
                chosen = false;
                for (const dbc::MuxRange& r : f.signal->muxRanges())
                    chosen = chosen || (muxValue >= r.from && muxValue <= r.to);
            }
            if (!chosen)
                continue;
        }
        p.values.push_back({f.signal, f.value ? *f.value : wave(*f.signal, static_cast<double>(i))});
    }
    // The buffer is reused and still holds the previous frame, possibly of another group.
    std::fill(p.frame.begin(), p.frame.end(), 0);
    m.encode(p.values, p.frame.data(), p.frame.size());
    push(p.bus, static_cast<uint16_t>(m.canId()), ms, p.frame.data(), p.frame.size());
}

// Queues the whole block at once under one time stamp: b.frames numbered frames from 0, then the
// end frame.
void CarSimulator::emitBlock(const Block& b, uint32_t ms)
{
    const dbc::Message& m = *b.message;
    const std::vector<dbc::Signal>& signals = m.signals();
    std::vector<uint8_t> frame(m.messageSize(), 0);
    const int dataSignals = static_cast<int>(signals.size()) - 1;
    size_t textAt = 0;
    for (int k = 0; k < b.frames; ++k) {
        std::fill(frame.begin(), frame.end(), 0);
        signals[0].encode(static_cast<uint64_t>(k), frame.data(), frame.size());
        for (int j = 0; j < dataSignals; ++j) {
            const dbc::Signal& s = signals[static_cast<size_t>(j) + 1];
            // Counts on across frames: with 3 data signals, frame 2, signal 1 is item 7.
            const int item = k * dataSignals + j;
            switch (b.kind) {
            case BlockKind::CellVoltages:
                s.encode(s.physToRaw(model.cellVoltage(item)), frame.data(), frame.size());
                break;
            case BlockKind::CellTemperatures:
                s.encode(s.physToRaw(model.cellGroupTemperature(item)), frame.data(), frame.size());
                break;
            case BlockKind::Firmware: {
                // The receiver takes each signal's bytes least significant first.
                uint64_t raw = 0;
                const size_t bytes = (s.bitSize() + 7) / 8;
                for (size_t n = 0; n < bytes; ++n, ++textAt)
                    if (textAt < b.text.size())
                        raw |= uint64_t{static_cast<uint8_t>(b.text[textAt])} << (8 * n);
                s.encode(raw, frame.data(), frame.size());
                break;
            }
            case BlockKind::Wave: s.encode(s.physToRaw(wave(s, item * 0.3)), frame.data(), frame.size()); break;
            }
        }
        push(b.bus, static_cast<uint16_t>(m.canId()), ms, frame.data(), frame.size());
    }
    std::fill(frame.begin(), frame.end(), 0);
    // The end frame's counter has all bits set, 255 for 8 bits, which the limit of 254 frames
    // keeps apart from a data frame's. Shifting by 64 is undefined, hence the separate case.
    const uint64_t end = signals[0].bitSize() >= 64 ? ~uint64_t{0} : (uint64_t{1} << signals[0].bitSize()) - 1;
    signals[0].encode(end, frame.data(), frame.size());
    push(b.bus, static_cast<uint16_t>(m.canId()), ms, frame.data(), frame.size());
}

uint32_t CarSimulator::nextTimeMs() const
{
    // Records left over from a block come first. A link quality record, whose time field holds no
    // time, never waits here, because next hands it out in the call that makes it.
    if (!ready.empty())
        return PacketHeader::fromBytes(ready.front().data()).timestamp;
    int64_t due = INT64_MAX;
    for (const Schedule& s : schedule)
        due = std::min(due, s.dueUs);
    return static_cast<uint32_t>(due / 1000);
}

// An average over the schedule, headers included: an 8-byte message every 100000 µs adds 16 x 10 =
// 160 bytes a second.
double CarSimulator::bytesPerSecond() const
{
    double total = 0;
    for (const Schedule& s : schedule) {
        double bytes = 0;
        switch (s.kind) {
        case Kind::Plain: bytes = 8.0 + static_cast<double>(plain[s.index].frame.size()); break;
        case Kind::Block: {
            // Its frames and the end frame.
            const Block& b = blocks[s.index];
            bytes = (b.frames + 1) * (8.0 + b.message->messageSize());
            break;
        }
        case Kind::LinkQuality: bytes = 8; break;
        case Kind::Unknown: bytes = 8 + 4; break;
        }
        total += bytes * 1e6 / static_cast<double>(s.periodUs);
    }
    return total;
}

void CarSimulator::next(std::vector<uint8_t>& record)
{
    while (ready.empty()) {
        Schedule* first = &schedule.front();
        // The strict comparison gives a tie to the entry scheduled first, which keeps the order
        // repeatable.
        for (Schedule& s : schedule)
            if (s.dueUs < first->dueUs)
                first = &s;
        const int64_t due = first->dueUs;
        // Counted from the due time, so periods add up without drift. As the earliest entry is
        // taken each time, the model is never asked to go back.
        first->dueUs += first->periodUs;
        model.advanceTo(static_cast<double>(due) / 1e6);
        const auto ms = static_cast<uint32_t>(due / 1000);
        switch (first->kind) {
        case Kind::Plain: emitPlain(plain[first->index], ms); break;
        case Kind::Block: emitBlock(blocks[first->index], ms); break;
        case Kind::LinkQuality: {
            // The quality travels in the time field's first byte: dBm + 127.
            std::vector<uint8_t> r(8, 0);
            PacketHeader{0, 0, 0xFFFF, 0}.toBytes(r.data());
            // A quality of -70 dBm is stored as 57.
            r[4] = static_cast<uint8_t>(std::lround(model.linkQuality()) + 127);
            ready.push_back(std::move(r));
            break;
        }
        case Kind::Unknown: {
            const uint64_t n = unknownCounter++;
            // The counter's low 16 bits, low byte first, so the data repeats after 65536 frames.
            uint8_t data[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 0xC0, 0xDE};
            push(kUnknownBus, unknownId, ms, data, sizeof data);
            break;
        }
        }
    }
    record = std::move(ready.front());
    ready.pop_front();
}
