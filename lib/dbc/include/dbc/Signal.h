#pragma once

#include "dbc/Attribute.h"
#include "dbc/ValueDescription.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

namespace dbc {

// The digit after '@' in an SG_ line.
enum class ByteOrder : uint8_t { BigEndian = 0, LittleEndian = 1 };

// SIG_VALTYPE_: 0 (or absent) integer, 1 IEEE single, 2 IEEE double.
enum class ValueType : uint8_t { Integer = 0, Float = 1, Double = 2 };

// The multiplexer indicator of an SG_ line: none, "M", "mN", or "mNM" (a multiplexed multiplexer
// of an extended, cascaded layout).
enum class MuxRole : uint8_t { None, Switch, Multiplexed, MultiplexedSwitch };

// An inclusive range of multiplexer values that selects a multiplexed signal.
struct MuxRange {
    uint64_t from = 0;
    uint64_t to = 0;
};

// A frame's data copied once into a zero-filled block long enough for an 8-byte load at any byte
// of the longest frame (plus a ninth byte), so every signal of the frame decodes with one load,
// wherever it lies. Bytes at or beyond `length` read as zero.
struct FrameBytes {
    static constexpr size_t kCapacity = 64;
    FrameBytes(const uint8_t* data, size_t n)
    {
        length = n < kCapacity ? n : kCapacity;
        std::memset(bytes, 0, sizeof bytes);
        if (length > 0)
            std::memcpy(bytes, data, length);
    }
    alignas(16) uint8_t bytes[kCapacity + 16];
    size_t length;
};

namespace detail {

// The first `length` bytes of a frame, at most 8, as a little-endian word with zeros above them;
// nothing at or beyond `length` is read.
inline uint64_t loadFront(const uint8_t* p, size_t length)
{
    uint64_t w;
    if (length >= 8) {
        std::memcpy(&w, p, 8);
    } else if (length >= 4) {
        // Two 4-byte loads that overlap in the middle: the bytes they share are the same bytes.
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + length - 4, 4);
        if constexpr (std::endian::native == std::endian::big) {
            lo = __builtin_bswap32(lo);
            hi = __builtin_bswap32(hi);
        }
        return uint64_t{lo} | (uint64_t{hi} << (8 * (length - 4)));
    } else if (length > 0) {
        return uint64_t{p[0]} | (uint64_t{p[length / 2]} << (8 * (length / 2))) |
               (uint64_t{p[length - 1]} << (8 * (length - 1)));
    } else {
        return 0;
    }
    if constexpr (std::endian::native == std::endian::big)
        w = __builtin_bswap64(w);
    return w;
}

} // namespace detail

// One signal of a message. Its bit layout is turned into a fixed extractor when the file is loaded
// (first byte, byte count, shifts and mask), so decoding is a load, a shift and a mask.
class alignas(64) Signal {
public:
    Signal(Signal&&) = default;
    Signal& operator=(Signal&&) = default;
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    const std::string& name() const { return name_; }
    uint32_t startBit() const { return startBit_; }
    uint32_t bitSize() const { return bitSize_; }
    ByteOrder byteOrder() const { return byteOrder_; }
    bool isSigned() const { return signed_; }
    ValueType valueType() const { return valueType_; }
    double factor() const { return factor_; }
    double offset() const { return offset_; }
    double minimum() const { return minimum_; }
    double maximum() const { return maximum_; }
    const std::string& unit() const { return unit_; }
    const std::vector<std::string>& receivers() const { return receivers_; }
    const std::string& comment() const { return comment_; }
    // VAL_ entries in the order of the file.
    const std::vector<ValueDescription>& valueDescriptions() const { return valueDescriptions_; }
    const std::vector<Attribute>& attributes() const { return attributes_; }
    const AttributeValue* attribute(const std::string& name) const { return findAttribute(attributes_, name); }

    // Number of bytes a frame must hold for this signal to be decoded (last byte used + 1).
    size_t byteEnd() const { return byteEnd_; }
    bool fitsIn(size_t length) const { return byteEnd_ <= length; }

    // The raw bits of the signal: integer signals sign-extended to 64 bits when signed (an int64
    // in the uint64), float signals the IEEE bit pattern. Bytes at or beyond `length` are read as
    // zero and never touched; check fitsIn first to know whether the value is real.
    uint64_t decode(const uint8_t* bytes, size_t length) const
    {
        uint64_t v;
        if (length >= fastEnd_) {
            // The common case: one unaligned 8-byte load, byte-swapped for Motorola, one shift.
            std::memcpy(&v, bytes + firstByte_, 8);
            if (swap_)
                v = __builtin_bswap64(v);
            v >>= shift_;
        } else if (inFront_) {
            // Within the first 8 bytes but not loadable in place (it starts after byte 0, or the frame
            // is short): the frame's front as one word, zeros above its length, then two shifts.
            uint64_t w = detail::loadFront(bytes, length < 8 ? length : 8);
            if (frontSwap_)
                w = __builtin_bswap64(w);
            v = (w << frontLeft_) >> frontRight_;
        } else {
            v = decodeSlow(bytes, length);
        }
        v &= mask_;
        return static_cast<uint64_t>(static_cast<int64_t>(v << signShift_) >> signShift_);
    }
    // The same value from a padded block: one load for every layout of 8 bytes or fewer.
    uint64_t decode(const FrameBytes& frame) const
    {
        uint64_t v;
        if (fastEnd_ != UINT32_MAX) {
            std::memcpy(&v, frame.bytes + firstByte_, 8);
            if (swap_)
                v = __builtin_bswap64(v);
            v >>= shift_;
        } else {
            v = extract(frame.bytes + firstByte_);
        }
        v &= mask_;
        return static_cast<uint64_t>(static_cast<int64_t>(v << signShift_) >> signShift_);
    }
    // raw x factor + offset, the raw value read as the signal's type.
    double rawToPhys(uint64_t raw) const
    {
        if (valueType_ != ValueType::Integer)
            return floatToPhys(raw);
        // Below 2^63 the signed conversion gives the same value and is the cheaper one.
        double r = wideUnsigned_ ? static_cast<double>(raw) : static_cast<double>(static_cast<int64_t>(raw));
        return r * factor_ + offset_;
    }
    // Inverse of rawToPhys: rounded to the nearest raw value and saturated to the bit size.
    // NaN and a factor of 0 give 0 (a float signal keeps a NaN). The result has the representation
    // decode gives.
    uint64_t physToRaw(double phys) const;
    // Inverse of decode: writes the low bitSize bits of `raw` into the signal's bits of the frame and
    // leaves every other bit as it was. Bits at or beyond `length` are dropped, never written.
    void encode(uint64_t raw, uint8_t* bytes, size_t length) const;

