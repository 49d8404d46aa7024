#pragma once
// The settings a workspace stores for one panel, applied to a freshly built panel through the virtual setters
// of the panel base class. A key of a type that is not accepted is skipped silently; for list-valued keys the
// items applied before the first bad item stay applied.
#include <nlohmann/json_fwd.hpp>

class Widget;

class WorkspaceAttributes {
public:
    // value is the panel's object under its type key; anything but an object applies nothing.
    static void apply(Widget* widget, const nlohmann::json& value);
};
