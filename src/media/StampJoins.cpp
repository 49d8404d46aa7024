#include "StampJoins.h"

#include "LastPictures.h"
#include "SoundPlacement.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <span>

namespace StampJoins {
namespace {

// Stamps count in 33 bits and wrap.
constexpr int64_t kWrap = int64_t(1) << 33;
// The bytes read at a time by the scan: few enough that a reader's stop, asked at each read, ends it at once.
constexpr int64_t kChunk = 64 << 10;
// The pictures on either side of a join that measure the end of one piece and the start of the next, and those that
// must keep their own count on either side for the stamps' going back to be a join where no sound tells.
constexpr size_t kSidePictures = 16;
constexpr size_t kKeptPictures = 8;
// How many pictures a coder holds back to code the pictures shown before them.
constexpr size_t kReordered = 4;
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

// A stamped packet read on from the wrap: its stamps in a count that does not wrap.
struct Read {
    int64_t position;
    int pid;
    int64_t pts, dts;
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

// The step from `from` to `to` in the wrapping count, the shorter way round.
int64_t stepOf(int64_t from, int64_t to)
{
    const int64_t step = ((to - from) % kWrap + kWrap) % kWrap;
    return step >= kWrap / 2 ? step - kWrap : step;
}

// The stamped packets of a file in its order, and where its packets start anew (a sync byte and the stride from
// there on).
struct Scan {
    std::vector<Read> pictures; // the first picture stream's
    std::vector<Read> others;   // every other stream's that carries stamps: the sound's
    std::vector<std::pair<int64_t, int>> grid;
};

// Whether packets of `stride` bytes start at `at` of the `got` bytes read: three sync bytes in a row, or as many as
// there are packets before the file's end (`toTheEnd`: the bytes read reach it).
bool startsPackets(const uint8_t* bytes, int64_t got, int64_t at, int stride, bool toTheEnd)
{
    for (int k = 0; k < 3; ++k) {
        const int64_t sync = at + k * stride;
        if (sync + kPacket > got)
            return toTheEnd && k > 0;
        if (bytes[sync] != 0x47)
            return false;
    }
    return true;
}

// Reads every stamped packet of the file; false when it is no MPEG-TS or a read fails.
bool scanAll(const Reader& read, int64_t size, Scan& scan)
{
    std::vector<uint8_t> chunk(static_cast<size_t>(kChunk));
    int stride = 0, picturePid = -1;
    bool lost = false; // the last chunk ended while packets were looked for
    // The last stamps of each stream, as read and read on from the wrap; a stream's first goes on from the latest of
    // any stream, so that all count alike.
    std::map<int, std::pair<int64_t, int64_t>> last;
    std::pair<int64_t, int64_t> latest{-1, -1};
    const auto visit = [&](const uint8_t* packet, int64_t position) {
        Stamped s;
        if (!stampedOf(packet, position, s))
            return;
        if (picturePid < 0 && s.picture)
            picturePid = s.pid;
        const auto before = last.find(s.pid);
        const std::pair<int64_t, int64_t> from = before != last.end() ? before->second : latest;
        const int64_t dts = from.first < 0 ? s.dts : from.second + stepOf(from.first, s.dts);
        latest = last[s.pid] = {s.dts, dts};
        (s.pid == picturePid ? scan.pictures : scan.others)
            .push_back({position, s.pid, dts + stepOf(s.dts, s.pts), dts});
    };
    for (int64_t at = 0; at < size;) {
        const int64_t got = read(at, chunk.data(), std::min(kChunk, size - at));
        if (got < 0)
            return false;
        if (got < kPacket)
            break;
        const bool toTheEnd = at + got >= size;
        const uint8_t* bytes = chunk.data();
        int64_t i = 0;
        while (i + kPacket <= got) {
            if (stride > 0 && bytes[i] == 0x47 && (i + stride + 1 <= got ? bytes[i + stride] == 0x47 : toTheEnd)) {
                visit(bytes + i, at + i);
                i += stride;
                continue;
            }
            if (stride > 0 && i + stride + 1 > got && !toTheEnd)
                break; // the next packet's sync byte judges this one: read on from here
            // The packets no longer start here (a piece cut short inside a packet): find where they start anew.
            int64_t found = -1;
            int64_t q = i + (stride > 0 && !lost ? 1 : 0);
            for (; found < 0 && q + kPacket <= got && (toTheEnd || q + 2 * kTimeCodedPacket + kPacket <= got); ++q)
                for (const int s : {kPacket, kTimeCodedPacket})
                    if (found < 0 && bytes[q] == 0x47 && startsPackets(bytes, got, q, s, toTheEnd)) {
                        found = q;
                        stride = s;
                    }
            lost = found < 0;
            if (lost) {
                i = toTheEnd ? got : q;
                break;
            }
            // A file that starts with no packet is no MPEG-TS.
            if (scan.grid.empty() && at + found > kTimeCodedPacket)
                return false;
            scan.grid.emplace_back(at + found, stride);
            i = found;
        }
        if (scan.grid.empty())
            return false;
        if (toTheEnd && i + kPacket > got)
            break;
        at += std::max<int64_t>(i, 1);
    }
    return !scan.grid.empty();
}

// The pictures of a scan judged at the place where their decoding stamps go back.
class Judge {
public:
    explicit Judge(const Scan& scan) : scan(scan), pictures(scan.pictures)
    {
        for (size_t k = 0; k < scan.others.size(); ++k)
            streams[scan.others[k].pid].push_back(k);
        for (size_t i = 1; i < pictures.size(); ++i)
            if (pictures[i].dts < pictures[i - 1].dts)
                backs.push_back(i);
    }

