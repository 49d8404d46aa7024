#pragma once
#include "SingleBaseDataSignal.h"

// Time derivative of one base signal, from each pair of successive base samples.
class DerivativeDataSignal : public SingleBaseDataSignal {
public:
    void computeWholeExpressionBuffer(const std::string& acquisition) override;

protected:
    float computeLive(DataBuffer* own, float t, const DataPoint& prev, const DataPoint& cur) override;
    const char* jsonSection() const override { return "derivativeSignals"; }
};
