/*
 * Holds one signal's samples in one buffer per named acquisition, decodes incoming frames into
 * them and answers reads over them. A frame passes the length, multiplexer and time checks, is
 * decoded, stored, and then handed to the expression signals that depend on this one. Reads look
 * the buffer up by acquisition name, pair it with the same acquisition's buffer of an optional
 * index signal, and give an empty result when there is no buffer. A cached pointer to the live
 * buffer shadows the map entry, so code that adds or removes that entry must keep the two in step.
 * The rest turns values into text and colours, matches names for searching, and writes the
 * settings to JSON.
 */
#include "SimpleDataSignal.h"

#include <fmt/format.h>
#include <rapidfuzz/fuzz.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <regex>

#include "ExpressionDataSignal.h"
#include "dbc/Dbc.h"

// The map owns the buffers, so pointers given out by getDataBufferReference and getBuffers end
// with the signal.
SimpleDataSignal::~SimpleDataSignal() = default;

// ---------------------------------------------------------------------------------------------
// Live path

void SimpleDataSignal::appendLive(const std::string& acquisition, uint32_t raw, float value, float time)
{
    // The live acquisition takes the cached pointer and so skips a map lookup per sample. The
    // cache holds because addDataBuffer, adoptDataBuffer and deleteDataBuffer update it together
    // with the map. A sample for an acquisition without a buffer is dropped.
    DataBuffer* b = isLive(acquisition) ? liveBuffer : getDataBufferReference(acquisition);
    if (b)
        b->addDataPoint(raw, value, time);
}

void SimpleDataSignal::notifyUsers(const std::string& acquisition, uint32_t clockMs)
{
    // Runs the dependents in the order they were added. A computeExpression that added to or
    // removed from this signal's usedBy would invalidate the loop.
    for (ExpressionDataSignal* user : usedBy)
        user->computeExpression(acquisition, clockMs);
}

void SimpleDataSignal::unpackData(const std::string& acquisition, const uint8_t* record, size_t recordSize,
                                  uint32_t clockMs)
{
    // The first 8 bytes are the record's header, so a shorter record has no data to point at and
    // recordSize - 8 below would wrap round.
    if (!signal || recordSize < 8)
        return;
    // Only the bytes the record really carries: the store pads short records with zeros, which
    // must not be taken for data. A signal beyond them, or one its multiplexer does not select in
    // this frame, keeps its last value.
    const size_t held = std::min(recordSize - 8, static_cast<size_t>(record[1]));
    // record[1] is the length the record claims and recordSize - 8 the room it has; the smaller
    // counts. A 16-byte record claiming 3 bytes gives held = 3, one claiming 12 gives 8.
    const uint8_t* data = record + 8;
    if (!signal->fitsIn(held) || !signal->isSelected(data, held))
        return;
    float t;
    // Asked last, so a frame that does not carry this signal never reaches the time check. On
    // refusal t may be unset and nothing is stored.
    if (!acceptTime(clockMs, &t))
        return;
    appendDecoded(acquisition, t, signal->decode(data, held), clockMs);
}

// The same steps as unpackData for a frame already taken out of its record: the length comes from
// the frame, and the raw record arguments are ignored.
void SimpleDataSignal::unpackFrame(const std::string& acquisition, const uint8_t*, size_t, const dbc::FrameBytes& frame,
                                   uint32_t clockMs)
{
    if (!signal || !signal->fitsIn(frame.length) || !signal->isSelected(frame))
        return;
    float t;
    if (!acceptTime(clockMs, &t))
        return;
    appendDecoded(acquisition, t, signal->decode(frame), clockMs);
}

void SimpleDataSignal::appendDecoded(const std::string& acquisition, float t, uint64_t raw, uint32_t clockMs)
{
    // The physical value is computed from all 64 raw bits, while the buffer keeps only the low 32:
    // raw 0x100000005 is stored as 5 beside a value worked out from the whole number.
    const float value = static_cast<float>(signal->rawToPhys(raw));
    // The accepted time is stored divided by 1000, so 2500 becomes 2.5. Storing and updating
    // exprtkValueCopy both come before notifyUsers, because the dependents compute from this
    // signal and would otherwise see the previous sample.
    appendLive(acquisition, static_cast<uint32_t>(raw), value, t / 1000.0f);
    exprtkValueCopy = value;
    notifyUsers(acquisition, clockMs);
}

