#pragma once

#include "dbc/Attribute.h"
#include "dbc/Signal.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dbc {

// A physical value for one signal of a message, for Message::encode.
struct SignalValue {
    const Signal* signal = nullptr;
    double physical = 0;
};

// One signal value decoded from a frame by Message::decode.
struct DecodedValue {
    uint32_t signal = 0; // index in Message::signals()
    uint64_t raw = 0;    // as Signal::decode gives it
    double physical = 0; // Signal::rawToPhys of raw
};

// One BO_ entry with its signals.
class Message {
public:
    Message(Message&&) = default;
    Message& operator=(Message&&) = default;
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    // The identifier as written in the file: bit 31 set marks a 29-bit identifier.
    uint32_t id() const { return id_; }
    // The identifier on the bus, without the flag bit.
    uint32_t canId() const { return id_ & 0x1FFFFFFFu; }
    bool isExtended() const { return (id_ & 0x80000000u) != 0; }
    const std::string& name() const { return name_; }
    uint32_t messageSize() const { return messageSize_; }
    const std::string& transmitter() const { return transmitter_; }
    const std::string& comment() const { return comment_; }
    // In the order of the file.
    const std::vector<Signal>& signals() const { return signals_; }
    const Signal* findSignal(std::string_view name) const;
    // The top-level multiplexer ("M"), or null for a message that is not multiplexed.
    const Signal* muxSignal() const { return muxSignal_; }
    const std::vector<Attribute>& attributes() const { return attributes_; }
    const AttributeValue* attribute(const std::string& name) const { return findAttribute(attributes_, name); }

    // Writes the values into a frame of `length` bytes (normally messageSize()): each one turned into
    // its raw value (physToRaw) and packed into the signal's bits. A multiplexer that is not given is
    // set to the lowest value that selects every given signal under it (and so on up a cascade), so
    // the frame decodes them back; signals that no one value selects together cannot all be. Bits
    // that no given signal covers keep what `bytes` held. The signals must be signals of this message.
    void encode(std::span<const SignalValue> values, uint8_t* bytes, size_t length) const;

    // Decodes every signal a frame of `length` bytes carries (it fits in the frame and its
    // multiplexers select it) into `out`, in the order of signals(), and returns how many were
    // written; `out` needs room for signals().size() values. The values are bit for bit those of
    // Signal::decode and Signal::rawToPhys. Nothing at or beyond `length` is read.
    size_t decode(const uint8_t* data, size_t length, DecodedValue* out) const;
    // The same values handed one by one to `f(const DecodedValue&)` as they are decoded, with no
    // store in between; returns how many.
    template <class F>
    size_t forEachDecoded(const uint8_t* data, size_t length, F&& f) const;

private:
    friend class NetworkBuilder;
    Message() = default;
    Signal* findSignal(std::string_view name);
    // Fixes the decoding table once every signal and multiplexer of the file is known.
    void prepareDecoding();
    template <bool kMultiplexed, class F>
    size_t decodeWord(const uint8_t* data, size_t length, F& f) const;
    template <bool kMultiplexed, class F>
    size_t decodeLong(const uint8_t* bytes, F& f) const;
    template <class F>
    size_t decodeEach(const uint8_t* data, size_t length, F& f) const;

    // A plain signal as a pair of shifts of a loaded word: the 8 bytes from `firstByte`, read in
    // the signal's byte order and shifted left by `left`, hold the signal's top bit at bit 63; the
    // arithmetic right shift by `right` brings it down sign-extended, and `mask` clears the copies
    // of the sign bit again for an unsigned signal (no branch on the sign).
    struct Extractor {
        int64_t value(uint64_t word) const
        {
            return (static_cast<int64_t>(word << left) >> right) & static_cast<int64_t>(mask);
        }
        // The multiplexer's value: its bits as unsigned.
        uint64_t bits(uint64_t word) const { return (word << left) >> right; }

        uint8_t firstByte = 0;
        uint8_t bigEndian = 0;
        uint8_t left = 0;
        uint8_t right = 0;
        uint64_t mask = ~uint64_t{0};
        double factor = 1;
        double offset = 0;
    };

    uint32_t id_ = 0;
    std::string name_;
    uint32_t messageSize_ = 0;
    std::string transmitter_;
    std::string comment_;
    std::vector<Signal> signals_;
    const Signal* muxSignal_ = nullptr;
    std::vector<Attribute> attributes_;
    int line_ = 0;

