#pragma once

#include "dbc/Attribute.h"
#include "dbc/Message.h"
#include "dbc/ValueDescription.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dbc {

// A BU_ node.
struct Node {
    std::string name;
    std::string comment;
    std::vector<Attribute> attributes;
};

// The contents of one DBC file. Messages and signals never move once loaded, so pointers to them
// stay valid for the network's life.
class Network {
public:
    // Reads a whole DBC file. Text that is not valid UTF-8 is taken as Windows-1252 and converted.
    // A syntax error throws ParseError naming the file and line; items that parse but make no
    // sense (a duplicate message id, a signal beyond its message, a reference to a message or
    // signal the file does not define, ...) are skipped or kept as stated in a warning
    // "file:line: text" added to `warnings` when given.
    static std::unique_ptr<Network> loadFromStream(std::istream& in, const std::string& fileName,
                                                   std::vector<std::string>* warnings = nullptr);
    static std::unique_ptr<Network> loadFromFile(const std::string& path, std::vector<std::string>* warnings = nullptr);
    static std::unique_ptr<Network> loadFromString(std::string_view text, const std::string& fileName,
                                                   std::vector<std::string>* warnings = nullptr);

    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    const std::string& fileName() const { return fileName_; }
    const std::string& version() const { return version_; }
    const std::string& comment() const { return comment_; }
    const std::vector<Node>& nodes() const { return nodes_; }
    const std::vector<ValueTable>& valueTables() const { return valueTables_; }
    const std::vector<AttributeDefinition>& attributeDefinitions() const { return attributeDefinitions_; }
    const AttributeDefinition* findAttributeDefinition(std::string_view name) const;
    // Network-level BA_ values.
    const std::vector<Attribute>& attributes() const { return attributes_; }
    const AttributeValue* attribute(const std::string& name) const { return findAttribute(attributes_, name); }

    // In the order of the file.
    const std::vector<Message>& messages() const { return messages_; }
    // By the identifier as written in the file (bit 31 set for a 29-bit identifier).
    const Message* findMessage(uint32_t id) const
    {
        if (id < kStandardIds) {
            int32_t i = standardIndex_[id];
            return i < 0 ? nullptr : &messages_[static_cast<size_t>(i)];
        }
        return findOther(id);
    }
    // By the identifier on the bus and its kind.
    const Message* findMessage(uint32_t canId, bool extended) const
    {
        return findMessage(extended ? (canId | 0x80000000u) : canId);
    }

private:
    friend class NetworkBuilder;
    Network() = default;
    const Message* findOther(uint32_t id) const;

    static constexpr uint32_t kStandardIds = 2048;

    std::string fileName_;
    std::string version_;
    std::string comment_;
    std::vector<Node> nodes_;
    std::vector<ValueTable> valueTables_;
    std::vector<AttributeDefinition> attributeDefinitions_;
    std::vector<Attribute> attributes_;
    std::vector<Message> messages_;
    // Message index by identifier: a flat table for 11-bit identifiers, a hash map for the rest.
    std::vector<int32_t> standardIndex_ = std::vector<int32_t>(kStandardIds, -1);
    std::unordered_map<uint32_t, uint32_t> otherIndex_;
};

} // namespace dbc
