#pragma once
// The one signal search behind every search box (Quick Add, the data source list, the current-data page).
//
// Query syntax:
//   !text   signals whose message's transmitting node name contains text (any case); derived signals, which
//           belong to no message, never match
//   _text   names that begin with text (any case); "_" alone finds nothing
//   text    names that contain text (any case); the empty query finds every name
// One trailing "*" is dropped from each form (it only asks Quick Add to add every result). When a plain
// search finds nothing, the names most similar to the query are returned instead, marked approximate.
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class KelmController;
class SimpleDataSignal;
class Widget;

// User data of a search box's edit callback (Widget::onEditCallback): where the signals come from, the panel
// whose results are replaced, and whether the last results came from the approximate search.
struct SearchRecord {
    KelmController* controller = nullptr;
    Widget* target = nullptr;
    bool approximate = false;
};

// One candidate of the approximate search; the higher score sorts first.
struct ApproximateScore {
    float score = 0.0f;
    std::string name;
    bool operator<(const ApproximateScore& other) const { return score > other.score; }
};

class SignalSearch {
public:
    using Table = std::unordered_map<std::string, SimpleDataSignal*>;

    struct Result {
        std::vector<std::string> names; // in the table's order; no duplicates
        bool approximate = false;
    };

    // Only the table's keys and the signals' parent messages are read; the table is not changed.
    static Result find(const Table& table, std::string_view query);

    // Approximate matches: the best-scoring name and every name within this many points of it.
    static constexpr float APPROXIMATE_WINDOW = 5.0f;
};
