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

private:
    friend class NetworkBuilder;
    Message() = default;
    Signal* findSignal(std::string_view name);

    uint32_t id_ = 0;
    std::string name_;
    uint32_t messageSize_ = 0;
    std::string transmitter_;
    std::string comment_;
    std::vector<Signal> signals_;
    const Signal* muxSignal_ = nullptr;
    std::vector<Attribute> attributes_;
    int line_ = 0;
};

} // namespace dbc