    MuxRole muxRole() const { return muxRole_; }
    bool isMultiplexer() const { return muxRole_ == MuxRole::Switch || muxRole_ == MuxRole::MultiplexedSwitch; }
    bool isMultiplexed() const { return muxRole_ == MuxRole::Multiplexed || muxRole_ == MuxRole::MultiplexedSwitch; }
    // N of "mN" (0 for a signal that is not multiplexed by its SG_ line).
    uint64_t muxValue() const { return muxValue_; }
    // The multiplexer that selects this signal (SG_MUL_VAL_, else the message's "M" signal), or null.
    const Signal* muxSwitch() const { return muxSwitch_; }
    // The multiplexer values that select this signal: the SG_MUL_VAL_ ranges, else [N, N].
    const std::vector<MuxRange>& muxRanges() const { return muxRanges_; }
    // Whether the frame carries this signal: true for a signal that is not multiplexed; for a
    // multiplexed one, its multiplexer lies in the frame, is itself selected (cascades) and holds
    // one of the selecting values (compared as the multiplexer's unsigned raw bits). A multiplexed
    // signal whose multiplexer is missing from the file is never selected.
    bool isSelected(const uint8_t* bytes, size_t length) const
    {
        return muxSwitch_ == nullptr ? !muxUnresolved_ : isSelectedByMultiplexer(bytes, length);
    }
    bool isSelected(const FrameBytes& frame) const
    {
        return muxSwitch_ == nullptr ? !muxUnresolved_ : isSelectedByMultiplexer(frame);
    }

private:
    friend class NetworkBuilder;
    friend class Message;
    Signal() = default;
    // Fixes the extractor from start bit, size, order, sign and type; false if the layout is
    // impossible (size 0 or above 64, bits beyond a 64-byte frame).
    bool prepare();
    uint64_t decodeSlow(const uint8_t* bytes, size_t length) const;
    uint64_t extract(const uint8_t* p) const;
    void insert(uint8_t* p, uint64_t v) const;
    double floatToPhys(uint64_t raw) const;
    bool isSelectedByMultiplexer(const uint8_t* bytes, size_t length) const;
    bool isSelectedByMultiplexer(const FrameBytes& frame) const;

    enum class Kind : uint8_t { LittleEndian, LittleEndianNine, BigEndian, BigEndianNine };

    // Decoding, kept together at the front.
    uint32_t firstByte_ = 0;
    uint32_t byteEnd_ = 0;
    uint32_t fastEnd_ = 0; // frame length from which one 8-byte load in place does; never for 9 bytes
    bool swap_ = false;    // the loaded word needs a byte swap (Motorola order on this machine)
    Kind kind_ = Kind::LittleEndian;
    uint8_t shift_ = 0;         // right shift of the loaded word
    uint8_t nineShift_ = 0;     // shift of the ninth byte
    uint8_t signShift_ = 0;     // 64 - bitSize for signed integers, else 0 (the sign extension is a no-op)
    bool wideUnsigned_ = false; // unsigned 64-bit integer: values from 2^63 on need the unsigned conversion
    bool inFront_ = false;      // lies in the first 8 bytes: decodable from the frame's front word
    bool frontSwap_ = false;    // Motorola order: the front word byte-swapped, byte 0 on top
    uint8_t frontLeft_ = 0;     // left shift of the front word that puts the signal's top bit at bit 63
    uint8_t frontRight_ = 0;    // then 64 - bitSize
    uint64_t mask_ = 0;
    double factor_ = 1;
    double offset_ = 0;
    ValueType valueType_ = ValueType::Integer;
    bool signed_ = false;
    MuxRole muxRole_ = MuxRole::None;
    bool muxUnresolved_ = false;
    const Signal* muxSwitch_ = nullptr;
    std::vector<MuxRange> muxRanges_;
    uint64_t muxValue_ = 0;

    std::string name_;
    uint32_t startBit_ = 0;
    uint32_t bitSize_ = 0;
    ByteOrder byteOrder_ = ByteOrder::LittleEndian;
    double minimum_ = 0;
    double maximum_ = 0;
    std::string unit_;
    std::vector<std::string> receivers_;
    std::string comment_;
    std::vector<ValueDescription> valueDescriptions_;
    std::vector<Attribute> attributes_;
    int line_ = 0;
    std::string muxSwitchName_; // from SG_MUL_VAL_, resolved after the whole file is read
};

} // namespace dbc
