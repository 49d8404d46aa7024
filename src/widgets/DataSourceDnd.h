#pragma once
// The one encoding of a dragged signal: the payload type "Data_Source_DND" carries
// "signal\0acquisition\0". Every drag source and drop target goes through these functions, so a payload of
// another shape (another size, a missing terminator) is refused in one place.
#include <string>
#include <vector>

class DataSourceDnd {
public:
    static constexpr const char* TYPE = "Data_Source_DND";

    static std::vector<char> encode(const std::string& signal, const std::string& acquisition);
    // False, with the outputs untouched, unless `data` is exactly two zero-terminated texts.
    static bool decode(const void* data, int size, std::string* signal, std::string* acquisition);

    // Inside ImGui::BeginDragDropSource: sets the payload. Returns what SetDragDropPayload returns.
    static bool setPayload(const std::string& signal, const std::string& acquisition);
    // Inside ImGui::BeginDragDropTarget: accepts and decodes a dropped payload of this type.
    static bool acceptPayload(std::string* signal, std::string* acquisition);
};
