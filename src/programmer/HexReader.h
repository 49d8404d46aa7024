#pragma once
// Intel HEX reader: a small incremental state machine fed with the raw bytes of a file. Each finished record
// goes to ihex_data_read, which the user of the reader supplies; parse_hex_file reads a whole file through it
// into a map from a record's start address to its data bytes.
//
// Malformed input never fails here: characters that are not hexadecimal digits or ":" are skipped, and a record
// that is cut short, has a wrong checksum or a type above 7 reaches the sink with that verdict and takes no
// effect. A file must pass check_hex_file (HexFileCheck.h) before its image is trusted with a control unit.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct ihex_reader {
    uint32_t address = 0;    // upper 16 bits: last extended linear address; lower 16: the current record's field
    uint16_t segment = 0;    // last extended segment address (never applied to data addresses)
    uint8_t state = 0;       // read state; 0 while no record is in progress (before the first ":", after a record)
    uint8_t type = 0;        // the current record's type byte
    uint8_t line_length = 0; // the current record's byte count
    uint8_t length = 0;      // data bytes read so far
    uint8_t data[256] = {};  // data bytes, then the checksum byte
};

// What the reader made of a finished record. Only a sound one takes effect.
enum class ihex_verdict : uint8_t {
    sound,
    cut_short,      // ended by ":" or by the end of the text before its checksum byte
    checksum_error, // read whole, but its bytes do not add up
    unknown_type,   // read whole with a correct checksum, but of a type above 7
};

void ihex_begin_read(ihex_reader* reader);
void ihex_read_at_address(ihex_reader* reader, uint32_t address);
void ihex_read_at_segment(ihex_reader* reader, uint16_t segment);
void ihex_read_byte(ihex_reader* reader, char byte);
void ihex_read_bytes(ihex_reader* reader, const char* bytes, int count);
// Hands on a record still in progress as cut short (called at ":" and after the last byte); between records
// it does nothing.
void ihex_end_read(ihex_reader* reader);

// Called once per record, whether sound or not (empty and unknown ones too); hands the record to the sink
// installed on the calling thread, if any. Its result says whether the record takes effect: only a sound one
// does, and an extended address record (types 2 and 4) only with exactly two data bytes, so a damaged record
// can never move the data that follows it.
bool ihex_data_read(ihex_reader* reader, uint8_t type, ihex_verdict verdict);

// A receiver of finished records. `reader` holds the record as read: its address (the last extended linear
// address above the record's own), its byte count in `line_length`, `length` data bytes in `data`, then the
// checksum byte. A record cut short holds what was read of it.
struct ihex_sink {
    virtual void record(const ihex_reader& reader, uint8_t type, ihex_verdict verdict) = 0;

protected:
    ~ihex_sink() = default;
};

// Installs a sink for the records read on this thread while the scope lasts; the one it replaced takes over
// again at its end. Readers on other threads keep their own sinks.
class ihex_sink_scope {
public:
    explicit ihex_sink_scope(ihex_sink* sink);
    ~ihex_sink_scope();
    ihex_sink_scope(const ihex_sink_scope&) = delete;
    ihex_sink_scope& operator=(const ihex_sink_scope&) = delete;

private:
    ihex_sink* previous_;
};

// The checksum byte of a record whose other bytes add up to `sum`: the two's complement of the sum's low byte.
constexpr uint8_t ihex_checksum(unsigned sum) { return static_cast<uint8_t>((256 - (sum & 0xFF)) & 0xFF); }

// The largest HEX file read: far above the image of any control unit's flash (a 2 MiB image is under 6 MiB
// of text), and small enough that a wrong file costs little memory before it is refused.
constexpr size_t kMaxHexFileBytes = size_t(64) << 20;

// The whole text of a HEX file, read without newline translation; false when the file cannot be opened or
// read to its end, is not a regular file (a FIFO, a device, a folder) or is larger than kMaxHexFileBytes.
// `why`, when given, receives the reason ("" when the file could not be opened at all). The flasher's check
// and the reader take their text from here.
bool read_hex_file(const std::string& path, std::string* text, std::string* why = nullptr);

// The data records of a file by start address (a later record at the same address replaces the earlier one).
// Throws std::runtime_error("Impossibile aprire il file .hex") when the file cannot be opened or read. The records
// reach the image through a sink on the calling thread, so parses on several threads do not meet.
std::map<uint32_t, std::vector<uint8_t>> parse_hex_file(const std::string& path);
// The same for a file's text already in memory.
std::map<uint32_t, std::vector<uint8_t>> parse_hex_text(const std::string& text);