void SimpleDataSignal::resizeUsedBy(const std::string& acquisition)
{
    // Passes the request on to the direct dependents; this signal's own buffers are not touched.
    for (ExpressionDataSignal* user : usedBy)
        user->resizeUsedBy(acquisition);
}

// ---------------------------------------------------------------------------------------------
// Description and alarms

uint64_t SimpleDataSignal::getId() const
{
    // The id is that of the parent message, so signals of one message share it. 0 also stands for
    // a signal with no definition or no message.
    if (!signal || !parentMessage || !parentMessage->getMessage())
        return 0;
    return parentMessage->getMessage()->id();
}

std::string SimpleDataSignal::getUnit() const { return signal ? signal->unit() : std::string(); }

uint8_t SimpleDataSignal::isPopupTriggered()
{
    // The critical range is tested first, so a value outside both ranges gives 2 and not 1.
    // Without a live buffer the value tested is that of a default DataPoint.
    const float v = getLastLiveData(nullptr).value;
    if (exceedsCriticalRange(v))
        return 2;
    if (exceedsWarningRange(v))
        return 1;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Colours, dependents, edit texts

void SimpleDataSignal::setColor(const std::string& acquisition, Color4 c)
{
    // Remembered even when the acquisition has no buffer, as toJson writes it from here.
    defaultAcquisitionColor = c;
    if (DataBuffer* b = getDataBufferReference(acquisition))
        b->setColor(c);
}

Color4 SimpleDataSignal::getColor(const std::string& acquisition, bool inverted) const
{
    const DataBuffer* b = getDataBufferReference(acquisition);
    if (!b)
        return {0, 0, 0, 255};
    Color4 c = b->getColor();
    // Inverts the three colour channels and keeps alpha: {1, 0.25, 0, 1} becomes {0, 0.75, 1, 1}.
    if (inverted)
        c = {1.0f - c.x, 1.0f - c.y, 1.0f - c.z, c.w};
    return c;
}

void SimpleDataSignal::addUsedBy(ExpressionDataSignal* s)
{
    // Adding a dependent twice has no effect; a duplicate entry would make notifyUsers compute it
    // twice per sample.
    if (std::find(usedBy.begin(), usedBy.end(), s) == usedBy.end())
        usedBy.push_back(s);
}

// The list does not own its entries: a dependent has to be taken out before it is destroyed, or
// notifyUsers would call through a dangling pointer. Removing one that is not listed does nothing.
void SimpleDataSignal::removeUsedBy(ExpressionDataSignal* s) { std::erase(usedBy, s); }

void SimpleDataSignal::resetBuffers()
{
    // Overwrites both edit texts with the current name and expression, so edits not yet applied
    // are lost.
    nameBuffer = name;
    exprBuffer = getExpressionString();
}

// ---------------------------------------------------------------------------------------------
// Buffers

void SimpleDataSignal::addDataBuffer(const std::string& acquisition, int capacity)
{
    // Capacity only ever grows here: with 1000 slots in place, a request for 500 changes nothing
    // and keeps the data, while one for 2000 resizes and loses the points.
    auto it = buffers.find(acquisition);
    if (it == buffers.end()) {
        auto added = buffers.emplace(acquisition, std::make_unique<DataBuffer>(capacity)).first;
        if (acquisition == LIVE)
            liveBuffer = added->second.get();
        return;
    }
    if (it->second->getMaxSize() >= capacity)
        return;
    // A larger buffer replaces the old one, empty. It is remapped in place rather than swapped for
    // a new object, because another signal's buffer may hold this one as its index reference.
    it->second->resizeTo(capacity);
    // The emptied buffer also goes back to a default colour; a caller that wants the old one must
    // set it again.
    it->second->setColor({});
}

bool SimpleDataSignal::adoptDataBuffer(const std::string& acquisition, std::unique_ptr<DataBuffer>& buffer)
{
    // Ownership moves only on success. When the acquisition already has a buffer, the caller's
    // pointer is left as it was and the present buffer stays.
    if (!buffer || buffers.count(acquisition))
        return false;
    // Read before the move, which leaves the caller's pointer null.
    DataBuffer* adopted = buffer.get();
    buffers.emplace(acquisition, std::move(buffer));
    if (acquisition == LIVE)
        liveBuffer = adopted;
    return true;
}

void SimpleDataSignal::deleteDataBuffer(const std::string& acquisition)
{
    // Destroys the buffer, so other signals whose buffers use it as index reference need
    // dropIndexesOn first. The name is read again after the erase, so it must not be a reference
    // to the map's own key.
    buffers.erase(acquisition);
    if (acquisition == LIVE)
        liveBuffer = nullptr;
}

// The pointers are borrowed: each is valid until its buffer is deleted here.
std::vector<const DataBuffer*> SimpleDataSignal::getBuffers() const
{
    std::vector<const DataBuffer*> out;
    out.reserve(buffers.size());
    for (const auto& [acquisition, b] : buffers)
        out.push_back(b.get());
    return out;
}

// Makes this signal's buffers forget the given buffers as index references. The list has the form
// getBuffers returns, so another signal's buffers can be passed straight in.
void SimpleDataSignal::dropIndexesOn(const std::vector<const DataBuffer*>& references)
{
    if (references.empty())
        return;
    for (auto& [acquisition, b] : buffers)
        b->dropIndexOn(references);
}

DataBuffer* SimpleDataSignal::getDataBufferReference(const std::string& acquisition) const
{
    // Uses find and not operator[], so asking for an unknown acquisition adds no entry. The null
    // it returns is what the methods below turn into a no-op or an empty result.
    auto it = buffers.find(acquisition);
    return it == buffers.end() ? nullptr : it->second.get();
}

bool SimpleDataSignal::isBufferEmpty(const std::string& acquisition) const
{
    // A missing buffer counts as empty, so true does not mean that a buffer exists.
    const DataBuffer* b = getDataBufferReference(acquisition);
    return !b || b->isEmpty();
}

int SimpleDataSignal::getBufferSize(const std::string& acquisition) const
{
    const DataBuffer* b = getDataBufferReference(acquisition);
    // This is the capacity, not the number of points held; 0 means no buffer.
    return b ? b->getMaxSize() : 0;
}

void SimpleDataSignal::addDataBufferPoint(const std::string& acquisition, DataPoint p)
{
    // Stores the point only. Unlike a decoded frame it skips the time check, leaves
    // exprtkValueCopy alone and does not run the dependents.
    appendLive(acquisition, p.raw, p.value, p.time);
}

void SimpleDataSignal::setOffset(const std::string& acquisition, float seconds)
{
    // This offset belongs to one acquisition's buffer. It is separate from signalOffset, which the
    // scaled reads apply to the values.
    if (DataBuffer* b = getDataBufferReference(acquisition))
        b->setOffset(seconds);
}

float SimpleDataSignal::getOffset(const std::string& acquisition) const
{
    const DataBuffer* b = getDataBufferReference(acquisition);
    return b ? b->getOffset() : 0.0f;
}

void SimpleDataSignal::updateLastDataPoint(const std::string& acquisition)
{
    if (DataBuffer* b = getDataBufferReference(acquisition))
        b->updateLastDataPoint();
}

void SimpleDataSignal::setBufferDataPointUnsafe(const std::string& acquisition, int slot, float time, float value,
                                                uint32_t raw)
{
    // This and the other Unsafe calls pass slots and counters on as given, with no check here that
    // head, tail and size agree; keeping them consistent is up to the caller.
    if (DataBuffer* b = getDataBufferReference(acquisition))
        b->setDataPointUnsafe(slot, time, value, raw);
}

void SimpleDataSignal::setBufferLastDataPointUnsafe(const std::string& acquisition, float time, float value,
                                                    uint32_t raw)
{
    if (DataBuffer* b = getDataBufferReference(acquisition))
        b->setLastDataPointUnsafe(time, value, raw);
}

void SimpleDataSignal::getBufferDataPointUnsafe(const std::string& acquisition, int slot, float* time, float* value,
                                                uint32_t* raw)
{
    // Without a buffer the outputs are not written, so the caller should initialise them.
    if (DataBuffer* b = getDataBufferReference(acquisition))
        b->getDataPointUnsafe(slot, time, value, raw);
}

void SimpleDataSignal::getLiveBufferDataPointUnsafe(int slot, float* time, float* value, uint32_t* raw)
{
    getBufferDataPointUnsafe(LIVE, slot, time, value, raw);
}

void SimpleDataSignal::setBufferHeadUnsafe(const std::string& acquisition, int n)
{
    if (DataBuffer* b = getDataBufferReference(acquisition))
        b->setHeadUnsafe(n);
}

void SimpleDataSignal::setBufferTailUnsafe(const std::string& acquisition, int n)
{
    if (DataBuffer* b = getDataBufferReference(acquisition))
        b->setTailUnsafe(n);
}

void SimpleDataSignal::setBufferSizeUnsafe(const std::string& acquisition, int n)
{
    if (DataBuffer* b = getDataBufferReference(acquisition))
        b->setSizeUnsafe(n);
}

void SimpleDataSignal::setBufferMaxSizeUnsafe(const std::string& acquisition, int n)
{
    if (DataBuffer* b = getDataBufferReference(acquisition))
        b->setMaxSizeUnsafe(n);
}

void SimpleDataSignal::eraseLiveBuffer()
{
    // The buffer object stays in the map, so the cached live pointer remains valid, unlike after
    // deleteDataBuffer.
    if (DataBuffer* b = getDataBufferReference(LIVE))
        b->eraseBuffer();
}

std::vector<std::string> SimpleDataSignal::getAcquisitions() const
{
    std::vector<std::string> names;
    names.reserve(buffers.size());
    for (const auto& [acq, _] : buffers)
        names.push_back(acq);
    return names;
}

// ---------------------------------------------------------------------------------------------
// Queries

DataBuffer* SimpleDataSignal::referenceFor(SimpleDataSignal* index, const std::string& acquisition) const
{
    // The reference has to come from the same acquisition as the buffer read. Null when no index
    // signal is given or it lacks that acquisition.
    return index ? index->getDataBufferReference(acquisition) : nullptr;
}

DataPoint SimpleDataSignal::getDataPointAt(const std::string& acquisition, float time, SimpleDataSignal* index)
{
    DataBuffer* b = getDataBufferReference(acquisition);
    return b ? b->getDataPointAt(time, referenceFor(index, acquisition)) : DataPoint{};
}

DataPoint SimpleDataSignal::getScaledDataPointAt(const std::string& acquisition, float time, SimpleDataSignal* index)
{
    DataBuffer* b = getDataBufferReference(acquisition);
    // Scale and offset are read at the time of the call: the stored points stay unscaled, and a
    // changed setting shows at the next read.
    return b ? b->getScaledDataPointAt(time, scaleFactor, signalOffset, referenceFor(index, acquisition)) : DataPoint{};
}

DownsampledBuffer SimpleDataSignal::getScaledDownsampledBuffer(const std::string& acquisition, float from, float to,
                                                               int factor, int maxPoints, SimpleDataSignal* index)
{
    DataBuffer* b = getDataBufferReference(acquisition);
    return b ? b->getScaledDownsampledBuffer(from, to, factor, maxPoints, scaleFactor, signalOffset,
                                             referenceFor(index, acquisition))
             : DownsampledBuffer{};
}

DownsampledBuffer SimpleDataSignal::getNormalizedBuffer(const std::string& acquisition, float from, float to,
                                                        int factor, int maxPoints, SimpleDataSignal* index)
{
    DataBuffer* b = getDataBufferReference(acquisition);
    // Normalising uses minimumValue and maximumValue; scaleFactor and signalOffset play no part.
    return b ? b->getNormalizedBuffer(from, to, factor, maxPoints, minimumValue, maximumValue,
                                      referenceFor(index, acquisition))
             : DownsampledBuffer{};
}

namespace {
// One entry per buffer the signal holds; `read` is given the buffer and its reference.
template <typename T, typename Map, typename Read>
std::unordered_map<std::string, T> perAcquisition(const Map& buffers, SimpleDataSignal* index, Read read)
{
    std::unordered_map<std::string, T> out;
    out.reserve(buffers.size());
    for (const auto& [acq, buffer] : buffers) {
        // The reference is looked up anew for each acquisition, and one that the index signal
        // lacks gets null while the others keep theirs.
        DataBuffer* reference = index ? index->getDataBufferReference(acq) : nullptr;
        out.emplace(acq, read(*buffer, reference));
    }
    return out;
}
} // namespace

// Like the other reads over all acquisitions below, it calls the DataBuffer method of the same
// purpose once per buffer through perAcquisition; a signal without buffers gives an empty map.
auto SimpleDataSignal::getLastDatas(float time, SimpleDataSignal* index) -> PerAcquisition<DataPoint>
{
    return perAcquisition<DataPoint>(buffers, index,
                                     [&](DataBuffer& b, DataBuffer* r) { return b.getLastData(time, r); });
}

auto SimpleDataSignal::getPenultimateDatas(float time, SimpleDataSignal* index) -> PerAcquisition<DataPoint>
{
    return perAcquisition<DataPoint>(buffers, index,
                                     [&](DataBuffer& b, DataBuffer* r) { return b.getPenultimateData(time, r); });
}

auto SimpleDataSignal::getDataPointsAt(float time, SimpleDataSignal* index) -> PerAcquisition<DataPoint>
{
    return perAcquisition<DataPoint>(buffers, index,
                                     [&](DataBuffer& b, DataBuffer* r) { return b.getDataPointAt(time, r); });
}

auto SimpleDataSignal::getScaledDataPointsAt(float time, SimpleDataSignal* index) -> PerAcquisition<DataPoint>
{
    return perAcquisition<DataPoint>(buffers, index, [&](DataBuffer& b, DataBuffer* r) {
        return b.getScaledDataPointAt(time, scaleFactor, signalOffset, r);
    });
}

auto SimpleDataSignal::getDownsampledBuffers(float from, int factor, int maxPoints, SimpleDataSignal* index)
    -> PerAcquisition<DownsampledBuffer>
{
    return perAcquisition<DownsampledBuffer>(buffers, index, [&](DataBuffer& b, DataBuffer* r) {
        return b.getDownsampledBuffer(from, factor, maxPoints, r);
    });
}

auto SimpleDataSignal::getDownsampledBuffers(float from, float to, int factor, int maxPoints, SimpleDataSignal* index)
    -> PerAcquisition<DownsampledBuffer>
{
    return perAcquisition<DownsampledBuffer>(buffers, index, [&](DataBuffer& b, DataBuffer* r) {
        return b.getDownsampledBuffer(from, to, factor, maxPoints, r);
    });
}

auto SimpleDataSignal::getScaledDownsampledBuffers(float from, int factor, int maxPoints, SimpleDataSignal* index)
    -> PerAcquisition<DownsampledBuffer>
{
    return perAcquisition<DownsampledBuffer>(buffers, index, [&](DataBuffer& b, DataBuffer* r) {
        return b.getScaledDownsampledBuffer(from, factor, maxPoints, scaleFactor, signalOffset, r);
    });
}

auto SimpleDataSignal::getScaledDownsampledBuffers(float from, float to, int factor, int maxPoints,
                                                   SimpleDataSignal* index) -> PerAcquisition<DownsampledBuffer>
{
    return perAcquisition<DownsampledBuffer>(buffers, index, [&](DataBuffer& b, DataBuffer* r) {
        return b.getScaledDownsampledBuffer(from, to, factor, maxPoints, scaleFactor, signalOffset, r);
    });
}

auto SimpleDataSignal::getNormalizedBuffers(float from, float to, int factor, int maxPoints, SimpleDataSignal* index)
    -> PerAcquisition<DownsampledBuffer>
{
    return perAcquisition<DownsampledBuffer>(buffers, index, [&](DataBuffer& b, DataBuffer* r) {
        return b.getNormalizedBuffer(from, to, factor, maxPoints, minimumValue, maximumValue, r);
    });
}

// A FragmentedBuffer holds its points in two segments, count1 from first and then count2 from
// base, so a reader has to walk both.
auto SimpleDataSignal::getFullDataBuffers(SimpleDataSignal* index) -> PerAcquisition<FragmentedBuffer>
{
    return perAcquisition<FragmentedBuffer>(buffers, index,
                                            [&](DataBuffer& b, DataBuffer* r) { return b.getFullBuffer(r); });
}

auto SimpleDataSignal::getDataBuffers(float from, SimpleDataSignal* index) -> PerAcquisition<FragmentedBuffer>
{
    return perAcquisition<FragmentedBuffer>(buffers, index,
                                            [&](DataBuffer& b, DataBuffer* r) { return b.getDataBuffer(from, r); });
}

auto SimpleDataSignal::getDataBuffers(float from, float to, SimpleDataSignal* index) -> PerAcquisition<FragmentedBuffer>
{
    return perAcquisition<FragmentedBuffer>(buffers, index,
                                            [&](DataBuffer& b, DataBuffer* r) { return b.getDataBuffer(from, to, r); });
}

FragmentedBuffer SimpleDataSignal::getFullLiveDataBuffer(SimpleDataSignal* index)
{
    DataBuffer* b = getDataBufferReference(LIVE);
    return b ? b->getFullBuffer(referenceFor(index, LIVE)) : FragmentedBuffer{};
}

FragmentedBuffer SimpleDataSignal::getLiveDataBuffer(float from, SimpleDataSignal* index)
{
    DataBuffer* b = getDataBufferReference(LIVE);
    return b ? b->getDataBuffer(from, referenceFor(index, LIVE)) : FragmentedBuffer{};
}

FragmentedBuffer SimpleDataSignal::getLiveDataBuffer(float from, float to, SimpleDataSignal* index)
{
    DataBuffer* b = getDataBufferReference(LIVE);
    return b ? b->getDataBuffer(from, to, referenceFor(index, LIVE)) : FragmentedBuffer{};
}

// The live read with -1 as the time; a default DataPoint comes back when there is no live buffer.
DataPoint SimpleDataSignal::getLastLiveData(SimpleDataSignal* index) { return getDataPointAt(LIVE, -1.0f, index); }

// ---------------------------------------------------------------------------------------------
// Presentation

namespace {
// Goes through unsigned char because std::tolower is undefined for negative values other than EOF,
// which a signed char gives for bytes above 127.
unsigned char lower(char c) { return static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c))); }

