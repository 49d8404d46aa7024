#pragma once
// A headless shell with a real controller (no USB scan, no lap times, no adapter, share server on an
// ephemeral port) in a working folder of its own, and a mouse that clicks the main menu's elements by path.
#include "KelmController.h"
#include "Menu.h"
#include "OfflineController.h"
#include "ShellHarness.h"
#include "TestWorkFolder.h"

#include <imgui_internal.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class MenuFixture : public ShellHarness {
protected:
    KelmController* makeController() override
    {
        return new KelmController(offlineControllerOptions(std::string(KELM_SOURCE_DIR) + "/dbc"));
    }
    void SetUp() override
    {
        ShellHarness::SetUp();
        controller = gui->getController();
        menu = gui->getMenu();
        ASSERT_NE(menu, nullptr);
        menu->setItemProbe([this](const std::string& path, ImVec2 min, ImVec2 max) { rects[path] = {min, max}; });
        menu->setFileChooser([this](nfdnfilteritem_t filter, std::string* path) {
            chosenFilters.push_back(std::string(filter.name) + "|" + filter.extensions);
            if (fileToChoose.empty())
                return false;
            *path = fileToChoose;
            return true;
        });
        start();
        frame();
    }

    // One turn with the rectangles of what it drew.
    void frame()
    {
        rects.clear();
        ASSERT_TRUE(turn());
    }
    void clickAt(ImVec2 p)
    {
        ImGuiIO& io = ImGui::GetIO();
        io.AddMousePosEvent(p.x, p.y);
        frame();
        io.AddMouseButtonEvent(0, true);
        frame();
        io.AddMouseButtonEvent(0, false);
        frame();
    }
    // Clicks each element of "A/B/C" in turn: the menus open, the last one is activated. False (with a test
    // failure) when an element was not drawn.
    bool click(const std::string& path, bool parkAfter = true)
    {
        size_t end = 0;
        while (end != std::string::npos) {
            end = path.find('/', end + 1);
            const std::string prefix = path.substr(0, end);
            const auto it = rects.find(prefix);
            if (it == rects.end() && end != std::string::npos)
                continue; // a group of elements ("strip"), not a menu
            if (it == rects.end()) {
                ADD_FAILURE() << "not drawn: " << prefix;
                return false;
            }
            const ImVec2 min = it->second.first, max = it->second.second;
            clickAt(ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f));
        }
        if (parkAfter)
            park();
        return true;
    }
    // Mouse away from the bar and the menus, then a frame so every menu is closed.
    void park()
    {
        ImGui::GetIO().AddMousePosEvent(1200.0f, 700.0f);
        frame();
    }
    void closeMenus() { clickAt(ImVec2(1200.0f, 700.0f)); }
    // Empties the active text field.
    void clearField()
    {
        ImGuiIO& io = ImGui::GetIO();
        for (int i = 0; i < 16; ++i) {
            io.AddKeyEvent(ImGuiKey_Backspace, true);
            frame();
            io.AddKeyEvent(ImGuiKey_Backspace, false);
            frame();
        }
    }
    void typeAndEnter(const std::string& text)
    {
        ImGuiIO& io = ImGui::GetIO();
        io.AddInputCharactersUTF8(text.c_str());
        frame();
        io.AddKeyEvent(ImGuiKey_Enter, true);
        frame();
        io.AddKeyEvent(ImGuiKey_Enter, false);
        frame();
    }
    // The paths drawn under an opened menu (the menu opened by clicking the path).
    std::set<std::string> itemsUnder(const std::string& path)
    {
        std::set<std::string> found;
        if (!click(path))
            return found;
        // click() parked the mouse but a menu opened by clicking stays open until clicked away.
        for (const auto& [p, r] : rects)
            if (p.rfind(path + "/", 0) == 0)
                found.insert(p.substr(path.size() + 1));
        closeMenus();
        return found;
    }

    TestWorkFolder workdir{"kelm_menu_"}; // before the controller: its recordings go into this folder
    KelmController* controller = nullptr;
    Menu* menu = nullptr;
    std::map<std::string, std::pair<ImVec2, ImVec2>> rects;
    std::vector<std::string> chosenFilters;
    std::string fileToChoose;
};
