#pragma once
// Where the graphs' own menus drew their items, for headless tests that click through them: each item
// reports its path ("Color/Local", "Hide Acquisitions/RealTime") and screen rectangle to the probe, when set.
#include <imgui.h>

#include <functional>
#include <string>

class MenuItemProbe {
public:
    using Probe = std::function<void(const std::string& path, ImVec2 min, ImVec2 max)>;

    static void set(Probe p) { probe() = std::move(p); }
    // Reports the last item drawn under this path.
    static void note(const std::string& path)
    {
        if (probe())
            probe()(path, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    }

private:
    static Probe& probe()
    {
        static Probe p;
        return p;
    }
};
