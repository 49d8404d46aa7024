/*
 * Reads a DBC file in one pass and feeds a network builder. The main loop takes a keyword, and the
 * dispatcher picks the method that pulls the statement's fields from the lexer in grammar order
 * and passes them on once the statement has been read. Statements bound to one line run with the
 * lexer's multiline mode off, the others run to their ';'. Unknown keywords and stray characters
 * cost a warning and the rest of their line, while a syntax error inside a known statement throws
 * ParseError and ends the parse.
 */
#include "DbcParser.h"

#include "dbc/ParseError.h"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace dbc {

namespace {

// Statements that carry nothing the program uses; they are passed over up to their ';'.
constexpr std::string_view kIgnoredStatements[] = {
    "BO_TX_BU_",     "EV_",        "ENVVAR_DATA_",     "SGTYPE_",     "SGTYPE_VAL_", "BA_DEF_SGTYPE_",  "BA_SGTYPE_",
    "SIG_TYPE_REF_", "SIG_GROUP_", "SIGTYPE_VALTYPE_", "BA_DEF_REL_", "BA_REL_",     "BA_DEF_DEF_REL_", "BU_SG_REL_",
    "BU_EV_REL_",    "BU_BO_REL_", "CAT_DEF_",         "CAT_",        "FILTER",      "NS_DESC_",
};

} // namespace

// The lexer gets a copy of the file name and the builder takes the original. Members are
// initialised in declaration order, so lex_ has to stay declared before build_, or the lexer could
// receive a moved-from name.
DbcParser::DbcParser(std::string text, std::string fileName, std::vector<std::string>* warnings)
    : lex_(std::move(text), fileName), build_(std::move(fileName), warnings)
{
}

std::unique_ptr<Network> DbcParser::parse()
{
    lex_.setMultiline(true);
    lex_.skipSpace();
    // Text made up of blanks and remarks alone counts as empty too, and is an error rather than an
    // empty network.
    if (lex_.atEnd())
        lex_.failAt(1, nullptr, nullptr, "the file holds no DBC content");

    while (true) {
        // The previous statement may have left multiline off; without this reset the loop could
        // not get past the line end.
        lex_.setMultiline(true);
        lex_.skipSpace();
        if (lex_.atEnd())
            break;
        // Both sides learn the starting line before the keyword is read: the lexer uses it for
        // errors at the end of the file.
        lex_.beginStatement();
        build_.beginStatement(lex_.line());
        if (!isIdentChar(lex_.peek())) {
            // The SG_ lines of a message may continue after such a line.
            build_.warn("unexpected " + lex_.found() + " at the start of a statement; line skipped");
            lex_.skipRestOfLine();
            continue;
        }
        // The view points into the lexer's text, not at the cursor, so it is still valid for the
        // test after the statement has been parsed.
        std::string_view keyword = lex_.identifier("keyword");
        parseStatement(keyword);
        // BO_ and SG_ leave the current message open for further signals. Other keywords close it,
        // including ignored and unknown ones.
        if (keyword != "SG_" && keyword != "BO_")
            build_.endMessage();
    }
    return build_.finish();
}

