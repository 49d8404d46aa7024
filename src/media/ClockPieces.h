#pragma once
// A Matroska file whose clock is set anew part way: a recorder's clock restarted, or recordings joined as clusters,
// each stamped from 0 again. Play shows the pictures on one line as they are read (a picture stamped at or before
// the one shown before it comes a period after it: PicturePlacement), so the pictures after a restart are shown
// after those before it. The library seeks by stamps, which after a restart name two places, and its index keeps one
// of them: a seek to 0.44 s showed a picture of the second piece. So the file's clusters are read (their starts and
// times only, a few bytes each) to learn where the clock is set anew, and a seek maps its time on the line to the
// piece that holds it and to that piece's own stamps.
//
// A restart is a cluster stamped back by more than a second that the cluster after it keeps (its time does not go on
// past the cluster before the jump) and that does not come back into a jump the stamps made just before (a run of clusters stamped
// late whose end comes back to the line before it is damage, which play places in its place). A jump forward (a
// pause) is the file's own and keeps its gap: it starts no piece.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

struct AVRational;

namespace ClockPieces {

// The most clusters read: a cluster a second for a day.
constexpr size_t kMaxClusters = 86400;
// The clusters before a restart that a run of late clusters (damage, not a restart) may span.
constexpr size_t kRunClusters = 16;

// A cluster: the byte where it starts in the file, its time in the picture stream's time base, and the segment's
// scale its blocks' times are counted in (nanoseconds a unit).
struct Cluster {
    int64_t position;
    int64_t time;
    int64_t scale = 1000000;
};

// What the Matroska file's level of clusters says: its clusters in the file's order, and the numbers of its picture
// tracks in the order of its tracks (the library's picture streams, in theirs).
struct Layout {
    std::vector<Cluster> clusters;
    std::vector<int64_t> pictureTracks;
};

// The layout of the Matroska file at `path`; no clusters when it is no Matroska file, when a cluster's size is
// unknown (a live recording, read as it comes), or when `stop` says so.
Layout layout(const std::string& path, const AVRational& timeBase, const std::function<bool()>& stop = {});

// The clusters where the clock is set anew (their indices, rising), `second` being a second in their time base.
std::vector<size_t> restarts(std::span<const Cluster> clusters, int64_t second);

// The earliest and latest stamps of the blocks of `track` in `cluster` (in the time base of `clusters`), and the
// stamp of its first block (the first decoded); `found` false when it holds none.
struct Stamps {
    int64_t first = 0, last = 0, decodedFirst = 0;
    bool found = false;
};
Stamps blockStamps(const std::string& path, const Cluster& cluster, int64_t track, const AVRational& timeBase);

} // namespace ClockPieces
