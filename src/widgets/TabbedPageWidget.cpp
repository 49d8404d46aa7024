#include "TabbedPageWidget.h"

#include "KelmGUI.h"

#include <dock/Dock.h>
#include <imgui_stdlib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace {

// Dock space flags of the page that shows: PassthruCentralNode | AutoHideTabBar.
constexpr Dock::ImGuiDockNodeFlags kShownPageFlags = Dock::ImGuiDockNodeFlags_PassthruCentralNode |
                                                     Dock::ImGuiDockNodeFlags_AutoHideTabBar;

// Every page held by a tabbed page panel. A "Tab_Source_DND" payload is only a pointer value; it may outlive
// its page (the page is deleted while the drag goes on, or the payload comes from a stale drag), so it is
// looked up here before it is followed.
std::unordered_set<const TabPage*>& livePages()
{
    static std::unordered_set<const TabPage*> pages;
    return pages;
}

TabPage* copyOf(const TabPage& page, TabbedPageWidget* owner)
{
    auto* copy = new TabPage();
    copy->name = page.name;
    copy->dockspaceID = page.dockspaceID;
    copy->owner = owner;
    copy->open = true;
    return copy;
}

} // namespace

TabbedPageWidget::TabbedPageWidget(KelmController* controller, KelmGUI* gui) : Widget(controller, gui)
{
    name = "tabbedPage";
    title = "Tabbed Page";
}

TabbedPageWidget::~TabbedPageWidget()
{
    for (TabPage* page : tabs)
        release(page);
    for (auto& [page, position] : imports)
        delete page;
}

bool TabbedPageWidget::isLivePage(const TabPage* page) { return page && livePages().count(page) != 0; }

void TabbedPageWidget::adopt(TabPage* page)
{
    page->owner = this;
    page->setupDockspace = true;
    livePages().insert(page);
}

void TabbedPageWidget::release(TabPage* page)
{
    livePages().erase(page);
    delete page;
}

void TabbedPageWidget::addTab(TabPage* tab)
{
    if (!tab)
        return;
    adopt(tab);
    tabs.push_back(tab);
}

void TabbedPageWidget::addTabInPosition(TabPage* tab, int position)
{
    if (!tab)
        return;
    adopt(tab);
    const int at = std::clamp(position, 0, static_cast<int>(tabs.size()));
    tabs.insert(tabs.begin() + at, tab);
}

void TabbedPageWidget::moveTabToPosition(TabPage* page, int position)
{
    const auto old = std::find(tabs.begin(), tabs.end(), page);
    if (old == tabs.end())
        return; // not ours: neither copied nor deleted here
    TabPage* copy = copyOf(*page, this);
    copy->setupDockspace = true;
    livePages().insert(copy);
    const int at = std::clamp(position, 0, static_cast<int>(tabs.size()));
    tabs.insert(tabs.begin() + at, copy);
    tabs.erase(std::find(tabs.begin(), tabs.end(), page));
    release(page);
}

void TabbedPageWidget::removeClosedTabbedPages()
{
    std::vector<TabPage*> kept;
    kept.reserve(tabs.size());
    for (TabPage* page : tabs) {
        if (page->open)
            kept.push_back(page);
        else
            release(page);
    }
    tabs.swap(kept);
}

void TabbedPageWidget::cleanupBeforeClosing()
{
    for (TabPage* page : tabs)
        page->open = false;
    removeClosedTabbedPages();
}

void TabbedPageWidget::toJson(void* json)
{
    Widget::toJson(json);
    auto& entry = (*static_cast<nlohmann::json*>(json))[name][std::to_string(widgetID)];
    entry["tabbedDockspaceID"] = static_cast<uint64_t>(tabbedDockspaceID);
    entry["tabs"] = nlohmann::json::array();
    for (const TabPage* page : tabs)
        entry["tabs"].push_back({{"name", page->name}, {"id", page->dockspaceID}});
}

bool TabbedPageWidget::acceptDroppedPage(const void* payloadData, int payloadSize, int position)
{
    TabPage* dragged = nullptr;
    if (!payloadData || payloadSize != static_cast<int>(sizeof(dragged)))
        return false;
    std::memcpy(&dragged, payloadData, sizeof(dragged));
    if (!isLivePage(dragged))
        return false;
    if (dragged->owner == this)
        moves.emplace_back(dragged, position);
    else
        imports.emplace_back(copyOf(*dragged, this), position);
    // The page leaves its panel at the start of the next frame (a move replaces it by a copy at once).
    dragged->open = false;
    return true;
}

void TabbedPageWidget::dropTarget(int position)
{
    if (!ImGui::BeginDragDropTarget())
        return;
    if (const ImGuiPayload* payload = ImGui::AcceptDragDropPayload(TAB_PAYLOAD))
        acceptDroppedPage(payload->Data, payload->DataSize, position);
    ImGui::EndDragDropTarget();
}

