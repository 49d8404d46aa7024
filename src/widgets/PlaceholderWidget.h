#pragma once
// Stands in for a panel type whose class is not built yet. It opens its window under the real title and id, so
// the window keeps its saved place and docking, and it writes back exactly the settings it was loaded with, so
// saving a workspace never strips the panels this build cannot show.
#include "Widget.h"

#include <nlohmann/json.hpp>

#include <string>

class PlaceholderWidget : public Widget {
public:
    PlaceholderWidget(KelmController* controller, KelmGUI* gui, std::string typeKey, std::string windowTitle);

    void render() override;
    // The stored object, with "isLinked" and "widgetID" as the panel has them now.
    void toJson(void* json) override;

    // The panel's object as the workspace held it (the loader hands it over before applying the attributes).
    void setStoredSettings(const nlohmann::json& settings);
    const nlohmann::json& getStoredSettings() const { return stored; }

private:
    nlohmann::json stored = nlohmann::json::object();
};
