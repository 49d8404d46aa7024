#include "StampJoins.h"

#include "SoundPlacement.h"

#include <algorithm>
#include <cstdlib>
#include <map>

namespace StampJoins {
namespace {

// Stamps count in 33 bits and wrap.
constexpr int64_t kWrap = int64_t(1) << 33;
// The packets read at a time by a scan.
constexpr int64_t kChunk = kPacket * 174;
// How far a probe reads for a picture's stamp: past the largest pictures and a long lead of sound.
constexpr int64_t kProbeBytes = 4 << 20;
// Where the bisection stops and the packets are read one by one.
constexpr int64_t kBisectedBytes = 256 << 10;
// How much is read on either side of a join to measure the pieces' ends and to hear the sound go back with the
// pictures: kKeptPictures of 4K pictures at 100 Mbit/s and more.
constexpr int64_t kSideBytes = 8 << 20;
// The pictures on either side of a join that measure the end of one piece and the start of the next, and those that
// must keep their own count on either side for the stamps' going back to be a join.
constexpr size_t kSidePictures = 16;
constexpr size_t kKeptPictures = 8;
// The steps before a piece's last picture that tell how long it lasts.
constexpr size_t kLastSteps = 4;
// The longest run of damaged stamps, in ticks: as long as the sound's look-ahead, which tells such a run from a gap.
constexpr int64_t kLongestRun = static_cast<int64_t>(SoundPlacement::kLookAheadSeconds * kClockRate);

// A packet that starts a PES packet with a stamp.
struct Stamped {
    int64_t position = -1;
    int pid = 0;
    bool picture = false;
    int64_t pts = -1;
    int64_t dts = -1; // the presentation stamp where the packet carries no decoding stamp
};

int64_t readStamp(const uint8_t* b)
{
    return (int64_t((b[0] >> 1) & 7) << 30) | (int64_t(b[1]) << 22) | (int64_t(b[2] >> 1) << 15) |
           (int64_t(b[3]) << 7) | (b[4] >> 1);
}

void writeStamp(uint8_t* b, int64_t stamp)
{
    b[0] = static_cast<uint8_t>((b[0] & 0xF1) | ((stamp >> 29) & 0x0E));
    b[1] = static_cast<uint8_t>(stamp >> 22);
    b[2] = static_cast<uint8_t>(((stamp >> 14) & 0xFE) | (b[2] & 1));
    b[3] = static_cast<uint8_t>(stamp >> 7);
    b[4] = static_cast<uint8_t>(((stamp << 1) & 0xFE) | (b[4] & 1));
}

int64_t moved(int64_t stamp, int64_t offset) { return ((stamp + offset) % kWrap + kWrap) % kWrap; }

// Where the payload of the packet starts; -1 when it has none.
int payloadOf(const uint8_t* packet)
{
    const int control = (packet[3] >> 4) & 3;
    if (control == 0 || control == 2)
        return -1;
    const int at = control == 3 ? 5 + packet[4] : 4;
    return at < kPacket ? at : -1;
}

// Where the PES header's stamps start (its flags byte is the one before); -1 when the packet starts no PES packet
// that carries them.
int pesStampsOf(const uint8_t* packet)
{
    if (packet[0] != 0x47 || !(packet[1] & 0x40))
        return -1;
    const int at = payloadOf(packet);
    if (at < 0 || at + 9 > kPacket || packet[at] != 0 || packet[at + 1] != 0 || packet[at + 2] != 1)
        return -1;
    switch (packet[at + 3]) {
    case 0xBC:
    case 0xBE:
    case 0xBF:
    case 0xF0:
    case 0xF1:
    case 0xF2:
    case 0xF8:
    case 0xFF: return -1; // no optional header
    default: return at + 9;
    }
}

bool stampedOf(const uint8_t* packet, int64_t position, Stamped& out)
{
    const int at = pesStampsOf(packet);
    if (at < 0)
        return false;
    const int flags = packet[at - 2] >> 6;
    if (!(flags & 2) || at + 5 > kPacket)
        return false;
    out.position = position;
    out.pid = ((packet[1] & 0x1F) << 8) | packet[2];
    const int id = packet[at - 6];
    out.picture = id >= 0xE0 && id <= 0xEF;
    out.pts = readStamp(packet + at);
    out.dts = flags == 3 && at + 10 <= kPacket ? readStamp(packet + at + 5) : out.pts;
    return true;
}

// Moves the stamps of one packet: its PES header's and its clock reference's.
void movePacket(uint8_t* packet, int64_t offset)
{
    if (packet[0] != 0x47)
        return;
    const int control = (packet[3] >> 4) & 3;
    if ((control == 2 || control == 3) && packet[4] >= 7 && (packet[5] & 0x10)) {
        uint8_t* pcr = packet + 6;
        const int64_t base = (int64_t(pcr[0]) << 25) | (int64_t(pcr[1]) << 17) | (int64_t(pcr[2]) << 9) |
                             (int64_t(pcr[3]) << 1) | (pcr[4] >> 7);
        const int64_t next = moved(base, offset);
        pcr[0] = static_cast<uint8_t>(next >> 25);
        pcr[1] = static_cast<uint8_t>(next >> 17);
        pcr[2] = static_cast<uint8_t>(next >> 9);
        pcr[3] = static_cast<uint8_t>(next >> 1);
        pcr[4] = static_cast<uint8_t>(((next & 1) << 7) | (pcr[4] & 0x7F));
    }
    const int at = pesStampsOf(packet);
    if (at < 0)
        return;
    const int flags = packet[at - 2] >> 6;
    if ((flags & 2) && at + 5 <= kPacket)
        writeStamp(packet + at, moved(readStamp(packet + at), offset));
    if (flags == 3 && at + 10 <= kPacket)
        writeStamp(packet + at + 5, moved(readStamp(packet + at + 5), offset));
}

// `later` lies before `earlier` in the count, not past a wrap of it.
bool goesBack(int64_t earlier, int64_t later) { return later < earlier && earlier - later < kWrap / 2; }

// The packets from `from` to `to` (packet starts, in the file's 188-byte grid) through `visit` until it says stop.
template <typename Visit>
void scan(const Reader& read, int64_t from, int64_t to, Visit visit)
{
    std::vector<uint8_t> chunk(static_cast<size_t>(kChunk));
    for (int64_t at = from / kPacket * kPacket; at < to;) {
        const int64_t got = read(at, chunk.data(), std::min(kChunk, (to - at + kPacket - 1) / kPacket * kPacket));
        if (got < kPacket)
            return;
        for (int64_t i = 0; i + kPacket <= got; i += kPacket) {
            Stamped stamped;
            if (stampedOf(chunk.data() + i, at + i, stamped) && !visit(stamped))
                return;
        }
        at += got / kPacket * kPacket;
    }
}

// The first picture stamp at or after `position`.
Stamped probe(const Reader& read, int64_t position, int64_t size)
{
    Stamped found;
    scan(read, position, std::min(size, position + kProbeBytes), [&](const Stamped& s) {
        if (s.picture)
            found = s;
        return !s.picture;
    });
    return found;
}

// The end of the pictures `before` (the last ones of a piece): the latest stamp and the shortest of the steps before
// it, as the length of a file is measured.
int64_t endOf(std::vector<int64_t> stamps)
{
    std::sort(stamps.begin(), stamps.end());
    stamps.erase(std::unique(stamps.begin(), stamps.end()), stamps.end());
    int64_t step = INT64_MAX;
    for (size_t i = stamps.size() - 1, n = 0; i > 0 && n < kLastSteps; --i, ++n)
        step = std::min(step, stamps[i] - stamps[i - 1]);
    return stamps.back() + (step == INT64_MAX ? 0 : step);
}

// Whether the pictures' stamps going back at the picture packet `at` end a run of damaged stamps: the pictures
// before it, read back from `at` (no further than `pieceStart`), jump forward off their line no more than
// kLongestRun, and the reordering, before it, and `at` goes on from that line as if the run had kept it. A join's
// next piece starts its own count instead, and nothing before it jumps forward to a line it comes back to.
// `newLine`: the decoding stamps of the pictures from `at` on, which measure the step between pictures.
bool endsARun(const Reader& read, const Stamped& at, int64_t pieceStart, const std::vector<int64_t>& newLine)
{
    int64_t step = INT64_MAX;
    for (size_t i = 1; i < newLine.size(); ++i)
        if (newLine[i] > newLine[i - 1])
            step = std::min(step, newLine[i] - newLine[i - 1]);
    std::vector<int64_t> before; // the pictures' decoding stamps before `at`, the latest first
    for (int64_t to = at.position; to > pieceStart;) {
        const int64_t from = std::max(pieceStart, (to - kSideBytes) / kPacket * kPacket);
        std::vector<int64_t> chunk;
        scan(read, from, to, [&](const Stamped& s) {
            if (s.picture)
                chunk.push_back(s.dts);
            return true;
        });
        before.insert(before.end(), chunk.rbegin(), chunk.rend());
        to = from;
        if (before.empty() || step == INT64_MAX)
            continue;
        // The reordering: the pictures of a run stamped in the order shown may end a few decoded out of it.
        const int64_t slack = static_cast<int64_t>(kKeptPictures) * step;
        int64_t runStep = step;
        for (size_t j = 1; j < before.size(); ++j) {
            if (goesBack(at.dts, before[j])) {
                // The last picture before the run: the run jumped forward from it, and `at` goes on from it.
                const int64_t line = before[j] + static_cast<int64_t>(j + 1) * runStep;
                return before[j - 1] - before[j] > runStep + slack && std::llabs(at.dts - line) <= slack;
            }
            if (before[j - 1] > before[j])
                runStep = std::min(runStep, before[j - 1] - before[j]);
            if (before.front() - before[j] > kLongestRun + slack)
                return false;
        }
    }
    return false;
}

// The join whose pictures' stamps go back at the picture packet `at` (preceded by pictures from `pieceStart` on),
// with the offset of the piece before; none (position -1) when the stamps do not keep the new count, or the sound's
// do not go back with them.
Join joinAt(const Reader& read, const Stamped& at, int64_t pieceStart, int64_t before, int64_t size)
{
    const Join none{-1, 0};
    std::vector<Stamped> around;
    scan(read, std::max(pieceStart, at.position - kSideBytes), std::min(size, at.position + kSideBytes),
         [&](const Stamped& s) {
             around.push_back(s);
             return true;
         });
    // The pictures on both sides keep their own count: the last kKeptPictures before the stamps go back all lie
    // after the first kKeptPictures after it. A stamp damaged on its own (the first picture's, stamped late) or a
    // few (stamped late among pictures that are not) has no such neighbours.
    std::vector<int64_t> lastPictures, firstPictures, oldLine, newLine;
    for (const Stamped& s : around) {
        if (!s.picture)
            continue;
        if (s.position < at.position) {
            lastPictures.push_back(s.pts);
            oldLine.push_back(s.dts);
        } else if (firstPictures.size() < kSidePictures) {
            firstPictures.push_back(s.pts);
            if (newLine.size() < kKeptPictures)
                newLine.push_back(s.dts);
        }
    }
    if (oldLine.size() < kKeptPictures || newLine.size() < kKeptPictures)
        return none;
    const int64_t oldLowest =
        *std::min_element(oldLine.end() - static_cast<std::ptrdiff_t>(kKeptPictures), oldLine.end());
    for (const int64_t stamp : newLine)
        if (!goesBack(oldLowest, stamp))
            return none;
    if (lastPictures.size() > kSidePictures)
        lastPictures.erase(lastPictures.begin(), lastPictures.end() - static_cast<std::ptrdiff_t>(kSidePictures));
    // Each other stream that carries stamps on both sides goes back with the pictures, and the piece starts with
    // the first packet that does.
    int64_t start = at.position;
    std::map<int, int64_t> previous;
    std::map<int, int> sides; // 1: packets before the pictures go back, 2: after
    std::map<int, bool> back;
    for (const Stamped& s : around) {
        if (s.picture)
            continue;
        sides[s.pid] |= s.position < at.position ? 1 : 2;
        const auto last = previous.find(s.pid);
        if (last != previous.end() && !back[s.pid] && goesBack(last->second, s.dts)) {
            back[s.pid] = true;
            start = std::min(start, s.position);
        }
        previous[s.pid] = s.dts;
    }
    bool heard = false;
    for (const auto& [pid, side] : sides) {
        if (side == 3 && !back[pid])
            return none;
        heard = heard || side == 3;
    }
    // Where no sound goes back with them, the pictures alone tell a join from the end of a damaged run.
    if (!heard && endsARun(read, at, pieceStart, newLine))
        return none;
    const int64_t firstPicture = *std::min_element(firstPictures.begin(), firstPictures.end());
    return {start, before + endOf(lastPictures) - firstPicture};
}

// The first picture packet between `a` and `b` (two probes, b's stamps behind a's) whose decoding stamp goes back
// from the picture before it.
Stamped firstBack(const Reader& read, Stamped a, Stamped b, int64_t size)
{
    while (b.position - a.position > kBisectedBytes) {
        const Stamped middle = probe(read, a.position + (b.position - a.position) / 2, size);
        if (middle.position < 0 || middle.position >= b.position)
            break;
        (goesBack(a.dts, middle.dts) ? b : a) = middle;
    }
    Stamped found, previous = a;
    scan(read, a.position + kPacket, b.position + kPacket, [&](const Stamped& s) {
        if (!s.picture)
            return true;
        if (goesBack(previous.dts, s.dts)) {
            found = s;
            return false;
        }
        previous = s;
        return true;
    });
    return found;
}

} // namespace

std::vector<Join> find(const Reader& readFile, int64_t size)
{
    // After a failed read no other is made, and nothing found is kept: a join found beside a part not read may be
    // in the wrong place, or one missed.
    bool failed = false;
    const Reader read = [&](int64_t position, uint8_t* into, int64_t bytes) -> int64_t {
        const int64_t got = failed ? -1 : readFile(position, into, bytes);
        failed = got < 0;
        return got;
    };
    std::vector<Join> joins;
    uint8_t head[3 * kPacket];
    if (size < 3 * kPacket || read(0, head, sizeof head) != static_cast<int64_t>(sizeof head) || head[0] != 0x47 ||
        head[kPacket] != 0x47 || head[2 * kPacket] != 0x47)
        return joins;
    const int64_t spacing = std::max(kLeastSpacing, (size / kMostProbes + kPacket - 1) / kPacket * kPacket);
    std::vector<int64_t> positions;
    for (int64_t at = spacing; at < size; at += spacing)
        positions.push_back(at);
    // The last piece's end too.
    positions.push_back(std::max<int64_t>(0, size - kLeastSpacing));
    Stamped before = probe(read, 0, size);
    int64_t offset = 0, pieceStart = 0;
    for (const int64_t at : positions) {
        const Stamped next = probe(read, at, size);
        if (before.position < 0 || next.position <= before.position) {
            before = before.position < 0 ? next : before;
            continue;
        }
        if (goesBack(before.dts, next.dts)) {
            const Stamped back = firstBack(read, before, next, size);
            const Join join = back.position >= 0 ? joinAt(read, back, pieceStart, offset, size) : Join{-1, 0};
            if (join.position >= 0) {
                joins.push_back(join);
                offset = join.offset;
                pieceStart = join.position;
            }
        }
        before = next;
    }
    if (failed)
        joins.clear();
    return joins;
}

void apply(const std::vector<Join>& joins, int64_t at, uint8_t* buffer, int64_t size, const Reader& read)
{
    for (size_t k = 0; k < joins.size(); ++k) {
        const int64_t from = std::max(at, joins[k].position);
        const int64_t to = std::min(at + size, k + 1 < joins.size() ? joins[k + 1].position : INT64_MAX);
        for (int64_t packet = from / kPacket * kPacket; packet < to; packet += kPacket) {
            if (packet >= at && packet + kPacket <= at + size) {
                movePacket(buffer + (packet - at), joins[k].offset);
                continue;
            }
            uint8_t whole[kPacket];
            if (read(packet, whole, kPacket) != kPacket)
                continue;
            movePacket(whole, joins[k].offset);
            const int64_t lo = std::max(packet, at), hi = std::min(packet + kPacket, at + size);
            std::copy(whole + (lo - packet), whole + (hi - packet), buffer + (lo - at));
        }
    }
}

} // namespace StampJoins