std::string lowered(std::string_view s)
{
    // Folds byte by byte, so the result has the same length as the input.
    std::string out(s.size(), '\0');
    std::transform(s.begin(), s.end(), out.begin(), [](char c) { return static_cast<char>(lower(c)); });
    return out;
}
} // namespace

std::string SimpleDataSignal::getSignalConvertedString(float value, uint64_t raw) const
{
    if (signal && !signal->valueDescriptions().empty()) {
        const std::string n = lowered(signal->name());
        if (n.find("faultword") != std::string::npos || n.find("statusword") != std::string::npos) {
            // A flag word: every active flag's text; "!" marks a flag that is active when clear.
            std::string out;
            // With 1 "Ready" and 2 "!Enabled", raw 1 gives "Ready | Enabled" and raw 2 gives an
            // empty text. A description whose value has several bits counts as set when any of
            // them is set in raw.
            for (const auto& d : signal->valueDescriptions()) {
                const bool inverted = !d.description.empty() && d.description[0] == '!';
                const bool shares = (static_cast<uint64_t>(d.value) & raw) != 0;
                if (inverted ? shares : !shares)
                    continue;
                if (!out.empty())
                    out += " | ";
                out += inverted ? d.description.substr(1) : d.description;
            }
            return out;
        }
        // Outside flag words the raw value must match exactly; the first match is returned without
        // a unit, and no match falls through to the number.
        for (const auto& d : signal->valueDescriptions())
            if (static_cast<uint64_t>(d.value) == raw)
                return d.description;
    }
    const std::string unit = signal && !signal->unit().empty() ? " " + signal->unit() : std::string();
    if (signal) {
        const double factor = signal->factor();
        // A whole factor prints no decimals, whatever the value: 2 does, 0.1 does not, as its
        // floor is 0. A factor that float cannot hold exactly, such as 16777217, fails the
        // comparison and goes on to the decimals below.
        if (static_cast<double>(std::floor(static_cast<float>(factor))) == factor)
            return fmt::format("{:.0f}", value) + unit;
    }
    // One decimal when it is enough, else two: 2.5 gives x = 25 and prints "2.5", 2.25 gives 22.5
    // and prints "2.25". An infinite x equals its own trunc, so isfinite sends it to the
    // two-decimal form; a value of 1e38 already overflows x.
    const float x = value * 10.0f;
    if (std::isfinite(x) && x == std::trunc(x))
        return fmt::format("{:.1f}", value) + unit;
    return fmt::format("{:.2f}", value) + unit;
}

