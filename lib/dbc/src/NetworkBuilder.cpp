/*
 * Collects the statements of a DBC file into a Network and links them by name and id. Messages,
 * signals, nodes and definitions are appended to the network's vectors while hash indexes record
 * their positions; later statements look their target up there and fill it in. Input that does not
 * fit is reported as a warning and mostly dropped rather than ending the load. Calls must come in
 * file order, because a signal joins the message added last and a reference finds only what is
 * already there. finish() comes last: it links signals to their multiplexers and hands the network
 * over.
 */
#include "NetworkBuilder.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace dbc {

namespace {

std::string idText(uint32_t id) { return std::to_string(id); }

// A number given for an attribute is an integer unless the attribute is a FLOAT one (or the number is
// not whole), so an INT or ENUM value compares as written.
AttributeValue typedValue(const AttributeDefinition* definition, AttributeValue value)
{
    // A value that holds no double, such as a string, passes through unchanged.
    const double* d = std::get_if<double>(&value);
    if (d == nullptr)
        return value;
    const double v = *d;
    bool floatType = definition != nullptr && definition->type == AttributeType::Float;
    // The upper bound is exclusive because 2^63 is a double but does not fit int64_t, while -2^63
    // does. NaN fails the comparison with its floor and infinity fails the range, so both stay
    // doubles. For an INT attribute 5.0 becomes the integer 5 and 2.5 stays a double; for a FLOAT
    // one 5.0 stays a double too.
    if (!floatType && v == std::floor(v) && v >= -9223372036854775808.0 && v < 9223372036854775808.0)
        return static_cast<int64_t>(v);
    return value;
}

} // namespace

NetworkBuilder::NetworkBuilder(std::string fileName, std::vector<std::string>* warnings)
    : fileName_(std::move(fileName)), warnings_(warnings), net_(new Network)
{
    net_->fileName_ = fileName_;
}

// Takes the line explicitly because problems found in finish() belong to a signal's own line, not
// to the statement read last. Without a warnings list the message is dropped.
void NetworkBuilder::warnAt(int line, const std::string& message)
{
    if (warnings_ != nullptr)
        warnings_->push_back(fileName_ + ":" + std::to_string(line) + ": " + message);
}

void NetworkBuilder::setVersion(std::string version) { net_->version_ = std::move(version); }

void NetworkBuilder::setComment(std::string text) { net_->comment_ = std::move(text); }

void NetworkBuilder::addNode(std::string_view name)
{
    Node node;
    node.name = std::string(name);
    // The index copies the name before the node is moved into the vector. A repeated name fails to
    // insert and is ignored without a warning.
    if (nodeIndex_.emplace(node.name, net_->nodes_.size()).second)
        net_->nodes_.push_back(std::move(node));
}

void NetworkBuilder::addValueTable(ValueTable table)
{
    const auto [it, added] = valueTableIndex_.emplace(table.name, net_->valueTables_.size());
    if (!added) {
        warn("value table '" + table.name + "' is defined again; the later one is kept");
        // The later table takes over the earlier one's slot, so the position held in the index
        // stays right.
        net_->valueTables_[it->second] = std::move(table);
        return;
    }
    net_->valueTables_.push_back(std::move(table));
}

void NetworkBuilder::addMessage(MessageLine line)
{
    const uint32_t id = line.id;
    std::string& name = line.name;
    // The message counts as skipped until all checks have passed. Any early return below therefore
    // drops the SG_ lines that follow and keeps later statements about this id from warning again.
    currentMessage_ = kSkippedMessage;
    skippedIds_.insert(id);
    bool extended = (id & 0x80000000u) != 0;
    if (name == "VECTOR__INDEPENDENT_SIG_MSG")
        return; // a container for signals not sent in any message
    // Bit 31 marks an extended id and bits 0 to 28 hold it, so bits 29 and 30 must be clear:
    // 0x80000100 is accepted, 0xA0000000 is not.
    if (extended && (id & 0x60000000u) != 0) {
        warn("message '" + name + "': id " + idText(id) + " is not a 29-bit identifier; message skipped");
        return;
    }
    if (!extended && id > 0x7FF) {
        warn("message '" + name + "': standard id " + idText(id) +
             " does not fit 11 bits (29-bit ids have bit 31 set); message skipped");
        return;
    }
    // The first message keeps the id. Later statements naming it reach that first message, because
    // messageById() searches the network before it consults skippedIds_.
    if (net_->findMessage(id) != nullptr) {
        warn("message '" + name + "': id " + idText(id) + " is already used by message '" +
             net_->findMessage(id)->name() + "'; message skipped");
        return;
    }
    // An earlier skipped line may have left this id in the set as well; erasing it here makes the
    // id count as defined.
    skippedIds_.erase(id);
    if (line.size > 64)
        warn("message '" + name + "': size " + std::to_string(line.size) + " exceeds the 64 bytes of a CAN FD frame");

    Message m;
    m.id_ = id;
    m.name_ = std::move(name);
    m.messageSize_ = line.size;
    m.transmitter_ = std::move(line.transmitter);
    m.line_ = line_;
    // Taken before the push, so it is the new message's position. signalIndex_ must grow in the
    // same step, since signalByName() uses one position for both vectors.
    auto index = static_cast<uint32_t>(net_->messages_.size());
    net_->messages_.push_back(std::move(m));
    signalIndex_.emplace_back();
    if (id < Network::kStandardIds)
        net_->standardIndex_[id] = static_cast<int32_t>(index);
    else
        net_->otherIndex_[id] = index;
    currentMessage_ = index;
}

