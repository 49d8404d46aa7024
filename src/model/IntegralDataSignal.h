#pragma once
#include "ExpressionDataSignal.h"

// Running time integral of one base signal, by millisecond steps of the interpolated base value.
class IntegralDataSignal : public ExpressionDataSignal {
public:
    void computeExpression(const std::string& acquisition, uint32_t clockMs) override;
    void setToCompile(bool) override {}
    void compileExpression(ExpressionSymbolTable&) override {}
    void computeWholeExpressionBuffer(const std::string& acquisition) override;
    void toJson(void* json) override;
    // Adds the integral over one base interval to `acc`: one step per whole millisecond.
    static float integrate(float acc, DataPoint prev, DataPoint cur);
};
