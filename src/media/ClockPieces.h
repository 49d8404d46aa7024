#pragma once
// A Matroska file whose clock is set anew part way: a recorder's clock restarted, or recordings joined as clusters,
// each stamped from 0 again. Play shows the pictures on one line as they are read (a picture stamped at or before
// the one shown before it comes a period after it: PicturePlacement), so the pictures after a restart are shown
// after those before it. The library seeks by stamps, which after a restart name two places, and its index keeps one
// of them: a seek to 0.44 s showed a picture of the second piece. So the places a seek may start at are read, from
// the file's cues (one read) or, in a file without them (cut short) whose index the library built as it read says
// the stamps go back, from its clusters (a few bytes each), to learn where the clock is set anew; a seek maps its
// time on the line to the piece that holds it and to that piece's own stamps.
//
// A restart is a place stamped back by more than a second that the place after it keeps (its time does not go on
// past the place before the jump) and that does not come back into a jump the stamps made just before (a run of
// clusters stamped late whose end comes back to the line before it is damage, which play places in its place). A
// jump forward (a pause) is the file's own and keeps its gap: it starts no piece.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

struct AVRational;

namespace ClockPieces {

// The most places read: a cluster a second for a day.
constexpr size_t kMaxClusters = 86400;
// The places before a restart that a run of late clusters (damage, not a restart) may span.
constexpr size_t kRunClusters = 16;

// A place a seek may start at: the byte where its cluster starts in the file, and its time in the picture stream's
// time base (that of the key picture the cues list for it, or the cluster's own).
struct Cluster {
    int64_t position;
    int64_t time;
};

// What the Matroska file says of its picture track's places, in the file's order: from its cues, the clusters of the
// track's key pictures; in a file without cues, every cluster. No places when it is no Matroska file, when it has no
// such track, when a cluster's size is unknown (a live recording, read as it comes), or when `stop` says so.
struct Layout {
    std::vector<Cluster> clusters;
    // The track's number, the segment's scale (nanoseconds a unit of its times), and where the segment ends.
    int64_t track = -1;
    int64_t scale = 1000000;
    int64_t end = 0;
};

// The layout of the Matroska file at `path` for its `pictureTrack`-th picture track (from 0, in the order of its
// tracks, as the library makes its picture streams). Without cues its clusters are walked only when `walk` says so:
// the heads of 2 GiB of clusters cost 3,000 reads spread over the file.
Layout layout(const std::string& path, size_t pictureTrack, const AVRational& timeBase, bool walk,
              const std::function<bool()>& stop = {});

// The places where the clock is set anew (their indices, rising), `second` being a second in their time base.
std::vector<size_t> restarts(std::span<const Cluster> clusters, int64_t second);

// The earliest and latest stamps of the picture track's blocks in the clusters from byte `from` up to byte `to`, and
// the stamp of the first of them (the first decoded); `found` false when they hold none.
struct Stamps {
    int64_t first = 0, last = 0, decodedFirst = 0;
    bool found = false;
};
Stamps blockStamps(const std::string& path, const Layout& layout, int64_t from, int64_t to, const AVRational& timeBase);

} // namespace ClockPieces
