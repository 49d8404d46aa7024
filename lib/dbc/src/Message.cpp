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

void Message::prepareDecoding()
{
    extractors_.clear();
    selectors_.clear();
    tableEnd_ = SIZE_MAX;
    // Every signal must be plain, and the multiplexed ones hang under one multiplexer that is not
    // itself multiplexed, each with one range of values.
    const Signal* muxSwitch = nullptr;
    size_t end = 0;
    for (const Signal& s : signals_) {
        if (s.muxUnresolved_ || s.valueType_ != ValueType::Integer || s.wideUnsigned_ ||
            s.kind_ == Signal::Kind::LittleEndianNine || s.kind_ == Signal::Kind::BigEndianNine)
            return;
        if (s.muxSwitch_ != nullptr) {
            if ((muxSwitch != nullptr && muxSwitch != s.muxSwitch_) || s.muxRanges_.size() != 1)
                return;
            muxSwitch = s.muxSwitch_;
        }
        end = std::max<size_t>(end, s.byteEnd_);
    }
    if (muxSwitch != nullptr && muxSwitch->muxSwitch_ != nullptr)
        return;
    wordFrame_ = end <= 8;
    extractors_.reserve(signals_.size());
    if (muxSwitch != nullptr)
        selectors_.reserve(signals_.size());
    uint32_t lastFirstByte = 0;
    for (const Signal& s : signals_) {
        Extractor e;
        // Within the first 8 bytes every signal is read from the one word at byte 0.
        const uint32_t base = wordFrame_ ? 0 : s.firstByte_;
        const uint32_t size = s.bitSize_;
        e.firstByte = static_cast<uint8_t>(base);
        e.bigEndian = s.byteOrder_ == ByteOrder::BigEndian ? 1 : 0;
        if (e.bigEndian) {
            // The msb counted from the top of the word (the word's first byte holds its top bits).
            e.left = static_cast<uint8_t>(s.startBit_ / 8 * 8 + 7 - s.startBit_ % 8 - 8 * base);
        } else {
            e.left = static_cast<uint8_t>(64 - (s.startBit_ - 8 * base) - size);
        }
        e.right = static_cast<uint8_t>(64 - size);
        e.mask = s.signed_ ? ~uint64_t{0} : s.mask_;
        e.factor = s.factor_;
        e.offset = s.offset_;
        extractors_.push_back(e);
        if (muxSwitch != nullptr)
            selectors_.push_back(s.muxSwitch_ != nullptr ? s.muxRanges_.front() : MuxRange{0, UINT64_MAX});
        lastFirstByte = std::max(lastFirstByte, base);
    }
    if (muxSwitch != nullptr)
        switchIndex_ = static_cast<uint32_t>(muxSwitch - signals_.data());
    loadEnd_ = lastFirstByte + size_t{8};
    tableEnd_ = end;
}

size_t Message::decode(const uint8_t* data, size_t length, DecodedValue* out) const
{
    return forEachDecoded(data, length, [out](const DecodedValue& v) mutable { *out++ = v; });
}

const AttributeValue* findAttribute(const std::vector<Attribute>& attributes, const std::string& name)
{
    for (const Attribute& a : attributes)
        if (a.name == name)
            return &a.value;
    return nullptr;
}

} // namespace dbc