// Keywords are compared whole, so BA_DEF_ and BA_DEF_DEF_ cannot be confused and the order of the
// tests does not matter. A method reached without a setMultiline call here starts with multiline
// on, as the main loop left it.
void DbcParser::parseStatement(std::string_view keyword)
{
    if (keyword == "SG_") {
        lex_.setMultiline(false);
        parseSignal();
    } else if (keyword == "BO_") {
        lex_.setMultiline(false);
        parseMessage();
    } else if (keyword == "VERSION") {
        // The opening quote has to be on the keyword's line, though the string itself may still
        // run over several lines.
        lex_.setMultiline(false);
        build_.setVersion(lex_.quoted("version"));
    } else if (keyword == "NS_") {
        parseNamespaces();
    } else if (keyword == "BS_") {
        lex_.skipRestOfLine();
    } else if (keyword == "BU_") {
        lex_.setMultiline(false);
        parseNodes();
    } else if (keyword == "VAL_TABLE_") {
        parseValueTable();
    } else if (keyword == "CM_") {
        parseComment();
    } else if (keyword == "BA_DEF_") {
        parseAttributeDefinition();
    } else if (keyword == "BA_DEF_DEF_") {
        parseAttributeDefault();
    } else if (keyword == "BA_") {
        parseAttribute();
    } else if (keyword == "VAL_") {
        parseValueDescriptions();
    } else if (keyword == "SIG_VALTYPE_") {
        parseSignalValueType();
    } else if (keyword == "SG_MUL_VAL_") {
        parseExtendedMultiplexing();
    } else if (std::find(std::begin(kIgnoredStatements), std::end(kIgnoredStatements), keyword) !=
               std::end(kIgnoredStatements)) {
        lex_.skipStatement();
    } else {
        // An unknown statement has no known terminator, so just its line is dropped. If it
        // continues below, each further line is taken as a new statement.
        build_.warn("unknown keyword '" + std::string(keyword) + "'; line skipped");
        lex_.skipRestOfLine();
    }
}

// Consumes lines as long as they hold a single word or nothing, and stops in front of the first
// line that looks like a statement. Keywords such as CM_ appear in this list as bare names, so
// what follows the word on its line decides: "CM_" alone is a name, while CM_ followed by text is
// a statement.
void DbcParser::parseNamespaces()
{
    // "NS_ :" is followed by the names of the optional sections, one per line.
    lex_.setMultiline(false);
    lex_.accept(':');
    lex_.skipRestOfLine();
    while (!lex_.atEnd()) {
        // Each round starts with the cursor on a line end, which newline() requires. Going back to
        // this point leaves the whole statement line to the main loop.
        const DbcLexer::Position save = lex_.position();
        lex_.newline();
        if (lex_.atLineEnd())
            continue;
        std::string_view word = lex_.word();
        // BS_, BU_ and BO_ end the list even when they stand alone on a line, since they open the
        // sections that follow.
        if (word.empty() || word == "BS_" || word == "BU_" || word == "BO_" || !lex_.atLineEnd()) {
            lex_.restore(save);
            return;
        }
    }
}

void DbcParser::parseNodes()
{
    // The names follow on the BU_ line, and some files continue them on indented lines below.
    lex_.accept(':');
    while (true) {
        // Commas are optional, so "A B" and "A, B" both give two nodes.
        while (!lex_.atLineEnd()) {
            if (lex_.accept(','))
                continue;
            build_.addNode(lex_.identifier("node name"));
        }
        // The inner loop has stopped at a line end or the end of the text, which is where this
        // look ahead expects the cursor.
        if (!lex_.nextLineIsIndentedNames())
            return;
        lex_.newline();
    }
}

// Shared by VAL_TABLE_ and VAL_. Reads value and text pairs up to and including the ';', so 0
// "Off" 1 "On" ; gives two entries in file order. An immediate ';' gives an empty list, and
// duplicate values are kept. If the ';' is missing, integer() fails on whatever comes next.
std::vector<ValueDescription> DbcParser::descriptionList()
{
    std::vector<ValueDescription> list;
    while (!lex_.accept(';')) {
        ValueDescription d;
        d.value = lex_.integer("value");
        d.description = lex_.quoted("value description");
        list.push_back(std::move(d));
    }
    return list;
}

void DbcParser::parseValueTable()
{
    ValueTable table;
    table.name = std::string(lex_.identifier("value table name"));
    table.descriptions = descriptionList();
    build_.addValueTable(std::move(table));
}

