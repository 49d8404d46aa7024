// A whole recording file through the loader the program uses, loaded into a fresh store and unloaded. The
// first input byte picks the form of the rest: plain CSV, a ".csv.gz" file of the bytes as they are, CSV
// that the target gzips first (so the parser is reached through the inflating path), a binary recording,
// a MATLAB file (read by the loader's helper process).
#include "StoreFixture.h"

#include <csignal>
#include <pthread.h>
#include <zlib.h>

// Present only in a sanitizer build.
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)(void));

namespace {
constexpr size_t kMaxInput = 256 * 1024;

// The loader reads a MATLAB file in a forked helper whose crash or exhausted memory is an outcome it
// reports ("nothing loaded"), not a fault of the program. The helper inherits libFuzzer's crash handlers,
// which would save its input as a crash of the target; they are taken out of every child.
void plainChild()
{
    if (__sanitizer_set_death_callback)
        __sanitizer_set_death_callback(nullptr);
    for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE})
        std::signal(sig, SIG_DFL);
}
[[maybe_unused]] const int childHandlers = pthread_atfork(nullptr, nullptr, plainChild);
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > kMaxInput)
        return 0;
    static fuzz::ScratchCleaner cleaner;
    static const char* const extensions[] = {".csv", ".csv.gz", ".csv.gz", ".bin", ".mat"};
    const unsigned form = data[0] % 5;
    const uint8_t* body = data + 1;
    const size_t length = size - 1;
    const std::string path = (fuzz::scratch() / (std::string("recording") + extensions[form])).string();
    if (form == 2) {
        gzFile gz = gzopen(path.c_str(), "wb");
        if (!gz)
            return 0;
        if (length > 0)
            gzwrite(gz, body, static_cast<unsigned>(length));
        gzclose(gz);
    } else {
        fuzz::writeFile(path, body, length);
    }

    auto store = fuzz::makeStore();
    store->loadAcquisition(path);
    store->unloadAcquisition(path);
    store->releaseRetiredSignals();
    std::filesystem::remove(path);
    return 0;
}
