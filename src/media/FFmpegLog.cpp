#include "FFmpegLog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace {

// Complaints already printed, by the item that made them and the message's format (not its text: the same
// fault at another position is the same complaint). A repeat is never printed; a complaint not met before always
// is, however many came before it. The memory is bounded by forgetting the complaint met longest ago, which,
// should it come again, is printed again: a line more in the log, never a reason lost.
constexpr size_t kMaxRemembered = 1024;

using Complaint = std::pair<std::string, std::string>;

struct Remembered {
    std::list<Complaint> byAge; // the complaint met most recently first
    std::map<Complaint, std::list<Complaint>::iterator> seen;

    // True when `complaint` is new, and so to be printed.
    bool meet(Complaint complaint)
    {
        const auto found = seen.find(complaint);
        if (found != seen.end()) {
            byAge.splice(byAge.begin(), byAge, found->second);
            return false;
        }
        if (seen.size() >= kMaxRemembered) {
            seen.erase(byAge.back());
            byAge.pop_back();
        }
        byAge.push_front(complaint);
        seen.emplace(std::move(complaint), byAge.begin());
        return true;
    }
};

// What the decoders say of a picture that refers to a parameter set or a picture they have not met, and of the
// picture they then skip (H.264 and HEVC, as the library writes it, without the line's end). An MPEG-2 picture
// before any sequence header, which gives the pictures' size, is one of size 0x0.
constexpr std::string_view kMissingWhatIsReferred[] = {
    "Invalid frame dimensions %dx%d.",
    "non-existing PPS %u referenced",
    "non-existing SPS %d referenced in buffering period",
    "decode_slice_header error",
    "no frame!",
    "mmco: unref short failure",
    "reference picture missing during reorder",
    "Missing reference picture, default is %d",
    "PPS id out of range: %d",
    "Could not find ref with POC %d",
    "number of reference frames (%d+%d) exceeds max (%d; probably corrupt input), discarding one",
    "Error constructing the frame RPS.",
    "co located POCs unavailable",
};

// The decoders that decode from where a refresh begins, with the count of pictures each had shown at that seek.
struct Refreshes {
    std::mutex mutex;
    std::map<const void*, int64_t> shownBefore;
};

Refreshes& refreshes()
{
    static Refreshes kept;
    return kept;
}

int64_t picturesShown(const AVCodecContext* decoder)
{
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 2, 100)
    return decoder->frame_num;
#else
    return decoder->frame_number;
#endif
}

// Whether `object` is a decoder that has shown a picture since it opened, or since a seek made it decode from where a
// refresh begins. A coding context without an open decoder is the demuxer's parser, which reads the pictures'
// structure as it meets it and shows none; whatever is not a coding context counts as having shown one (its
// complaints are not about a start inside a group).
bool hasShownAPicture(void* object)
{
    if (!object || *static_cast<AVClass**>(object) != avcodec_get_class())
        return true;
    auto* decoder = static_cast<AVCodecContext*>(object);
    if (!avcodec_is_open(decoder))
        return false;
    int64_t before = 0;
    {
        Refreshes& kept = refreshes();
        std::lock_guard<std::mutex> lock(kept.mutex);
        const auto found = kept.shownBefore.find(object);
        if (found != kept.shownBefore.end())
            before = found->second;
    }
    return picturesShown(decoder) > before;
}

struct Printed {
    std::mutex mutex;
    Remembered remembered;
};

Printed& printed()
{
    static Printed kept;
    return kept;
}

// Whether `object` is a demuxer whose owner has given up its reads (a seek abandoned for a newer one, a close):
// its reads are cut short on purpose, and what it says of them ("read_timestamp() failed in the middle" of a
// search for a time) tells of no fault. The owner's interrupt is asked as the demuxer itself asks it.
bool readAbandoned(void* object)
{
    if (!object || *static_cast<AVClass**>(object) != avformat_get_class())
        return false;
    const AVIOInterruptCB& interrupt = static_cast<AVFormatContext*>(object)->interrupt_callback;
    return interrupt.callback && interrupt.callback(interrupt.opaque) != 0;
}

const char* itemName(void* object)
{
    if (!object)
        return nullptr;
    const AVClass* cls = *static_cast<AVClass**>(object);
    return cls && cls->item_name ? cls->item_name(object) : nullptr;
}

void route(void* object, int level, const char* format, va_list args)
{
    // The owner's interrupt is asked only of what could be an error.
    if (level > AV_LOG_ERROR || !FFmpegLog::isError(level, format, hasShownAPicture(object), readAbandoned(object)))
        return;
    const char* item = itemName(object);
    {
        Printed& kept = printed();
        std::lock_guard<std::mutex> lock(kept.mutex);
        if (!kept.remembered.meet({item ? item : "", format}))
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

bool FFmpegLog::isError(int level, const char* format, bool pictureShown, bool abandoned)
{
    if (level > AV_LOG_ERROR || !format || abandoned)
        return false;
    if (pictureShown)
        return true;
    std::string_view text(format);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    for (const std::string_view missing : kMissingWhatIsReferred)
        if (text == missing)
            return false;
    return true;
}

void FFmpegLog::decodesFromARefresh(const void* decoder, bool fromARefresh)
{
    if (!decoder)
        return;
    Refreshes& kept = refreshes();
    std::lock_guard<std::mutex> lock(kept.mutex);
    if (fromARefresh)
        kept.shownBefore[decoder] = picturesShown(static_cast<const AVCodecContext*>(decoder));
    else
        kept.shownBefore.erase(decoder);
}

void FFmpegLog::forgetPrinted()
{
    Printed& kept = printed();
    std::lock_guard<std::mutex> lock(kept.mutex);
    kept.remembered = Remembered{};
}

void FFmpegLog::install()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(&route); });
}
