#include "DerivativeDataSignal.h"

void DerivativeDataSignal::computeExpression(const std::string& acquisition, uint32_t clockMs)
{
    float t;
    DataPoint prev, cur;
    if (computingLive || !liveBasePair(acquisition, clockMs, &t, &prev, &cur))
        return;
    const float dt = cur.time - prev.time;
    float d = 0.0f;
    if (dt != 0.0f) {
        d = (cur.value - prev.value) / dt;
        if (DataBuffer* own = getDataBufferReference(acquisition))
            own->addDataPoint({rawOf(d), d, cur.time});
    }
    exprtkValueCopy = d;
    computingLive = true;
    notifyUsers(acquisition, clockMs);
    computingLive = false;
}

void DerivativeDataSignal::computeWholeExpressionBuffer(const std::string& acquisition)
{
    // Two samples at one time have no slope; the quotient's infinity or NaN is stored as it is.
    computeWholeFromPairs(
        acquisition, [](const DataPoint& p, const DataPoint& q) { return (q.value - p.value) / (q.time - p.time); });
}

void DerivativeDataSignal::toJson(void* json)
{
    if (!basedOn.empty())
        writeDerivedJson(json, "derivativeSignals", false);
}
