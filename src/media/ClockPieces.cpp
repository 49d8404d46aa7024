#include "ClockPieces.h"

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/rational.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

namespace ClockPieces {

namespace {

constexpr uint32_t kEbml = 0x1A45DFA3, kSegment = 0x18538067, kInfo = 0x1549A966, kScale = 0x2AD7B1,
                   kCluster = 0x1F43B675, kClusterTime = 0xE7, kSimpleBlock = 0xA3, kBlockGroup = 0xA0, kBlock = 0xA1,
                   kTracks = 0x1654AE6B, kTrack = 0xAE, kTrackNumber = 0xD7, kTrackType = 0x83;

// The file read a few bytes at a time where it is asked: a cluster's header costs one read, whatever its size.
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
        const ssize_t got = ::pread(fd, into, n, at);
        return got > 0 ? static_cast<size_t>(got) : 0;
    }

private:
    int fd;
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

} // namespace

Layout layout(const std::string& path, const AVRational& timeBase, const std::function<bool()>& stop)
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
    const int64_t end = h.size == kUnknown ? std::numeric_limits<int64_t>::max()
                                           : h.body + static_cast<int64_t>(h.size);
    int64_t scale = 1000000;
    for (at = h.body; at < end && found.size() < kMaxClusters && head(file, at, h);) {
        if ((stop && found.size() % 256 == 0 && stop()) || h.size == kUnknown) {
            found.clear();
            return read;
        }
        const int64_t next = h.body + static_cast<int64_t>(h.size);
        if (h.id == kInfo) {
            scale = scaleOf(file, h.body, next);
        } else if (h.id == kTracks) {
            read.pictureTracks = pictureTracks(file, h.body, next);
        } else if (h.id == kCluster) {
            // The cluster's time comes first, after a checksum at most.
            Head child;
            for (int64_t c = h.body; c < next && head(file, c, child) && child.size != kUnknown;
                 c = child.body + static_cast<int64_t>(child.size))
                if (child.id == kClusterTime) {
                    found.push_back(
                        {at, inBase(static_cast<int64_t>(unsignedBody(file, child)), scale, timeBase), scale});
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

Stamps blockStamps(const std::string& path, const Cluster& cluster, int64_t track, const AVRational& timeBase)
{
    Stamps stamps;
    const Bytes file(path);
    Head h;
    if (!file.opened() || !head(file, cluster.position, h) || h.id != kCluster || h.size == kUnknown)
        return stamps;
    const int64_t end = h.body + static_cast<int64_t>(h.size);
    int64_t clusterUnits = -1;
    const auto walk = [&](auto&& self, int64_t at, int64_t to) -> void {
        Head e;
        while (at < to && head(file, at, e) && e.size != kUnknown) {
            const int64_t next = e.body + static_cast<int64_t>(e.size);
            if (e.id == kClusterTime) {
                clusterUnits = static_cast<int64_t>(unsignedBody(file, e));
            } else if (e.id == kBlockGroup) {
                self(self, e.body, next);
            } else if ((e.id == kSimpleBlock || e.id == kBlock) && clusterUnits >= 0) {
                // The track's number, then the block's time from the cluster's, in the segment's units.
                uint8_t b[12];
                const size_t n = file.read(e.body, b, sizeof b);
                uint64_t number = 0;
                const size_t length = ClockPieces::number(b, n, true, number);
                if (length > 0 && length + 2 <= n && number == static_cast<uint64_t>(track)) {
                    const auto relative = static_cast<int16_t>(uint16_t(b[length]) << 8 | b[length + 1]);
                    const int64_t at = inBase(clusterUnits + relative, cluster.scale, timeBase);
                    stamps.decodedFirst = stamps.found ? stamps.decodedFirst : at;
                    stamps.first = stamps.found ? std::min(stamps.first, at) : at;
                    stamps.last = stamps.found ? std::max(stamps.last, at) : at;
                    stamps.found = true;
                }
            }
            at = next;
        }
    };
    walk(walk, h.body, end);
    return stamps;
}

} // namespace ClockPieces
