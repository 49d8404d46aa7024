#include "BoundedJson.h"

#include <istream>

namespace BoundedJson {

TooDeep::TooDeep()
    : std::runtime_error("the document is nested more than " + std::to_string(kMaxDepth) + " levels deep")
{
}

namespace {
// The parser itself keeps its levels on the heap; the callback stops it at the first level too deep, so no
// deep value is ever built (and its partial result is destroyed without recursion).
const nlohmann::json::parser_callback_t& limit()
{
    static const nlohmann::json::parser_callback_t callback = [](int depth, nlohmann::json::parse_event_t event,
                                                                 nlohmann::json&) {
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            depth >= kMaxDepth)
            throw TooDeep();
        return true;
    };
    return callback;
}
} // namespace

nlohmann::json parse(std::istream& in) { return nlohmann::json::parse(in, limit()); }

nlohmann::json parse(const std::string& text) { return nlohmann::json::parse(text, limit()); }

} // namespace BoundedJson