void NetworkBuilder::addSignal(SignalLine line)
{
    // Silent, because the BO_ line was either reported already or is the container for unsent
    // signals.
    if (currentMessage_ == kSkippedMessage)
        return;
    if (currentMessage_ == kNoMessage) {
        warn("signal '" + line.name + "' does not follow a BO_ line; signal skipped");
        return;
    }
    Message& m = net_->messages_[static_cast<size_t>(currentMessage_)];
    // Checked before line.name is moved from below. Only signals that were really added are in the
    // index, so a name whose first layout was refused may be used again.
    if (signalByName(m, line.name) != nullptr) {
        warn("message '" + m.name_ + "': signal '" + line.name + "' is defined twice; the later one is skipped");
        return;
    }
    Signal s;
    s.line_ = line_;
    s.name_ = std::move(line.name);
    s.muxRole_ = line.muxRole;
    s.muxValue_ = line.muxValue;
    s.startBit_ = line.startBit;
    s.bitSize_ = line.bitSize;
    s.byteOrder_ = line.byteOrder;
    s.signed_ = line.isSigned;
    s.factor_ = line.factor;
    s.offset_ = line.offset;
    s.minimum_ = line.minimum;
    s.maximum_ = line.maximum;
    s.unit_ = std::move(line.unit);
    s.receivers_ = std::move(line.receivers);
    // Runs once the layout fields are set and before byteEnd_ is used. A refused signal is in
    // neither the index nor the message, so later statements about it warn that it does not exist.
    if (!s.prepare()) {
        warn("message '" + m.name_ + "': signal '" + s.name_ + "' has an impossible layout (" +
             std::to_string(s.startBit_) + "|" + std::to_string(s.bitSize_) + "); signal skipped");
        return;
    }
    if (s.byteEnd_ > m.messageSize_)
        warn("message '" + m.name_ + "': signal '" + s.name_ + "' needs " + std::to_string(s.byteEnd_) +
             " bytes but the message has " + std::to_string(m.messageSize_) +
             "; it is decoded only from frames that long");
    // Both the name and the current count must be read before the push: the count is the new
    // signal's position, and the move empties s.
    signalIndex_[static_cast<size_t>(currentMessage_)].emplace(s.name_, m.signals_.size());
    m.signals_.push_back(std::move(s));
}

// ---------------------------------------------------------------------------------------------
// Statements that refer to messages and signals

Message* NetworkBuilder::messageById(uint32_t id, const char* statement)
{
    const Message* m = net_->findMessage(id);
    if (m == nullptr) {
        // The BO_ line was already reported when its message was skipped.
        if (skippedIds_.count(id) == 0)
            warn(std::string(statement) + " refers to message id " + idText(id) +
                 ", which the file does not define; ignored");
        return nullptr;
    }
    // The network was created non-const by this builder, so dropping the const that findMessage()
    // adds is permitted.
    return const_cast<Message*>(m);
}

// Reports a miss exactly where it occurs, in messageById() or here, so callers just do nothing on
// null. The pointer is for immediate use, as adding messages or signals can move the vectors'
// contents.
Signal* NetworkBuilder::signalOf(uint32_t id, std::string_view name, const char* statement)
{
    Message* m = messageById(id, statement);
    if (m == nullptr)
        return nullptr;
    Signal* s = signalByName(*m, name);
    if (s == nullptr)
        warn(std::string(statement) + " refers to signal '" + std::string(name) + "' of message '" + m->name_ +
             "', which has no such signal; ignored");
    return s;
}

