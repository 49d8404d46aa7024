#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace dbc {

// INT, HEX and ENUM values (an ENUM value given as an index) are integers, FLOAT values doubles,
// STRING values (and ENUM values given by name, as in BA_DEF_DEF_) strings.
using AttributeValue = std::variant<int64_t, double, std::string>;

enum class AttributeObject { Network, Node, Message, Signal, EnvironmentVariable };
enum class AttributeType { Integer, Hex, Float, String, Enum };

// BA_DEF_ together with its BA_DEF_DEF_ default.
struct AttributeDefinition {
    std::string name;
    AttributeObject object = AttributeObject::Network;
    AttributeType type = AttributeType::String;
    double minimum = 0;
    double maximum = 0;
    std::vector<std::string> enumValues;
    std::optional<AttributeValue> defaultValue;
};

// A BA_ value set on one object.
struct Attribute {
    std::string name;
    AttributeValue value;
};

// The value of the named attribute in the list, or null.
const AttributeValue* findAttribute(const std::vector<Attribute>& attributes, const std::string& name);

} // namespace dbc
