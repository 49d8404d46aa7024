#pragma once

#include "dbc/Network.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace dbc {

// A BO_ line as written.
struct MessageLine {
    uint32_t id = 0;
    std::string name;
    uint32_t size = 0;
    std::string transmitter;
};

// An SG_ line as written.
struct SignalLine {
    std::string name;
    MuxRole muxRole = MuxRole::None;
    uint64_t muxValue = 0;
    uint32_t startBit = 0;
    uint32_t bitSize = 0;
    ByteOrder byteOrder = ByteOrder::LittleEndian;
    bool isSigned = false;
    double factor = 1;
    double offset = 0;
    double minimum = 0;
    double maximum = 0;
    std::string unit;
    std::vector<std::string> receivers;
};

// The object a BA_ value is set on: the network, a node (by name), a message (by id), a signal (by message
// id and name) or an environment variable (kept nowhere).
struct AttributeTarget {
    AttributeObject object = AttributeObject::Network;
    uint32_t id = 0;
    std::string_view name;
};

// Builds a Network from the statements of a DBC file in the order of the file. The grammar has already
// read each statement whole; what is checked here is whether it makes sense: statements that refer to a
// message, signal, node or attribute the file does not define, duplicates, impossible layouts. Such a
// statement is skipped or kept as a warning "file:line: text" says, never an error.
class NetworkBuilder {
public:
    NetworkBuilder(std::string fileName, std::vector<std::string>* warnings);

    // The line that warnings about the statements that follow are reported at.
    void beginStatement(int line) { line_ = line; }
    void warn(const std::string& message) { warnAt(line_, message); }
    void warnAt(int line, const std::string& message);

    void setVersion(std::string version);
    void setComment(std::string text);
    void addNode(std::string_view name);
    void addValueTable(ValueTable table);
    // Starts the message that the SG_ lines after it belong to, until endMessage.
    void addMessage(MessageLine line);
    void addSignal(SignalLine line);
    void endMessage() { currentMessage_ = kNoMessage; }
    void commentNode(std::string_view name, std::string text);
    void commentMessage(uint32_t id, std::string text);
    void commentSignal(uint32_t id, std::string_view name, std::string text);
    void addAttributeDefinition(AttributeDefinition definition);
    // `value` as read: a string, or a number that becomes an integer unless its attribute is a FLOAT one.
    void setAttributeDefault(std::string name, AttributeValue value);
    void setAttribute(std::string name, const AttributeTarget& target, AttributeValue value);
    void setValueDescriptions(uint32_t id, std::string_view signal, std::vector<ValueDescription> list);
    void setValueType(uint32_t id, std::string_view signal, uint64_t type);
    void addMultiplexerRanges(uint32_t id, std::string_view signal, std::string_view multiplexer,
                              std::vector<MuxRange> ranges);

    // Ties multiplexed signals to their multiplexers, now that every signal is known, and hands the network
    // over.
    std::unique_ptr<Network> finish();

private:
    // Lookups while reading; a miss is reported against the current statement. Names are hashed: a file may
    // hold tens of thousands of signals in one message, each looked up when it is read and by every
    // statement that refers to it.
    Message* messageById(uint32_t id, const char* statement);
    Signal* signalOf(uint32_t id, std::string_view name, const char* statement);
    Signal* signalByName(Message& message, std::string_view name);
    Node* nodeByName(std::string_view name);
    AttributeDefinition* definitionByName(std::string_view name);
    std::vector<Attribute>* attributesOf(const AttributeTarget& target);
    void resolveMultiplexing(Message& message);
    void cutLoopsAndDeepChains(Message& message);
    // Deepest chain of multiplexers a signal may sit under; files in use have one or two levels.
    static constexpr size_t kMaxMultiplexerDepth = 64;

    std::string fileName_;
    std::vector<std::string>* warnings_;
    std::unique_ptr<Network> net_;
    int line_ = 1;

    static constexpr int64_t kNoMessage = -1;
    static constexpr int64_t kSkippedMessage = -2;
    int64_t currentMessage_ = kNoMessage;     // index of the BO_ whose SG_ lines follow
    std::unordered_set<uint32_t> skippedIds_; // ids of BO_ lines that were skipped
    // Positions in the network's vectors by name (the vectors grow while reading, so no pointers).
    using NameIndex = std::unordered_map<std::string, size_t>;
    std::vector<NameIndex> signalIndex_; // per message, in the order of messages_
    NameIndex nodeIndex_;
    NameIndex definitionIndex_;
    NameIndex valueTableIndex_;
};

} // namespace dbc
