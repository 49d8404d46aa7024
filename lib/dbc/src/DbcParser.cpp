#include "DbcParser.h"

#include "dbc/ParseError.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace dbc {

namespace {

bool isIdentChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isInlineSpace(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

// Statements that carry nothing the program uses; they are passed over up to their ';'.
constexpr std::string_view kIgnoredStatements[] = {
    "BO_TX_BU_", "EV_", "ENVVAR_DATA_", "SGTYPE_", "SGTYPE_VAL_", "BA_DEF_SGTYPE_", "BA_SGTYPE_",
    "SIG_TYPE_REF_", "SIG_GROUP_", "SIGTYPE_VALTYPE_", "BA_DEF_REL_", "BA_REL_", "BA_DEF_DEF_REL_",
    "BU_SG_REL_", "BU_EV_REL_", "BU_BO_REL_", "CAT_DEF_", "CAT_", "FILTER", "NS_DESC_",
};

std::string idText(uint32_t id) { return std::to_string(id); }

} // namespace

DbcParser::DbcParser(std::string text, std::string fileName, std::vector<std::string>* warnings)
    : text_(std::move(text)), fileName_(std::move(fileName)), warnings_(warnings)
{
    p_ = text_.data();
    end_ = p_ + text_.size();
    lineStart_ = p_;
}

// ---------------------------------------------------------------------------------------------
// Scanning

void DbcParser::newline()
{
    ++p_;
    ++line_;
    lineStart_ = p_;
}

void DbcParser::skipSpace()
{
    while (p_ < end_) {
        char c = *p_;
        if (isInlineSpace(c)) {
            ++p_;
        } else if (c == '\n' && multiline_) {
            newline();
        } else if (c == '/' && p_ + 1 < end_ && p_[1] == '/') {
            // Some files carry C++-style remarks after a statement.
            while (p_ < end_ && *p_ != '\n')
                ++p_;
        } else {
            break;
        }
    }
}

bool DbcParser::atLineEnd()
{
    bool saved = multiline_;
    multiline_ = false;
    skipSpace();
    multiline_ = saved;
    return atEnd() || *p_ == '\n';
}

void DbcParser::skipRestOfLine()
{
    while (p_ < end_ && *p_ != '\n')
        ++p_;
}

void DbcParser::skipStatement()
{
    int startLine = statementLine_;
    while (p_ < end_) {
        char c = *p_;
        if (c == ';') {
            ++p_;
            return;
        }
        if (c == '"') {
            quoted("text");
            continue;
        }
        if (c == '\n')
            newline();
        else
            ++p_;
    }
    failAt(startLine, nullptr, nullptr, "statement has no closing ';'");
}

bool DbcParser::accept(char c)
{
    skipSpace();
    if (p_ < end_ && *p_ == c) {
        ++p_;
        return true;
    }
    return false;
}

void DbcParser::expect(char c)
{
    if (!accept(c))
        fail(std::string("expected '") + c + "', found " + found());
}

std::string DbcParser::found() const
{
    if (atEnd())
        return "end of file";
    if (*p_ == '\n')
        return "end of line";
    const char* e = p_;
    if (isIdentChar(*e) || *e == '-' || *e == '+' || *e == '.') {
        while (e < end_ && e - p_ < 40 && (isIdentChar(*e) || *e == '-' || *e == '+' || *e == '.'))
            ++e;
    } else {
        ++e;
    }
    return "'" + std::string(p_, e) + "'";
}

void DbcParser::fail(const std::string& message) const
{
    // A statement cut off by the end of the file is reported where it starts, not at the
    // blank lines after it.
    if (atEnd() && line_ != statementLine_)
        failAt(statementLine_, nullptr, nullptr, message);
    failAt(line_, lineStart_, p_, message);
}

void DbcParser::failAt(int line, const char* lineStart, const char* at, const std::string& message) const
{
    int column = lineStart != nullptr && at >= lineStart ? static_cast<int>(at - lineStart) + 1 : 0;
    throw ParseError(fileName_, line, column, message);
}

void DbcParser::warn(int line, const std::string& message)
{
    if (warnings_ != nullptr)
        warnings_->push_back(fileName_ + ":" + std::to_string(line) + ": " + message);
}

std::string_view DbcParser::identifier(const char* what)
{
    skipSpace();
    const char* s = p_;
    while (p_ < end_ && isIdentChar(*p_))
        ++p_;
    if (p_ == s)
        fail(std::string("expected ") + what + ", found " + found());
    return {s, static_cast<size_t>(p_ - s)};
}

std::string DbcParser::quoted(const char* what)
{
    skipSpace();
    if (atEnd() || *p_ != '"')
        fail(std::string("expected ") + what + " in quotes, found " + found());
    int startLine = line_;
    const char* startLineStart = lineStart_;
    const char* start = p_;
    ++p_;
    std::string out;
    while (true) {
        if (atEnd())
            failAt(startLine, startLineStart, start, "string is not closed before the end of the file");
        char c = *p_;
        if (c == '"') {
            ++p_;
            return out;
        }
        if (c == '\\' && p_ + 1 < end_ && (p_[1] == '"' || p_[1] == '\\')) {
            out += p_[1];
            p_ += 2;
            continue;
        }
        out += c;
        if (c == '\n')
            newline();
        else
            ++p_;
    }
}

double DbcParser::number(const char* what)
{
    skipSpace();
    const char* s = p_;
    const char* q = p_;
    if (q < end_ && (*q == '+' || *q == '-'))
        ++q;
    // from_chars would also take "inf" and "nan"; a DBC number starts with a digit or a point.
    if (q >= end_ || !(isDigit(*q) || (*q == '.' && q + 1 < end_ && isDigit(q[1]))))
        fail(std::string("expected ") + what + ", found " + found());
    const char* digits = *s == '+' ? s + 1 : s;
    double value = 0;
    auto [ptr, ec] = std::from_chars(digits, end_, value, std::chars_format::general);
    if (ec == std::errc::invalid_argument)
        fail(std::string("expected ") + what + ", found " + found());
    if (ptr < end_ && (isIdentChar(*ptr) || *ptr == '.'))
        fail(std::string("malformed ") + what + " " + found());
    if (ec == std::errc::result_out_of_range) {
        // Underflow to (nearly) zero is harmless; overflow would turn into infinity.
        std::string token(digits, ptr);
        value = std::strtod(token.c_str(), nullptr);
        if (std::isinf(value))
            fail(std::string(what) + " " + found() + " is out of range");
    }
    p_ = ptr;
    return value;
}

uint64_t DbcParser::unsignedNumber(const char* what)
{
    skipSpace();
    if (atEnd() || !isDigit(*p_))
        fail(std::string("expected ") + what + ", found " + found());
    uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(p_, end_, value);
    if (ec == std::errc::result_out_of_range)
        fail(std::string(what) + " " + found() + " is out of range");
    if (ptr < end_ && (isIdentChar(*ptr) || *ptr == '.'))
        fail(std::string("malformed ") + what + " " + found());
    p_ = ptr;
    return value;
}

uint32_t DbcParser::unsigned32(const char* what)
{
    skipSpace();
    const char* s = p_;
    int line = line_;
    const char* ls = lineStart_;
    uint64_t v = unsignedNumber(what);
    if (v > std::numeric_limits<uint32_t>::max())
        failAt(line, ls, s, std::string(what) + " " + std::to_string(v) + " is out of range");
    return static_cast<uint32_t>(v);
}

int64_t DbcParser::integer(const char* what)
{
    skipSpace();
    const char* s = p_;
    int line = line_;
    const char* ls = lineStart_;
    bool negative = false;
    if (p_ < end_ && (*p_ == '-' || *p_ == '+')) {
        negative = *p_ == '-';
        ++p_;
    }
    if (atEnd() || !isDigit(*p_)) {
        p_ = s;
        fail(std::string("expected ") + what + ", found " + found());
    }
    uint64_t magnitude = 0;
    auto [ptr, ec] = std::from_chars(p_, end_, magnitude);
    if (ptr < end_ && (*ptr == '.' || *ptr == 'e' || *ptr == 'E')) {
        // Written as a real number: accept it when it is a whole number.
        p_ = s;
        double d = number(what);
        if (d != std::floor(d) || d < -9223372036854775808.0 || d >= 18446744073709551616.0)
            failAt(line, ls, s, std::string(what) + " must be a whole number");
        return d < 0 ? static_cast<int64_t>(d) : static_cast<int64_t>(static_cast<uint64_t>(d));
    }
    if (ec == std::errc::result_out_of_range || (negative && magnitude > uint64_t{1} << 63))
        failAt(line, ls, s, std::string(what) + " is out of range");
    if (ptr < end_ && isIdentChar(*ptr)) {
        p_ = ptr;
        fail(std::string("malformed ") + what);
    }
    p_ = ptr;
    // Values above INT64_MAX keep their bit pattern, which is what a 64-bit raw value compares to.
    return negative ? static_cast<int64_t>(uint64_t{0} - magnitude) : static_cast<int64_t>(magnitude);
}

// ---------------------------------------------------------------------------------------------
// Top level

std::unique_ptr<Network> DbcParser::parse()
{
    net_.reset(new Network);
    net_->fileName_ = fileName_;
    multiline_ = true;
    skipSpace();
    if (atEnd())
        throw ParseError(fileName_, 1, 0, "the file holds no DBC content");

    while (true) {
        multiline_ = true;
        skipSpace();
        if (atEnd())
            break;
        statementLine_ = line_;
        if (!isIdentChar(*p_)) {
            warn(line_, "unexpected " + found() + " at the start of a statement; line skipped");
            skipRestOfLine();
            continue;
        }
        std::string_view keyword = identifier("keyword");
        bool keepMessage = false;
        if (keyword == "SG_") {
            multiline_ = false;
            parseSignal();
            keepMessage = true;
        } else if (keyword == "BO_") {
            multiline_ = false;
            parseMessage();
            keepMessage = true;
        } else if (keyword == "VERSION") {
            multiline_ = false;
            net_->version_ = quoted("version");
        } else if (keyword == "NS_") {
            parseNamespaces();
        } else if (keyword == "BS_") {
            skipRestOfLine();
        } else if (keyword == "BU_") {
            multiline_ = false;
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
            skipStatement();
        } else {
            warn(statementLine_, "unknown keyword '" + std::string(keyword) + "'; line skipped");
            skipRestOfLine();
        }
        if (!keepMessage)
            currentMessage_ = kNoMessage;
    }
    finish();
    return std::move(net_);
}

void DbcParser::parseNamespaces()
{
    // "NS_ :" is followed by the names of the optional sections, one per line.
    multiline_ = false;
    accept(':');
    skipRestOfLine();
    while (!atEnd()) {
        const char* save = p_;
        const char* saveLineStart = lineStart_;
        int saveLine = line_;
        newline();
        if (atLineEnd())
            continue;
        const char* s = p_;
        while (p_ < end_ && isIdentChar(*p_))
            ++p_;
        std::string_view word(s, static_cast<size_t>(p_ - s));
        if (word.empty() || word == "BS_" || word == "BU_" || word == "BO_" || !atLineEnd()) {
            p_ = save;
            lineStart_ = saveLineStart;
            line_ = saveLine;
            return;
        }
    }
}

void DbcParser::parseNodes()
{
    // The names follow on the BU_ line, and some files continue them on indented lines below.
    accept(':');
    while (true) {
        while (!atLineEnd()) {
            if (accept(','))
                continue;
            Node node;
            node.name = std::string(identifier("node name"));
            if (nodeIndex_.emplace(node.name, net_->nodes_.size()).second)
                net_->nodes_.push_back(std::move(node));
        }
        if (atEnd() || p_ + 1 >= end_ || !isInlineSpace(p_[1]))
            return;
        // Continue only over an indented line of names alone.
        const char* q = p_ + 1;
        while (q < end_ && *q != '\n' && (isInlineSpace(*q) || isIdentChar(*q) || *q == ','))
            ++q;
        bool names = false;
        for (const char* r = p_ + 1; r < q; ++r)
            names = names || isIdentChar(*r);
        if (!names || (q < end_ && *q != '\n'))
            return;
        newline();
    }
}

std::vector<ValueDescription> DbcParser::descriptionList()
{
    std::vector<ValueDescription> list;
    while (!accept(';')) {
        ValueDescription d;
        d.value = integer("value");
        d.description = quoted("value description");
        list.push_back(std::move(d));
    }
    return list;
}

void DbcParser::parseValueTable()
{
    ValueTable table;
    table.name = std::string(identifier("value table name"));
    table.descriptions = descriptionList();
    const auto [it, added] = valueTableIndex_.emplace(table.name, net_->valueTables_.size());
    if (!added) {
        warn(statementLine_, "value table '" + table.name + "' is defined again; the later one is kept");
        net_->valueTables_[it->second] = std::move(table);
        return;
    }
    net_->valueTables_.push_back(std::move(table));
}

void DbcParser::parseMessage()
{
    uint32_t id = unsigned32("message id");
    std::string name(identifier("message name"));
    expect(':');
    uint32_t size = unsigned32("message size");
    std::string transmitter;
    if (!atLineEnd())
        transmitter = std::string(identifier("transmitter"));
    if (!atLineEnd())
        fail("unexpected " + found() + " after the transmitter");

    currentMessage_ = kSkippedMessage;
    skippedIds_.insert(id);
    bool extended = (id & 0x80000000u) != 0;
    if (name == "VECTOR__INDEPENDENT_SIG_MSG")
        return;  // a container for signals not sent in any message
    if (extended && (id & 0x60000000u) != 0) {
        warn(statementLine_, "message '" + name + "': id " + idText(id) + " is not a 29-bit identifier; message skipped");
        return;
    }
    if (!extended && id > 0x7FF) {
        warn(statementLine_, "message '" + name + "': standard id " + idText(id) +
                                 " does not fit 11 bits (29-bit ids have bit 31 set); message skipped");
        return;
    }
    if (net_->findMessage(id) != nullptr) {
        warn(statementLine_, "message '" + name + "': id " + idText(id) + " is already used by message '" +
                                 net_->findMessage(id)->name() + "'; message skipped");
        return;
    }
    skippedIds_.erase(id);
    if (size > 64)
        warn(statementLine_, "message '" + name + "': size " + std::to_string(size) + " exceeds the 64 bytes of a CAN FD frame");

    Message m;
    m.id_ = id;
    m.name_ = std::move(name);
    m.messageSize_ = size;
    m.transmitter_ = std::move(transmitter);
    m.line_ = statementLine_;
    auto index = static_cast<uint32_t>(net_->messages_.size());
    net_->messages_.push_back(std::move(m));
    signalIndex_.emplace_back();
    if (id < Network::kStandardIds)
        net_->standardIndex_[id] = static_cast<int32_t>(index);
    else
        net_->otherIndex_[id] = index;
    currentMessage_ = index;
}

void DbcParser::parseSignal()
{
    Signal s;
    s.line_ = statementLine_;
    s.name_ = std::string(identifier("signal name"));
    skipSpace();
    if (!atEnd() && *p_ != ':') {
        std::string_view mux = identifier("multiplexer indicator or ':'");
        if (mux == "M") {
            s.muxRole_ = MuxRole::Switch;
        } else if (mux.size() >= 2 && mux[0] == 'm' && isDigit(mux[1])) {
            std::string_view digits = mux.substr(1);
            bool alsoSwitch = digits.back() == 'M';
            if (alsoSwitch)
                digits.remove_suffix(1);
            uint64_t v = 0;
            auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
            if (ec != std::errc() || ptr != digits.data() + digits.size()) {
                warn(statementLine_, "signal '" + s.name_ + "': bad multiplexer indicator '" + std::string(mux) +
                                         "'; read as a plain signal");
            } else {
                s.muxValue_ = v;
                s.muxRole_ = alsoSwitch ? MuxRole::MultiplexedSwitch : MuxRole::Multiplexed;
            }
        } else {
            // Seen in real files ("m" alone); guessing what was meant could decode wrong values.
            warn(statementLine_, "signal '" + s.name_ + "': bad multiplexer indicator '" + std::string(mux) +
                                     "'; read as a plain signal");
        }
    }
    expect(':');
    s.startBit_ = unsigned32("start bit");
    expect('|');
    s.bitSize_ = unsigned32("bit size");
    expect('@');
    skipSpace();
    if (atEnd() || (*p_ != '0' && *p_ != '1'))
        fail("expected byte order 0 or 1, found " + found());
    s.byteOrder_ = *p_ == '0' ? ByteOrder::BigEndian : ByteOrder::LittleEndian;
    ++p_;
    if (atEnd() || (*p_ != '+' && *p_ != '-'))
        fail("expected sign '+' or '-', found " + found());
    s.signed_ = *p_ == '-';
    ++p_;
    expect('(');
    s.factor_ = number("factor");
    expect(',');
    s.offset_ = number("offset");
    expect(')');
    expect('[');
    s.minimum_ = number("minimum");
    expect('|');
    s.maximum_ = number("maximum");
    expect(']');
    s.unit_ = quoted("unit");
    while (!atLineEnd()) {
        if (accept(','))
            continue;
        s.receivers_.emplace_back(identifier("receiver"));
    }

    if (currentMessage_ == kSkippedMessage)
        return;
    if (currentMessage_ == kNoMessage) {
        warn(statementLine_, "signal '" + s.name_ + "' does not follow a BO_ line; signal skipped");
        return;
    }
    Message& m = net_->messages_[static_cast<size_t>(currentMessage_)];
    if (signalByName(m, s.name_) != nullptr) {
        warn(statementLine_, "message '" + m.name_ + "': signal '" + s.name_ + "' is defined twice; the later one is skipped");
        return;
    }
    if (!s.prepare()) {
        warn(statementLine_, "message '" + m.name_ + "': signal '" + s.name_ + "' has an impossible layout (" +
                                 std::to_string(s.startBit_) + "|" + std::to_string(s.bitSize_) +
                                 "); signal skipped");
        return;
    }
    if (s.byteEnd_ > m.messageSize_)
        warn(statementLine_, "message '" + m.name_ + "': signal '" + s.name_ + "' needs " + std::to_string(s.byteEnd_) +
                                 " bytes but the message has " + std::to_string(m.messageSize_) +
                                 "; it is decoded only from frames that long");
    signalIndex_[static_cast<size_t>(currentMessage_)].emplace(s.name_, m.signals_.size());
    m.signals_.push_back(std::move(s));
}

// ---------------------------------------------------------------------------------------------
// Statements that refer to messages and signals

Message* DbcParser::messageById(uint32_t id, const char* statement)
{
    const Message* m = net_->findMessage(id);
    if (m == nullptr) {
        // The BO_ line was already reported when its message was skipped.
        if (skippedIds_.count(id) == 0)
            warn(statementLine_, std::string(statement) + " refers to message id " + idText(id) +
                                 ", which the file does not define; ignored");
        return nullptr;
    }
    return const_cast<Message*>(m);
}

Signal* DbcParser::signalOf(uint32_t id, std::string_view name, const char* statement)
{
    Message* m = messageById(id, statement);
    if (m == nullptr)
        return nullptr;
    Signal* s = signalByName(*m, name);
    if (s == nullptr)
        warn(statementLine_, std::string(statement) + " refers to signal '" + std::string(name) + "' of message '" +
                                 m->name_ + "', which has no such signal; ignored");
    return s;
}

Signal* DbcParser::signalByName(Message& m, std::string_view name)
{
    const NameIndex& index = signalIndex_[static_cast<size_t>(&m - net_->messages_.data())];
    const auto it = index.find(std::string(name));
    return it == index.end() ? nullptr : &m.signals_[it->second];
}

Node* DbcParser::nodeByName(std::string_view name)
{
    const auto it = nodeIndex_.find(std::string(name));
    return it == nodeIndex_.end() ? nullptr : &net_->nodes_[it->second];
}

AttributeDefinition* DbcParser::definitionByName(std::string_view name)
{
    const auto it = definitionIndex_.find(std::string(name));
    return it == definitionIndex_.end() ? nullptr : &net_->attributeDefinitions_[it->second];
}

void DbcParser::parseComment()
{
    skipSpace();
    if (!atEnd() && *p_ == '"') {
        net_->comment_ = quoted("comment");
        expect(';');
        return;
    }
    std::string_view object = identifier("comment target");
    if (object == "BU_") {
        std::string_view name = identifier("node name");
        std::string text = quoted("comment");
        expect(';');
        if (Node* n = nodeByName(name))
            n->comment = std::move(text);
        else
            warn(statementLine_, "CM_ refers to node '" + std::string(name) + "', which BU_ does not list; ignored");
    } else if (object == "BO_") {
        uint32_t id = unsigned32("message id");
        std::string text = quoted("comment");
        expect(';');
        if (Message* m = messageById(id, "CM_"))
            m->comment_ = std::move(text);
    } else if (object == "SG_") {
        uint32_t id = unsigned32("message id");
        std::string_view name = identifier("signal name");
        std::string text = quoted("comment");
        expect(';');
        if (Signal* s = signalOf(id, name, "CM_"))
            s->comment_ = std::move(text);
    } else if (object == "EV_") {
        identifier("environment variable name");
        quoted("comment");
        expect(';');
    } else {
        fail("unknown comment target '" + std::string(object) + "'");
    }
}

void DbcParser::parseAttributeDefinition()
{
    AttributeDefinition d;
    skipSpace();
    if (!atEnd() && *p_ != '"') {
        std::string_view object = identifier("attribute object type");
        if (object == "BU_")
            d.object = AttributeObject::Node;
        else if (object == "BO_")
            d.object = AttributeObject::Message;
        else if (object == "SG_")
            d.object = AttributeObject::Signal;
        else if (object == "EV_")
            d.object = AttributeObject::EnvironmentVariable;
        else
            fail("unknown attribute object type '" + std::string(object) + "'");
    }
    d.name = quoted("attribute name");
    std::string_view type = identifier("attribute type");
    if (type == "INT" || type == "HEX" || type == "FLOAT") {
        d.type = type == "INT" ? AttributeType::Integer : type == "HEX" ? AttributeType::Hex : AttributeType::Float;
        d.minimum = number("minimum");
        d.maximum = number("maximum");
    } else if (type == "STRING") {
        d.type = AttributeType::String;
    } else if (type == "ENUM") {
        d.type = AttributeType::Enum;
        skipSpace();
        while (!atEnd() && *p_ == '"') {
            d.enumValues.push_back(quoted("enum value"));
            if (!accept(','))
                break;
            skipSpace();
        }
    } else {
        fail("unknown attribute type '" + std::string(type) + "'");
    }
    expect(';');
    if (definitionByName(d.name) != nullptr) {
        warn(statementLine_, "attribute '" + d.name + "' is defined twice; the first definition is kept");
        return;
    }
    definitionIndex_.emplace(d.name, net_->attributeDefinitions_.size());
    net_->attributeDefinitions_.push_back(std::move(d));
}

AttributeValue DbcParser::attributeValue(const AttributeDefinition* definition)
{
    skipSpace();
    if (!atEnd() && *p_ == '"')
        return quoted("attribute value");
    double v = number("attribute value");
    bool floatType = definition != nullptr && definition->type == AttributeType::Float;
    if (!floatType && v == std::floor(v) && v >= -9223372036854775808.0 && v < 9223372036854775808.0)
        return static_cast<int64_t>(v);
    return v;
}

void DbcParser::parseAttributeDefault()
{
    std::string name = quoted("attribute name");
    AttributeDefinition* d = definitionByName(name);
    AttributeValue value = attributeValue(d);
    expect(';');
    if (d == nullptr)
        warn(statementLine_, "BA_DEF_DEF_ of attribute '" + name + "', which BA_DEF_ does not define; ignored");
    else
        d->defaultValue = std::move(value);
}

void DbcParser::parseAttribute()
{
    std::string name = quoted("attribute name");
    AttributeDefinition* d = definitionByName(name);
    if (d == nullptr)
        warn(statementLine_, "BA_ of attribute '" + name + "', which BA_DEF_ does not define");
    std::vector<Attribute>* target = &net_->attributes_;
    skipSpace();
    if (!atEnd() && (isIdentChar(*p_) && !isDigit(*p_))) {
        std::string_view object = identifier("attribute object type");
        if (object == "BU_") {
            std::string_view node = identifier("node name");
            Node* n = nodeByName(node);
            if (n == nullptr)
                warn(statementLine_, "BA_ refers to node '" + std::string(node) + "', which BU_ does not list; ignored");
            target = n != nullptr ? &n->attributes : nullptr;
        } else if (object == "BO_") {
            Message* m = messageById(unsigned32("message id"), "BA_");
            target = m != nullptr ? &m->attributes_ : nullptr;
        } else if (object == "SG_") {
            uint32_t id = unsigned32("message id");
            Signal* s = signalOf(id, identifier("signal name"), "BA_");
            target = s != nullptr ? &s->attributes_ : nullptr;
        } else if (object == "EV_") {
            identifier("environment variable name");
            target = nullptr;
        } else {
            fail("unknown attribute object type '" + std::string(object) + "'");
        }
    }
    AttributeValue value = attributeValue(d);
    expect(';');
    if (target == nullptr)
        return;
    for (Attribute& a : *target) {
        if (a.name == name) {
            a.value = std::move(value);
            return;
        }
    }
    target->push_back({std::move(name), std::move(value)});
}

void DbcParser::parseValueDescriptions()
{
    skipSpace();
    if (atEnd() || !isDigit(*p_)) {
        skipStatement();  // the form for environment variables
        return;
    }
    uint32_t id = unsigned32("message id");
    std::string_view name = identifier("signal name");
    std::vector<ValueDescription> list = descriptionList();
    if (Signal* s = signalOf(id, name, "VAL_"))
        s->valueDescriptions_ = std::move(list);
}

void DbcParser::parseSignalValueType()
{
    uint32_t id = unsigned32("message id");
    std::string_view name = identifier("signal name");
    accept(':');
    uint64_t type = unsignedNumber("value type");
    expect(';');
    Signal* s = signalOf(id, name, "SIG_VALTYPE_");
    if (s == nullptr)
        return;
    if (type > 2) {
        warn(statementLine_, "SIG_VALTYPE_ " + std::to_string(type) + " of signal '" + s->name_ + "' is unknown; ignored");
        return;
    }
    uint32_t needed = type == 1 ? 32 : 64;
    if (type != 0 && s->bitSize_ != needed) {
        warn(statementLine_, "signal '" + s->name_ + "' has " + std::to_string(s->bitSize_) + " bits, a " +
                                 (type == 1 ? "float" : "double") + " needs " + std::to_string(needed) +
                                 "; read as an integer");
        return;
    }
    s->valueType_ = static_cast<ValueType>(type);
}

void DbcParser::parseExtendedMultiplexing()
{
    uint32_t id = unsigned32("message id");
    std::string_view name = identifier("signal name");
    std::string_view switchName = identifier("multiplexer name");
    std::vector<MuxRange> ranges;
    while (!accept(';')) {
        if (!ranges.empty())
            expect(',');
        MuxRange r;
        r.from = unsignedNumber("range start");
        expect('-');
        r.to = unsignedNumber("range end");
        if (r.from > r.to)
            warn(statementLine_, "multiplexer range " + std::to_string(r.from) + "-" + std::to_string(r.to) +
                                     " is empty");
        ranges.push_back(r);
    }
    Signal* s = signalOf(id, name, "SG_MUL_VAL_");
    if (s == nullptr)
        return;
    if (!s->muxSwitchName_.empty() && s->muxSwitchName_ != switchName) {
        warn(statementLine_, "signal '" + s->name_ + "' is already multiplexed by '" + s->muxSwitchName_ +
                                 "'; SG_MUL_VAL_ ignored");
        return;
    }
    s->muxSwitchName_ = std::string(switchName);
    s->muxRanges_.insert(s->muxRanges_.end(), ranges.begin(), ranges.end());
}

// ---------------------------------------------------------------------------------------------
// After the whole file

void DbcParser::finish()
{
    for (Message& m : net_->messages_)
        resolveMultiplexing(m);
}

void DbcParser::resolveMultiplexing(Message& m)
{
    for (const Signal& s : m.signals_) {
        if (s.muxRole_ == MuxRole::Switch) {
            m.muxSignal_ = &s;
            break;
        }
    }
    for (Signal& s : m.signals_) {
        if (!s.muxSwitchName_.empty()) {
            if (s.muxRole_ == MuxRole::None)
                s.muxRole_ = MuxRole::Multiplexed;
            else if (s.muxRole_ == MuxRole::Switch)
                s.muxRole_ = MuxRole::MultiplexedSwitch;
            const Signal* sw = signalByName(m, s.muxSwitchName_);
            if (sw == nullptr) {
                warn(s.line_, "message '" + m.name_ + "': signal '" + s.name_ + "' is multiplexed by '" +
                                  s.muxSwitchName_ + "', which the message does not have; never decoded");
                s.muxUnresolved_ = true;
                continue;
            }
            if (!sw->isMultiplexer())
                warn(s.line_, "message '" + m.name_ + "': SG_MUL_VAL_ uses '" + sw->name_ +
                                  "' as a multiplexer, but its SG_ line does not mark it as one");
            s.muxSwitch_ = sw;
        } else if (s.isMultiplexed()) {
            if (m.muxSignal_ == nullptr) {
                warn(s.line_, "message '" + m.name_ + "': signal '" + s.name_ +
                                  "' is multiplexed but the message has no multiplexer; never decoded");
                s.muxUnresolved_ = true;
                continue;
            }
            s.muxSwitch_ = m.muxSignal_;
            s.muxRanges_ = {MuxRange{s.muxValue_, s.muxValue_}};
        }
    }
    cutLoopsAndDeepChains(m);

}

// A chain of multiplexers that loops back would never end, and a very long one makes deciding whether a signal
// is in a frame recurse once per level. Signals are taken in file order; one whose chain does not end is cut
// (never decoded), which also ends every chain that passes through it. Afterwards, a signal with more than
// kMaxMultiplexerDepth multiplexers above it is cut too. Both passes are linear in the number of signals.
void DbcParser::cutLoopsAndDeepChains(Message& m)
{
    const size_t n = m.signals_.size();
    constexpr size_t kNone = std::numeric_limits<size_t>::max();
    constexpr size_t kUnknown = kNone - 1;
    std::vector<size_t> next(n, kNone);
    for (size_t i = 0; i < n; ++i)
        if (const Signal* sw = m.signals_[i].muxSwitch_)
            next[i] = static_cast<size_t>(sw - m.signals_.data());
    auto cut = [&](size_t i, const std::string& why) {
        Signal& s = m.signals_[i];
        warn(s.line_, "message '" + m.name_ + "': " + why + "; never decoded");
        s.muxSwitch_ = nullptr;
        s.muxUnresolved_ = true;
        next[i] = kNone;
    };

    // The loop each signal's chain runs into (named by one of its members), or kNone for a chain that ends.
    std::vector<size_t> loopOf(n, kUnknown), walkOf(n, kNone), path;
    std::vector<char> onLoop(n, 0);
    for (size_t i = 0; i < n; ++i) {
        if (loopOf[i] != kUnknown)
            continue;
        path.clear();
        size_t v = i;
        while (v != kNone && loopOf[v] == kUnknown && walkOf[v] != i) {
            walkOf[v] = i;
            path.push_back(v);
            v = next[v];
        }
        size_t loop = kNone;
        if (v != kNone && loopOf[v] != kUnknown) {
            loop = loopOf[v];
        } else if (v != kNone) { // back on this walk: a loop not seen before
            loop = v;
            size_t u = v;
            do {
                onLoop[u] = 1;
                u = next[u];
            } while (u != v);
        }
        for (size_t p : path)
            loopOf[p] = loop;
    }

    // Cutting a signal on a loop opens the loop for every chain that runs into it; cutting one on the way into a
    // loop ends the chains that pass through it (those above it in the reversed chains, never on a loop).
    std::vector<std::vector<size_t>> below(n);
    for (size_t i = 0; i < n; ++i)
        if (next[i] != kNone && !onLoop[i])
            below[next[i]].push_back(i);
    std::vector<char> ends(n, 0), opened(n, 0);
    std::vector<size_t> stack;
    for (size_t i = 0; i < n; ++i) {
        if (loopOf[i] == kNone || ends[i] || opened[loopOf[i]])
            continue;
        cut(i, "the multiplexers of signal '" + m.signals_[i].name_ + "' form a loop");
        if (onLoop[i]) {
            opened[loopOf[i]] = 1;
            continue;
        }
        stack.assign(1, i);
        while (!stack.empty()) {
            const size_t u = stack.back();
            stack.pop_back();
            ends[u] = 1;
            for (size_t c : below[u])
                if (!ends[c])
                    stack.push_back(c);
        }
    }

    // Levels of multiplexers above each signal, every chain now ending.
    std::vector<size_t> depth(n, kUnknown);
    for (size_t i = 0; i < n; ++i) {
        path.clear();
        size_t v = i;
        while (v != kNone && depth[v] == kUnknown) {
            path.push_back(v);
            v = next[v];
        }
        size_t d = v == kNone ? 0 : depth[v] + 1;
        for (auto it = path.rbegin(); it != path.rend(); ++it, ++d)
            depth[*it] = d;
    }
    for (size_t i = 0; i < n; ++i)
        if (depth[i] > kMaxMultiplexerDepth)
            cut(i, "signal '" + m.signals_[i].name_ + "' has more than " + std::to_string(kMaxMultiplexerDepth) +
                       " levels of multiplexers above it");
}

} // namespace dbc