Signal* NetworkBuilder::signalByName(Message& m, std::string_view name)
{
    // The message's position comes from pointer arithmetic, so m must be an element of messages_
    // and not a copy.
    const NameIndex& index = signalIndex_[static_cast<size_t>(&m - net_->messages_.data())];
    const auto it = index.find(std::string(name));
    return it == index.end() ? nullptr : &m.signals_[it->second];
}

Node* NetworkBuilder::nodeByName(std::string_view name)
{
    const auto it = nodeIndex_.find(std::string(name));
    return it == nodeIndex_.end() ? nullptr : &net_->nodes_[it->second];
}

AttributeDefinition* NetworkBuilder::definitionByName(std::string_view name)
{
    const auto it = definitionIndex_.find(std::string(name));
    return it == definitionIndex_.end() ? nullptr : &net_->attributeDefinitions_[it->second];
}

void NetworkBuilder::commentNode(std::string_view name, std::string text)
{
    if (Node* n = nodeByName(name))
        n->comment = std::move(text);
    else
        warn("CM_ refers to node '" + std::string(name) + "', which BU_ does not list; ignored");
}

void NetworkBuilder::commentMessage(uint32_t id, std::string text)
{
    if (Message* m = messageById(id, "CM_"))
        m->comment_ = std::move(text);
}

void NetworkBuilder::commentSignal(uint32_t id, std::string_view name, std::string text)
{
    if (Signal* s = signalOf(id, name, "CM_"))
        s->comment_ = std::move(text);
}

void NetworkBuilder::addAttributeDefinition(AttributeDefinition definition)
{
    // Here the first definition wins, unlike value tables, where the later one replaces it.
    if (definitionByName(definition.name) != nullptr) {
        warn("attribute '" + definition.name + "' is defined twice; the first definition is kept");
        return;
    }
    definitionIndex_.emplace(definition.name, net_->attributeDefinitions_.size());
    net_->attributeDefinitions_.push_back(std::move(definition));
}

void NetworkBuilder::setAttributeDefault(std::string name, AttributeValue value)
{
    // The definition must have been added already, since its type decides how the default is
    // stored. A default that comes before it is dropped.
    AttributeDefinition* d = definitionByName(name);
    if (d == nullptr)
        warn("BA_DEF_DEF_ of attribute '" + name + "', which BA_DEF_ does not define; ignored");
    else
        d->defaultValue = typedValue(d, std::move(value));
}

// Picks the list that an attribute value belongs to, or null when the target does not exist.
// Environment variables are not kept in the network, so their values are dropped without a
// warning.
std::vector<Attribute>* NetworkBuilder::attributesOf(const AttributeTarget& target)
{
    switch (target.object) {
    case AttributeObject::Network: return &net_->attributes_;
    case AttributeObject::Node: {
        Node* n = nodeByName(target.name);
        if (n == nullptr)
            warn("BA_ refers to node '" + std::string(target.name) + "', which BU_ does not list; ignored");
        return n != nullptr ? &n->attributes : nullptr;
    }
    case AttributeObject::Message: {
        Message* m = messageById(target.id, "BA_");
        return m != nullptr ? &m->attributes_ : nullptr;
    }
    case AttributeObject::Signal: {
        Signal* s = signalOf(target.id, target.name, "BA_");
        return s != nullptr ? &s->attributes_ : nullptr;
    }
    case AttributeObject::EnvironmentVariable: return nullptr;
    }
    return nullptr;
}

void NetworkBuilder::setAttribute(std::string name, const AttributeTarget& target, AttributeValue value)
{
    // An undefined attribute only draws a warning: its value is still stored, with whole numbers
    // as integers because no FLOAT definition applies.
    AttributeDefinition* d = definitionByName(name);
    if (d == nullptr)
        warn("BA_ of attribute '" + name + "', which BA_DEF_ does not define");
    std::vector<Attribute>* attributes = attributesOf(target);
    if (attributes == nullptr)
        return;
    value = typedValue(d, std::move(value));
    // Each name occurs once per object; a repeated assignment overwrites the earlier value.
    for (Attribute& a : *attributes) {
        if (a.name == name) {
            a.value = std::move(value);
            return;
        }
    }
    attributes->push_back({std::move(name), std::move(value)});
}

