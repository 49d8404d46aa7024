/*
 * Turns a link-quality record into one live dBm sample, then notifies its users.
 */
#include "RSSIDataSignal.h"

void RSSIDataSignal::unpackData(const std::string& acquisition, const uint8_t* record, size_t recordSize,
                                uint32_t clockMs)
{
    if (recordSize < 8)
        return;
    float t;
    if (!acceptTime(clockMs, &t))
        return;
    const int8_t dbm = decodeDbm(record[4]);
    const float value = dbm;
    // The raw value is sign-extended: byte 67 gives -60 dBm, stored as 0xFFFFFFC4.
    appendLive(acquisition, static_cast<uint32_t>(static_cast<int32_t>(dbm)), value, t / 1000.0f);
    exprtkValueCopy = value;
    notifyUsers(acquisition, clockMs);
}
