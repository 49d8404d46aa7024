// Sound tracks joined from pieces coded apart: each piece's sound stays on its pictures however the pieces'
// rates change from one to the next.
#include "ShownPictures.h"
#include "SoundTracks.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using soundtracks::rtdPath;

// A camera's recording cut into MPEG-TS pieces and joined again by the concat demuxer without recoding: pieces of
// `pieceSeconds` of 32x24 pictures at 25 a second, black but for a white picture `markSeconds` in, over pink noise
// with the RTD sound at the same time, its sound AAC stereo at 44.1 kHz in even pieces and 48 kHz in odd ones. The
// two pieces are made once and joined in turn, as a camera's pieces of one rate are alike but for their stamps.
class ConcatJoin {
public:
    ConcatJoin(int pieces, double pieceSeconds, double markSeconds)
        : dir(std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "_concat_join"))
    {
        std::filesystem::create_directories(dir);
        char length[32], mark[32];
        std::snprintf(length, sizeof length, "%g", pieceSeconds);
        std::snprintf(mark, sizeof mark, "%d", static_cast<int>(std::lround(markSeconds * 1000.0)));
        const int markPicture = static_cast<int>(std::lround(markSeconds * 25.0));
        for (const std::string rate : {"44100", "48000"}) {
            const std::string piece = (dir / (rate + ".ts")).string();
            const std::string command =
                "ffmpeg -nostdin -y -v error -f lavfi -i color=c=black:s=32x24:r=25:d=" + std::string(length) +
                " -f lavfi -i anoisesrc=color=pink:a=0.1:seed=7:r=" + rate + ":d=" + length + " -i '" + rtdPath() +
                "' -filter_complex \"[0:v]drawbox=c=white:t=fill:enable='eq(n," + std::to_string(markPicture) +
                ")'[v];[2:a]aresample=" + rate + ",adelay=" + mark +
                ":all=1[x];[1:a][x]amix=inputs=2:duration=first:normalize=0[s]\" -map '[v]' -map '[s]' -c:v libx264 "
                "-preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2 -f mpegts '" +
                piece + "' < /dev/null";
            if (std::system(command.c_str()) != 0)
                ADD_FAILURE() << "cannot make " << piece;
        }
        {
            std::ofstream list(dir / "list.txt");
            for (int k = 0; k < pieces; ++k)
                list << "file '" << (dir / (k % 2 ? "48000.ts" : "44100.ts")).string() << "'\n";
        }
        const std::string join = "ffmpeg -nostdin -y -v error -f concat -safe 0 -i '" + (dir / "list.txt").string() +
                                 "' -c copy '" + path + "' < /dev/null";
        if (std::system(join.c_str()) != 0)
            ADD_FAILURE() << "cannot join the pieces";
    }
    ~ConcatJoin()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    const std::filesystem::path dir;
    const std::string path = (dir / "joined.ts").string();
};

} // namespace

// Twenty pieces of 8 s joined: each piece's RTD sound is heard with its white picture, however many joins and
// changes of rate lie before it. Taken as drift, the joins' offsets once added up to 22 ms in every fourth piece.
TEST(SoundJoin, PiecesJoinedAtTwoRatesKeepEachRtdSoundWithItsPicture)
{
    const ConcatJoin join(20, 8.0, 3.0);
    const std::vector<double> white = whitePictures(join.path);
    ASSERT_EQ(white.size(), 20u);
    soundtracks::rtdSoundsOnTheirPictures(join.path, white, 0.005);
}
