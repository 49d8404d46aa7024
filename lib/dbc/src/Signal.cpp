#include "dbc/Signal.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace dbc {

namespace {

constexpr uint32_t kMaxFrameBytes = 64;

uint64_t loadLittle(const uint8_t* p)
{
    uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big)
        w = __builtin_bswap64(w);
    return w;
}

uint64_t loadBig(const uint8_t* p)
{
    uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::little)
        w = __builtin_bswap64(w);
    return w;
}

void storeLittle(uint8_t* p, uint64_t w)
{
    if constexpr (std::endian::native == std::endian::big)
        w = __builtin_bswap64(w);
    std::memcpy(p, &w, 8);
}

void storeBig(uint8_t* p, uint64_t w)
{
    if constexpr (std::endian::native == std::endian::little)
        w = __builtin_bswap64(w);
    std::memcpy(p, &w, 8);
}

} // namespace

bool Signal::prepare()
{
    if (bitSize_ == 0 || bitSize_ > 64 || startBit_ >= kMaxFrameBytes * 8)
        return false;
    uint32_t lastByte = 0;
    uint32_t used = 0; // bytes the signal touches, 1 to 9
    if (byteOrder_ == ByteOrder::LittleEndian) {
        // The start bit is the least significant bit; bits rise through the bytes.
        firstByte_ = startBit_ / 8;
        lastByte = (startBit_ + bitSize_ - 1) / 8;
        used = lastByte - firstByte_ + 1;
        shift_ = static_cast<uint8_t>(startBit_ % 8);
        kind_ = used == 9 ? Kind::LittleEndianNine : Kind::LittleEndian;
        nineShift_ = static_cast<uint8_t>(64 - shift_); // only used with 9 bytes, where shift_ > 0
    } else {
        // The start bit is the most significant bit. Counting bits from the top of byte 0
        // downwards makes the signal one contiguous run from its msb to its lsb.
        firstByte_ = startBit_ / 8;
        uint32_t msb = firstByte_ * 8 + (7 - startBit_ % 8);
        uint32_t lsb = msb + bitSize_ - 1;
        lastByte = lsb / 8;
        used = lastByte - firstByte_ + 1;
        uint32_t tail = 7 - lsb % 8; // unused bits below the lsb in the last byte
        if (used <= 8) {
            kind_ = Kind::BigEndian;
            shift_ = static_cast<uint8_t>(64 - 8 * used + tail);
        } else {
            kind_ = Kind::BigEndianNine; // tail is 1..7 here: 9 bytes hold at most 71 bits of a run
            shift_ = static_cast<uint8_t>(8 - tail);
            nineShift_ = static_cast<uint8_t>(tail);
        }
    }
    if (lastByte >= kMaxFrameBytes)
        return false;
    byteEnd_ = lastByte + 1;
    bool nine = kind_ == Kind::LittleEndianNine || kind_ == Kind::BigEndianNine;
    fastEnd_ = nine ? UINT32_MAX : firstByte_ + 8;
    swap_ = (kind_ == Kind::BigEndian) == (std::endian::native == std::endian::little);
    wideUnsigned_ = !signed_ && bitSize_ == 64;
    inFront_ = byteEnd_ <= 8;
    frontSwap_ = byteOrder_ == ByteOrder::BigEndian;
    frontRight_ = static_cast<uint8_t>(64 - bitSize_);
    if (inFront_)
        frontLeft_ =
            static_cast<uint8_t>(frontSwap_ ? startBit_ / 8 * 8 + 7 - startBit_ % 8 : 64 - startBit_ - bitSize_);
    mask_ = bitSize_ == 64 ? ~uint64_t{0} : (uint64_t{1} << bitSize_) - 1;
    signShift_ = (signed_ && valueType_ == ValueType::Integer) ? static_cast<uint8_t>(64 - bitSize_) : 0;
    return true;
}

uint64_t Signal::extract(const uint8_t* p) const
{
    switch (kind_) {
    case Kind::LittleEndian: return loadLittle(p) >> shift_;
    case Kind::LittleEndianNine: return (loadLittle(p) >> shift_) | (uint64_t{p[8]} << nineShift_);
    case Kind::BigEndian: return loadBig(p) >> shift_;
    case Kind::BigEndianNine: return (loadBig(p) << shift_) | (uint64_t{p[8]} >> nineShift_);
    }
    return 0;
}