// Reads a line such as "BO_ 100 Engine: 8 ECU1" into id 100, name Engine, size 8 and transmitter
// ECU1. The transmitter may be absent; a further word after it is an error. With multiline off, a
// line cut short fails here instead of borrowing tokens from the next one.
void DbcParser::parseMessage()
{
    MessageLine m;
    m.id = lex_.unsigned32("message id");
    m.name = std::string(lex_.identifier("message name"));
    lex_.expect(':');
    m.size = lex_.unsigned32("message size");
    if (!lex_.atLineEnd())
        m.transmitter = std::string(lex_.identifier("transmitter"));
    if (!lex_.atLineEnd())
        lex_.fail("unexpected " + lex_.found() + " after the transmitter");
    build_.addMessage(std::move(m));
}

// The line SG_ Speed : 8|16@1+ (0.01,0) [0|655.35] "km/h" ECU1 gives start bit 8, size 16,
// little-endian, unsigned, factor 0.01, offset 0 and one receiver. Only the form is checked here:
// layout and limits go to the builder as written.
void DbcParser::parseSignal()
{
    SignalLine s;
    s.name = std::string(lex_.identifier("signal name"));
    // peek() looks at the raw character, so blanks must go first or a space before the ':' would
    // be taken for a multiplexer indicator.
    lex_.skipSpace();
    if (!lex_.atEnd() && lex_.peek() != ':')
        parseMultiplexerIndicator(s);
    lex_.expect(':');
    s.startBit = lex_.unsigned32("start bit");
    lex_.expect('|');
    s.bitSize = lex_.unsigned32("bit size");
    lex_.expect('@');
    lex_.skipSpace();
    // The order digit is read as a single character, since the sign belongs directly behind it, as
    // in "1+"; blanks between the two are refused.
    const char order = lex_.peek();
    if (lex_.atEnd() || (order != '0' && order != '1'))
        lex_.fail("expected byte order 0 or 1, found " + lex_.found());
    s.byteOrder = order == '0' ? ByteOrder::BigEndian : ByteOrder::LittleEndian;
    lex_.advance();
    const char sign = lex_.peek();
    if (lex_.atEnd() || (sign != '+' && sign != '-'))
        lex_.fail("expected sign '+' or '-', found " + lex_.found());
    s.isSigned = sign == '-';
    lex_.advance();
    lex_.expect('(');
    s.factor = lex_.number("factor");
    lex_.expect(',');
    s.offset = lex_.number("offset");
    lex_.expect(')');
    lex_.expect('[');
    s.minimum = lex_.number("minimum");
    lex_.expect('|');
    s.maximum = lex_.number("maximum");
    lex_.expect(']');
    s.unit = lex_.quoted("unit");
    // Receivers may be separated by commas, blanks or both, and the list may be empty.
    while (!lex_.atLineEnd()) {
        if (lex_.accept(','))
            continue;
        s.receivers.emplace_back(lex_.identifier("receiver"));
    }
    build_.addSignal(std::move(s));
}

// Recognises "M", "m3" and "m3M". For "m3M" the leading 'm' is cut off, the trailing 'M' marks the
// signal as a multiplexer as well, and the remaining "3" becomes the multiplexer value. An
// indicator that fits none of these leaves the role as it was and adds a warning, so the signal is
// still read.
void DbcParser::parseMultiplexerIndicator(SignalLine& s)
{
    std::string_view mux = lex_.identifier("multiplexer indicator or ':'");
    if (mux == "M") {
        s.muxRole = MuxRole::Switch;
    } else if (mux.size() >= 2 && mux[0] == 'm' && isDigit(mux[1])) {
        std::string_view digits = mux.substr(1);
        bool alsoSwitch = digits.back() == 'M';
        // The character after 'm' is known to be a digit, so at least one digit is left once the
        // suffix is gone.
        if (alsoSwitch)
            digits.remove_suffix(1);
        uint64_t v = 0;
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        // The pointer test refuses leftovers as in "m3x", and the error code refuses values that
        // do not fit 64 bits.
        if (ec != std::errc() || ptr != digits.data() + digits.size()) {
            build_.warn("signal '" + s.name + "': bad multiplexer indicator '" + std::string(mux) +
                        "'; read as a plain signal");
        } else {
            s.muxValue = v;
            s.muxRole = alsoSwitch ? MuxRole::MultiplexedSwitch : MuxRole::Multiplexed;
        }
    } else {
        // Seen in real files ("m" alone); guessing what was meant could decode wrong values.
        build_.warn("signal '" + s.name + "': bad multiplexer indicator '" + std::string(mux) +
                    "'; read as a plain signal");
    }
}

