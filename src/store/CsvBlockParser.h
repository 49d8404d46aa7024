#pragma once
// The columns a CSV recording's lines are parsed into, and the parsers that fill them: a block of
// lines at a time for a whole load, one line for a line that arrives alone.
#include "CsvLines.h"
#include "CsvNumbers.h"
#include "DataPoint.h"
#include "dbc/Dbc.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <limits>
#include <vector>

namespace recording::csv {

struct CSVColumn {
    DataPoint* slots = nullptr; // null: the field is read over and not stored
    const dbc::Signal* description = nullptr;
    bool bitmap = false;
    // Set once a line leaves this column's slot without a point; null: such slots are left alone.
    std::atomic<bool>* gaps = nullptr;
};

// A slot whose line gave the column no point: NaN time, which no parsed time can be (times are
// built from integers). Such slots are squeezed out once every line is parsed.
constexpr DataPoint NO_POINT{0, 0.0f, std::numeric_limits<float>::quiet_NaN()};

inline void markGap(const CSVColumn& c, int slot)
{
    if (!c.gaps)
        return; // a slot outside a whole load stays as it is
    c.slots[slot] = NO_POINT;
    if (!c.gaps->load(std::memory_order_relaxed))
        c.gaps->store(true, std::memory_order_relaxed);
}

// The raw word of a column's point from its field [start, end) and value.
inline uint32_t rawOf(const CSVColumn& c, const char* start, const char* end, float value)
{
    if (c.bitmap) {
        // A flag word keeps every bit of its integer, which the float value cannot.
        uint32_t digits = 0;
        const auto d = std::from_chars(start, end, digits);
        return d.ec == std::errc() ? digits : truncToU32(value);
    }
    if (c.description)
        return static_cast<uint32_t>(c.description->physToRaw(static_cast<double>(value)));
    return truncToU32(value);
}

// One data line [first, last) into slot `slot` of every stored column (columns[0] is the time
// field). Each field is the text between two commas; a field that is not wholly a number, and the
// fields a short line lacks, leave their column without a point at this slot; fields beyond the
// last column are ignored. Returns the line's time, NaN when it has none (then no column gets a
// point).
float parseColumns(const char* first, const char* last, const CSVColumn* columns, size_t count, int slot);

// Lines are parsed a block at a time: first every field of the block's lines into a small scratch
// of points, line after line, then each column's points of the block into its buffer in one run.
// Writing a line's points straight into their columns spreads each line's writes over as many
// places in memory as it has columns; a run per column keeps them in sequence.
class BlockParser {
public:
    BlockParser(const char* body, const CSVColumn* columns, size_t count)
        : body(body), columns(columns), count(count), block(blockLines(count)), cells(block * count), fields(block)
    {
    }

    // Parses lines[from, to) into slots from..to of the columns. An exception leaves with the index
    // of the line it came from in `*failedLine`.
    void parse(const CSVLine* lines, size_t from, size_t to, size_t* failedLine)
    {
        for (size_t b = from; b < to; b += block) {
            const size_t n = std::min(block, to - b);
            uint32_t fewest = UINT32_MAX;
            for (size_t l = 0; l < n; ++l) {
                const CSVLine& line = lines[b + l];
                fields[l] = static_cast<uint32_t>(std::min<size_t>(line.fields, count));
                fewest = std::min(fewest, fields[l]);
                *failedLine = b + l;
                parseRow(body + line.begin, body + line.end, line.time, cells.data() + l * count);
            }
            store(b, n, fewest);
        }
    }

private:
    // Lines per block: the scratch stays within the core's own cache.
    static size_t blockLines(size_t count)
    {
        constexpr size_t scratchBytes = size_t{192} << 10;
        return std::clamp<size_t>(scratchBytes / (std::max<size_t>(count, 1) * sizeof(DataPoint)), 8, 256);
    }

    // The value fields of one line into row[1...], up to the last column or the last field. A field
    // that is not wholly a number gives its column no point (NaN time).
    void parseRow(const char* first, const char* last, float time, DataPoint* row) const
    {
        if (last > first && last[-1] == '\r')
            --last;
        const char* cur = static_cast<const char*>(std::memchr(first, ',', static_cast<size_t>(last - first)));
        for (size_t j = 1; j < count && cur && cur < last; ++j) {
            const char* start = cur + 1;
            float value = 0.0f;
            bool ok = false;
            cur = readField(start, last, &value, &ok);
            const CSVColumn& c = columns[j];
            if (!c.slots)
                continue;
            if (!ok) {
                row[j] = NO_POINT;
                if (c.gaps && !c.gaps->load(std::memory_order_relaxed))
                    c.gaps->store(true, std::memory_order_relaxed);
                continue;
            }
            row[j] = {rawOf(c, start, cur, value), value, time};
        }
    }

    // The block's points into their columns, slots from `first` on, `n` lines. Columns beyond the
    // fewest fields of the block's lines leave the slots of the lines without them unwritten.
    void store(size_t first, size_t n, uint32_t fewest)
    {
        for (size_t j = 1; j < count; ++j) {
            const CSVColumn& c = columns[j];
            if (!c.slots)
                continue;
            DataPoint* out = c.slots + first;
            const DataPoint* in = cells.data() + j;
            if (j < fewest) {
                for (size_t l = 0; l < n; ++l)
                    out[l] = in[l * count];
                continue;
            }
            for (size_t l = 0; l < n; ++l)
                if (j < fields[l])
                    out[l] = in[l * count];
            // A whole load knows from the line's field count that the slot holds no point and leaves
            // it unwritten (no memory for columns a line leaves out).
            if (c.gaps && !c.gaps->load(std::memory_order_relaxed))
                c.gaps->store(true, std::memory_order_relaxed);
        }
    }

    const char* body;
    const CSVColumn* columns;
    size_t count;
    size_t block;
    std::vector<DataPoint> cells; // block lines x count columns, line after line
    std::vector<uint32_t> fields; // header columns each line of the block has a field for
};

} // namespace recording::csv