// The exact inverse of extract on the same 9-byte window: the bits extract reads are replaced by v.
void Signal::insert(uint8_t* p, uint64_t v) const
{
    switch (kind_) {
    case Kind::LittleEndian:
    case Kind::BigEndian: {
        const bool little = kind_ == Kind::LittleEndian;
        uint64_t w = little ? loadLittle(p) : loadBig(p);
        w = (w & ~(mask_ << shift_)) | (v << shift_);
        little ? storeLittle(p, w) : storeBig(p, w);
        return;
    }
    case Kind::LittleEndianNine: {
        uint64_t w = loadLittle(p);
        w = (w & ~(mask_ << shift_)) | (v << shift_);
        storeLittle(p, w);
        const uint8_t high = static_cast<uint8_t>(mask_ >> nineShift_);
        p[8] = static_cast<uint8_t>((p[8] & ~high) | (v >> nineShift_));
        return;
    }
    case Kind::BigEndianNine: {
        // extract reads (word << shift_) | (p[8] >> nineShift_): the word holds the top bits, the
        // ninth byte's upper shift_ bits the lowest ones.
        uint64_t w = loadBig(p);
        const uint64_t wordMask = mask_ >> shift_;
        w = (w & ~wordMask) | (v >> shift_);
        storeBig(p, w);
        const uint8_t lowMask = static_cast<uint8_t>(((1u << shift_) - 1) << nineShift_);
        p[8] = static_cast<uint8_t>((p[8] & ~lowMask) | ((v << nineShift_) & lowMask));
        return;
    }
    }
}

void Signal::encode(uint64_t raw, uint8_t* bytes, size_t length) const
{
    if (length <= firstByte_)
        return;
    // Through a padded copy of the signal's window, so a signal near the frame's end, or cut by a
    // short frame, never writes past `length`.
    uint8_t window[16] = {};
    const size_t held = std::min<size_t>(length - firstByte_, 9);
    std::memcpy(window, bytes + firstByte_, held);
    insert(window, raw & mask_);
    std::memcpy(bytes + firstByte_, window, held);
}

uint64_t Signal::decodeSlow(const uint8_t* bytes, size_t length) const
{
    // A signal in the last bytes of a frame of 8 or more: load the frame's last 8 bytes instead and
    // shift by the bytes the window moved back (the signal lies wholly within them).
    if (length >= 8 && length >= byteEnd_ && (kind_ == Kind::LittleEndian || kind_ == Kind::BigEndian)) {
        const uint32_t back = 8 * (firstByte_ + 8 - static_cast<uint32_t>(length));
        const uint8_t* window = bytes + length - 8;
        return kind_ == Kind::LittleEndian ? loadLittle(window) >> (shift_ + back) : loadBig(window) >> (shift_ - back);
    }
    if (length >= byteEnd_ && length >= size_t{firstByte_} + 9)
        return extract(bytes + firstByte_);
    // Near the end of the frame: work on a zero-padded copy so nothing past `length` is read.
    uint8_t tmp[16] = {};
    if (length > firstByte_)
        std::memcpy(tmp, bytes + firstByte_, std::min<size_t>(length - firstByte_, 9));
    return extract(tmp);
}

double Signal::floatToPhys(uint64_t raw) const
{
    if (valueType_ == ValueType::Float) {
        float f;
        uint32_t bits = static_cast<uint32_t>(raw);
        std::memcpy(&f, &bits, 4);
        return static_cast<double>(f) * factor_ + offset_;
    }
    double d;
    std::memcpy(&d, &raw, 8);
    return d * factor_ + offset_;
}

uint64_t Signal::physToRaw(double phys) const
{
    if (factor_ == 0 || (std::isnan(phys) && valueType_ == ValueType::Integer))
        return 0;
    double scaled = (phys - offset_) / factor_;
    if (valueType_ == ValueType::Float) {
        float f = static_cast<float>(scaled);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return bits;
    }
    if (valueType_ == ValueType::Double) {
        uint64_t bits;
        std::memcpy(&bits, &scaled, 8);
        return bits;
    }
    double r = std::nearbyint(scaled);
    if (std::isnan(r))
        return 0;
    // Saturate in double before converting: converting an out-of-range double is undefined.
    if (signed_) {
        int64_t lo = bitSize_ == 64 ? std::numeric_limits<int64_t>::min() : -(int64_t{1} << (bitSize_ - 1));
        int64_t hi = bitSize_ == 64 ? std::numeric_limits<int64_t>::max() : (int64_t{1} << (bitSize_ - 1)) - 1;
        if (r <= static_cast<double>(lo))
            return static_cast<uint64_t>(lo);
        if (r >= static_cast<double>(hi)) // 2^63 - 1 rounds up to 2^63 as a double
            return static_cast<uint64_t>(hi);
        return static_cast<uint64_t>(static_cast<int64_t>(r));
    }
    if (r <= 0)
        return 0;
    if (r >= static_cast<double>(mask_))
        return mask_;
    return static_cast<uint64_t>(r);
}

bool Signal::isSelectedByMultiplexer(const uint8_t* bytes, size_t length) const
{
    const Signal& sw = *muxSwitch_;
    if (!sw.fitsIn(length) || !sw.isSelected(bytes, length))
        return false;
    uint64_t v = sw.decode(bytes, length) & sw.mask_;
    for (const MuxRange& r : muxRanges_)
        if (v >= r.from && v <= r.to)
            return true;
    return false;
}

bool Signal::isSelectedByMultiplexer(const FrameBytes& frame) const
{
    const Signal& sw = *muxSwitch_;
    if (!sw.fitsIn(frame.length) || !sw.isSelected(frame))
        return false;
    uint64_t v = sw.decode(frame) & sw.mask_;
    for (const MuxRange& r : muxRanges_)
        if (v >= r.from && v <= r.to)
            return true;
    return false;
}

} // namespace dbc
