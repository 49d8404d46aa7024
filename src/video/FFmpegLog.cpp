#include "FFmpegLog.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

void route(void* object, int level, const char* format, va_list args)
{
    // Damaged frames and odd timestamps are the input's business: the caller sees a false result.
    if (level > AV_LOG_FATAL)
        return;
    char line[1024];
    int prefix = 1;
    av_log_format_line2(object, level, format, args, line, sizeof line, &prefix);
    std::fprintf(stderr, "libav: %s", line);
}

} // namespace

void FFmpegLog::install()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(&route); });
}
