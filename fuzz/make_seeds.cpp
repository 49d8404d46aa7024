// Writes the binary seeds of fuzz/corpus (binary and MATLAB recordings, record-protocol streams, sound tracks
// whose rates or stamps no coder writes), each led by the byte its target reads first (the sound tracks by none),
// and the sound track that once ran past the fuzz time-out to fuzz/regressions. Run once by hand when a format
// changes:
//   g++ -std=c++20 -Itests/store -Itests/media fuzz/make_seeds.cpp -lmatio -lz -o /tmp/make_seeds &&
//   /tmp/make_seeds fuzz/corpus fuzz/regressions
#include <matio.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CraftedFlac.h"
#include "CraftedMatroska.h"
#include "RecordingFiles.h"

namespace {

void put(const std::string& path, uint8_t lead, const std::string& body)
{
    std::ofstream out(path, std::ios::binary);
    out.put(static_cast<char>(lead));
    out << body;
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeMat(const std::string& path, mat_ft version)
{
    mat_t* mat = Mat_CreateVer(path.c_str(), nullptr, version);
    const char* names[] = {"A", "Speed"};
    size_t one[2] = {1, 1};
    matvar_t* s = Mat_VarCreateStruct("log", 2, one, names, 2);
    float a[4] = {0.5f, 1.5f, 7, 8};
    float speed[6] = {0, 1, 2, 10, 11, 12};
    size_t da[2] = {2, 2}, ds[2] = {3, 2};
    Mat_VarSetStructFieldByName(s, "A", 0, Mat_VarCreate(nullptr, MAT_C_SINGLE, MAT_T_SINGLE, 2, da, a, 0));
    Mat_VarSetStructFieldByName(s, "Speed", 0, Mat_VarCreate(nullptr, MAT_C_SINGLE, MAT_T_SINGLE, 2, ds, speed, 0));
    Mat_VarWrite(mat, s, version == MAT_FT_MAT5 ? MAT_COMPRESSION_NONE : MAT_COMPRESSION_ZLIB);
    Mat_VarFree(s);
    Mat_Close(mat);
}

std::string record(uint8_t bus, uint16_t id, uint32_t ms, std::vector<uint8_t> data)
{
    std::string r;
    r += static_cast<char>(bus);
    r += static_cast<char>(data.size());
    r += static_cast<char>(id & 0xFF);
    r += static_cast<char>(id >> 8);
    for (int i = 0; i < 4; ++i)
        r += static_cast<char>(ms >> (8 * i));
    for (uint8_t b : data)
        r += static_cast<char>(b);
    return r;
}

std::string frame(uint8_t type, const std::string& payload)
{
    std::string f;
    f += static_cast<char>(type);
    f += static_cast<char>(payload.size() & 0xFF);
    f += static_cast<char>(payload.size() >> 8);
    return f + payload;
}

std::string deflated(const std::string& text)
{
    uLongf n = compressBound(text.size());
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(text.data()), text.size(), 9);
    out.resize(n);
    return out;
}

} // namespace

// Sound tracks: FLAC frames at rates of their own, and 48 kHz PCM pieces in Matroska at stamps of the test's.
void writeSoundTracks(const std::string& root, const std::string& regressions)
{
    std::vector<craftedflac::Frame> twoRates, ownRates;
    for (int i = 0; i < 40; ++i)
        twoRates.push_back({i % 2 ? 95990 : 44110, 1, 16});
    for (int i = 0; i < 200; ++i)
        ownRates.push_back({400010 + 1200 * i, 1, 16});
    std::ofstream(root + "/video_audio/flac_two_odd_rates.flac", std::ios::binary) << craftedflac::file(twoRates);
    std::ofstream(regressions + "/video_audio/flac_200_rates_400_to_640khz.flac", std::ios::binary)
        << craftedflac::file(ownRates);

    std::vector<craftedmkv::Piece> back, gap;
    for (int k = 0; k < 40; ++k)
        back.push_back({k % 2 ? 9.9 + 0.01 * (k - 1) : 0.01 * k, craftedmkv::tone(64)});
    for (double at : {0.0, 12.0, 19.0})
        gap.push_back({at, craftedmkv::tone(64)});
    std::ofstream(root + "/video_audio/pcm_stamps_ahead_and_back.mka", std::ios::binary) << craftedmkv::file(back);
    std::ofstream(root + "/video_audio/pcm_gap_in_declared_length.mka", std::ios::binary)
        << craftedmkv::file(gap, 20.0);
}

int main(int argc, char** argv)
{
    const std::string root = argc > 1 ? argv[1] : "fuzz/corpus";
    writeSoundTracks(root, argc > 2 ? argv[2] : "fuzz/regressions");
    using recfiles::P;
    std::string bin = recfiles::plainBlock("A", {{1, 1.5f, 0.5f}, {2, 2.5f, 1.0f}});
    bin += recfiles::complexBlock("Cell", 3, {0.25f, 0.75f}, 10);
    bin += recfiles::plainBlock("Empty", {});
    put(root + "/recording/blocks.bin", 3, bin);
    for (mat_ft v : {MAT_FT_MAT5, MAT_FT_MAT73}) {
        const std::string tmp = "/tmp/kelm-seed.mat";
        writeMat(tmp, v);
        put(root + (v == MAT_FT_MAT5 ? "/recording/v5.mat" : "/recording/v73.mat"), 4, slurp(tmp));
        std::remove(tmp.c_str());
    }

    // Records of the project's DBC files: 0x100 on bus 0, then a batch of three; then a ping.
    const std::string r1 = record(0, 0x100, 10, {1, 2, 3, 4, 5, 6, 7, 8});
    const std::string r2 = record(1, 0x200, 20, {9, 9, 9, 9, 9, 9, 9, 9});
    const std::string r3 = record(2, 0x181, 30, {0, 1});
    std::string stream = frame(1, r1) + frame(2, deflated(r1 + r2 + r3)) + frame(255, "");
    std::ofstream(root + "/link_frames/stream", std::ios::binary) << '\x07' << stream;
    std::ofstream(root + "/link_frames/bytewise", std::ios::binary) << '\x00' << stream;
    return 0;
}