std::string SimpleDataSignal::getFormattedOffset() const
{
    // Non-negative offsets get an explicit plus sign: 1.5 gives "+1.500", -0.25 gives "-0.250".
    return signalOffset >= 0.0f ? fmt::format("+{:.3f}", signalOffset) : fmt::format("{:.3f}", signalOffset);
}

std::string SimpleDataSignal::getFormattedScale() const
{
    // A factor shown as a percentage: 1.25 gives "125.0%".
    const float percent = scaleFactor * 100.0f;
    return fmt::format("{:.1f}%", percent);
}

Color4 SimpleDataSignal::chooseRightColor(const std::string& signalName) const
{
    // A default colour marked as set wins over anything the name suggests.
    if (defaultAcquisitionColorSet)
        return defaultAcquisitionColor;
    // Static, so the pattern is compiled once. It is case-sensitive and not tied to the end of the
    // name: "Temp_Yaw" matches as Y, and in "Acc_X_FL" the leftmost match, X, decides.
    static const std::regex corner("_(RL|RR|FL|FR|RH|FH|X|Y|Z)");
    std::smatch m;
    if (std::regex_search(signalName, m, corner)) {
        const std::string g = m[1].str();
        if (g == "RL" || g == "RH" || g == "Z")
            return {0, 0, 1, 1};
        if (g == "RR" || g == "X")
            return {1, 0, 0, 1};
        if (g == "FL" || g == "FH")
            return {1, 1, 0, 1};
        return {0, 1, 0, 1}; // FR, Y
    }
    // Unseeded on purpose: the same sequence of signals gets the same colours in every run.
    constexpr double scale = 1.0 / 2147483648.0;
    // Separate statements fix the order of the three draws. They come from the process-wide rand()
    // sequence, so another use of it shifts the colours that follow. The scale is 1 / 2^31, which
    // brings the draws into 0 to 1 where RAND_MAX is 2^31 - 1.
    const float r = static_cast<float>(std::rand() * scale);
    const float g = static_cast<float>(std::rand() * scale);
    const float b = static_cast<float>(std::rand() * scale);
    return {r, g, b, 1.0f};
}

