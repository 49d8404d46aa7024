#include "FFmpegLog.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace {

// Complaints already printed, by the item that made them and the message's format (not its text: the same
// fault at another position is the same complaint). Bounded, so a stream of new complaints cannot grow it.
constexpr size_t kMaxRemembered = 256;

const char* itemName(void* object)
{
    if (!object)
        return nullptr;
    const AVClass* cls = *static_cast<AVClass**>(object);
    return cls && cls->item_name ? cls->item_name(object) : nullptr;
}

void route(void* object, int level, const char* format, va_list args)
{
    if (level > AV_LOG_ERROR || !format)
        return;
    const char* item = itemName(object);
    {
        static std::mutex mutex;
        static std::set<std::pair<std::string, std::string>> printed;
        std::lock_guard<std::mutex> lock(mutex);
        if (printed.size() >= kMaxRemembered || !printed.emplace(item ? item : "", format).second)
            return;
    }
    // Without the object the library adds no "[name @ address]" prefix: the name is given here without the
    // address, which means nothing to a reader.
    char text[1024];
    int prefix = 0;
    av_log_format_line2(nullptr, level, format, args, text, sizeof text, &prefix);
    size_t length = std::strlen(text);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r'))
        text[--length] = '\0';
    if (item)
        std::fprintf(stderr, "Error: video library: [%s] %s\n", item, text);
    else
        std::fprintf(stderr, "Error: video library: %s\n", text);
}

} // namespace

void FFmpegLog::install()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(&route); });
}
