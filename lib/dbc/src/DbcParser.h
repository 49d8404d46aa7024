#pragma once

#include "DbcLexer.h"
#include "NetworkBuilder.h"

#include <memory>
#include <string>
#include <vector>

namespace dbc {

// The grammar of a DBC file: reads each statement with the lexer and hands what it says to the network
// builder. Statements that end at the line end (VERSION, NS_, BS_, BU_, BO_, SG_) are read within their
// line, so a broken line is reported as itself; the others run to their ';' and may span lines. A syntax
// error throws ParseError; whether a statement makes sense is the builder's to judge.
class DbcParser {
public:
    DbcParser(std::string text, std::string fileName, std::vector<std::string>* warnings);
    std::unique_ptr<Network> parse();

private:
    void parseStatement(std::string_view keyword);
    void parseNamespaces();
    void parseNodes();
    void parseValueTable();
    void parseMessage();
    void parseSignal();
    void parseMultiplexerIndicator(SignalLine& signal);
    void parseComment();
    void parseAttributeDefinition();
    void parseAttributeDefault();
    void parseAttribute();
    void parseValueDescriptions();
    void parseSignalValueType();
    void parseExtendedMultiplexing();
    AttributeValue attributeValue();
    std::vector<ValueDescription> descriptionList();

    DbcLexer lex_;
    NetworkBuilder build_;
};

} // namespace dbc
