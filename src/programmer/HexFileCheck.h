#pragma once
// The check a HEX file passes before the flasher touches a control unit: the reader (HexReader.h) forgives
// damage by dropping records, which is right for reading but would leave a unit erased and half programmed.
// Every line that is not blank must be one whole record with a correct checksum, of a type up to 5, without an
// extended segment address other than 0 (the reader does not apply segments, so such data would land at the
// wrong addresses), with two data bytes in an extended address record and four in a start address record.
// No data record may share a byte with another or run past address 0xFFFFFFFF, no record may follow the
// end-of-file record, and the file must hold at least one data record. Each of these would flash memory the
// file does not mean.
#include <string>

// "" when the file is fit to flash, else a text naming the file and the line at fault. `text`, when given,
// receives the text that was checked, so that what is flashed is what passed, whatever happens to the file
// afterwards.
std::string check_hex_file(const std::string& path, std::string* text = nullptr);
// The same for a file's text already in memory; `name` stands for the file in the text.
std::string check_hex_text(const std::string& text, const std::string& name);
