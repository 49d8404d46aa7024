// One data line of a CSV recording parsed into the slots of a loaded recording. The recording (a time
// column and three signal columns over four lines) is loaded once; the first input byte picks the slot
// (one before and one past the four included), the second how many header columns count, and the rest is
// the line.
#include "StoreFixture.h"

#include <stdexcept>
#include <vector>

namespace {
constexpr size_t kMaxInput = 64 * 1024;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > kMaxInput)
        return 0;
    static fuzz::ScratchCleaner cleaner;
    static const std::vector<std::string> header = {"Timestamp", "A", "B", "StatusWord", "Unknown"};
    static std::string acquisition;
    static DataStore* store = [] {
        DataStore* s = fuzz::makeStore().release();
        acquisition = (fuzz::scratch() / "lines.csv").string();
        const std::string text =
            "Timestamp,A,B,StatusWord,Unknown\n0.1,1,2,3,4\n0.2,1,2,3,4\n0.3,1,2,3,4\n0.4,1,2,3,4\n";
        fuzz::writeFile(acquisition, reinterpret_cast<const uint8_t*>(text.data()), text.size());
        s->loadAcquisition(acquisition);
        return s;
    }();
    const int lineIndex = static_cast<int>(data[0] % 6) - 1;
    const int columnLimit = static_cast<int>(data[1] % 7);
    const char* first = reinterpret_cast<const char*>(data + 2);
    try {
        store->parseCSVLine(&acquisition, first, first + (size - 2), header, columnLimit, lineIndex);
    } catch (const std::runtime_error&) {
        // fewer than two columns: the loader's own refusal
    }
    return 0;
}
