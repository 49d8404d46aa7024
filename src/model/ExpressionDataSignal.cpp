/*
 * Evaluates a compiled expression over the samples of its base signals and stores the results as
 * samples of a signal of its own. Bases are added and the expression compiled first; until the
 * compile succeeds, both computing paths return at once. The live path adds one sample at a time
 * and then notifies the signals built on this one, while the whole path brings the bases up to
 * date and refills the acquisition's buffer from theirs. Signals may refer to each other in a
 * circle, so the live, whole and resize walks each hold a flag that stops them on re-entry.
 */
#include "ExpressionDataSignal.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

// Keeps insertion order, which matters because liveBasePair and the single-base JSON form use the
// first entry. A repeated base is ignored, so it gets one track in the whole computation.
void ExpressionDataSignal::addBasedOn(SimpleDataSignal* base)
{
    if (std::find(basedOn.begin(), basedOn.end(), base) == basedOn.end())
        basedOn.push_back(base);
}

void ExpressionDataSignal::compileExpression(ExpressionSymbolTable& symbols)
{
    if (!toCompile)
        return;
    if (!expression.compile(expressionString, symbols))
        throw std::invalid_argument("Expression " + expressionString + " is invalid");
    // Reached only after a successful compile: when the throw above leaves, the flag stays set and
    // a later call tries again.
    toCompile = false;
}

void ExpressionDataSignal::computeExpression(const std::string& acquisition, uint32_t clockMs)
{
    if (toCompile || computingLive)
        return;
    const float t = static_cast<float>(clockMs) / 1000.0f;
    DataBuffer* own = getDataBufferReference(acquisition);
    // At most one sample per store millisecond: the first base updated by a record computes it.
    if (own && own->getDataPointAt(isLive(acquisition) ? -1.0f : t, nullptr).time >= t)
        return;
    computingLive = true;
    const float value = expression.value();
    if (own)
        own->addDataPoint({truncToU32(value), value, t});
    // Must precede notifyUsers, so that whatever it triggers finds the new value. computingLive
    // stays set until the notification returns, which ends a circle that leads back here.
    exprtkValueCopy = value;
    notifyUsers(acquisition, clockMs);
    computingLive = false;
}

bool ExpressionDataSignal::deleteExpression()
{
    // Refuses while other signals still build on this one, and then leaves the links to the bases
    // untouched.
    if (!usedBy.empty())
        return false;
    for (SimpleDataSignal* base : basedOn)
        base->removeUsedBy(this);
    return true;
}

DataBuffer* ExpressionDataSignal::prepareWholeBuffer(const std::string& acquisition)
{
    DataBuffer* own = getDataBufferReference(acquisition);
    if (!own) {
        addDataBuffer(acquisition, maxBufferSize);
        setColor(acquisition, chooseRightColor(name));
    } else if (own->getMaxSize() == 0) {
        // The colour is copied before the zero-capacity buffer is deleted, and the replacement is
        // looked up afresh because the old pointer no longer counts.
        const Color4 kept = own->getColor();
        deleteDataBuffer(acquisition);
        addDataBuffer(acquisition, maxBufferSize);
        getDataBufferReference(acquisition)->setColor(kept);
    }
    return getDataBufferReference(acquisition);
}

