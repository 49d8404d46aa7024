#include "RecoveryPoint.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <iterator>
#include <limits>
#include <vector>

namespace {

constexpr int kSliceUnit = 1, kRefreshUnit = 5, kMessageUnit = 6, kSequenceUnit = 7;
constexpr int kRecoveryPointMessage = 6;
// Never whole: more reference pictures than any stream holds.
constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
// A slice header's first fields lie within its first bytes.
constexpr int kSliceHeaderBytes = 32;

// The bits of a unit's payload, with the bytes that keep start codes out of it (0 0 3) taken away. Reading past the
// end gives ones, which end any code, and sets `over`.
class Bits {
public:
    Bits(const uint8_t* data, int size)
    {
        bytes.reserve(static_cast<size_t>(std::max(size, 0)));
        int zeros = 0;
        for (int i = 0; i < size; ++i) {
            if (zeros >= 2 && data[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = data[i] == 0 ? zeros + 1 : 0;
            bytes.push_back(data[i]);
        }
    }
    bool over() const { return bit > 8 * bytes.size(); }
    size_t bytesLeft() const { return bytes.size() - std::min(bytes.size(), bit / 8); }
    int64_t read(int count)
    {
        int64_t value = 0;
        for (int i = 0; i < count; ++i)
            value = (value << 1) | readBit();
        return value;
    }
    void skipBytes(size_t count) { bit += 8 * count; }
    // An unsigned Exp-Golomb number; -1 where the payload ends first or it is absurd.
    int64_t unsignedCode()
    {
        int zeros = 0;
        while (readBit() == 0)
            if (++zeros > 31)
                return -1;
        const int64_t value = (int64_t(1) << zeros) - 1 + read(zeros);
        return over() ? -1 : value;
    }
    int64_t signedCode()
    {
        const int64_t code = unsignedCode();
        return code % 2 ? (code + 1) / 2 : -(code / 2);
    }

private:
    int readBit()
    {
        const size_t at = bit++;
        return at >= 8 * bytes.size() ? 1 : (bytes[at / 8] >> (7 - at % 8)) & 1;
    }
    std::vector<uint8_t> bytes;
    size_t bit = 0;
};

// Calls `unit(begin, end)` for each unit of `data` (its header byte at `begin`) until it gives false.
template <typename Unit>
void forEachUnit(const uint8_t* d, int size, int lengthSize, Unit unit)
{
    for (int at = 0; at < size;) {
        int begin = 0, end = 0;
        if (lengthSize > 0) {
            if (at + lengthSize > size)
                return;
            int64_t length = 0;
            for (int i = 0; i < lengthSize; ++i)
                length = (length << 8) | d[at + i];
            begin = at + lengthSize;
            if (length <= 0 || length > size - begin)
                return;
            end = begin + static_cast<int>(length);
        } else {
            while (at + 2 < size && !(d[at] == 0 && d[at + 1] == 0 && d[at + 2] == 1))
                ++at;
            begin = at + 3;
            if (begin >= size)
                return;
            end = begin;
            while (end + 2 < size && !(d[end] == 0 && d[end + 1] == 0 && d[end + 2] <= 1))
                ++end;
            if (end + 2 >= size)
                end = size;
        }
        at = end;
        if (!unit(begin, end))
            return;
    }
}

// The recovery point message's count among a message unit's messages (without its header byte); -1 without one.
int recoveryFramesIn(const uint8_t* data, int size)
{
    Bits bits(data, size);
    // Messages follow one another up to the unit's trailing bits.
    while (bits.bytesLeft() > 1) {
        int64_t type = 0, length = 0, b = 0;
        while ((b = bits.read(8)) == 0xFF)
            type += 255;
        type += b;
        while ((b = bits.read(8)) == 0xFF)
            length += 255;
        length += b;
        if (bits.over())
            return -1;
        if (type == kRecoveryPointMessage) {
            const int64_t frames = bits.unsignedCode();
            return frames >= 0 && frames < (1 << 16) ? static_cast<int>(frames) : -1;
        }
        bits.skipBytes(static_cast<size_t>(length));
    }
    return -1;
}

} // namespace

RecoveryPoint::RecoveryPoint(const AVCodecParameters* codec)
{
    h264 = codec && codec->codec_id == AV_CODEC_ID_H264;
    if (!h264 || !codec->extradata)
        return;
    const uint8_t* x = codec->extradata;
    const int size = codec->extradata_size;
    if (size >= 8 && x[0] == 1) {
        // An avcC header (version 1): the size of the lengths, then the sequence headers, each after its length.
        lengthSize = (x[4] & 3) + 1;
        const int length = (x[6] << 8) | x[7];
        if ((x[5] & 0x1F) > 0 && length > 1 && 8 + length <= size)
            readSequence(x + 9, length - 1);
        return;
    }
    forEachUnit(x, size, 0, [&](int begin, int end) {
        if ((x[begin] & 0x1F) == kSequenceUnit)
            readSequence(x + begin + 1, end - begin - 1);
        return frameNumberBits == 0;
    });
}

void RecoveryPoint::readSequence(const uint8_t* data, int size)
{
    Bits bits(data, size);
    const int64_t profile = bits.read(8);
    bits.read(16); // constraints and level
    bits.unsignedCode();
    bool apart = false;
    static constexpr int kHighProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    if (std::find(std::begin(kHighProfiles), std::end(kHighProfiles), profile) != std::end(kHighProfiles)) {
        const int64_t chroma = bits.unsignedCode();
        if (chroma == 3)
            apart = bits.read(1) != 0;
        bits.unsignedCode(); // bit depths
        bits.unsignedCode();
        bits.read(1);
        if (bits.read(1)) {
            // Scaling lists, passed over.
            for (int list = 0; list < (chroma == 3 ? 12 : 8); ++list) {
                if (!bits.read(1))
                    continue;
                int64_t last = 8, next = 8;
                for (int j = 0; j < (list < 6 ? 16 : 64) && next != 0 && !bits.over(); ++j) {
                    next = (last + bits.signedCode() + 256) % 256;
                    last = next == 0 ? last : next;
                }
            }
        }
    }
    const int64_t bitsMinus4 = bits.unsignedCode();
    if (bitsMinus4 >= 0 && bitsMinus4 <= 12 && !bits.over()) {
        frameNumberBits = static_cast<int>(bitsMinus4) + 4;
        planesApart = apart;
    }
}

RecoveryPoint::Picture RecoveryPoint::read(const AVPacket* packet)
{
    Picture picture;
    const uint8_t* d = packet->data;
    // Each unit in turn up to the picture's first slice.
    forEachUnit(d, d ? packet->size : 0, lengthSize, [&](int begin, int end) {
        const int type = d[begin] & 0x1F;
        if (type == kSequenceUnit) {
            readSequence(d + begin + 1, end - begin - 1);
        } else if (type == kMessageUnit && picture.recoveryFrames < 0) {
            picture.recoveryFrames = recoveryFramesIn(d + begin + 1, end - begin - 1);
        } else if (type == kSliceUnit || type == kRefreshUnit) {
            picture.refreshed = type == kRefreshUnit;
            picture.reference = ((d[begin] >> 5) & 3) != 0;
            Bits header(d + begin + 1, std::min(end - begin - 1, kSliceHeaderBytes));
            header.unsignedCode(); // the first macroblock
            picture.bidirectional = header.unsignedCode() % 5 == 1;
            header.unsignedCode(); // the picture header
            if (planesApart)
                header.read(2);
            if (frameNumberBits > 0) {
                const int64_t number = header.read(frameNumberBits);
                picture.frameNumber = header.over() ? -1 : number;
            }
            return false;
        }
        return true;
    });
    return picture;
}

int64_t RecoveryPoint::referencesToWhole(const Picture& picture)
{
    // The first whole picture is the reference picture whose frame number is the count past this one's. Frame
    // numbers step after each reference picture: from a reference picture that is the count's reference picture
    // after it (itself for a count of 0), from any other the one after that.
    if (picture.refreshed || picture.recoveryFrames < 0)
        return 0;
    return int64_t(picture.recoveryFrames) + 1;
}

void RecoveryPoint::follow(const Picture& picture)
{
    if (picture.refreshed)
        referencesLeft = 0;
    else if (picture.recoveryFrames >= 0)
        referencesLeft = std::min(referencesLeft, referencesToWhole(picture));
    if (picture.reference && referencesLeft > 0 && referencesLeft != kNever)
        --referencesLeft;
}

RecoveryPoint::Start RecoveryPoint::start(const AVPacket* key)
{
    referencesLeft = 0;
    afterTheFirstWhole = false;
    if (!h264)
        return Start::Whole;
    const Picture picture = read(key);
    // A key picture without a message refers to none before it.
    if (referencesToWhole(picture) == 0)
        return Start::Whole;
    // After a seek the decoder stands in for the pictures a picture refers to by the gap in frame numbers from the
    // one before; it knows none, and finds no gap before a frame number of 0: it drops that picture, with the first
    // column of the refresh, and the pictures are never whole.
    if (picture.frameNumber == 0) {
        referencesLeft = kNever;
        return Start::Never;
    }
    referencesLeft = kNever;
    follow(picture);
    afterTheFirstWhole = whole();
    return whole() ? Start::Whole : Start::Later;
}

RecoveryPoint::Next RecoveryPoint::next(const AVPacket* packet)
{
    if (whole() && !afterTheFirstWhole)
        return Next::Shown;
    const Picture picture = read(packet);
    if (whole()) {
        // B-pictures coded right after the first whole picture are shown before it.
        afterTheFirstWhole = picture.bidirectional;
        return picture.bidirectional ? Next::PassedOver : Next::Shown;
    }
    follow(picture);
    afterTheFirstWhole = whole();
    return whole() ? Next::FirstWhole : Next::PassedOver;
}
