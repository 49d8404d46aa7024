#pragma once
#include "SingleBaseDataSignal.h"

// Running time integral of one base signal, by millisecond steps of the interpolated base value.
class IntegralDataSignal : public SingleBaseDataSignal {
public:
    void computeWholeExpressionBuffer(const std::string& acquisition) override;
    // Adds the integral over one base interval to `acc`: one step per whole millisecond.
    static float integrate(float acc, DataPoint prev, DataPoint cur);

protected:
    float computeLive(DataBuffer* own, float t, const DataPoint& prev, const DataPoint& cur) override;
    const char* jsonSection() const override { return "integralSignals"; }
};
