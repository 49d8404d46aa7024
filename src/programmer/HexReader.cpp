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

constexpr uint8_t kTypeMask = 0x07;
constexpr int kStateShift = 3;
constexpr uint8_t kStateMask = 0x0F << kStateShift;
// Read states: 0 wait for ":", 1-2 count, 3-4 address high, 5-6 address low, 7-8 type, 9-10 data or checksum.
constexpr uint8_t kWait = 0, kCount = 1, kAddressHigh = 3, kAddressLow = 5, kType = 7, kData = 9;

uint8_t stateOf(const ihex_reader* r) { return static_cast<uint8_t>((r->flags & kStateMask) >> kStateShift); }
uint8_t typeOf(const ihex_reader* r) { return r->flags & kTypeMask; }

void setState(ihex_reader* r, uint8_t state)
{
    r->flags = static_cast<uint8_t>((r->flags & ~kStateMask) | (state << kStateShift));
}

// The byte being assembled: the high digit waits in the checksum slot after the data read so far, which the
// low digit then completes; the slot is where the checksum byte itself belongs.
uint8_t& pending(ihex_reader* r) { return r->data[r->length]; }

// Where this thread's finished records go.
thread_local ihex_sink* sink = nullptr;

} // namespace

void ihex_begin_read(ihex_reader* r)
{
    r->address = 0;
    r->segment = 0;
    r->flags = 0;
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
    r->flags = 0;
    r->length = 0;
    r->segment = segment;
}

void ihex_end_read(ihex_reader* r)
{
    const uint8_t type = typeOf(r);
    if (r->length == 0 && type == 0)
        return; // an empty data record is never reported
    unsigned sum = type + (r->address & 0xFF) + ((r->address >> 8) & 0xFF) + r->length;
    for (unsigned i = 0; i < r->length; ++i)
        sum += r->data[i];
    const bool checksumError = r->data[r->length] != ihex_checksum(sum);
    if (ihex_data_read(r, type, checksumError)) {
        const uint16_t value = static_cast<uint16_t>(r->data[0] << 8 | r->data[1]);
        if (type == 4)
            r->address = (r->address & 0xFFFF) | static_cast<uint32_t>(value) << 16;
        else if (type == 2)
            r->segment = value;
    }
    r->length = 0;
    r->flags = 0;
}

void ihex_read_byte(ihex_reader* r, char c)
{
    if (c == ':') {
        ihex_end_read(r);
        setState(r, kCount);
        return;
    }
    const int digit = hexDigitValue(c);
    const uint8_t state = stateOf(r);
    if (digit < 0 || state == kWait)
        return;
    if (state % 2 == 1) {
        pending(r) = static_cast<uint8_t>(digit << 4);
        setState(r, state + 1);
        return;
    }
    const uint8_t byte = static_cast<uint8_t>(pending(r) | digit);
    switch (state) {
    case kCount + 1:
        r->line_length = byte;
        setState(r, kAddressHigh);
        break;
    case kAddressHigh + 1:
        r->address = (r->address & 0xFFFF0000u) | static_cast<uint32_t>(byte) << 8;
        setState(r, kAddressLow);
        break;
    case kAddressLow + 1:
        r->address |= byte;
        setState(r, kType);
        break;
    case kType + 1:
        if (byte > 7) {
            r->flags = 0; // abandoned: everything up to the next ":" is skipped
            r->length = 0;
        } else {
            r->flags = static_cast<uint8_t>((byte & kTypeMask) | (kData << kStateShift));
        }
        break;
    default: // kData + 1
        if (r->length < r->line_length) {
            r->data[r->length++] = byte;
            setState(r, kData);
        } else {
            r->data[r->length] = byte; // the checksum, after the data
            ihex_end_read(r);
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

bool ihex_data_read(ihex_reader* r, uint8_t type, bool checksumError)
{
    if (sink)
        sink->record(*r, type, checksumError);
    return !checksumError && (type != 2 && type != 4 ? true : r->length == 2);
}

std::map<uint32_t, std::vector<uint8_t>> parse_hex_text(const std::string& text)
{
    // Sound data records fill the image; a later one at the same address replaces the earlier.
    struct Image final : ihex_sink {
        std::map<uint32_t, std::vector<uint8_t>> map;
        void record(const ihex_reader& r, uint8_t type, bool checksumError) override
        {
            if (type == 0 && !checksumError)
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