void ExpressionDataSignal::computeWholeExpressionBuffer(const std::string& acquisition)
{
    if (toCompile || basedOn.empty())
        return;
    // A base whose computation is in progress (a cycle of bases) counts as computed.
    if (computingWhole || bufferAlreadyComputed(acquisition))
        return;
    computingWhole = true;
    // Clears the flag on every way out, the early failures and exceptions included.
    struct Guard {
        bool& flag;
        ~Guard() { flag = false; }
    } guard{computingWhole};

    for (SimpleDataSignal* base : basedOn)
        base->computeWholeExpressionBuffer(acquisition);
    DataBuffer* own = prepareWholeBuffer(acquisition);

    auto fail = [&] {
        setComputedFlag(acquisition, false);
        for (ExpressionDataSignal* user : usedBy)
            user->computed[acquisition] = false;
    };

    struct Track {
        SimpleDataSignal* signal;
        FragmentedBuffer window;
        int count;
        int cursor = 0;
        const DataPoint& at(int i) const
        {
            // Joins the two pieces of the ring into one index: with count1 = 3, index 4 is
            // base[1].
            return i < window.count1 ? window.first[i] : window.base[i - window.count1];
        }
    };
    std::vector<Track> tracks;
    tracks.reserve(basedOn.size());
    int reference = -1;
    for (SimpleDataSignal* base : basedOn) {
        DataBuffer* b = base->getDataBufferReference(acquisition);
        if (!b)
            return fail();
        const FragmentedBuffer w = b->getFullBuffer(nullptr);
        if ((w.count1 > 0 && !w.first) || (w.count2 > 0 && !w.base))
            return fail();
        tracks.push_back({base, w, w.count1 + w.count2});
        // The base with the most samples leads; on a tie the later one.
        if (reference < 0 || tracks.back().count >= tracks[static_cast<size_t>(reference)].count)
            reference = static_cast<int>(tracks.size()) - 1;
    }
    const Track& lead = tracks[static_cast<size_t>(reference)];
    const int n = lead.count;
    // The lead has the most samples, so zero here means that all bases are empty.
    if (n == 0)
        return fail();

    // Samples beyond the capacity are evaluated but not stored: 500 lead samples with room for 300
    // keep the first 300.
    const int capacity = own ? own->getMaxSize() : 0;
    for (int i = 0; i < n; ++i) {
        const DataPoint& p = lead.at(i);
        const float t = p.time;
        lead.signal->setExprtkValueCopy(p.value);
        for (size_t k = 0; k < tracks.size(); ++k) {
            if (static_cast<int>(k) == reference)
                continue;
            Track& other = tracks[k];
            if (other.count == 0)
                continue; // keeps its current value
            // Holds the other base's latest value between its samples, moving at most one sample
            // per lead sample. With samples at 0 and 10 s, a lead time of 5 reads the first and 10
            // the second. The first sample also serves lead times before it.
            if (other.cursor + 1 < other.count && other.at(other.cursor + 1).time <= t)
                ++other.cursor;
            other.signal->setExprtkValueCopy(other.at(other.cursor).value);
        }
        const float value = expression.value();
        if (i < capacity)
            own->setDataPointUnsafe(i, t, value, 0);
    }
    if (own) {
        // The loop wrote slots directly, so the ring's bookkeeping is set by hand afterwards.
        const int m = std::min(n, capacity);
        own->setHeadUnsafe(0);
        own->setSizeUnsafe(m);
        own->setTailUnsafe(m);
        own->updateLastDataPoint();
    }
    setComputedFlag(acquisition, true);
}

bool ExpressionDataSignal::liveBasePair(const std::string& acquisition, uint32_t clockMs, float* t, DataPoint* prev,
                                        DataPoint* cur)
{
    if (basedOn.empty())
        return false;
    DataBuffer* base = basedOn.front()->getDataBufferReference(acquisition);
    if (!base)
        return false;
    *t = isLive(acquisition) ? -1.0f : static_cast<float>(clockMs) / 1000.0f;
    *cur = base->getDataPointAt(*t, nullptr);
    try {
        *prev = base->getPenultimateData(*t, nullptr);
    } catch (const std::runtime_error&) {
        // t and cur are already written at this point, so the outputs form a pair only when the
        // result is true.
        return false;
    }
    return true;
}

void ExpressionDataSignal::resizeUsedBy(const std::string& acquisition)
{
    DataBuffer* own = getDataBufferReference(acquisition);
    if (!own || resizing)
        return;
    resizing = true;
    int largest = 0;
    for (SimpleDataSignal* base : basedOn)
        largest = std::max(largest, base->getBufferSize(acquisition));
    // Bases that all report 0 leave the present size alone. Users follow after this buffer has its
    // new size, since they take theirs from it.
    if (largest > 0)
        own->resizeTo(largest);
    for (ExpressionDataSignal* user : usedBy)
        user->resizeUsedBy(acquisition);
    resizing = false;
}

void ExpressionDataSignal::writeDerivedJson(void* json, const char* section, bool allBases)
{
    auto& root = *static_cast<nlohmann::json*>(json);
    nlohmann::json& e = root[section][name];
    writeCommonJson(&e);
    e["expressionString"] = expressionString;
    if (allBases) {
        nlohmann::json names = nlohmann::json::array();
        for (SimpleDataSignal* base : basedOn)
            names.push_back(base->getName());
        e["basedOn"] = names;
    } else {
        // This form needs at least one base, as front() on an empty vector is undefined.
        e["basedOn"] = basedOn.front()->getName();
    }
}

void ExpressionDataSignal::toJson(void* json) { writeDerivedJson(json, "expressionSignals", true); }
