#include "MiniaudioLog.h"

#include <dlfcn.h>

#include <mutex>

namespace {

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}
void quietJack(const char*) {}

// miniaudio loads these libraries at run time under the same names; a library loaded twice is one library, so
// the handlers set here are the ones miniaudio's calls meet. The libraries stay loaded for the process's life:
// were they unloaded, miniaudio would load them afresh, talkative again.
void* load(const char* const* names)
{
    for (const char* const* name = names; *name; ++name)
        if (void* library = ::dlopen(*name, RTLD_NOW | RTLD_LOCAL))
            return library;
    return nullptr;
}

void silenceAlsa()
{
    static const char* const names[] = {"libasound.so.2", "libasound.so", nullptr};
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    void* library = load(names);
    if (!library)
        return;
    if (auto set = reinterpret_cast<int (*)(Handler)>(::dlsym(library, "snd_lib_error_set_handler")))
        set(&quietAlsa);
}

void silenceJack()
{
    static const char* const names[] = {"libjack.so.0", "libjack.so", nullptr};
    using Handler = void (*)(const char*);
    void* library = load(names);
    if (!library)
        return;
    for (const char* setter : {"jack_set_error_function", "jack_set_info_function"})
        if (auto set = reinterpret_cast<void (*)(Handler)>(::dlsym(library, setter)))
            set(&quietJack);
}

} // namespace

void MiniaudioLog::install()
{
    static std::once_flag once;
    std::call_once(once, [] {
        silenceAlsa();
        silenceJack();
    });
}