void NetworkBuilder::setValueDescriptions(uint32_t id, std::string_view signal, std::vector<ValueDescription> list)
{
    if (Signal* s = signalOf(id, signal, "VAL_"))
        s->valueDescriptions_ = std::move(list);
}

void NetworkBuilder::setValueType(uint32_t id, std::string_view signal, uint64_t type)
{
    Signal* s = signalOf(id, signal, "SIG_VALTYPE_");
    if (s == nullptr)
        return;
    // Rejected before the cast at the end, so only 0, 1 and 2 reach ValueType.
    if (type > 2) {
        warn("SIG_VALTYPE_ " + std::to_string(type) + " of signal '" + s->name_ + "' is unknown; ignored");
        return;
    }
    // Type 1 needs 32 bits and type 2 needs 64; type 0 is accepted at any size. Type 1 on a 16-bit
    // signal warns and leaves the signal's type as it was.
    uint32_t needed = type == 1 ? 32 : 64;
    if (type != 0 && s->bitSize_ != needed) {
        warn("signal '" + s->name_ + "' has " + std::to_string(s->bitSize_) + " bits, a " +
             (type == 1 ? "float" : "double") + " needs " + std::to_string(needed) + "; read as an integer");
        return;
    }
    s->valueType_ = static_cast<ValueType>(type);
}

void NetworkBuilder::addMultiplexerRanges(uint32_t id, std::string_view signal, std::string_view multiplexer,
                                          std::vector<MuxRange> ranges)
{
    for (const MuxRange& r : ranges)
        if (r.from > r.to)
            warn("multiplexer range " + std::to_string(r.from) + "-" + std::to_string(r.to) + " is empty");
    Signal* s = signalOf(id, signal, "SG_MUL_VAL_");
    if (s == nullptr)
        return;
    // A signal hangs under one multiplexer, and the first name given wins. Further statements with
    // the same name add to its ranges: 0-1 followed by 5-5 selects the signal for 0, 1 and 5.
    if (!s->muxSwitchName_.empty() && s->muxSwitchName_ != multiplexer) {
        warn("signal '" + s->name_ + "' is already multiplexed by '" + s->muxSwitchName_ + "'; SG_MUL_VAL_ ignored");
        return;
    }
    // Only the name is kept for now, because a pointer into signals_ could dangle as the vector
    // grows; resolveMultiplexing() turns it into one.
    s->muxSwitchName_ = std::string(multiplexer);
    s->muxRanges_.insert(s->muxRanges_.end(), ranges.begin(), ranges.end());
}

// ---------------------------------------------------------------------------------------------
// After the whole file

std::unique_ptr<Network> NetworkBuilder::finish()
{
    // Needs every signal in place, since the links made here point into each message's signals_.
    // Decoding is prepared second because it reads those links and the ranges. The return leaves
    // net_ null, so the builder cannot be used afterwards.
    for (Message& m : net_->messages_) {
        resolveMultiplexing(m);
        m.prepareDecoding();
    }
    return std::move(net_);
}

void NetworkBuilder::resolveMultiplexing(Message& m)
{
    // The first plain switch in file order serves signals that name no multiplexer. It must be
    // picked before the next loop, which can turn a Switch into a MultiplexedSwitch that this test
    // would miss.
    for (const Signal& s : m.signals_) {
        if (s.muxRole_ == MuxRole::Switch) {
            m.muxSignal_ = &s;
            break;
        }
    }
    for (Signal& s : m.signals_) {
        // Ranges from SG_MUL_VAL_ take precedence over the single value of the SG_ line, and the
        // role is adjusted to show that the signal is now multiplexed.
        if (!s.muxSwitchName_.empty()) {
            if (s.muxRole_ == MuxRole::None)
                s.muxRole_ = MuxRole::Multiplexed;
            else if (s.muxRole_ == MuxRole::Switch)
                s.muxRole_ = MuxRole::MultiplexedSwitch;
            const Signal* sw = signalByName(m, s.muxSwitchName_);
            if (sw == nullptr) {
                warnAt(s.line_, "message '" + m.name_ + "': signal '" + s.name_ + "' is multiplexed by '" +
                                    s.muxSwitchName_ + "', which the message does not have; never decoded");
                s.muxUnresolved_ = true;
                continue;
            }
            if (!sw->isMultiplexer())
                warnAt(s.line_, "message '" + m.name_ + "': SG_MUL_VAL_ uses '" + sw->name_ +
                                    "' as a multiplexer, but its SG_ line does not mark it as one");
            s.muxSwitch_ = sw;
        } else if (s.isMultiplexed()) {
            if (m.muxSignal_ == nullptr) {
                warnAt(s.line_, "message '" + m.name_ + "': signal '" + s.name_ +
                                    "' is multiplexed but the message has no multiplexer; never decoded");
                s.muxUnresolved_ = true;
                continue;
            }
            s.muxSwitch_ = m.muxSignal_;
            // The single value becomes a range of one, so muxValue_ 3 gives 3-3 and both forms are
            // handled alike later.
            s.muxRanges_ = {MuxRange{s.muxValue_, s.muxValue_}};
        }
    }
    cutLoopsAndDeepChains(m);
}

