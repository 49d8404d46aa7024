#include "dbc/Message.h"

#include <algorithm>

namespace dbc {

const Signal* Message::findSignal(std::string_view name) const
{
    for (const Signal& s : signals_)
        if (s.name() == name)
            return &s;
    return nullptr;
}

Signal* Message::findSignal(std::string_view name)
{
    for (Signal& s : signals_)
        if (s.name() == name)
            return &s;
    return nullptr;
}

void Message::encode(std::span<const SignalValue> values, uint8_t* bytes, size_t length) const
{
    auto given = [&](const Signal* s) {
        for (const SignalValue& v : values)
            if (v.signal == s)
                return true;
        return false;
    };
    // Every signal the frame must select: the given ones and the multiplexers above them that are not
    // given (a cascade needs its whole chain).
    std::vector<const Signal*> selected;
    for (const SignalValue& v : values)
        selected.push_back(v.signal);
    std::vector<const Signal*> switches;
    for (size_t i = 0; i < selected.size(); ++i) {
        const Signal* sw = selected[i]->muxSwitch();
        if (sw != nullptr && !given(sw) && std::find(switches.begin(), switches.end(), sw) == switches.end()) {
            switches.push_back(sw);
            selected.push_back(sw);
        }
    }
    // Each such multiplexer takes the lowest value that selects every signal under it; when the signals
    // disagree, the first one's first value. The lowest common value is always the start of some range.
    for (const Signal* sw : switches) {
        std::vector<const Signal*> under;
        for (const Signal* s : selected)
            if (s->muxSwitch() == sw && !s->muxRanges().empty())
                under.push_back(s);
        if (under.empty())
            continue;
        uint64_t chosen = under.front()->muxRanges().front().from;
        bool found = false;
        for (const Signal* s : under)
            for (const MuxRange& candidate : s->muxRanges()) {
                const uint64_t x = candidate.from;
                bool all = true;
                for (const Signal* t : under) {
                    bool in = false;
                    for (const MuxRange& r : t->muxRanges())
                        in = in || (x >= r.from && x <= r.to);
                    all = all && in;
                }
                if (all && (!found || x < chosen)) {
                    chosen = x;
                    found = true;
                }
            }
        sw->encode(chosen, bytes, length);
    }
    for (const SignalValue& v : values)
        v.signal->encode(v.signal->physToRaw(v.physical), bytes, length);
}

const AttributeValue* findAttribute(const std::vector<Attribute>& attributes, const std::string& name)
{
    for (const Attribute& a : attributes)
        if (a.name == name)
            return &a.value;
    return nullptr;
}

} // namespace dbc
