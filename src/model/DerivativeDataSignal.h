#pragma once
#include "ExpressionDataSignal.h"

// Time derivative of one base signal, from each pair of successive base samples.
class DerivativeDataSignal : public ExpressionDataSignal {
public:
    void computeExpression(const std::string& acquisition, uint32_t clockMs) override;
    void setToCompile(bool) override {}
    void compileExpression(ExpressionSymbolTable&) override {}
    void computeWholeExpressionBuffer(const std::string& acquisition) override;
    void toJson(void* json) override;
};