// A chain of multiplexers that loops back would never end, and a very long one makes deciding whether a signal
// is in a frame recurse once per level. Signals are taken in file order; one whose chain does not end is cut
// (never decoded), which also ends every chain that passes through it. Afterwards, a signal with more than
// kMaxMultiplexerDepth multiplexers above it is cut too. Both passes are linear in the number of signals.
void NetworkBuilder::cutLoopsAndDeepChains(Message& m)
{
    const size_t n = m.signals_.size();
    constexpr size_t kNone = std::numeric_limits<size_t>::max();
    constexpr size_t kUnknown = kNone - 1;
    // The chains as positions: next[i] is the multiplexer directly above signal i, or kNone at the
    // top. Neither sentinel can equal a real position.
    std::vector<size_t> next(n, kNone);
    for (size_t i = 0; i < n; ++i)
        if (const Signal* sw = m.signals_[i].muxSwitch_)
            next[i] = static_cast<size_t>(sw - m.signals_.data());
    // Clearing next[i] along with the link lets the depth pass below see the chain end here.
    auto cut = [&](size_t i, const std::string& why) {
        Signal& s = m.signals_[i];
        warnAt(s.line_, "message '" + m.name_ + "': " + why + "; never decoded");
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
        // Stops at the top of the chain, at a signal settled by an earlier walk, or at one stamped
        // by this walk, which means a loop. Settled signals are not walked again, which keeps the
        // pass linear. With next = {1, 2, 1}, the walk from 0 visits 0, 1 and 2 and returns to 1,
        // so 1 names the loop and 1 and 2 lie on it.
        while (v != kNone && loopOf[v] == kUnknown && walkOf[v] != i) {
            walkOf[v] = i;
            path.push_back(v);
            v = next[v];
        }
        size_t loop = kNone;
        if (v != kNone && loopOf[v] != kUnknown) {
            // The rest of the chain is known already, so its result holds for this path too,
            // including kNone for a chain that ends.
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
        // The kNone test must come first, as loopOf[i] is then used as an index. For next = {1, 2,
        // 1}, signal 0 is cut first, then 1, which opens the loop; 2 stays, under 1. Had the
        // loop's signals come first in the file, the one leading into it would have been kept.
        if (loopOf[i] == kNone || ends[i] || opened[loopOf[i]])
            continue;
        cut(i, "the multiplexers of signal '" + m.signals_[i].name_ + "' form a loop");
        if (onLoop[i]) {
            opened[loopOf[i]] = 1;
            continue;
        }
        // Marks i and every signal whose chain passes through it as ending, so they are not cut as
        // well. The explicit stack avoids recursion on long chains.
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
        // path runs upward, so depths are filled in from its far end. With next = {1, 2, kNone},
        // signal 2 gets 0, signal 1 gets 1 and signal 0 gets 2. If the walk met a known signal,
        // counting goes on from one more than its depth.
        size_t d = v == kNone ? 0 : depth[v] + 1;
        for (auto it = path.rbegin(); it != path.rend(); ++it, ++d)
            depth[*it] = d;
    }
    // Depths are not recomputed after a cut, so every signal beyond the limit is cut, not just the
    // first in its chain: 64 levels are kept, 65 and more are not.
    for (size_t i = 0; i < n; ++i)
        if (depth[i] > kMaxMultiplexerDepth)
            cut(i, "signal '" + m.signals_[i].name_ + "' has more than " + std::to_string(kMaxMultiplexerDepth) +
                       " levels of multiplexers above it");
}


} // namespace dbc
