#include "IntegralDataSignal.h"

#include <climits>
#include <cmath>

float IntegralDataSignal::integrate(float acc, DataPoint prev, DataPoint cur)
{
    const float steps = std::round((cur.time - prev.time) * 1000.0f);
    // A gap beyond what an int holds is not a real interval; it is clamped rather than overflowed.
    const int n = std::isnan(steps) ? 0 : (steps >= static_cast<float>(INT_MAX) ? INT_MAX : static_cast<int>(steps));
    if (n <= 0)
        return acc;
    const float slope = (cur.value - prev.value) / static_cast<float>(n);
    for (int k = 1; k <= n; ++k)
        acc = acc + (((static_cast<float>(k) - 0.5f) * slope) + prev.value) / 1000.0f;
    return acc;
}

float IntegralDataSignal::computeLive(DataBuffer* own, float t, const DataPoint& prev, const DataPoint& cur)
{
    // The running integral continues from the newest point of the own buffer.
    const float acc = own && !own->isEmpty() ? own->getLastData(t, nullptr).value : 0.0f;
    const float next = integrate(acc, prev, cur);
    if (own)
        own->addDataPoint({0, next, cur.time});
    return next;
}

void IntegralDataSignal::computeWholeExpressionBuffer(const std::string& acquisition)
{
    float acc = 0.0f;
    computeWholeFromPairs(acquisition,
                          [&](const DataPoint& p, const DataPoint& q) { return acc = integrate(acc, p, q); });
}
