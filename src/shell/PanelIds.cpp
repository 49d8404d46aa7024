/*
 * Reads panel ids out of workspace JSON and moves a counter to ids that are free. A load clears
 * the old state, collects the ids in the document through forEachEntry and the two readers, then
 * restores the counter and lifts it above them. Every later move goes through moveToFree, which
 * tests candidates against the sorted heldIds and the openPanelHas callback.
 */
#include "PanelIds.h"

#include "WorkspaceJson.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

using json = nlohmann::json;

PanelIds::Read PanelIds::readKey(const std::string& key, int* id)
{
    const char* p = key.c_str();
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    // strtoll gives 0 for text without digits, which would look like the key "0", so a digit is
    // required first. "12abc" reads as 12, "abc" as none, "3000000000" as outOfRange.
    const char* digits = (*p == '+' || *p == '-') ? p + 1 : p;
    if (!std::isdigit(static_cast<unsigned char>(*digits)))
        return Read::none;
    // strtoll sets errno only on failure, so an old ERANGE would otherwise be taken for this
    // key's.
    errno = 0;
    const long long x = std::strtoll(p, nullptr, 10);
    if (errno == ERANGE || x < INT_MIN || x > INT_MAX)
        return Read::outOfRange;
    *id = static_cast<int>(x);
    return Read::id;
}

PanelIds::Read PanelIds::readStoredId(const json& value, int* id)
{
    if (!value.is_object())
        return Read::none;
    const auto stored = value.find("widgetID");
    if (stored == value.end())
        return Read::none;
    if (WorkspaceJson::toInt(*stored, id))
        return Read::id;
    // A number that toInt refused is out of range; any other type counts as no id.
    return stored->is_number() ? Read::outOfRange : Read::none;
}

PanelIds::Read PanelIds::readEntry(const std::string& key, const json& value)
{
    int id = 0;
    const Read kind = readKey(key, &id);
    if (kind != Read::id)
        return kind;
    return readStoredId(value, &id) == Read::outOfRange ? Read::outOfRange : Read::id;
}

void PanelIds::forEachEntry(const json& section, const std::function<void(const std::string&, const json&)>& visit)
{
    if (section.is_object()) {
        for (const auto& [key, value] : section.items())
            visit(key, value);
    } else if (section.is_array()) {
        for (size_t i = 0; i < section.size(); ++i) {
            const json& value = section[i];
            // The place in the list stands unless a stored id overwrites it: a list of a panel
            // with id 7 and one without gives "7" and "1".
            int id = static_cast<int>(std::min<size_t>(i, INT_MAX));
            readStoredId(value, &id);
            visit(std::to_string(id), value);
        }
    }
}

PanelIds::PanelIds(std::function<bool(int)> openPanelHas) : openPanelHas(std::move(openPanelHas)) {}

void PanelIds::startLoad()
{
    heldIds.clear();
    outOfRange.clear();
}

void PanelIds::holdIdsOf(const json& doc, const std::vector<std::string>& typeKeys)
{
    heldIds.clear();
    for (const std::string& typeKey : typeKeys)
        if (const auto section = doc.find(typeKey); section != doc.end())
            forEachEntry(*section, [&](const std::string& key, const json& value) {
                int id = 0;
                const Read kind = readKey(key, &id);
                if (kind == Read::none)
                    return;
                if (kind == Read::id)
                    heldIds.push_back(id);
                // Also reached when the key was out of range, as its stored id may still be valid.
                // Key "3" with stored id 9 holds both.
                if (readStoredId(value, &id) == Read::id)
                    heldIds.push_back(id);
            });
    // isFree searches by bisection and moveAboveHeld takes back() as the largest, so the order
    // must be kept.
    std::sort(heldIds.begin(), heldIds.end());
    heldIds.erase(std::unique(heldIds.begin(), heldIds.end()), heldIds.end());
}

bool PanelIds::restoreNext(const json& stored)
{
    // The counter is the next panel's id: one past the ids panels take would wrap onto stored pages.
    int next = 0;
    if (!stored.is_number() || !WorkspaceJson::toInt(stored, &next) || next < 0)
        return false;
    nextId = static_cast<uint64_t>(next);
    return true;
}

void PanelIds::moveAboveHeld()
{
    // With the counter at 2 and 9 the largest held id, the search starts at 10.
    if (!heldIds.empty() && heldIds.back() >= 0 && heldIds.back() < INT_MAX)
        moveToFree(std::max<uint64_t>(nextId, static_cast<uint64_t>(heldIds.back()) + 1));
}

int PanelIds::take()
{
    const int id = static_cast<int>(nextId);
    // Inserted in order, and before advance, so a search that starts over from 0 cannot find this
    // id again.
    heldIds.insert(std::upper_bound(heldIds.begin(), heldIds.end(), id), id);
    advance();
    return id;
}

bool PanelIds::isFree(uint64_t id) const
{
    const int x = static_cast<int>(id);
    return !std::binary_search(heldIds.begin(), heldIds.end(), x) && !(openPanelHas && openPanelHas(x));
}

void PanelIds::moveToFree(uint64_t from)
{
    // Being 64 bits wide, id can step past INT_MAX and end the loop instead of overflowing.
    constexpr uint64_t top = INT_MAX;
    for (uint64_t id = from; id <= top; ++id)
        if (isFree(id)) {
            nextId = id;
            return;
        }
    // Fewer panels and stored entries exist than ids, so one below `from` is free.
    for (uint64_t id = 0; id < std::min(from, top + 1); ++id)
        if (isFree(id)) {
            nextId = id;
            return;
        }
}