// A string straight after the keyword is the comment of the file as a whole; otherwise an object
// keyword names the target. In each form the ';' is checked before the builder is called, so a
// broken statement never reaches it.
void DbcParser::parseComment()
{
    lex_.skipSpace();
    if (lex_.peek() == '"') {
        std::string text = lex_.quoted("comment");
        lex_.expect(';');
        build_.setComment(std::move(text));
        return;
    }
    std::string_view object = lex_.identifier("comment target");
    if (object == "BU_") {
        std::string_view name = lex_.identifier("node name");
        std::string text = lex_.quoted("comment");
        lex_.expect(';');
        build_.commentNode(name, std::move(text));
    } else if (object == "BO_") {
        uint32_t id = lex_.unsigned32("message id");
        std::string text = lex_.quoted("comment");
        lex_.expect(';');
        build_.commentMessage(id, std::move(text));
    } else if (object == "SG_") {
        uint32_t id = lex_.unsigned32("message id");
        std::string_view name = lex_.identifier("signal name");
        std::string text = lex_.quoted("comment");
        lex_.expect(';');
        build_.commentSignal(id, name, std::move(text));
    } else if (object == "EV_") {
        // Comments on environment variables are read for their syntax and then dropped.
        lex_.identifier("environment variable name");
        lex_.quoted("comment");
        lex_.expect(';');
    } else {
        lex_.fail("unknown comment target '" + std::string(object) + "'");
    }
}

// Reads, for example, BA_DEF_ BO_ "Cycle" INT 0 1000; where the object keyword is optional. If the
// quoted name comes first, the definition keeps its default object.
void DbcParser::parseAttributeDefinition()
{
    AttributeDefinition d;
    lex_.skipSpace();
    if (!lex_.atEnd() && lex_.peek() != '"') {
        std::string_view object = lex_.identifier("attribute object type");
        if (object == "BU_")
            d.object = AttributeObject::Node;
        else if (object == "BO_")
            d.object = AttributeObject::Message;
        else if (object == "SG_")
            d.object = AttributeObject::Signal;
        else if (object == "EV_")
            d.object = AttributeObject::EnvironmentVariable;
        else
            lex_.fail("unknown attribute object type '" + std::string(object) + "'");
    }
    d.name = lex_.quoted("attribute name");
    std::string_view type = lex_.identifier("attribute type");
    if (type == "INT" || type == "HEX" || type == "FLOAT") {
        // INT and HEX limits go through the same real-number reader as FLOAT, so a fraction is not
        // refused here.
        d.type = type == "INT" ? AttributeType::Integer : type == "HEX" ? AttributeType::Hex : AttributeType::Float;
        d.minimum = lex_.number("minimum");
        d.maximum = lex_.number("maximum");
    } else if (type == "STRING") {
        d.type = AttributeType::String;
    } else if (type == "ENUM") {
        d.type = AttributeType::Enum;
        lex_.skipSpace();
        // The list ends at the first value without a comma behind it. A comma before the ';' is
        // tolerated, because the loop then finds no quote and leaves; an empty list passes as
        // well.
        while (lex_.peek() == '"') {
            d.enumValues.push_back(lex_.quoted("enum value"));
            if (!lex_.accept(','))
                break;
            lex_.skipSpace();
        }
    } else {
        lex_.fail("unknown attribute type '" + std::string(type) + "'");
    }
    lex_.expect(';');
    build_.addAttributeDefinition(std::move(d));
}

