#include "HexReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "HexDigit.h"
#include "RegularFile.h"

namespace {

// Read states: 0 wait for ":", 1-2 count, 3-4 address high, 5-6 address low, 7-8 type, 9-10 data or checksum.
constexpr uint8_t kWait = 0, kCount = 1, kAddressHigh = 3, kAddressLow = 5, kType = 7, kData = 9;

// The byte being assembled: the high digit waits in the checksum slot after the data read so far, which the
// low digit then completes; the slot is where the checksum byte itself belongs.
uint8_t& pending(ihex_reader* r) { return r->data[r->length]; }

// Where this thread's finished records go.
thread_local ihex_sink* sink = nullptr;

// Hands the record in progress to the sink with its verdict, applies it if it takes effect, and waits for the
// next ":". A record cut short gets no checksum verdict: the byte in its checksum slot is not its own.
void finish(ihex_reader* r, bool whole)
{
    ihex_verdict verdict = ihex_verdict::cut_short;
    if (whole) {
        unsigned sum = r->type + (r->address & 0xFF) + ((r->address >> 8) & 0xFF) + r->length;
        for (unsigned i = 0; i < r->length; ++i)
            sum += r->data[i];
        verdict = r->data[r->length] != ihex_checksum(sum) ? ihex_verdict::checksum_error
                  : r->type > 7                            ? ihex_verdict::unknown_type
                                                           : ihex_verdict::sound;
    }
    if (ihex_data_read(r, r->type, verdict)) {
        const uint16_t value = static_cast<uint16_t>(r->data[0] << 8 | r->data[1]);
        if (r->type == 4)
            r->address = (r->address & 0xFFFF) | static_cast<uint32_t>(value) << 16;
        else if (r->type == 2)
            r->segment = value;
    }
    r->length = 0;
    r->state = kWait;
}

} // namespace

void ihex_begin_read(ihex_reader* r)
{
    r->address = 0;
    r->segment = 0;
    r->state = kWait;
    r->type = 0;
    r->line_length = 0;
    r->length = 0;
}

void ihex_read_at_address(ihex_reader* r, uint32_t address)
{
    ihex_begin_read(r);
    r->address = address;
}

void ihex_read_at_segment(ihex_reader* r, uint16_t segment)
{
    r->address = 0;
    r->state = kWait;
    r->length = 0;
    r->segment = segment;
}

void ihex_end_read(ihex_reader* r)
{
    if (r->state != kWait)
        finish(r, false);
}

void ihex_read_byte(ihex_reader* r, char c)
{
    if (c == ':') {
        ihex_end_read(r);
        // A new record: nothing of the last one's fields stands for it until read.
        r->address &= 0xFFFF0000u;
        r->type = 0;
        r->line_length = 0;
        r->state = kCount;
        return;
    }
    const int digit = hexDigitValue(c);
    const uint8_t state = r->state;
    if (digit < 0 || state == kWait)
        return;
    if (state % 2 == 1) {
        pending(r) = static_cast<uint8_t>(digit << 4);
        r->state = static_cast<uint8_t>(state + 1);
        return;
    }
    const uint8_t byte = static_cast<uint8_t>(pending(r) | digit);
    switch (state) {
    case kCount + 1:
        r->line_length = byte;
        r->state = kAddressHigh;
        break;
    case kAddressHigh + 1:
        r->address = (r->address & 0xFFFF0000u) | static_cast<uint32_t>(byte) << 8;
        r->state = kAddressLow;
        break;
    case kAddressLow + 1:
        r->address |= byte;
        r->state = kType;
        break;
    case kType + 1:
        r->type = byte;
        r->state = kData;
        break;
    default: // kData + 1
        if (r->length < r->line_length) {
            r->data[r->length++] = byte;
            r->state = kData;
        } else {
            r->data[r->length] = byte; // the checksum, after the data
            finish(r, true);
        }
        break;
    }
}

void ihex_read_bytes(ihex_reader* r, const char* bytes, int count)
{
    for (int i = 0; i < count; ++i)
        ihex_read_byte(r, bytes[i]);
}

ihex_sink_scope::ihex_sink_scope(ihex_sink* installed) : previous_(sink) { sink = installed; }

ihex_sink_scope::~ihex_sink_scope() { sink = previous_; }

bool ihex_data_read(ihex_reader* r, uint8_t type, ihex_verdict verdict)
{
    if (sink)
        sink->record(*r, type, verdict);
    return verdict == ihex_verdict::sound && (type != 2 && type != 4 ? true : r->length == 2);
}

std::map<uint32_t, std::vector<uint8_t>> parse_hex_text(const std::string& text)
{
    // Sound data records with data fill the image; a later one at the same address replaces the earlier.
    struct Image final : ihex_sink {
        std::map<uint32_t, std::vector<uint8_t>> map;
        void record(const ihex_reader& r, uint8_t type, ihex_verdict verdict) override
        {
            if (type == 0 && verdict == ihex_verdict::sound && r.length > 0)
                map[r.address] = std::vector<uint8_t>(r.data, r.data + r.length);
        }
    } image;
    const ihex_sink_scope scope(&image);
    ihex_reader reader;
    ihex_begin_read(&reader);
    // Fed in pieces, since the count is an int.
    constexpr size_t piece = size_t(1) << 30;
    for (size_t at = 0; at < text.size(); at += piece)
        ihex_read_bytes(&reader, text.data() + at, static_cast<int>(std::min(text.size() - at, piece)));
    ihex_end_read(&reader);
    return std::move(image.map);
}

bool read_hex_file(const std::string& path, std::string* text, std::string* why)
{
    auto fail = [why](const std::string& reason) {
        if (why)
            *why = reason;
        return false;
    };
    // A FIFO named .hex would otherwise hold the flash job in open() until a writer came, and no stop could
    // reach it there. Only a regular file is read at all.
    std::string refused;
    const int fd = openRegularFile(path, &refused);
    if (fd < 0)
        return fail(refused);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return fail("");
    if (info.st_size > static_cast<off_t>(kMaxHexFileBytes))
        return fail("larger than " + std::to_string(kMaxHexFileBytes >> 20) + " MiB");
    text->clear();
    text->reserve(static_cast<size_t>(info.st_size));
    // A file that grows while it is read is still cut off at the limit.
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(std::strerror(errno));
        if (n == 0)
            return true;
        if (text->size() + static_cast<size_t>(n) > kMaxHexFileBytes) {
            text->clear();
            return fail("larger than " + std::to_string(kMaxHexFileBytes >> 20) + " MiB");
        }
        text->append(buffer, static_cast<size_t>(n));
    }
}

std::map<uint32_t, std::vector<uint8_t>> parse_hex_file(const std::string& path)
{
    std::string text;
    if (!read_hex_file(path, &text))
        throw std::runtime_error("Impossibile aprire il file .hex");
    return parse_hex_text(text);
}
