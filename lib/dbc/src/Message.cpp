#include "dbc/Message.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace dbc {

namespace {

// The first `length` bytes of a frame, at most 8, as a little-endian word with zeros above them;
// nothing at or beyond `length` is read.
inline uint64_t loadFront(const uint8_t* p, size_t length)
{
    uint64_t w;
    if (length >= 8) {
        std::memcpy(&w, p, 8);
    } else if (length >= 4) {
        // Two 4-byte loads that overlap in the middle: the bytes they share are the same bytes.
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + length - 4, 4);
        if constexpr (std::endian::native == std::endian::big) {
            lo = __builtin_bswap32(lo);
            hi = __builtin_bswap32(hi);
        }
        return uint64_t{lo} | (uint64_t{hi} << (8 * (length - 4)));
    } else if (length > 0) {
        return uint64_t{p[0]} | (uint64_t{p[length / 2]} << (8 * (length / 2))) |
               (uint64_t{p[length - 1]} << (8 * (length - 1)));
    } else {
        return 0;
    }
    if constexpr (std::endian::native == std::endian::big)
        w = __builtin_bswap64(w);
    return w;
}

inline uint64_t loadWord(const uint8_t* p, bool bigEndian)
{
    uint64_t w;
    std::memcpy(&w, p, 8);
    // A select rather than a branch: the byte order changes from signal to signal.
    const uint64_t swapped = __builtin_bswap64(w);
    return bigEndian == (std::endian::native == std::endian::little) ? swapped : w;
}

} // namespace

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
    if (length < tableEnd_)
        return decodeEach(data, length, out);
    const bool multiplexed = !selectors_.empty();
    if (wordFrame_)
        return multiplexed ? decodeWord<true>(data, length, out) : decodeWord<false>(data, length, out);
    if (length >= loadEnd_)
        return multiplexed ? decodeLong<true>(data, length, out) : decodeLong<false>(data, length, out);
    // A signal near the end of the frame: its load runs past the frame, so read a padded copy.
    const FrameBytes frame(data, length);
    return multiplexed ? decodeLong<true>(frame.bytes, length, out) : decodeLong<false>(frame.bytes, length, out);
}

template <bool kMultiplexed>
size_t Message::decodeWord(const uint8_t* data, size_t length, DecodedValue* out) const
{
    const uint64_t little = loadFront(data, length);
    const uint64_t words[2] = {little, __builtin_bswap64(little)};
    const Extractor* e = extractors_.data();
    const size_t count = extractors_.size();
    uint64_t selector = 0;
    if constexpr (kMultiplexed) {
        const Extractor& s = e[switchIndex_];
        selector = (words[s.bigEndian] << s.left) >> s.right;
    }
    size_t n = 0;
    for (size_t i = 0; i < count; ++i) {
        const int64_t v = (static_cast<int64_t>(words[e[i].bigEndian] << e[i].left) >> e[i].right) &
                          static_cast<int64_t>(e[i].mask);
        out[n] = {static_cast<uint32_t>(i), static_cast<uint64_t>(v),
                  static_cast<double>(v) * e[i].factor + e[i].offset};
        // A multiplexed signal that is not selected is written over by the next one.
        if constexpr (kMultiplexed)
            n += selectors_[i].from <= selector && selector <= selectors_[i].to;
        else
            ++n;
    }
    return n;
}

template <bool kMultiplexed>
size_t Message::decodeLong(const uint8_t* bytes, size_t, DecodedValue* out) const
{
    const Extractor* e = extractors_.data();
    const size_t count = extractors_.size();
    uint64_t selector = 0;
    if constexpr (kMultiplexed) {
        const Extractor& s = e[switchIndex_];
        selector = (loadWord(bytes + s.firstByte, s.bigEndian) << s.left) >> s.right;
    }
    size_t n = 0;
    for (size_t i = 0; i < count; ++i) {
        const int64_t v =
            (static_cast<int64_t>(loadWord(bytes + e[i].firstByte, e[i].bigEndian) << e[i].left) >> e[i].right) &
            static_cast<int64_t>(e[i].mask);
        out[n] = {static_cast<uint32_t>(i), static_cast<uint64_t>(v),
                  static_cast<double>(v) * e[i].factor + e[i].offset};
        if constexpr (kMultiplexed)
            n += selectors_[i].from <= selector && selector <= selectors_[i].to;
        else
            ++n;
    }
    return n;
}

size_t Message::decodeEach(const uint8_t* data, size_t length, DecodedValue* out) const
{
    const FrameBytes frame(data, length);
    size_t n = 0;
    for (size_t i = 0; i < signals_.size(); ++i) {
        const Signal& s = signals_[i];
        if (!s.fitsIn(frame.length) || !s.isSelected(frame))
            continue;
        const uint64_t raw = s.decode(frame);
        out[n++] = {static_cast<uint32_t>(i), raw, s.rawToPhys(raw)};
    }
    return n;
}

const AttributeValue* findAttribute(const std::vector<Attribute>& attributes, const std::string& name)
{
    for (const Attribute& a : attributes)
        if (a.name == name)
            return &a.value;
    return nullptr;
}

} // namespace dbc
