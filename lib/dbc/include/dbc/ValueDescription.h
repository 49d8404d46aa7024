#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dbc {

// One entry of a VAL_ or VAL_TABLE_ list. The value is compared with a signal's raw value, so
// values written above INT64_MAX keep their bit pattern.
struct ValueDescription {
    int64_t value = 0;
    std::string description;
};

// A named VAL_TABLE_.
struct ValueTable {
    std::string name;
    std::vector<ValueDescription> descriptions;
};

} // namespace dbc
