// "Workspace: <name>" and "Acquisition": saving and choosing workspaces (with the question before "Save as "
// replaces another stored workspace), loading, unloading and exporting recordings, the replay input's file, and the
// "LOADING" overlay of the frame in which a recording was chosen.
#include "Menu.h"

#include "KelmController.h"
#include "KelmGUI.h"
#include "WorkspaceFile.h"
#include "SimpleDataSignal.h"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <iostream>
#include <set>

namespace {
const char* const lastWorkspaceFile = "./last_cfg.ini";
}

// Remembers the workspace name for the next start. A failed write is only reported on stderr, so
// callers carry on either way.
void Menu::writeLastWorkspace(const std::string& name)
{
    // Replaced whole: a failed write keeps the previous name rather than an empty file.
    std::string error;
    if (!WorkspaceFile::writeReplacing(lastWorkspaceFile, name, &error))
        std::cerr << error << "\n";
}

// Callers use the path only after a true result, which is why each menu item joins its click and
// this call with &&: the dialog opens on the click alone.
bool Menu::chooseFile(const char* filterName, const char* extensions, std::string* path)
{
    const nfdnfilteritem_t filter{filterName, extensions};
    // A chooser that has been set takes the place of the GUI's dialog and gets the same filter.
    if (fileChooser)
        return fileChooser(filter, path);
    return gui->chooseFileDialog(filter, path);
}

void Menu::renderWorkspaceMenu()
{
    // A copy, so "New" can change the GUI's name while the rest of this pass still compares with
    // the name the menu was opened under.
    const std::string current = gui->getCurrentWorkspaceName();
    // The label changes with the name; the id stays, so an open menu stays open across a rename.
    const std::string label = "Workspace: " + current + "###Workspace";
    const bool open = ImGui::BeginMenu(label.c_str());
    // Called before the early return, so it runs for a closed menu too.
    probe("Workspace");
    if (!open)
        return;
    // Pushed by hand because this menu is opened with ImGui::BeginMenu directly. The entry leaves
    // out the workspace name, so the path stays the same across a rename.
    menuPath.emplace_back("Workspace");

    if (menuItem("New")) {
        gui->setCurrentWorkspaceName("Default");
        writeLastWorkspace("Default");
        gui->setToReload(true);
    }
    // "Default" gets no plain "Save": its settings are kept by giving them a name under "Save as
    // ".
    if (current != "Default" && menuItem("Save", "Ctrl+S"))
        gui->workspaceSave(current);
    if (beginMenu("Save as ")) {
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(5.0f, 5.0f));
        // With EnterReturnsTrue the result is true only in the frame Enter is pressed, not on each
        // edit. An empty name is then ignored and the menu stays open.
        const bool entered = ImGui::InputText("##Name", &saveAsName, ImGuiInputTextFlags_EnterReturnsTrue);
        probe("##Name");
        ImGui::PopStyleVar(2);
        if (entered && !saveAsName.empty()) {
            // The field keeps the last name typed, so one Enter could overwrite another stored workspace: that is
            // asked first. The current one is saved under its own name without a word, as "Save" does.
            if (saveAsName != current && WorkspaceFile::isStored(saveAsName)) {
                // The name is copied because the question is answered in a later frame, and the
                // field may hold other text by then.
                replaceName = saveAsName;
                replaceRequested = true;
            } else {
                saveWorkspaceAs(saveAsName);
            }
            // Closes the menu whether the name was saved or the question is still to come.
            ImGui::CloseCurrentPopup();
        }
        endMenu();
    }
    const std::vector<std::string> workspaces = gui->getWorkspaces();
    if (!workspaces.empty() && beginMenu("Load")) {
        for (const std::string& name : workspaces)
            if (menuItem(name.c_str())) {
                // Loading only records the name and asks for a reload; the current name is not set
                // here.
                writeLastWorkspace(name);
                gui->setToReload(true);
            }
        endMenu();
    }
    if (checkItem("Autosave", &isAutosaving)) {
        if (isAutosaving)
            gui->enableAutosaving();
        else
            gui->disableAutosaving();
    }
    endMenu();
}

void Menu::saveWorkspaceAs(const std::string& name)
{
    // Only a workspace that now exists on disk may become current and be remembered for the next start.
    if (gui->workspaceSave(name)) {
        gui->setCurrentWorkspaceName(name);
        writeLastWorkspace(name);
    }
}

// Runs apart from the menu, which has closed by the time the question is answered. A yes takes the
// same path as a save that needed no question.
void Menu::renderReplaceConfirmation()
{
    if (askYesNo("Replace Workspace", &replaceRequested, "Workspace " + replaceName + " exists: replace it?"))
        saveWorkspaceAs(replaceName);
}