    // The decoding table, one extractor per signal in file order, filled only when every signal is
    // plain: an integer read from at most 8 bytes (not an unsigned 64-bit one), not multiplexed or
    // multiplexed by the message's one multiplexer (itself not multiplexed) with a single range of
    // values. A frame of at least `tableEnd_` bytes holds every signal and takes the table; any
    // other frame, and every other message, is decoded signal by signal.
    std::vector<Extractor> extractors_;
    std::vector<MuxRange> selectors_; // per extractor, the multiplexer values that select it
    size_t tableEnd_ = SIZE_MAX;
    size_t loadEnd_ = 0;       // frame length from which every extractor's load stays in the frame
    uint32_t switchIndex_ = 0; // the multiplexer's extractor, when selectors_ is filled
    bool wordFrame_ = false;   // every signal lies in the first 8 bytes: one load per frame
};

namespace detail {

// 8 bytes read in the given byte order.
inline uint64_t loadWord(const uint8_t* p, bool bigEndian)
{
    uint64_t w;
    std::memcpy(&w, p, 8);
    // A select rather than a branch: the byte order changes from signal to signal.
    const uint64_t swapped = __builtin_bswap64(w);
    return bigEndian == (std::endian::native == std::endian::little) ? swapped : w;
}

} // namespace detail

template <class F>
size_t Message::forEachDecoded(const uint8_t* data, size_t length, F&& f) const
{
    if (length < tableEnd_)
        return decodeEach(data, length, f);
    const bool multiplexed = !selectors_.empty();
    if (wordFrame_)
        return multiplexed ? decodeWord<true>(data, length, f) : decodeWord<false>(data, length, f);
    if (length >= loadEnd_)
        return multiplexed ? decodeLong<true>(data, f) : decodeLong<false>(data, f);
    // A signal near the end of the frame: its load runs past the frame, so read a padded copy.
    const FrameBytes frame(data, length);
    return multiplexed ? decodeLong<true>(frame.bytes, f) : decodeLong<false>(frame.bytes, f);
}

template <bool kMultiplexed, class F>
size_t Message::decodeWord(const uint8_t* data, size_t length, F& f) const
{
    const uint64_t little = detail::loadFront(data, length);
    const uint64_t words[2] = {little, __builtin_bswap64(little)};
    const Extractor* e = extractors_.data();
    const size_t count = extractors_.size();
    uint64_t selector = 0;
    if constexpr (kMultiplexed)
        selector = e[switchIndex_].bits(words[e[switchIndex_].bigEndian]);
    size_t n = 0;
    for (size_t i = 0; i < count; ++i) {
        if constexpr (kMultiplexed) {
            if (selector < selectors_[i].from || selector > selectors_[i].to)
                continue;
        }
        const int64_t v = e[i].value(words[e[i].bigEndian]);
        f(DecodedValue{static_cast<uint32_t>(i), static_cast<uint64_t>(v),
                       static_cast<double>(v) * e[i].factor + e[i].offset});
        ++n;
    }
    return n;
}

template <bool kMultiplexed, class F>
size_t Message::decodeLong(const uint8_t* bytes, F& f) const
{
    const Extractor* e = extractors_.data();
    const size_t count = extractors_.size();
    uint64_t selector = 0;
    if constexpr (kMultiplexed) {
        const Extractor& s = e[switchIndex_];
        selector = s.bits(detail::loadWord(bytes + s.firstByte, s.bigEndian));
    }
    size_t n = 0;
    for (size_t i = 0; i < count; ++i) {
        if constexpr (kMultiplexed) {
            if (selector < selectors_[i].from || selector > selectors_[i].to)
                continue;
        }
        const int64_t v = e[i].value(detail::loadWord(bytes + e[i].firstByte, e[i].bigEndian));
        f(DecodedValue{static_cast<uint32_t>(i), static_cast<uint64_t>(v),
                       static_cast<double>(v) * e[i].factor + e[i].offset});
        ++n;
    }
    return n;
}

template <class F>
size_t Message::decodeEach(const uint8_t* data, size_t length, F& f) const
{
    const FrameBytes frame(data, length);
    size_t n = 0;
    for (size_t i = 0; i < signals_.size(); ++i) {
        const Signal& s = signals_[i];
        if (!s.fitsIn(frame.length) || !s.isSelected(frame))
            continue;
        const uint64_t raw = s.decode(frame);
        f(DecodedValue{static_cast<uint32_t>(i), raw, s.rawToPhys(raw)});
        ++n;
    }
    return n;
}

} // namespace dbc
