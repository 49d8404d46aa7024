/*
 * Draws a short notice in the panel's window and carries its JSON through load and save:
 * setStoredSettings fills `stored`, toJson writes a copy back.
 */
#include "PlaceholderWidget.h"

#include <imgui.h>

PlaceholderWidget::PlaceholderWidget(KelmController* controller, KelmGUI* gui, std::string typeKey,
                                     std::string windowTitle)
    : Widget(controller, gui)
{
    name = std::move(typeKey);
    title = std::move(windowTitle);
}

void PlaceholderWidget::render()
{
    if (beginPanel())
        ImGui::TextDisabled("This panel is not available in this build; its settings are kept.");
    endPanel();
}

void PlaceholderWidget::toJson(void* json)
{
    auto& doc = *static_cast<nlohmann::json*>(json);
    nlohmann::json entry = stored;
    entry["isLinked"] = isLinked;
    entry["widgetID"] = widgetID;
    doc[name][std::to_string(widgetID)] = std::move(entry);
}

void PlaceholderWidget::setStoredSettings(const nlohmann::json& settings)
{
    // Null, an array or a string becomes an empty object, because toJson assigns by key and an
    // array would throw there.
    stored = settings.is_object() ? settings : nlohmann::json::object();
}
