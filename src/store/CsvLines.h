#pragma once
// The data lines of a CSV recording's text: where each lies, how many fields it has and its time.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace recording::csv {

// A data line that holds a time: where it lies in the text after the header (its line end not
// included), how many comma-separated fields it has (the time field included) and its time. The
// buffers of a load are sized by these lines, not by the line feeds of the text: empty lines and
// lines without a time cost nothing but the text they are in.
struct CSVLine {
    size_t begin = 0, end = 0;
    uint32_t fields = 0;
    float time = 0.0f;
};

// The line [begin, end) of `body`, when it holds a time. A line that holds only a time yields no
// point, but its time still counts for the order of the lines after it: consecutive ones are kept
// as one entry with the newest of their times (`fields` 1), which the order filter reads alike.
void addLine(const char* body, size_t begin, size_t end, std::vector<CSVLine>& out);

// The lines whose line feed lies in [from, to) of `body`, the first of them starting at
// `lineStart`; returns where the line after them starts.
size_t scanLines(const char* body, size_t from, size_t to, size_t lineStart, std::vector<CSVLine>& out);

// Keeps the lines in time order: a line whose time runs back behind an earlier line's is dropped,
// so every buffer's times stay in order; lines that hold only a time go once they have counted.
// Works on out[from...] in place, carrying the newest time from one call to the next.
struct LineOrder {
    float newest = -std::numeric_limits<float>::infinity();
    void apply(std::vector<CSVLine>& lines, size_t from)
    {
        size_t kept = from;
        for (size_t i = from; i < lines.size(); ++i) {
            const CSVLine& l = lines[i];
            if (l.time < newest)
                continue;
            newest = l.time;
            if (l.fields >= 2)
                lines[kept++] = l;
        }
        lines.resize(kept);
    }
};

// The data lines of the text after the header, found in parallel, in time order. The last line
// counts also without a final line feed, unless the content is known to be cut short.
std::vector<CSVLine> findLines(const char* body, size_t size, bool dropUnterminated);

// How many of `lines` have a field for each column (index: header column), so a column that most
// lines leave out is not backed with memory ahead of its points.
std::vector<size_t> fieldCounts(const std::vector<CSVLine>& lines, size_t from, size_t to, size_t columns);

} // namespace recording::csv
