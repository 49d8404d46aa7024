#include "DerivativeDataSignal.h"

float DerivativeDataSignal::computeLive(DataBuffer* own, float, const DataPoint& prev, const DataPoint& cur)
{
    // Two samples at one time have no slope: nothing is stored and the value is 0.
    const float dt = cur.time - prev.time;
    if (dt == 0.0f)
        return 0.0f;
    const float d = (cur.value - prev.value) / dt;
    if (own)
        own->addDataPoint({truncToU32(d), d, cur.time});
    return d;
}

void DerivativeDataSignal::computeWholeExpressionBuffer(const std::string& acquisition)
{
    // Two samples at one time have no slope; the quotient's infinity or NaN is stored as it is.
    computeWholeFromPairs(
        acquisition, [](const DataPoint& p, const DataPoint& q) { return (q.value - p.value) / (q.time - p.time); });
}