    std::vector<Join> joins()
    {
        std::vector<Join> found;
        size_t pieceStart = 0;
        int64_t offset = 0;
        for (size_t b = 0; b < backs.size(); ++b) {
            const size_t i = backs[b];
            const size_t next = b + 1 < backs.size() ? backs[b + 1] : pictures.size();
            const int64_t step = stepAround(i, pieceStart);
            std::vector<int64_t> soundBack; // where each stream heard on both sides goes back with the pictures
            const bool heard = soundAt(i, next, pieceStart, soundBack);
            if (heard ? soundBack.empty() : !picturesKeepTheirCount(i, pieceStart, step))
                continue;
            int64_t position = pictures[i].position;
            for (const int64_t q : soundBack)
                position = std::min(position, q);
            // The piece's first packet, where its packets start anew after a piece cut short.
            for (const auto& [sync, stride] : scan.grid)
                if (sync > pictures[i - 1].position && sync < position)
                    position = sync;
            offset += endBefore(i, pieceStart, step, heard ? position : -1) - firstAfter(i, next);
            found.push_back({position, offset, strideAt(position)});
            pieceStart = i;
        }
        return found;
    }

private:
    // The shortest step forward between the decoding stamps around picture `i`, within its piece.
    int64_t stepAround(size_t i, size_t pieceStart) const
    {
        int64_t step = INT64_MAX;
        const size_t from = std::max(pieceStart + 1, i > kSidePictures ? i - kSidePictures : 1);
        for (size_t k = from; k < std::min(pictures.size(), i + kSidePictures); ++k)
            if (k != i && pictures[k].dts > pictures[k - 1].dts)
                step = std::min(step, pictures[k].dts - pictures[k - 1].dts);
        return step == INT64_MAX ? 1 : step;
    }

    // The packets of stream `pid` at positions from `from` to before `to`: its first index and the one after.
    std::pair<size_t, size_t> packetsOf(const std::vector<size_t>& packets, int64_t from, int64_t to) const
    {
        const auto byPosition = [&](size_t k, int64_t position) { return scan.others[k].position < position; };
        const auto first = std::lower_bound(packets.begin(), packets.end(), from, byPosition);
        const auto end = std::lower_bound(first, packets.end(), to, byPosition);
        return {static_cast<size_t>(first - packets.begin()), static_cast<size_t>(end - packets.begin())};
    }

