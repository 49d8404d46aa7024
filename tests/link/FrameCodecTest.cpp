/*
 * Checks the framing of packets on a byte stream: one type byte, a 16-bit payload length with the
 * low byte first, then the payload. Encoding appends to a buffer. Decoding takes bytes in pieces
 * of any size, keeps an unfinished frame and hands out whole ones when asked.
 */
#include <gtest/gtest.h>

#include "FrameCodec.h"
#include "LinkTestSupport.h"

using linktest::Bytes;
using linktest::frame;

namespace {

// Takes out frames until none is complete; the bytes of an unfinished one stay in the codec for
// the next append.
std::vector<Packet> cutAll(FrameCodec& codec)
{
    std::vector<Packet> out;
    Packet p;
    while (codec.next(p))
        out.push_back(p);
    return out;
}

} // namespace

TEST(FrameCodec, EncodesTypeLittleEndianLengthAndPayload)
{
    struct Case {
        size_t size;
        uint8_t low, high;
    };
    // The sizes sit at the edges of the length field: 256 is the first to use the high byte (00
    // 01), and 65535 is the largest that fits.
    for (const Case& c : {Case{0, 0, 0}, Case{1, 1, 0}, Case{256, 0, 1}, Case{65535, 0xFF, 0xFF}}) {
        Bytes out{0xAA}; // encoding appends
        Bytes payload(c.size, 0x5A);
        ASSERT_TRUE(FrameCodec::encode(out, Packet{KELM_COMPRESSED_DATA, payload}));
        ASSERT_EQ(out.size(), 1 + 3 + c.size);
        EXPECT_EQ(out[1], 2);
        EXPECT_EQ(out[2], c.low) << c.size;
        EXPECT_EQ(out[3], c.high) << c.size;
    }
    Bytes out;
    // One byte more than 16 bits can state: refused, with nothing appended, so the stream is not
    // left with half a frame.
    EXPECT_FALSE(FrameCodec::encode(out, Packet{KELM_DATA, Bytes(65536)}));
    EXPECT_TRUE(out.empty());
    FrameCodec::encode(out, Packet{static_cast<Kelm_MessageType>(0x1FF), {}});
    EXPECT_EQ(out, (Bytes{0xFF, 0, 0})) << "only the low byte of the type travels";
}

TEST(FrameCodec, SameFramesWhereverTheStreamIsSplit)
{
    // 300 is 0x012C, so both length bytes are non-zero and a split between them matters.
    Bytes payload300(300);
    for (size_t i = 0; i < payload300.size(); ++i)
        payload300[i] = static_cast<uint8_t>(i);
    const std::vector<std::pair<uint8_t, Bytes>> frames = {
        {1, {1, 2, 3, 4, 5, 6, 7, 8}}, {7, {}}, {255, {}}, {2, payload300}, {0, {}}, {4, {9}}};
    Bytes stream;
    for (const auto& [type, body] : frames) {
        Bytes f = frame(type, body);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    // ASSERT returns from the lambda only, which is enough to keep the loop from indexing past a
    // short result.
    auto check = [&](const std::vector<Packet>& got, const std::string& how) {
        ASSERT_EQ(got.size(), frames.size()) << how;
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(got[i].type, frames[i].first) << how << " frame " << i;
            EXPECT_EQ(got[i].payload, frames[i].second) << how << " frame " << i;
        }
    };
    {
        FrameCodec codec;
        std::vector<Packet> got;
        for (uint8_t b : stream) {
            codec.append(&b, 1);
            for (Packet& p : cutAll(codec))
                got.push_back(p);
        }
        check(got, "one byte at a time");
        // Nothing may be left over after the last frame.
        EXPECT_EQ(codec.buffered(), 0u);
    }
    // The stream has 6 * 3 + 309 = 327 bytes. Splits 0 and 327 are included, where one of the two
    // appends is empty. A new codec each time keeps the cases apart.
    for (size_t split = 0; split <= stream.size(); ++split) {
        FrameCodec codec;
        codec.append(stream.data(), split);
        std::vector<Packet> got = cutAll(codec);
        codec.append(stream.data() + split, stream.size() - split);
        for (Packet& p : cutAll(codec))
            got.push_back(p);
        check(got, "split at " + std::to_string(split));
    }
}
