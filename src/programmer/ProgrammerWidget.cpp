/*
 * Draws the panel for flashing units over CAN, with its controls and results laid out afresh on
 * each call of render. The table and the BROWSE button set the selection, made up of the kind of
 * row, the unit id and the HEX path; flash checks it and hands it to the controller. Errors and
 * job progress come back through the controller's getters, so the panel keeps no copy of them. The
 * notice member holds only refusals made here, before a job reaches the controller.
 */
#include "ProgrammerWidget.h"

#include "KelmController.h"
#include "KelmGUI.h"
#include "MenuItemProbe.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>

ProgrammerWidget::ProgrammerWidget(KelmController* controller, KelmGUI* gui) : Widget(controller, gui)
{
    name = "programmer";
    title = "CAN Programmer";
}

ProgrammerWidget::~ProgrammerWidget() = default;

// An installed fileChooser takes precedence over the shell's dialog. With neither a chooser nor a
// shell the result is false, which render treats like a cancelled dialog.
bool ProgrammerWidget::chooseHexFile(std::string* path)
{
    const nfdnfilteritem_t filter{"Executable", "hex"};
    if (fileChooser)
        return fileChooser(filter, path);
    return gui && gui->chooseFileDialog(filter, path);
}

// Draws one row for each known unit and a last row for a typed id, and updates the selection when
// a row is picked. When BeginTable returns false the method leaves at once, because EndTable may
// only follow a successful BeginTable.
void ProgrammerWidget::drawDeviceTable()
{
    const std::string id = "Devices##" + std::to_string(widgetID);
    if (!ImGui::BeginTable(id.c_str(), 3, ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders))
        return;
    ImGui::TableSetupColumn("ID", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Nome", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Default HEX", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableHeadersRow();

    for (const DeviceEntry_t& device : controller->getDeviceEntries()) {
        const unsigned deviceId = device.entry.getId();
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::PushID(static_cast<int>(deviceId));
        char label[16];
        std::snprintf(label, sizeof label, "%u", deviceId);
        // Both the kind of row and the id must match. With 16 typed in the custom row and a unit
        // 16 listed as well, only the row that was picked is highlighted.
        const bool selected = selection == Selection::Device && selectedDeviceId == static_cast<int>(deviceId);
        // Picking a unit also takes over its stored path, even an empty one, so a file shown for
        // the previous unit is not carried along; flash then asks for BROWSE.
        if (ImGui::Selectable(label, selected, ImGuiSelectableFlags_SpanAllColumns)) {
            notice.clear();
            selection = Selection::Device;
            selectedHexPath = device.hexPath;
            selectedDeviceId = static_cast<int>(deviceId);
        }
        MenuItemProbe::note("programmer/device/" + std::to_string(deviceId));
        ImGui::PopID();
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(device.entry.getName().c_str());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(device.hexPath.c_str());
    }

    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    // The selectable spans the whole row, so it must allow overlap for the number field drawn on
    // top of it to receive its own clicks.
    bool pick = ImGui::Selectable("##custom", selection == Selection::Custom,
                                  ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowOverlap);
    MenuItemProbe::note("programmer/custom");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    // The field steps by 1 or 100 and accepts typed numbers, so the value is clamped after each
    // edit: 200 plus a step of 100 gives 300 and becomes 255. An edit counts as picking the row,
    // which keeps selectedDeviceId in step with the number shown.
    if (ImGui::InputInt("##customID", &customDeviceId, 1, 100)) {
        customDeviceId = std::clamp(customDeviceId, 0, 255);
        pick = true;
    }
    MenuItemProbe::note("programmer/customID");
    // Unlike a listed unit, this row has no stored file, so selectedHexPath stays as it was and
    // applies to the typed id.
    if (pick) {
        notice.clear();
        selection = Selection::Custom;
        selectedDeviceId = customDeviceId;
    }
    ImGui::TableNextColumn();
    ImGui::TextUnformatted("Custom Device");
    ImGui::TableNextColumn();
    ImGui::TextUnformatted("N/A");
    ImGui::EndTable();
}

// Shows the controller's error text in a popup. OpenPopup and BeginPopup are called at the same
// level of the ID stack, which Dear ImGui needs to match them by name.
void ProgrammerWidget::drawErrorPopup()
{
    const std::string error = controller->getBootloaderError();
    const std::string popup = popupId();
    // Opened anew every frame while the error lasts: a click beside it does not make it go away.
    if (!error.empty())
        ImGui::OpenPopup(popup.c_str());
    if (!ImGui::BeginPopup(popup.c_str()))
        return;
    const ImGuiStyle& style = ImGui::GetStyle();
    // Puts the X in the top right corner, taking the button as a square one frame high. With a
    // width of 300, a font size of 13 and a frame padding of (4, 3) it starts at 300 - 19 - 4 =
    // 277.
    ImGui::SetCursorPos(
        ImVec2(ImGui::GetWindowWidth() - (ImGui::GetFontSize() + 2 * style.FramePadding.y) - style.FramePadding.x,
               style.FramePadding.y));
    // The error must be cleared along with closing the popup; otherwise the next frame would find
    // it still set and open the popup again.
    if (ImGui::Button("X")) {
        controller->setBootloaderError("");
        ImGui::CloseCurrentPopup();
    }
    MenuItemProbe::note("programmer/X");
    ImGui::Spacing();
    ImGui::TextUnformatted(error.c_str());
    ImGui::EndPopup();
}

// Starts a job only with a unit and a file, and otherwise leaves the reason in notice. The unit is
// checked first, since a file can be chosen without one. Only the low byte of the id is passed on.
void ProgrammerWidget::flash()
{
    if (selection == Selection::None)
        notice = "Select a unit first: REFRESH lists the units on the bus, or type an id in the last row.";
    else if (selectedHexPath.empty())
        notice = "Choose a HEX file for this unit with BROWSE first.";
    else {
        notice.clear();
        controller->flashImage(static_cast<uint8_t>(selectedDeviceId), selectedHexPath, spamInit);
    }
}

// The contents need both an open panel and a controller, while endPanel runs in either case to
// match beginPanel.
void ProgrammerWidget::render()
{
    if (beginPanel() && controller) {
        const ImGuiStyle& style = ImGui::GetStyle();
        ImGui::SetCursorPosX(ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize("REFRESH").x -
                             2 * style.FramePadding.x);
        // Dropping the selection means FLASH is refused until a row is picked again. The number
        // typed in the custom row is kept.
        if (ImGui::Button("REFRESH")) {
            controller->sendBootloaderIdRequest();
            selectedHexPath.clear();
            selection = Selection::None;
            selectedDeviceId = 0;
        }
        MenuItemProbe::note("programmer/REFRESH");

        drawDeviceTable();
        ImGui::Dummy(ImVec2(0, 40));

        ImGui::Text("Selected HEX: %s", selectedHexPath.c_str());
        ImGui::SameLine();
        ImGui::SetCursorPosX(ImGui::GetWindowWidth() - ImGui::CalcTextSize("BROWSE").x - 2 * style.FramePadding.x -
                             2 * style.WindowPadding.x);
        if (ImGui::Button("BROWSE")) {
            // The dialog writes to a local string, so cancelling it leaves the current file and
            // any stored mapping untouched.
            std::string path;
            if (chooseHexFile(&path)) {
                notice.clear();
                selectedHexPath = path;
                // Without a selected unit the file is only shown; it becomes no unit's default.
                if (selection != Selection::None)
                    controller->mapDeviceIDHex(static_cast<uint8_t>(selectedDeviceId), path);
            }
        }
        MenuItemProbe::note("programmer/BROWSE");

        ImGui::Dummy(ImVec2(0, 20));
        if (ImGui::Button("FLASH"))
            flash();
        MenuItemProbe::note("programmer/FLASH");
        ImGui::SameLine();
        ImGui::Checkbox("Spam Init", &spamInit);
        MenuItemProbe::note("programmer/Spam Init");

        // The status word and the address are the last job's: beside another unit they would tell of a flash
        // that unit never had, so there it reads as a unit without a job.
        const int jobDevice = controller->getProgrammerJobDevice();
        // Compared by low byte, because that is what flash hands over: a selected id of 272
        // matches job device 16. With nothing selected, or a negative job device, the controller's
        // own status and address are shown.
        const bool othersJob = selection != Selection::None && jobDevice >= 0 && jobDevice != (selectedDeviceId & 0xFF);
        ImGui::Dummy(ImVec2(40, 0));
        ImGui::Text("%s", othersJob ? "IDLE" : controller->getProgrammerStatus().c_str());
        ImGui::SameLine();
        ImGui::Dummy(ImVec2(5, 0));
        ImGui::SameLine();
        ImGui::Text("0x%08x", othersJob ? 0u : controller->getCurrentChunkAddress());

        // Drawn after the FLASH button has been handled, so a refusal appears in the same frame as
        // the click.
        if (!notice.empty())
            ImGui::TextColored(ImVec4(1.0f, 0.8f, 0.2f, 1.0f), "%s", notice.c_str());
        ImGui::Dummy(ImVec2(0, 20));
        drawErrorPopup();
    }
    endPanel();
}
