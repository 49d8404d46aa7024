#include "CsvBlockParser.h"

namespace recording::csv {

float parseColumns(const char* first, const char* last, const CSVColumn* columns, size_t count, int slot)
{
    if (last > first && last[-1] == '\r')
        --last;
    const char* comma = static_cast<const char*>(std::memchr(first, ',', static_cast<size_t>(last - first)));
    const char* fieldEnd = comma ? comma : last;
    float time = 0.0f;
    if (!parseTime(first, fieldEnd, &time)) {
        for (size_t j = 1; j < count; ++j)
            if (columns[j].slots)
                markGap(columns[j], slot);
        return std::numeric_limits<float>::quiet_NaN();
    }
    const char* cur = fieldEnd;
    for (size_t j = 1; j < count; ++j) {
        const CSVColumn& c = columns[j];
        if (cur >= last) { // the line has no field for this column
            // A whole load knows from the line's field count that the slot holds no point and
            // leaves it unwritten (no memory for columns a line leaves out); a single line's
            // parse leaves it as it is.
            if (c.slots && c.gaps && !c.gaps->load(std::memory_order_relaxed))
                c.gaps->store(true, std::memory_order_relaxed);
            continue;
        }
        const char* start = cur + 1;
        const char* end = static_cast<const char*>(std::memchr(start, ',', static_cast<size_t>(last - start)));
        if (!end)
            end = last;
        cur = end;
        if (!c.slots)
            continue;
        float value = 0.0f;
        if (!parseValue(start, end, &value)) {
            markGap(c, slot);
            continue;
        }
        c.slots[slot] = {rawOf(c, start, end, value), value, time};
    }
    return time;
}

} // namespace recording::csv