void Menu::renderAcquisitionMenu()
{
    if (!beginMenu("Acquisition"))
        return;
    std::string path;
    // Cancelling the dialog skips the whole block, so the overlay is requested only when a load
    // has been scheduled.
    if (menuItem("Load") && chooseFile("Acquisition", "gz,csv,telly,mat", &path)) {
        gui->scheduleLoadAcquisition(path);
        loadingRequested = true;
    }
    // Held by value, so unloading inside the loop below cannot invalidate the iteration. Without a
    // controller the set is empty, which keeps "Unload" and "Export to CSV" away and lets their
    // loops use the controller unchecked.
    const std::set<std::string> loaded = controller ? controller->getLoadedAcquisitions() : std::set<std::string>{};
    if (!loaded.empty() && beginMenu("Unload")) {
        for (const std::string& name : loaded)
            if (menuItem(name.c_str())) {
                controller->unloadAcquisition(name);
                // The main buffer must not go on naming a recording that was just unloaded, so it
                // falls back to the live one.
                if (gui->getMainBuffer() == name)
                    gui->setMainBuffer(SimpleDataSignal::LIVE);
            }
        endMenu();
    }
    if (gui->isAdvancedMode()) {
        // The item comes first in the condition, so it is drawn even without a controller; a click
        // then does nothing.
        if (menuItem("Save as binary") && controller)
            controller->binaryLog();
        if (currentHandlerMode == "Dummy") {
            if (dummyLoaded) {
                if (menuItem("Unload Dummy")) {
                    if (controller)
                        controller->unloadDummyAcquisition();
                    dummyLoaded = false;
                }
            } else if (menuItem("Load Dummy") && chooseFile("Dummy Acquisition", "bin", &path)) {
                if (controller)
                    controller->loadDummyAcquisition(path);
                dummyLoaded = true;
            }
        }
    }
    if (!loaded.empty() && beginMenu("Export to CSV")) {
        for (const std::string& name : loaded)
            if (menuItem(name.c_str()))
                controller->convertCSV(name, 10.0f);
        endMenu();
    }
    endMenu();
}

void Menu::renderLoadingOverlay()
{
    const bool dark = gui->getColorLayout() == DARK;
    const ImVec4 background = dark ? ImVec4(0.14f, 0.13f, 0.13f, 0.35f) : ImVec4(0.8f, 0.8f, 0.8f, 0.35f);
    const ImVec4 fill = dark ? ImVec4(0.56f, 0.125f, 0.156f, 1.0f) : ImVec4(0.76f, 0.33f, 0.36f, 1.0f);
    const ImVec4 outline(0.7f, 0.125f, 0.16f, 1.0f);
    const ImVec4 text(0.8f, 0.8f, 0.8f, 1.0f);

    // The pivot of 0.5 puts the window's middle, not its corner, on workCentre.
    ImGui::SetNextWindowPos(workCentre, ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(workSize, ImGuiCond_Always);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, background);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMouseInputs |
                                   ImGuiWindowFlags_NoNavInputs;
    if (ImGui::Begin("Loading Popup", nullptr, flags)) {
        const ImVec2 pos = ImGui::GetWindowPos();
        const ImVec2 lo = ImGui::GetWindowContentRegionMin();
        const ImVec2 hi = ImGui::GetWindowContentRegionMax();
        // The content region is relative to the window, so its midpoint is added to the window
        // position: pos.x 100 with a region from 8 to 792 gives 100 + 400 = 500.
        const ImVec2 centre(pos.x + (lo.x + hi.x) * 0.5f, pos.y + (lo.y + hi.y) * 0.5f);
        // Half extents: the plate is six text widths wide and five text heights high.
        const ImVec2 half(3.0f * loadingTextSize.x, 2.5f * loadingTextSize.y);
        ImVec2 points[7];
        gui->clipRectangle(points, 7, 4.0f, ImVec2(centre.x - half.x, centre.y - half.y),
                           ImVec2(centre.x + half.x, centre.y + half.y));
        ImDrawList* draw = ImGui::GetWindowDrawList();
        draw->AddConvexPolyFilled(points, 7, ImGui::ColorConvertFloat4ToU32(fill));
        draw->AddPolyline(points, 7, ImGui::ColorConvertFloat4ToU32(outline), ImDrawFlags_None, 2.0f);

        // Pushed before the text is measured, so the size used for centring is that of the font it
        // is drawn in. The font is popped only if the push succeeded.
        const bool pushed = gui->pushRightBoldFont(3.5f);
        const ImVec2 size = ImGui::CalcTextSize("LOADING");
        ImGui::SetCursorScreenPos(ImVec2(centre.x - size.x * 0.5f, centre.y - size.y * 0.5f));
        ImGui::TextColored(text, "LOADING");
        if (pushed)
            ImGui::PopFont();
        loadingShown = true;
    }
    // ImGui needs End even when Begin returned false, so it stands outside the block, as does the
    // pop of the background colour.
    ImGui::End();
    ImGui::PopStyleColor();
}
