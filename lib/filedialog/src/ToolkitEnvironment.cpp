#include "ToolkitEnvironment.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace {

// Whether a session message bus can be reached without starting one: an address in the environment, or the
// per-user socket that the toolkit looks for when there is none.
bool sessionBusReachable()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address)
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info {};
    return runtime && *runtime && ::stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

} // namespace

void filedialog::quietWithoutSessionBus()
{
    if (sessionBusReachable())
        return;
    ::setenv("GSETTINGS_BACKEND", "memory", 0);
    ::setenv("NO_AT_BRIDGE", "1", 0);
}
