#pragma once
// Camera clips in MPEG-TS, joined by `cat` as the tests of joins join them: frame-coded pictures counted on from clip
// to clip, each clip over pink noise with the RTD sound under its white picture, and each clip stamped from its own
// start as a camera stamps it.
#include "DamagedStamps.h"
#include "SoundTracks.h"
#include "TestMedia.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace joinedclips {

constexpr int kFps = 25;

// One clip: how many pictures, which is white with the RTD sound starting under it (-1: none), and the seconds its
// stamps are moved by past the muxer's own start.
struct Clip {
    int pictures;
    int white = -1;
    double stampsFrom = 0.0;
    // The bytes cut off its end, inside its last packet, as a camera that lost power leaves it.
    int cut = 0;
};

// How the clips are written: `format` as the muxer's arguments (time-coded 192-byte packets with
// "-mpegts_m2ts_mode 1"), `sound` false for pictures alone.
struct Writing {
    std::string format = "mpegts";
    bool sound = true;
};

// A clip of 32x16 pictures at 25 a second showing its number counted from `first` (modulo 256), H.264 with
// B-pictures and a key picture every 2 s, AAC stereo at 48 kHz.
inline std::string clip(const std::string& name, int first, const Clip& c, const Writing& writing = {})
{
    if (c.cut > 0) {
        Clip whole = c;
        whole.cut = 0;
        const std::string made = clip(name, first, whole, writing);
        return TestMedia::madeOnce("cut_" + name, [&](const std::string& file) {
            std::filesystem::copy_file(made, file, std::filesystem::copy_options::overwrite_existing);
            std::filesystem::resize_file(file, std::filesystem::file_size(file) - static_cast<uintmax_t>(c.cut));
        });
    }
    const std::string n = "(N+" + std::to_string(first) + ")";
    const std::string seconds = std::to_string(c.pictures * 1000 / kFps) + "ms";
    const std::string pictures = "-f lavfi -i color=c=black:s=32x16:r=25:d=" + seconds +
                                 ",format=gray,geq=lum='if(lt(X\\,W/2)\\,16+14*mod(" + n + "\\,16)\\,16+14*mod(floor(" +
                                 n + "/16)\\,16))',drawbox=c=white:t=fill:enable='eq(n\\," + std::to_string(c.white) +
                                 ")' ";
    const std::string code = " -c:v libx264 -preset ultrafast -bf 2 -g 50 -pix_fmt yuv420p -output_ts_offset " +
                             std::to_string(c.stampsFrom) + " -f " + writing.format;
    if (!writing.sound)
        return TestMedia::make(name, pictures + "-map 0:v" + code);
    // Noise of a seed of the clip's own, so that a run is repeated as it ran.
    const std::string noise =
        "-f lavfi -i anoisesrc=color=pink:a=0.02:r=48000:seed=" + std::to_string(first + 1) + ":d=" + seconds + " ";
    if (c.white < 0)
        return TestMedia::make(name, pictures + noise + "-map 0:v -map 1:a -c:a aac -ac 2" + code);
    return TestMedia::make(
        name, pictures + noise + "-i '" + soundtracks::rtdPath() +
                  "' -filter_complex \"[2:a]aresample=48000,adelay=" + std::to_string(c.white * 1000 / kFps) +
                  ":all=1[x];[1:a][x]amix=inputs=2:duration=first:normalize=0[s]\" -map 0:v -map "
                  "'[s]' -c:a aac -ac 2" +
                  code);
}

// The clip's pictures shown `shown` (counted from 0 in showing order) with their stamps moved by `seconds`, in place.
inline void moveShown(const std::string& file, const std::vector<int>& shown, double seconds)
{
    const std::vector<std::pair<int64_t, int64_t>> packets = damagedstamps::picturePackets(file);
    std::vector<int64_t> order;
    for (const auto& p : packets)
        order.push_back(p.first);
    std::sort(order.begin(), order.end());
    std::vector<int> stored;
    for (size_t i = 0; i < packets.size(); ++i) {
        const auto at = std::lower_bound(order.begin(), order.end(), packets[i].first) - order.begin();
        if (std::find(shown.begin(), shown.end(), static_cast<int>(at)) != shown.end())
            stored.push_back(static_cast<int>(i));
    }
    damagedstamps::mpegtsShift(file, stored, seconds);
}

// The files at `parts` joined by `cat` into `name`, in the media's folder.
inline std::string joined(const std::string& name, const std::vector<std::string>& parts)
{
    return TestMedia::madeOnce(name, [&](const std::string& file) {
        std::string command = "cat";
        for (const std::string& part : parts)
            command += " '" + part + "'";
        if (std::system((command + " > '" + file + "'").c_str()) != 0)
            throw std::runtime_error("cannot join into " + file);
    });
}

} // namespace joinedclips
