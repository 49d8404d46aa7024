#pragma once
// A signal computed from other signals (its bases) by an expression in single precision. It
// computes one live sample whenever a base receives one, and a whole buffer per loaded recording
// by walking the bases' samples in step.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "Expression.h"
#include "SimpleDataSignal.h"

class ExpressionDataSignal : public SimpleDataSignal {
public:
    ExpressionDataSignal() = default;
    ~ExpressionDataSignal() override = default;

    void computeExpression(const std::string& acquisition, uint32_t clockMs) override;
    bool deleteExpression() override;
    void setToCompile(bool v) override { toCompile = v; }
    void compileExpression(ExpressionSymbolTable& symbols) override;
    void computeWholeExpressionBuffer(const std::string& acquisition) override;
    void toJson(void* json) override;
    void setExpressionString(const std::string& text) override { expressionString = text; }
    void addBasedOn(SimpleDataSignal* base) override;
    bool isExpression() override { return true; }
    std::string getExpressionString() override { return expressionString; }
    bool bufferAlreadyComputed(const std::string& acquisition) override { return computed[acquisition]; }
    void eraseBufferAlreadyComputed(const std::string& acquisition) override { computed.erase(acquisition); }
    void resetExpression() override { expression.reset(); }
    void clearBasedOn() override { basedOn.clear(); }
    void resizeUsedBy(const std::string& acquisition) override;
    bool isDeleteable() const override { return false; }
    bool getToCompile() const override { return toCompile; }

    std::vector<SimpleDataSignal*> getBasedOn() const { return basedOn; }
    void setExpression(CompiledExpression&& e) { expression = std::move(e); }
    const CompiledExpression& getExpression() const { return expression; }

protected:
    // Makes sure the acquisition has an own buffer of a usable size before a whole computation.
    DataBuffer* prepareWholeBuffer(const std::string& acquisition);
    void setComputedFlag(const std::string& acquisition, bool v) { computed[acquisition] = v; }
    void writeDerivedJson(void* json, const char* section, bool allBases);
    // The two newest base samples at a live update (at `t` for a recording); false when the base
    // has no buffer there or fewer than two samples.
    bool liveBasePair(const std::string& acquisition, uint32_t clockMs, float* t, DataPoint* prev, DataPoint* cur);
    // Whole buffer from the first base, one point per pair of successive base samples: slot k - 1
    // gets step(P(k-1), Pk) at the time of Pk.
    template <typename Step>
    void computeWholeFromPairs(const std::string& acquisition, Step step);

    CompiledExpression expression;
    bool toCompile = true;
    std::string expressionString;
    std::vector<SimpleDataSignal*> basedOn;
    std::map<std::string, bool> computed;
    // In-progress marks: a text edit can make a signal depend on itself through its bases; the
    // marks end such a cycle instead of recursing without end.
    bool computingLive = false;
    bool computingWhole = false;
    bool resizing = false;
};

template <typename Step>
void ExpressionDataSignal::computeWholeFromPairs(const std::string& acquisition, Step step)
{
    if (basedOn.empty() || computingWhole || bufferAlreadyComputed(acquisition))
        return;
    computingWhole = true;
    basedOn.front()->computeWholeExpressionBuffer(acquisition);
    computingWhole = false;
    DataBuffer* own = prepareWholeBuffer(acquisition);
    DataBuffer* base = basedOn.front()->getDataBufferReference(acquisition);
    const FragmentedBuffer w = base ? base->getFullBuffer(nullptr) : FragmentedBuffer{};
    const int n = w.count1 + w.count2;
    auto at = [&](int i) -> const DataPoint& { return i < w.count1 ? w.first[i] : w.base[i - w.count1]; };
    const int capacity = own ? own->getMaxSize() : 0;
    for (int k = 1; k < n; ++k) {
        const float value = step(at(k - 1), at(k));
        if (k - 1 < capacity)
            own->setDataPointUnsafe(k - 1, at(k).time, value, 0);
    }
    if (own) {
        const int m = std::min(n > 0 ? n - 1 : 0, capacity);
        own->setHeadUnsafe(0);
        own->setTailUnsafe(m);
        own->setSizeUnsafe(m);
        own->updateLastDataPoint();
    }
    setComputedFlag(acquisition, true);
}