bool SimpleDataSignal::iCaseStringContains(std::string_view text, std::string_view query)
{
    // An empty text never matches, not even an empty query; an empty query matches any other text.
    if (text.empty())
        return false;
    return lowered(text).find(lowered(query)) != std::string::npos;
}

bool SimpleDataSignal::stringSearchExact(std::string_view text, std::string_view prefix)
{
    // Compares only the start of the text, ignoring case: "eng" matches "Engine". An empty prefix
    // matches nothing, the reverse of iCaseStringContains, and the size check keeps text[i] in
    // range.
    if (prefix.empty() || prefix.size() > text.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (lower(text[i]) != lower(prefix[i]))
            return false;
    return true;
}

float SimpleDataSignal::approximateStringSearch(std::string a, std::string b)
{
    // The score runs from 0 to 100, ignoring case; two empty strings count as equal without asking
    // the library.
    if (a.empty() && b.empty())
        return 100.0f;
    return static_cast<float>(rapidfuzz::fuzz::ratio(lowered(a), lowered(b)));
}

// ---------------------------------------------------------------------------------------------
// Workspace

void SimpleDataSignal::writeCommonJson(void* entryPtr)
{
    // The pointer must be to an nlohmann::json, as the cast cannot check it. Keys already in the
    // entry are overwritten and others are kept.
    auto& e = *static_cast<nlohmann::json*>(entryPtr);
    if (getDataBufferReference(LIVE))
        e["color"] = packColor(getColor(LIVE, false));
    // Floats go out as their exact double value; non-finite ones become null.
    e["scaleFactor"] = static_cast<double>(scaleFactor);
    e["offset"] = static_cast<double>(signalOffset);
    e["isPopupEnabled"] = popupEnabled;
    // Two numbers in braces become a JSON array, [first, second], so their order matters to
    // whoever reads it.
    e["criticalRange"] = {static_cast<double>(criticalRange.first), static_cast<double>(criticalRange.second)};
    e["warningRange"] = {static_cast<double>(warningRange.first), static_cast<double>(warningRange.second)};
    e["maxBufferSize"] = maxBufferSize;
    e["isPopup"] = popup;
    e["minValue"] = static_cast<double>(minimumValue);
    e["maxValue"] = static_cast<double>(maximumValue);
}

void SimpleDataSignal::toJson(void* json)
{
    auto& root = *static_cast<nlohmann::json*>(json);
    // Indexing creates "simpleSignals" and the entry when they are missing. The name is the key,
    // so a second signal of the same name would write over the first one's entry.
    nlohmann::json& e = root["simpleSignals"][name];
    writeCommonJson(&e);
    e["defaultAcquisitionColor"] = packColor(defaultAcquisitionColor);
    e["defaultAcquisitionColorSet"] = defaultAcquisitionColorSet;
}