void TabbedPageWidget::drawRenamePopup(TabPage* page)
{
    if (page->openRenamePopup) {
        page->openRenamePopup = false;
        ImGui::SetNextWindowPos(ImGui::GetMousePos(), ImGuiCond_Always, ImVec2(0, 0));
        ImGui::OpenPopup("Edit Name");
    }
    if (!page->renaming || !ImGui::BeginPopupModal("Edit Name", nullptr, ImGuiWindowFlags_AlwaysAutoResize))
        return;
    ImGui::SetKeyboardFocusHere();
    ImGui::InputText(("##" + std::to_string(page->dockspaceID)).c_str(), &renameBuffer);
    if (ImGui::IsKeyPressed(ImGuiKey_Enter, true)) {
        page->renaming = false;
        page->name = renameBuffer;
        renameBuffer.clear();
        ImGui::CloseCurrentPopup();
    }
    if (ImGui::IsKeyPressed(ImGuiKey_Escape)) {
        page->renaming = false;
        renameBuffer.clear();
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void TabbedPageWidget::drawPage(TabPage* page, int position)
{
    drawRenamePopup(page);
    if (Dock::BeginTabItem(tabLabel(*page).c_str(), nullptr, 0)) {
        dropTarget(position);
        if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoHoldToOpenOthers)) {
            ImGui::SetDragDropPayload(TAB_PAYLOAD, &page, sizeof(page));
            ImGui::TextUnformatted(page->name.c_str());
            ImGui::EndDragDropSource();
        }
        if (ImGui::BeginPopupContextWindow()) {
            if (ImGui::MenuItem("Rename")) {
                page->renaming = true;
                page->openRenamePopup = true;
            }
            if (ImGui::MenuItem("Delete")) {
                page->open = false;
                page->renaming = false;
                page->openRenamePopup = false;
            }
            ImGui::EndPopup();
        }
        Dock::DockSpace(page->dockspaceID, ImVec2(0, 0), kShownPageFlags);
        ImGui::EndTabItem();
    } else {
        Dock::DockSpace(page->dockspaceID, ImVec2(0, 0), Dock::ImGuiDockNodeFlags_KeepAliveOnly);
        dropTarget(position);
    }
}

void TabbedPageWidget::applyDrops()
{
    // Largest position first, so every smaller position still names the tab it was dropped on.
    std::stable_sort(imports.begin(), imports.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (auto& [page, position] : imports)
        addTabInPosition(page, position);
    imports.clear();
    for (auto& [page, position] : moves)
        moveTabToPosition(page, position);
    moves.clear();
}

void TabbedPageWidget::render()
{
    // The node that holds this window takes no other window over it, cannot be split and hides its own tab bar
    // while this window is alone in it.
    Dock::ImGuiWindowClass windowClass;
    windowClass.ClassId = 0;
    windowClass.ParentViewportId = static_cast<ImGuiID>(-1);
    windowClass.DockingAllowUnclassed = true;
    windowClass.DockNodeFlagsOverrideSet = Dock::ImGuiDockNodeFlags_NoDockingOverMe |
                                           Dock::ImGuiDockNodeFlags_AutoHideTabBar |
                                           Dock::ImGuiDockNodeFlags_NoDockingSplit;
    Dock::SetNextWindowClass(&windowClass);
    beginPanel();

    if (ImGui::BeginTabBar(tabBarId().c_str(), ImGuiTabBarFlags_None)) {
        int position = 0;
        for (TabPage* page : tabs) {
            if (page->setupDockspace) {
                Dock::DockSpace(page->dockspaceID, ImVec2(0, 0), kShownPageFlags);
                page->setupDockspace = false;
                continue;
            }
            drawPage(page, position);
            ++position;
        }
        if (Dock::TabItemButton("+", ImGuiTabItemFlags_None)) {
            const unsigned long n = tabbedDockspaceID++;
            auto* page = new TabPage();
            page->dockspaceID = ImGui::GetID(newPageIdText(n).c_str());
            page->renaming = true;
            page->openRenamePopup = true;
            page->open = true;
            addTab(page);
        }
        dropTarget(position);
        applyDrops();
        ImGui::EndTabBar();
    } else {
        // A hidden window draws no tab bar; its pages' dock spaces still have to be kept alive, or every panel
        // docked in them would be undocked while the window is out of sight.
        for (TabPage* page : tabs)
            Dock::DockSpace(page->dockspaceID, ImVec2(0, 0), Dock::ImGuiDockNodeFlags_KeepAliveOnly);
    }
    endPanel();
}
