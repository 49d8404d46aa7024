/*
 * Turns each live base update into one value and passes it on to the users; saves the signal only
 * while it has a base.
 */
#include "SingleBaseDataSignal.h"

void SingleBaseDataSignal::computeExpression(const std::string& acquisition, uint32_t clockMs)
{
    float t;
    DataPoint prev, cur;
    if (computingLive || !liveBasePair(acquisition, clockMs, &t, &prev, &cur))
        return;
    exprtkValueCopy = computeLive(getDataBufferReference(acquisition), t, prev, cur);
    // Makes a nested call during notifyUsers return early, ending any cycle.
    computingLive = true;
    notifyUsers(acquisition, clockMs);
    computingLive = false;
}

void SingleBaseDataSignal::toJson(void* json)
{
    if (!basedOn.empty())
        writeDerivedJson(json, jsonSection(), false);
}