    // Whether a stream other than the pictures is heard on both sides of picture `i` (the first whose decoding stamp
    // goes back; `next` the next such picture), and where each so heard goes back with the pictures: after the last
    // picture before `i` and before the last picture before `next`, so that sound going back at a join is heard at
    // that join alone, not at damaged stamps beside it. Empty when one of them does not go back there.
    bool soundAt(size_t i, size_t next, size_t pieceStart, std::vector<int64_t>& back) const
    {
        const int64_t lo = pictures[std::max(pieceStart, i > kSidePictures ? i - kSidePictures : 0)].position;
        const int64_t at = pictures[i].position;
        const int64_t hi = i + kSidePictures < pictures.size() ? pictures[i + kSidePictures].position : INT64_MAX;
        const int64_t from = pictures[i - 1].position;
        const int64_t to = next < pictures.size() ? pictures[next - 1].position + 1 : INT64_MAX;
        bool heard = false, all = true;
        for (const auto& [pid, packets] : streams) {
            const auto before = packetsOf(packets, lo, at), after = packetsOf(packets, at, hi);
            if (before.first == before.second || after.first == after.second)
                continue;
            heard = true;
            const auto there = packetsOf(packets, from + 1, to);
            bool goesBack = false;
            for (size_t k = std::max<size_t>(there.first, 1); k < there.second && !goesBack; ++k)
                if (scan.others[packets[k]].dts < scan.others[packets[k - 1]].dts) {
                    goesBack = true;
                    back.push_back(scan.others[packets[k]].position);
                }
            all = all && goesBack;
        }
        if (!all)
            back.clear();
        return heard;
    }

    // Where no sound tells: whether the pictures on both sides of picture `i` keep their own count, the last
    // kKeptPictures of the piece before all after the first kKeptPictures from `i` on, and neither those before
    // nor those after are a run of damaged stamps that the pictures beside it go on from. A join's next piece
    // starts a count of its own; the pictures after a run stamped late go on from the line the pictures before
    // it left, and those after a run stamped early come back to the line before it.
    bool picturesKeepTheirCount(size_t i, size_t pieceStart, int64_t step) const
    {
        if (i - pieceStart < kKeptPictures || pictures.size() - i < kKeptPictures)
            return false;
        int64_t oldLowest = INT64_MAX;
        for (size_t k = i - kKeptPictures; k < i; ++k)
            oldLowest = std::min(oldLowest, pictures[k].dts);
        for (size_t k = i; k < i + kKeptPictures; ++k)
            if (pictures[k].dts >= oldLowest)
                return false;
        const int64_t slack = static_cast<int64_t>(kKeptPictures) * step;
        const auto jumpsForward = [&](size_t k) { return pictures[k].dts - pictures[k - 1].dts > step + slack; };
        const auto steps = [&](size_t a, size_t b) { return static_cast<int64_t>(b - a) * step; };
        // A run stamped late ends here: `i` goes on from the picture before it.
        for (size_t k = i - 1; k > pieceStart && steps(k, i) <= kLongestRun + slack; --k)
            if (jumpsForward(k) && std::llabs(pictures[i].dts - (pictures[k - 1].dts + steps(k - 1, i))) <= slack)
                return false;
        // A run stamped early starts here: the pictures after it come back to the line before `i`.
        for (size_t j = i + 1; j < pictures.size() && steps(i, j) <= kLongestRun + slack; ++j)
            if (jumpsForward(j) && std::llabs(pictures[j].dts - (pictures[i - 1].dts + steps(i - 1, j))) <= slack)
                return false;
        return true;
    }

