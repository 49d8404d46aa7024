#pragma once
// The ids panels are known by: which ids a loaded workspace holds (member keys and stored "widgetID"s), how such
// an id is read, and the counter that gives the next new panel its id.
//
// A workspace saves each panel under its id, so a new panel must never take one an open panel has or a stored
// entry holds, or the next save writes it over that entry. The counter stays within 0 .. INT_MAX: an id past
// the int range would wrap to a negative one, or onto a stored page.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class PanelIds {
public:
    // What a member key under a type key, or a panel's stored "widgetID", names: nothing (not a panel, or no
    // stored id), an id an int holds, or a number past the int range (a panel still, which must be saved under
    // an id the next load reads).
    enum class Read { none, id, outOfRange };

    // Reads the key as std::stoi does: leading white space and a sign allowed, trailing text ignored. *id is set
    // only for Read::id.
    static Read readKey(const std::string& key, int* id);
    // Reads a panel's stored "widgetID": none when there is none or it is not a number. *id is set only for
    // Read::id.
    static Read readStoredId(const nlohmann::json& value, int* id);
    // What a section member is as a whole: none (not a panel), outOfRange when its key or its stored id lies past
    // the int range (it is saved under a new id), else id.
    static Read readEntry(const std::string& key, const nlohmann::json& value);
    // Calls visit(key, value) for every member of a type's section. A list's entries have no keys: each is taken
    // as keyed by its stored id, or by its place in the list when it has none, and a save writes it there.
    static void forEachEntry(const nlohmann::json& section,
                             const std::function<void(const std::string&, const nlohmann::json&)>& visit);

    // openPanelHas(id) tells whether an open panel has the id.
    explicit PanelIds(std::function<bool(int)> openPanelHas);

    // The id the next panel takes; always one that is free once a move has been made.
    uint64_t next() const { return nextId; }

    // --- A workspace load ------------------------------------------------------------------------------------
    // Forgets the ids of the last load and the out-of-range count; the counter stays.
    void startLoad();
    // Holds every id the document's panels hold under the given type keys, as key or as stored id.
    void holdIdsOf(const nlohmann::json& doc, const std::vector<std::string>& typeKeys);
    // Takes a stored counter that is a number within 0 .. INT_MAX (a fraction dropped). Anything else leaves the
    // counter and returns false.
    bool restoreNext(const nlohmann::json& stored);
    // Counts one panel of the type whose key or stored id lay past the int range.
    void countOutOfRange(const std::string& typeKey) { ++outOfRange[typeKey]; }
    const std::map<std::string, size_t>& outOfRangeByType() const { return outOfRange; }
    // A broken file may store a counter below its ids: new panels go on past them while there is room above.
    void moveAboveHeld();
    // The counter's id, held from now on (an entry of the load that needs an id no entry names); the counter
    // moves on.
    int take();

    // --- The counter -----------------------------------------------------------------------------------------
    // Moves the counter to the first id from `from` on that no open panel has and the loaded workspace does not
    // hold; past the top of the int range it looks from 0 instead, so the counter never leaves 0 .. INT_MAX.
    void moveToFree(uint64_t from);
    // A new panel holds the counter's id now: the counter moves past it.
    void advance() { moveToFree(nextId + 1); }

private:
    bool isFree(uint64_t id) const;

    std::function<bool(int)> openPanelHas;
    // Every id the loaded workspace holds, sorted: keys and stored ids of its panels, and the ids taken since.
    std::vector<int> heldIds;
    std::map<std::string, size_t> outOfRange;
    uint64_t nextId = 0;
};
