#pragma once
#include "ExpressionDataSignal.h"

// An expression signal computed numerically from its one base signal rather than by an expression text
// (the integral and the derivative). It never compiles anything; each live base sample gives one value,
// which becomes the signal's expression value before its users are computed.
class SingleBaseDataSignal : public ExpressionDataSignal {
public:
    void computeExpression(const std::string& acquisition, uint32_t clockMs) final;
    void setToCompile(bool) final {}
    void compileExpression(ExpressionSymbolTable&) final {}
    void toJson(void* json) final;

protected:
    // The value for the base's two newest samples at a live update; adds the signal's own point to `own`
    // (null when the signal has no buffer for the acquisition) as its rule says. `t` is the query time.
    virtual float computeLive(DataBuffer* own, float t, const DataPoint& prev, const DataPoint& cur) = 0;
    // The workspace section the signal is saved under.
    virtual const char* jsonSection() const = 0;
};
