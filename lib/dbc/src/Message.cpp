#include "dbc/Message.h"

namespace dbc {

const Signal* Message::findSignal(std::string_view name) const
{
    for (const Signal& s : signals_)
        if (s.name() == name)
            return &s;
    return nullptr;
}

Signal* Message::findSignal(std::string_view name)
{
    for (Signal& s : signals_)
        if (s.name() == name)
            return &s;
    return nullptr;
}

const AttributeValue* findAttribute(const std::vector<Attribute>& attributes, const std::string& name)
{
    for (const Attribute& a : attributes)
        if (a.name == name)
            return &a.value;
    return nullptr;
}

} // namespace dbc
