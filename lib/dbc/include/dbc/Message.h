#pragma once

#include "dbc/Attribute.h"
#include "dbc/Signal.h"

#include <cstdint>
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

private:
    friend class NetworkBuilder;
    Message() = default;
    Signal* findSignal(std::string_view name);
    // Fixes the decoding table once every signal and multiplexer of the file is known.
    void prepareDecoding();
    size_t decodeEach(const uint8_t* data, size_t length, DecodedValue* out) const;
    template <bool kMultiplexed>
    size_t decodeWord(const uint8_t* data, size_t length, DecodedValue* out) const;
    template <bool kMultiplexed>
    size_t decodeLong(const uint8_t* data, size_t length, DecodedValue* out) const;

    // A plain signal as a pair of shifts of a loaded word: the 8 bytes from `firstByte`, read in
    // the signal's byte order and shifted left by `left`, hold the signal's top bit at bit 63; the
    // arithmetic right shift by `right` brings it down sign-extended, and `mask` clears the copies
    // of the sign bit again for an unsigned signal (no branch on the sign).
    struct Extractor {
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
    // plain: an integer within 8 bytes (not an unsigned 64-bit one) that is not multiplexed, or is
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

} // namespace dbc
