/*
 * Turns the text after a CSV header into a time-ordered list of its data lines. findLines cuts the
 * text into chunks that are scanned in parallel; scanLines finds the line feeds of one chunk and
 * hands each line to addLine, which keeps it only if its first field parses as a time. The
 * per-chunk lists are then joined in text order, because the order filter that runs last compares
 * each line with those before it. fieldCounts works on such a finished list.
 */
#include "CsvLines.h"

#include "CsvNumbers.h"
#include "RecordingLoad.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace recording::csv {

namespace {

uint32_t countCommas(const char* p, const char* e)
{
    uint32_t n = 0;
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i zero = _mm_setzero_si128();
    while (e - p >= 16) {
        // A count per byte lane, summed before any lane can pass 255 (no population-count
        // instruction is assumed).
        __m128i lanes = zero;
        // An equal byte compares to -1, so subtracting the mask adds one to its lane.
        for (int k = 0; k < 255 && e - p >= 16; ++k, p += 16)
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), comma));
        // Yields two sums, one per eight lanes, in words 0 and 4; each is at most 8 * 255 = 2040,
        // so one 16-bit word holds it.
        const __m128i sums = _mm_sad_epu8(lanes, zero);
        n += static_cast<uint32_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
    }
    for (; p < e; ++p)
        n += *p == ',';
    return n;
}

} // namespace

void addLine(const char* body, size_t begin, size_t end, std::vector<CSVLine>& out)
{
    const char* first = body + begin;
    const char* last = body + end;
    if (last > first && last[-1] == '\r')
        --last;
    const char* comma = static_cast<const char*>(std::memchr(first, ',', static_cast<size_t>(last - first)));
    float time = 0.0f;
    if (!parseTime(first, comma ? comma : last, &time))
        return;
    // Commas plus one: "1.5,7,,2" has 4 fields, the empty one included.
    const uint32_t fields = comma ? 1 + countCommas(comma, last) : 1;
    if (fields == 1 && !out.empty() && out.back().fields == 1) {
        out.back().time = std::max(out.back().time, time);
        return;
    }
    out.push_back({begin, end, fields, time});
}

size_t scanLines(const char* body, size_t from, size_t to, size_t lineStart, std::vector<CSVLine>& out)
{
    const char* p = body + from;
    const char* stop = body + to;
    while (p < stop) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(stop - p)));
        if (!lf)
            break;
        const size_t end = static_cast<size_t>(lf - body);
        addLine(body, lineStart, end, out);
        lineStart = end + 1;
        p = lf + 1;
    }
    return lineStart;
}

std::vector<CSVLine> findLines(const char* body, size_t size, bool dropUnterminated)
{
    constexpr size_t chunkBytes = size_t{1} << 20;
    const size_t chunks = (size + chunkBytes - 1) / chunkBytes;
    std::vector<std::vector<CSVLine>> found(chunks);
    std::vector<size_t> next(chunks, 0);
    const std::vector<size_t> ids = indices(chunks);
    std::atomic<bool> outOfMemory{false};
    // An exception leaving a parallel algorithm's body ends the program: none may.
    std::for_each(parallel, ids.begin(), ids.end(), [&](size_t c) noexcept {
        try {
            const size_t from = c * chunkBytes;
            // A line belongs to the chunk that holds its line feed, so its start may lie in an
            // earlier chunk; the search covers only the bytes before `from`.
            const void* before = from == 0 ? nullptr : memrchr(body, '\n', from);
            const size_t start = before ? static_cast<size_t>(static_cast<const char*>(before) - body) + 1 : 0;
            next[c] = scanLines(body, from, std::min(size, from + chunkBytes), start, found[c]);
        } catch (const std::bad_alloc&) {
            outOfMemory.store(true, std::memory_order_relaxed);
        }
    });
    if (outOfMemory.load())
        throw std::bad_alloc();
    size_t total = 0;
    for (const auto& v : found)
        total += v.size();
    std::vector<CSVLine> lines;
    lines.reserve(total + 1);
    for (auto& v : found) {
        lines.insert(lines.end(), v.begin(), v.end());
        std::vector<CSVLine>().swap(v);
    }
    // A chunk without a line feed returns the start it was given, so the last entry is right even
    // when the final line spans several chunks.
    const size_t tail = chunks == 0 ? 0 : next.back();
    if (!dropUnterminated && tail < size)
        addLine(body, tail, size, lines);
    LineOrder().apply(lines, 0);
    return lines;
}

std::vector<size_t> fieldCounts(const std::vector<CSVLine>& lines, size_t from, size_t to, size_t columns)
{
    std::vector<size_t> count(columns + 1, 0);
    for (size_t i = from; i < to; ++i)
        ++count[std::min<size_t>(lines[i].fields, columns)];
    // count[j] becomes the number of lines with more than j fields.
    size_t above = 0;
    // With 3 columns and lines of 2, 4 and 4 fields, the capped tallies {0, 0, 1, 2} become {3, 3,
    // 2, 0}.
    for (size_t j = columns + 1; j-- > 0;) {
        const size_t exactly = count[j];
        count[j] = above;
        above += exactly;
    }
    return count;
}

} // namespace recording::csv
