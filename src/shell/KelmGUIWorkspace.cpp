// Workspace save, the list of workspaces and the current name.
//
// A save builds the whole document first and writes each file through a temporary file that is renamed over
// the old one, so a failed save (disk full, a plain file where the folder should be, no permission) leaves
// the previous workspace intact and is reported instead of being taken for success. The document holds the
// panels the last load left out too, whatever name it is saved under.
#include "KelmGUI.h"

#include "Widget.h"
#include "WorkspaceFile.h"
#include "WorkspaceJson.h"

#include "KelmController.h"
#include "Menu.h"

#include <imgui.h>
#include <nlohmann/json.hpp>

#include <iostream>

void KelmGUI::buildWorkspaceDocument(void* json)
{
    auto& doc = *static_cast<nlohmann::json*>(json);
    auto& gui = doc["kelmGUI"];
    gui["graphHistoryTime"] = static_cast<double>(graphHistoryDelta);
    gui["globalTime"] = globalXValue;
    gui["colorsLayout"] = static_cast<unsigned>(colorLayout);
    gui["advancedMode"] = advancedMode;
    gui["rawDataEnabled"] = rawDataEnabled;
    gui["tooltipsEnabled"] = tooltipsEnabled;
    gui["graphDotsEnabled"] = graphDotsEnabled;
    gui["downsampleEnabled"] = downsampleEnabled;
    gui["downsampleFactor"] = downsampleFactor;
    gui["framerateLimited"] = framerateLimited;
    gui["liveModeEnabled"] = liveModeEnabled;
    gui["criticalLimitEnabled"] = criticalLimitEnabled;
    gui["widgetIndex"] = panelIds.next();
    gui["isAutosaving"] = isAutosaving;
    gui["graphsLinked"] = graphsLinked;
    gui["popupsEnabled"] = popupsEnabled;
    gui["xyGraphDotsEnabled"] = xyGraphDotsEnabled;
    gui["redDotOnXYGraph"] = redDotOnXYGraph;
    gui["normalizeGraphs"] = normalizeGraphs;
    gui["showNormalizedZero"] = showNormalizedZero;
    gui["colorsInversion"] = colorsInversion;
    gui["preventDocking"] = preventDocking;
    gui["isLapMode"] = lapMode;

    if (controller)
        controller->toJson(&doc);
    if (menu)
        menu->toJson(&doc);
    for (Widget* w : widgets)
        w->toJson(&doc);
    for (Widget* w : pendingFront)
        w->toJson(&doc);
    addPanelsLeftOut(doc);
}

bool KelmGUI::workspaceSave(std::string name)
{
    workspaceError.clear();
    auto fail = [&](const std::string& why) {
        workspaceError = "Workspace \"" + name + "\" not saved: " + why;
        std::cerr << workspaceError << "\n";
        return false;
    };
    nlohmann::json doc = nlohmann::json::object();
    try {
        buildWorkspaceDocument(&doc);
    } catch (const std::exception& e) {
        return fail(e.what());
    }

    if (name == "Default")
        return false; // stands for no workspace: never written
    if (!WorkspaceFile::isUsableName(name))
        return fail("the name cannot be a folder name");

    // Both texts are complete before the first file is touched.
    const std::string config = WorkspaceJson::documentText(doc);
    std::string layout;
    if (ImGui::GetCurrentContext()) {
        size_t size = 0;
        const char* text = ImGui::SaveIniSettingsToMemory(&size);
        layout.assign(text, size);
    }

    const std::string folder = std::string(WorkspaceFile::root) + "/" + name;
    std::string error;
    if (!WorkspaceFile::ensureFolder(WorkspaceFile::root, &error) || !WorkspaceFile::ensureFolder(folder, &error))
        return fail(error);
    if (!WorkspaceFile::writeReplacing(folder + "/config.json", config, &error))
        return fail(error);
    if (!WorkspaceFile::writeReplacing(folder + "/imgui.ini", layout, &error))
        return fail(error);

    workspaces.clear();
    if (!WorkspaceFile::listFolders(WorkspaceFile::root, &workspaces, &error))
        std::cerr << error << "\n"; // the files are written; only the list is short
    return true;
}

void KelmGUI::autoSave()
{
    if (isAutosaving)
        workspaceSave(workspaceName);
}
