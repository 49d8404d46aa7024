#include "ClockPieces.h"

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/rational.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace ClockPieces {

namespace {

constexpr uint32_t kEbml = 0x1A45DFA3, kSegment = 0x18538067, kInfo = 0x1549A966, kScale = 0x2AD7B1,
                   kCluster = 0x1F43B675, kClusterTime = 0xE7, kSimpleBlock = 0xA3, kBlockGroup = 0xA0, kBlock = 0xA1,
                   kTracks = 0x1654AE6B, kTrack = 0xAE, kTrackNumber = 0xD7, kTrackType = 0x83, kSeekHead = 0x114D9B74,
                   kSeek = 0x4DBB, kSeekId = 0x53AB, kSeekPosition = 0x53AC, kCues = 0x1C53BB6B, kCuePoint = 0xBB,
                   kCueTime = 0xB3, kCuePositions = 0xB7, kCueTrack = 0xF7, kCueCluster = 0xF1;

// The file read a few bytes at a time where it is asked: a cluster's header, its checksum and its time come in one
// read of kWindow bytes, whatever the cluster's size.
class Bytes {
public:
    explicit Bytes(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~Bytes()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    bool opened() const { return fd >= 0; }
    // Up to `n` bytes at `at`; fewer at the end of the file.
    size_t read(int64_t at, uint8_t* into, size_t n) const
    {
        if (n > kWindow) {
            const ssize_t got = ::pread(fd, into, n, at);
            return got > 0 ? static_cast<size_t>(got) : 0;
        }
        if (at < windowAt || at + static_cast<int64_t>(n) > windowAt + static_cast<int64_t>(windowSize)) {
            const ssize_t got = ::pread(fd, window, kWindow, at);
            windowAt = at;
            windowSize = got > 0 ? static_cast<size_t>(got) : 0;
        }
        const size_t got = std::min(n, windowSize - static_cast<size_t>(at - windowAt));
        std::memcpy(into, window + (at - windowAt), got);
        return got;
    }

private:
    static constexpr size_t kWindow = 64;
    int fd;
    mutable uint8_t window[kWindow] = {};
    mutable int64_t windowAt = -1;
    mutable size_t windowSize = 0;
};

constexpr uint64_t kUnknown = std::numeric_limits<uint64_t>::max();

// An element's head: its id, its body's size (kUnknown when the file leaves it open) and where the body starts.
struct Head {
    uint32_t id = 0;
    uint64_t size = 0;
    int64_t body = 0;
};

// The EBML number at `b` (up to `n` bytes): its value and length, the length marker taken off when `masked`; 0 when
// it is no number.
size_t number(const uint8_t* b, size_t n, bool masked, uint64_t& value)
{
    if (n == 0 || b[0] == 0)
        return 0;
    size_t length = 1;
    while (!(b[0] & (0x80 >> (length - 1))))
        ++length;
    if (length > n)
        return 0;
    value = masked ? b[0] & (0xFF >> length) : b[0];
    bool allOnes = value == (0xFFu >> length);
    for (size_t i = 1; i < length; ++i) {
        value = value << 8 | b[i];
        allOnes = allOnes && b[i] == 0xFF;
    }
    if (masked && allOnes)
        value = kUnknown;
    return length;
}

bool head(const Bytes& file, int64_t at, Head& h)
{
    uint8_t b[12];
    const size_t n = file.read(at, b, sizeof b);
    uint64_t id = 0, size = 0;
    const size_t idLength = number(b, n, false, id);
    if (idLength == 0 || idLength > 4)
        return false;
    const size_t sizeLength = number(b + idLength, n - idLength, true, size);
    if (sizeLength == 0)
        return false;
    h = {static_cast<uint32_t>(id), size, at + static_cast<int64_t>(idLength + sizeLength)};
    return true;
}

uint64_t unsignedBody(const Bytes& file, const Head& h)
{
    uint8_t b[8];
    const size_t n = file.read(h.body, b, static_cast<size_t>(std::min<uint64_t>(h.size, 8)));
    uint64_t value = 0;
    for (size_t i = 0; i < n; ++i)
        value = value << 8 | b[i];
    return value;
}

// A cluster time (in units of the segment's scale, in nanoseconds) in `timeBase`.
int64_t inBase(int64_t time, int64_t scale, const AVRational& timeBase)
{
    return av_rescale_q(time, AVRational{static_cast<int>(scale), 1000000000}, timeBase);
}

// The segment's scale (nanoseconds a unit of its times) read from `file`, from byte `at` to `end`.
int64_t scaleOf(const Bytes& file, int64_t at, int64_t end)
{
    Head h;
    while (at < end && head(file, at, h) && h.size != kUnknown) {
        if (h.id == kScale) {
            const uint64_t scale = unsignedBody(file, h);
            return scale > 0 && scale <= 1000000000 ? static_cast<int64_t>(scale) : 1000000;
        }
        at = h.body + static_cast<int64_t>(h.size);
    }
    return 1000000;
}

// The numbers of the picture tracks among the tracks from byte `at` to `end`.
std::vector<int64_t> pictureTracks(const Bytes& file, int64_t at, int64_t end)
{
    std::vector<int64_t> found;
    Head h;
    for (; at < end && head(file, at, h) && h.size != kUnknown; at = h.body + static_cast<int64_t>(h.size)) {
        if (h.id != kTrack)
            continue;
        int64_t number = -1, type = -1;
        Head field;
        const int64_t trackEnd = h.body + static_cast<int64_t>(h.size);
        for (int64_t f = h.body; f < trackEnd && head(file, f, field) && field.size != kUnknown;
             f = field.body + static_cast<int64_t>(field.size)) {
            if (field.id == kTrackNumber)
                number = static_cast<int64_t>(unsignedBody(file, field));
            else if (field.id == kTrackType)
                type = static_cast<int64_t>(unsignedBody(file, field));
        }
        if (type == 1 && number > 0)
            found.push_back(number);
    }
    return found;
}

// Calls `each` with the head of every element from byte `at` to `end` whose size is known; false where one's is not.
template <typename Each>
bool children(const Bytes& file, int64_t at, int64_t end, Each&& each)
{
    Head h;
    for (; at < end && head(file, at, h); at = h.body + static_cast<int64_t>(h.size)) {
        if (h.size == kUnknown)
            return false;
        each(h);
    }
    return true;
}

// Where the seek head says the cues start (in the segment from `segment`); -1 where it says nothing of them.
int64_t cuesFromTheSeekHead(const Bytes& file, const Head& seekHead, int64_t segment)
{
    int64_t cues = -1;
    children(file, seekHead.body, seekHead.body + static_cast<int64_t>(seekHead.size), [&](const Head& seek) {
        if (seek.id != kSeek)
            return;
        uint64_t id = 0;
        int64_t position = -1;
        children(file, seek.body, seek.body + static_cast<int64_t>(seek.size), [&](const Head& field) {
            if (field.id == kSeekId)
                id = unsignedBody(file, field);
            else if (field.id == kSeekPosition)
                position = static_cast<int64_t>(unsignedBody(file, field));
        });
        if (id == kCues && position >= 0)
            cues = segment + position;
    });
    return cues;
}

// The places the cues at `cues` list for `track`, in the file's order, the earliest time for a cluster listed twice.
std::vector<Cluster> cuedPlaces(const Bytes& file, int64_t cues, int64_t track, int64_t segment, int64_t scale,
                                const AVRational& timeBase)
{
    std::vector<Cluster> places;
    Head h;
    if (!head(file, cues, h) || h.id != kCues || h.size == kUnknown)
        return places;
    // One read: the cues of an hour's key pictures every 2 s take about 40 kB.
    std::vector<uint8_t> bytes(static_cast<size_t>(std::min<uint64_t>(h.size, uint64_t(64) << 20)));
    if (file.read(h.body, bytes.data(), bytes.size()) != bytes.size())
        return places;
    // The cues parsed from memory: an element's head at `at` within the bytes read.
    const auto headAt = [&](size_t at, size_t end, Head& e) {
        uint64_t id = 0, size = 0;
        const size_t idLength = number(bytes.data() + at, end - at, false, id);
        if (idLength == 0 || idLength > 4)
            return false;
        const size_t sizeLength = number(bytes.data() + at + idLength, end - at - idLength, true, size);
        if (sizeLength == 0 || size == kUnknown || size > end - at - idLength - sizeLength)
            return false;
        e = {static_cast<uint32_t>(id), size, static_cast<int64_t>(at + idLength + sizeLength)};
        return true;
    };
    const auto value = [&](const Head& e) {
        uint64_t v = 0;
        for (size_t i = 0; i < std::min<uint64_t>(e.size, 8); ++i)
            v = v << 8 | bytes[static_cast<size_t>(e.body) + i];
        return v;
    };
    const auto walk = [&](size_t at, size_t end, const auto& each) {
        Head e;
        while (at < end && headAt(at, end, e) && places.size() < kMaxClusters) {
            each(e);
            at = static_cast<size_t>(e.body) + static_cast<size_t>(e.size);
        }
    };
    const auto endOf = [](const Head& e) { return static_cast<size_t>(e.body) + static_cast<size_t>(e.size); };
    walk(0, bytes.size(), [&](const Head& point) {
        if (point.id != kCuePoint)
            return;
        int64_t time = -1;
        std::vector<int64_t> clusters;
        walk(static_cast<size_t>(point.body), endOf(point), [&](const Head& field) {
            if (field.id == kCueTime) {
                time = static_cast<int64_t>(value(field));
            } else if (field.id == kCuePositions) {
                int64_t onTrack = -1, cluster = -1;
                walk(static_cast<size_t>(field.body), endOf(field), [&](const Head& position) {
                    if (position.id == kCueTrack)
                        onTrack = static_cast<int64_t>(value(position));
                    else if (position.id == kCueCluster)
                        cluster = static_cast<int64_t>(value(position));
                });
                if (onTrack == track && cluster >= 0)
                    clusters.push_back(segment + cluster);
            }
        });
        if (time >= 0)
            for (const int64_t cluster : clusters)
                places.push_back({cluster, inBase(time, scale, timeBase)});
    });
    std::stable_sort(places.begin(), places.end(),
                     [](const Cluster& a, const Cluster& b) { return a.position < b.position; });
    std::vector<Cluster> once;
    for (const Cluster& place : places)
        if (once.empty() || once.back().position != place.position)
            once.push_back(place);
        else
            once.back().time = std::min(once.back().time, place.time);
    return once;
}

} // namespace

Layout layout(const std::string& path, size_t pictureTrack, const AVRational& timeBase, bool walk,
              const std::function<bool()>& stop)
{
    Layout read;
    std::vector<Cluster>& found = read.clusters;
    const Bytes file(path);
    Head h;
    if (!file.opened() || !head(file, 0, h) || h.id != kEbml || h.size == kUnknown)
        return read;
    int64_t at = h.body + static_cast<int64_t>(h.size);
    if (!head(file, at, h) || h.id != kSegment)
        return read;
    const int64_t segment = h.body;
    const int64_t end = h.size == kUnknown ? std::numeric_limits<int64_t>::max()
                                           : h.body + static_cast<int64_t>(h.size);
    read.end = end;
    int64_t cues = -1;
    std::vector<int64_t> tracks;
    bool clusters = false;
    for (at = segment; at < end && found.size() < kMaxClusters && head(file, at, h);) {
        if ((stop && found.size() % 256 == 0 && stop()) || h.size == kUnknown) {
            found.clear();
            return read;
        }
        const int64_t next = h.body + static_cast<int64_t>(h.size);
        if (h.id == kInfo) {
            read.scale = scaleOf(file, h.body, next);
        } else if (h.id == kTracks) {
            tracks = pictureTracks(file, h.body, next);
        } else if (h.id == kSeekHead && cues < 0) {
            cues = cuesFromTheSeekHead(file, h, segment);
        } else if (h.id == kCues) {
            cues = at;
        } else if (h.id == kCluster) {
            if (!clusters) {
                // The places are the cues' where the file has them: the clusters are not walked.
                clusters = true;
                read.track = pictureTrack < tracks.size() ? tracks[pictureTrack] : -1;
                if (read.track < 0)
                    return read;
                if (cues >= 0) {
                    found = cuedPlaces(file, cues, read.track, segment, read.scale, timeBase);
                    if (!found.empty())
                        return read;
                }
                if (!walk)
                    return read;
            }
            // The cluster's time comes first, after a checksum at most.
            Head child;
            for (int64_t c = h.body; c < next && head(file, c, child) && child.size != kUnknown;
                 c = child.body + static_cast<int64_t>(child.size))
                if (child.id == kClusterTime) {
                    found.push_back(
                        {at, inBase(static_cast<int64_t>(unsignedBody(file, child)), read.scale, timeBase)});
                    break;
                }
        }
        at = next;
    }
    return read;
}

std::vector<size_t> restarts(std::span<const Cluster> clusters, int64_t second)
{
    std::vector<size_t> found;
    size_t pieceStart = 0;
    for (size_t i = 1; i < clusters.size(); ++i) {
        const int64_t t = clusters[i].time, before = clusters[i - 1].time;
        if (t >= before - second)
            continue;
        // Kept by the cluster after it: a lone cluster stamped early, which the next one leaves for the line before
        // it, is damage.
        if (i + 1 < clusters.size() && clusters[i + 1].time > before)
            continue;
        // Come back into a jump forward made just before: the end of a run stamped late.
        bool cameBack = false;
        for (size_t k = std::max(pieceStart + 1, i >= kRunClusters ? i - kRunClusters : size_t(0)); k < i; ++k)
            cameBack = cameBack || (clusters[k - 1].time < t - second && clusters[k].time > t + second);
        if (cameBack)
            continue;
        found.push_back(i);
        pieceStart = i;
    }
    return found;
}

Stamps blockStamps(const std::string& path, const Layout& layout, int64_t from, int64_t to, const AVRational& timeBase)
{
    Stamps stamps;
    const Bytes file(path);
    int64_t clusterUnits = -1;
    const auto inCluster = [&](auto&& self, const Head& e) -> void {
        if (e.id == kClusterTime) {
            clusterUnits = static_cast<int64_t>(unsignedBody(file, e));
        } else if (e.id == kBlockGroup) {
            children(file, e.body, e.body + static_cast<int64_t>(e.size), [&](const Head& g) { self(self, g); });
        } else if ((e.id == kSimpleBlock || e.id == kBlock) && clusterUnits >= 0) {
            // The track's number, then the block's time from the cluster's, in the segment's units.
            uint8_t b[12];
            const size_t n = file.read(e.body, b, sizeof b);
            uint64_t track = 0;
            const size_t length = number(b, n, true, track);
            if (length > 0 && length + 2 <= n && track == static_cast<uint64_t>(layout.track)) {
                const auto relative = static_cast<int16_t>(uint16_t(b[length]) << 8 | b[length + 1]);
                const int64_t stamp = inBase(clusterUnits + relative, layout.scale, timeBase);
                stamps.decodedFirst = stamps.found ? stamps.decodedFirst : stamp;
                stamps.first = stamps.found ? std::min(stamps.first, stamp) : stamp;
                stamps.last = stamps.found ? std::max(stamps.last, stamp) : stamp;
                stamps.found = true;
            }
        }
    };
    if (!file.opened())
        return stamps;
    children(file, from, to, [&](const Head& h) {
        if (h.id != kCluster)
            return;
        clusterUnits = -1;
        children(file, h.body, h.body + static_cast<int64_t>(h.size), [&](const Head& e) { inCluster(inCluster, e); });
    });
    return stamps;
}

} // namespace ClockPieces