// A quoted string or a number; the builder decides whether the number is an integer.
AttributeValue DbcParser::attributeValue()
{
    // The first character decides the kind, and peek() does not skip blanks itself.
    lex_.skipSpace();
    if (lex_.peek() == '"')
        return lex_.quoted("attribute value");
    return lex_.number("attribute value");
}

void DbcParser::parseAttributeDefault()
{
    std::string name = lex_.quoted("attribute name");
    AttributeValue value = attributeValue();
    lex_.expect(';');
    build_.setAttributeDefault(std::move(name), std::move(value));
}

void DbcParser::parseAttribute()
{
    std::string name = lex_.quoted("attribute name");
    AttributeTarget target;
    lex_.skipSpace();
    // After the attribute name comes either an object keyword or the value itself. A value starts
    // with a quote, digit, sign or point, so a letter or underscore means a keyword; digits need
    // the extra test because isIdentChar accepts them too. Without a keyword the target stays at
    // its defaults.
    if (isIdentChar(lex_.peek()) && !isDigit(lex_.peek())) {
        std::string_view object = lex_.identifier("attribute object type");
        if (object == "BU_") {
            target.object = AttributeObject::Node;
            target.name = lex_.identifier("node name");
        } else if (object == "BO_") {
            target.object = AttributeObject::Message;
            target.id = lex_.unsigned32("message id");
        } else if (object == "SG_") {
            target.object = AttributeObject::Signal;
            target.id = lex_.unsigned32("message id");
            target.name = lex_.identifier("signal name");
        } else if (object == "EV_") {
            target.object = AttributeObject::EnvironmentVariable;
            // The variable's name is read to reach the value but not stored, so the target carries
            // just the object kind.
            lex_.identifier("environment variable name");
        } else {
            lex_.fail("unknown attribute object type '" + std::string(object) + "'");
        }
    }
    AttributeValue value = attributeValue();
    lex_.expect(';');
    build_.setAttribute(std::move(name), target, std::move(value));
}

void DbcParser::parseValueDescriptions()
{
    lex_.skipSpace();
    // A message id starts with a digit, so anything else is the other form of the statement.
    if (!isDigit(lex_.peek())) {
        lex_.skipStatement(); // the form for environment variables
        return;
    }
    uint32_t id = lex_.unsigned32("message id");
    std::string_view name = lex_.identifier("signal name");
    std::vector<ValueDescription> list = descriptionList();
    build_.setValueDescriptions(id, name, std::move(list));
}

void DbcParser::parseSignalValueType()
{
    uint32_t id = lex_.unsigned32("message id");
    std::string_view name = lex_.identifier("signal name");
    // The colon is optional. The type number is passed on unchecked, so deciding which values are
    // valid is left to the builder.
    lex_.accept(':');
    uint64_t type = lex_.unsignedNumber("value type");
    lex_.expect(';');
    build_.setValueType(id, name, type);
}

// For "SG_MUL_VAL_ 100 Sig Mux 1-3, 5-5;" the ranges become [1, 3] and [5, 5], a single value
// being written with equal ends. The '-' can follow the digits directly because unsignedNumber
// stops there without calling the number malformed.
void DbcParser::parseExtendedMultiplexing()
{
    uint32_t id = lex_.unsigned32("message id");
    std::string_view name = lex_.identifier("signal name");
    std::string_view multiplexer = lex_.identifier("multiplexer name");
    std::vector<MuxRange> ranges;
    while (!lex_.accept(';')) {
        // A comma is required between ranges but not before the first. A range with its ends
        // reversed is passed on as written.
        if (!ranges.empty())
            lex_.expect(',');
        MuxRange r;
        r.from = lex_.unsignedNumber("range start");
        lex_.expect('-');
        r.to = lex_.unsignedNumber("range end");
        ranges.push_back(r);
    }
    build_.addMultiplexerRanges(id, name, multiplexer, std::move(ranges));
}

} // namespace dbc