    // Where the piece before picture `i` ends, as the steps before its last pictures say. A run of pictures stamped
    // late just before the join, whose sound (before `joinAt`; -1: none heard) does not jump with them, is damaged and
    // measures nothing: counted, it would move the whole next piece by its damage.
    int64_t endBefore(size_t i, size_t pieceStart, int64_t step, int64_t joinAt) const
    {
        const int64_t slack = static_cast<int64_t>(kKeptPictures) * step;
        int64_t damagedFrom = INT64_MAX;
        if (joinAt >= 0) {
            int64_t sound = INT64_MIN; // the sound's latest stamp before the join
            for (const auto& [pid, packets] : streams) {
                const auto before = packetsOf(packets, pictures[pieceStart].position, joinAt);
                if (before.first < before.second)
                    sound = std::max(sound, scan.others[packets[before.second - 1]].dts);
            }
            for (size_t k = i - 1;
                 sound != INT64_MIN && k > pieceStart && static_cast<int64_t>(i - k) * step <= kLongestRun + slack; --k)
                if (pictures[k].dts - pictures[k - 1].dts > step + slack && sound + slack < pictures[k].dts)
                    damagedFrom = pictures[k].dts - slack;
        }
        // The honest pictures from the last of the damaged ones on, and kSidePictures before, and a few more: the
        // lowest of those read back in the file's order may lack a picture decoded before them and shown after.
        std::vector<int64_t> latest;
        int64_t damaged = 0;
        for (size_t k = i; k-- > pieceStart && latest.size() < kSidePictures + kReordered;) {
            if (pictures[k].dts < damagedFrom)
                latest.push_back(pictures[k].pts);
            else
                ++damaged;
        }
        std::sort(latest.begin(), latest.end(), std::greater<>());
        latest.erase(std::unique(latest.begin(), latest.end()), latest.end());
        if (latest.empty())
            return pictures[i - 1].pts;
        const int64_t end = LastPictures::endByLastSteps(latest);
        // The damaged pictures keep their places in the piece, as at the end of a file: where the steps skip a
        // picture, else after its end.
        const int64_t last = end - latest.front();
        int64_t placesLeft = 0;
        for (size_t k = 1; last > 0 && k + kReordered < latest.size(); ++k)
            placesLeft += std::max<int64_t>(0, (latest[k - 1] - latest[k] + last / 2) / last - 1);
        return end + last * std::max<int64_t>(0, damaged - placesLeft);
    }

    // Where the piece from picture `i` starts (the first picture shown of those before `next`).
    int64_t firstAfter(size_t i, size_t next) const
    {
        int64_t first = INT64_MAX;
        for (size_t k = i; k < std::min(next, i + kSidePictures); ++k)
            first = std::min(first, pictures[k].pts);
        return first;
    }

    int strideAt(int64_t position) const
    {
        int stride = kPacket;
        for (const auto& [sync, s] : scan.grid)
            if (sync <= position)
                stride = s;
        return stride;
    }

    const Scan& scan;
    const std::vector<Read>& pictures;
    std::map<int, std::vector<size_t>> streams; // each other stream's packets, as indices into scan.others
    std::vector<size_t> backs;                  // the pictures whose decoding stamps go back
};

} // namespace

std::vector<Join> find(const Reader& read, int64_t size)
{
    Scan scan;
    if (size < 3 * kPacket || !scanAll(read, size, scan))
        return {};
    return Judge(scan).joins();
}

void apply(const std::vector<Join>& joins, int64_t at, uint8_t* buffer, int64_t size, const Reader& read)
{
    for (size_t k = 0; k < joins.size(); ++k) {
        const Join& join = joins[k];
        const int64_t stride = std::max(join.stride, kPacket);
        // The piece's whole packets: a packet cut short at its end, which the next piece's bytes follow, is left.
        const int64_t end = k + 1 < joins.size() ? joins[k + 1].position : INT64_MAX;
        int64_t packet = join.position;
        if (at > packet)
            packet += (at - packet) / stride * stride;
        for (; packet < at + size && packet + kPacket <= end; packet += stride) {
            if (packet + kPacket <= at)
                continue;
            if (packet >= at && packet + kPacket <= at + size) {
                movePacket(buffer + (packet - at), join.offset);
                continue;
            }
            uint8_t whole[kPacket];
            if (read(packet, whole, kPacket) != kPacket)
                continue;
            movePacket(whole, join.offset);
            const int64_t lo = std::max(packet, at), hi = std::min(packet + kPacket, at + size);
            std::copy(whole + (lo - packet), whole + (hi - packet), buffer + (lo - at));
        }
    }
}

} // namespace StampJoins
