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

// Reads the text of one DBC file into a Network. Statements that end at the line end (VERSION,
// NS_, BS_, BU_, BO_, SG_) are read within their line, so a broken line is reported as itself;
// the others run to their ';' and may span lines.
class DbcParser {
public:
    DbcParser(std::string text, std::string fileName, std::vector<std::string>* warnings);
    std::unique_ptr<Network> parse();

private:
    // Scanning.
    bool atEnd() const { return p_ >= end_; }
    void newline();
    void skipSpace();
    bool atLineEnd();
    void skipRestOfLine();
    void skipStatement();
    bool accept(char c);
    void expect(char c);
    std::string_view identifier(const char* what);
    std::string quoted(const char* what);
    double number(const char* what);
    uint64_t unsignedNumber(const char* what);
    uint32_t unsigned32(const char* what);
    int64_t integer(const char* what);
    std::string found() const;
    [[noreturn]] void fail(const std::string& message) const;
    [[noreturn]] void failAt(int line, const char* lineStart, const char* at, const std::string& message) const;
    void warn(int line, const std::string& message);

    // Statements.
    void parseNamespaces();
    void parseNodes();
    void parseValueTable();
    void parseMessage();
    void parseSignal();
    void parseComment();
    void parseAttributeDefinition();
    void parseAttributeDefault();
    void parseAttribute();
    void parseValueDescriptions();
    void parseSignalValueType();
    void parseExtendedMultiplexing();
    AttributeValue attributeValue(const AttributeDefinition* definition);
    std::vector<ValueDescription> descriptionList();

    // Lookups while reading; a miss is reported against the current statement. Names are hashed: a file may
    // hold tens of thousands of signals in one message, each looked up when it is read and by every
    // statement that refers to it.
    Message* messageById(uint32_t id, const char* statement);
    Signal* signalOf(uint32_t id, std::string_view name, const char* statement);
    Signal* signalByName(Message& message, std::string_view name);
    Node* nodeByName(std::string_view name);
    AttributeDefinition* definitionByName(std::string_view name);

    void finish();
    void resolveMultiplexing(Message& message);
    void cutLoopsAndDeepChains(Message& message);
    // Deepest chain of multiplexers a signal may sit under; files in use have one or two levels.
    static constexpr size_t kMaxMultiplexerDepth = 64;

    std::string text_;
    std::string fileName_;
    std::vector<std::string>* warnings_;
    const char* p_;
    const char* end_;
    const char* lineStart_;
    int line_ = 1;
    int statementLine_ = 1;
    bool multiline_ = true;  // whether spaces within the current statement may include line ends

    static constexpr int64_t kNoMessage = -1;
    static constexpr int64_t kSkippedMessage = -2;
    int64_t currentMessage_ = kNoMessage;  // index of the BO_ whose SG_ lines follow
    std::unordered_set<uint32_t> skippedIds_;  // ids of BO_ lines that were skipped
    std::unique_ptr<Network> net_;
    // Positions in the network's vectors by name (the vectors grow while reading, so no pointers).
    using NameIndex = std::unordered_map<std::string, size_t>;
    std::vector<NameIndex> signalIndex_;  // per message, in the order of messages_
    NameIndex nodeIndex_;
    NameIndex definitionIndex_;
    NameIndex valueTableIndex_;
};

} // namespace dbc
