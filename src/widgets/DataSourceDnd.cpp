/*
 * Packs a signal name and an acquisition name into one flat run of bytes for ImGui drag and drop,
 * and unpacks it again. The drag side calls setPayload, which encodes; the drop side calls
 * acceptPayload, which hands whatever arrived to decode. Nothing is kept here between the two,
 * since ImGui holds the bytes during the drag.
 */
#include "DataSourceDnd.h"

#include <imgui.h>

#include <cstring>

std::vector<char> DataSourceDnd::encode(const std::string& signal, const std::string& acquisition)
{
    std::vector<char> out;
    // The 2 is for the terminators: "ab" and "c" become the five bytes a, b, 0, c, 0. A zero byte
    // inside either name would make decode refuse the result.
    out.reserve(signal.size() + acquisition.size() + 2);
    out.insert(out.end(), signal.begin(), signal.end());
    out.push_back('\0');
    out.insert(out.end(), acquisition.begin(), acquisition.end());
    out.push_back('\0');
    return out;
}

bool DataSourceDnd::decode(const void* data, int size, std::string* signal, std::string* acquisition)
{
    if (!data || size < 2)
        return false;
    const char* bytes = static_cast<const char*>(data);
    const void* firstEnd = std::memchr(bytes, '\0', static_cast<size_t>(size));
    if (!firstEnd)
        return false;
    const size_t signalLength = static_cast<size_t>(static_cast<const char*>(firstEnd) - bytes);
    const char* second = bytes + signalLength + 1;
    const size_t rest = static_cast<size_t>(size) - signalLength - 1;
    // When the first terminator is also the last byte, rest is 0, the search finds nothing and the
    // payload is refused.
    const void* secondEnd = std::memchr(second, '\0', rest);
    // The second text must end exactly at the payload's end: anything after it is another shape.
    if (!secondEnd || static_cast<const char*>(secondEnd) != bytes + size - 1)
        return false;
    if (signal)
        signal->assign(bytes, signalLength);
    if (acquisition)
        acquisition->assign(second, rest - 1);
    return true;
}

bool DataSourceDnd::setPayload(const std::string& signal, const std::string& acquisition)
{
    // This buffer may die on return because ImGui copies the payload.
    const std::vector<char> payload = encode(signal, acquisition);
    return ImGui::SetDragDropPayload(TYPE, payload.data(), payload.size());
}

bool DataSourceDnd::acceptPayload(std::string* signal, std::string* acquisition)
{
    const ImGuiPayload* payload = ImGui::AcceptDragDropPayload(TYPE);
    return payload && decode(payload->Data, payload->DataSize, signal, acquisition);
}
