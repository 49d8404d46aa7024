// Workspace load: every open panel is replaced by the panels of the workspace named in "./last_cfg.ini", and
// the layout, the shell's options, the controller's sections and each panel's settings are restored.
//
// A damaged workspace must never stop the program from starting (the same workspace loads at every start):
// values of the wrong type or out of range are skipped like type mismatches, and anything else that goes
// wrong ends the load with "Default", said in the window and on standard error.
//
// What a bound leaves out of a load (panels past the most one load opens, a panel's own entries past its
// bounds) is kept and written back by the next save: a bound limits what is shown, never what is stored.
#include "KelmGUI.h"

#include "Widget.h"
#include "WidgetFactory.h"
#include "WorkspaceAttributes.h"
#include "WorkspaceFile.h"
#include "WorkspaceJson.h"

#include "KelmController.h"
#include "Menu.h"
#include "LineGraphWidget.h"

#include <imgui.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>

namespace {

using json = nlohmann::json;

const char* const lastWorkspaceFile = "./last_cfg.ini";

bool convert(const json& v, bool* out, std::string* why) { return WorkspaceJson::toBool(v, out, why); }
bool convert(const json& v, int* out, std::string* why) { return WorkspaceJson::toInt(v, out, why); }
bool convert(const json& v, float* out, std::string* why) { return WorkspaceJson::toFloat(v, out, why); }
bool convert(const json& v, double* out, std::string* why) { return WorkspaceJson::toDouble(v, out, why); }
bool convert(const json& v, unsigned* out, std::string* why) { return WorkspaceJson::toUnsigned(v, out, true, why); }
bool convert(const json& v, uint64_t* out, std::string* why) { return WorkspaceJson::toUint64(v, out, why); }
bool convert(const json& v, std::string* out, std::string* why) { return WorkspaceJson::toString(v, out, why); }

} // namespace

template <typename T>
void KelmGUI::assignJsonAttribute(const nlohmann::json& obj, const std::string& key, T* out)
{
    if (!obj.is_object())
        return;
    const auto it = obj.find(key);
    if (it == obj.end())
        return;
    T value{};
    std::string why;
    if (convert(*it, &value, &why))
        *out = std::move(value);
    else
        std::cerr << "Type error for attribute '" << key << "': " << why
                  << ". JSON Value received: " << WorkspaceJson::dump(*it) << "\n";
}

template void KelmGUI::assignJsonAttribute<bool>(const nlohmann::json&, const std::string&, bool*);
template void KelmGUI::assignJsonAttribute<int>(const nlohmann::json&, const std::string&, int*);
template void KelmGUI::assignJsonAttribute<float>(const nlohmann::json&, const std::string&, float*);
template void KelmGUI::assignJsonAttribute<double>(const nlohmann::json&, const std::string&, double*);
template void KelmGUI::assignJsonAttribute<unsigned>(const nlohmann::json&, const std::string&, unsigned*);
template void KelmGUI::assignJsonAttribute<uint64_t>(const nlohmann::json&, const std::string&, uint64_t*);
template void KelmGUI::assignJsonAttribute<std::string>(const nlohmann::json&, const std::string&, std::string*);

void KelmGUI::showLoadFault(const std::string& text, const std::string& kind)
{
    loadNotices.push_back(text);
    loadNoticeKinds.push_back(kind.empty() ? text : kind);
    loadNoticeToOpen = true;
}

void KelmGUI::noteLoadFault(const std::string& text, const std::string& kind)
{
    std::cerr << text << "\n";
    showLoadFault(text, kind);
}

void KelmGUI::workspaceLoad()
{
    workspaceError.clear();
    clearLoadNotices();
    loadNoticeToOpen = false;
    panelsLeftOut.reset();
    panelIds.startLoad();
    auto fail = [&](const std::string& why) {
        workspaceError = why;
        noteLoadFault(why);
        workspaceName = "Default";
    };
    workspaces.clear();
    // Replaced panels go the way closed ones do, so their threads stop and tabbed pages release their pages.
    closeAllWidgets();

    std::string error;
    if (!WorkspaceFile::ensureFolder(WorkspaceFile::root, &error) ||
        !WorkspaceFile::listFolders(WorkspaceFile::root, &workspaces, &error))
        return fail("Workspace list: " + error);

    std::string name;
    {
        std::error_code ec;
        if (!std::filesystem::exists(lastWorkspaceFile, ec)) {
            workspaceName = "Default";
            return;
        }
        if (!WorkspaceFile::readFirstLine(lastWorkspaceFile, &name))
            name.clear();
    }
    if (std::find(workspaces.begin(), workspaces.end(), name) == workspaces.end()) {
        workspaceName = "Default";
        return;
    }

    const std::string folder = std::string(WorkspaceFile::root) + "/" + name;
    if (ImGui::GetCurrentContext())
        ImGui::LoadIniSettingsFromDisk((folder + "/imgui.ini").c_str());
    workspaceName = name;

    try {
        loadWorkspaceDocument(folder + "/config.json");
    } catch (const json::parse_error& e) {
        fail("Workspace \"" + name + "\": " + folder + "/config.json is not valid JSON: " + e.what());
    } catch (const std::exception& e) {
        fail("Workspace \"" + name + "\" could not be loaded: " + e.what());
    }

    panelIds.moveAboveHeld();
}

void KelmGUI::loadWorkspaceDocument(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return; // no document: the layout is loaded, nothing else is restored
    const json doc = WorkspaceJson::parseDocument(in);
    if (!doc.is_object()) {
        noteLoadFault("Workspace " + path + ": the document is not a JSON object; nothing restored");
        return;
    }
    panelIds.holdIdsOf(doc, serializedNamesLoadingOrder);
    if (const auto it = doc.find("kelmGUI"); it != doc.end())
        restoreOptions(*it, path);
    panelIds.moveToFree(panelIds.next());
    if (menu)
        menu->loadFromJson(const_cast<json*>(&doc));
    if (controller) {
        controller->loadFromJson(const_cast<json*>(&doc));
        for (const LoadNotice& notice : controller->takeWorkspaceNotices())
            noteLoadFault(notice.text, notice.kind);
    }
    workspacePanelsMade = 0;
    for (const std::string& typeKey : serializedNamesLoadingOrder)
        loadWidgetsFromJson(const_cast<json*>(&doc), typeKey);
    if (panelsLeftOut) {
        size_t total = 0;
        std::string perType;
        for (const auto& [typeKey, panels] : panelsLeftOut->items()) {
            total += panels.size();
            perType += (perType.empty() ? "" : ", ") + typeKey + " " + std::to_string(panels.size());
        }
        noteLoadFault("Workspace " + path + ": " + std::to_string(total) + " panels not opened (" + perType +
                      "); a workspace opens at most " + std::to_string(kMaxWorkspacePanels) +
                      ". They are kept in the workspace file.");
    }
    if (!panelIds.outOfRangeByType().empty()) {
        std::string perType;
        for (const auto& [typeKey, count] : panelIds.outOfRangeByType())
            perType += (perType.empty() ? "" : ", ") + typeKey + " " + std::to_string(count);
        noteLoadFault("Workspace " + path + ": panels stored under ids outside " + std::to_string(INT_MIN) + " .. " +
                      std::to_string(INT_MAX) + " are saved under new ids: " + perType + ".");
    }
}

void KelmGUI::addPanelsLeftOut(json& doc) const
{
    if (!panelsLeftOut)
        return;
    for (const auto& [typeKey, panels] : panelsLeftOut->items()) {
        json& section = doc[typeKey];
        if (!section.is_object())
            section = json::object();
        // A panel opened since under the same id is the one saved.
        for (const auto& [key, value] : panels.items())
            if (!section.contains(key))
                section[key] = value;
    }
}

void KelmGUI::restoreOptions(const json& section, const std::string& path)
{
    if (section.is_object())
        if (const auto it = section.find("widgetIndex"); it != section.end() && !panelIds.restoreNext(*it)) {
            uint64_t unread = 0;
            if (!it->is_number())
                assignJsonAttribute(section, "widgetIndex", &unread); // prints the type error
            else
                noteLoadFault("Workspace " + path + ": widgetIndex " + WorkspaceJson::dump(*it) +
                              " lies outside 0 .. " + std::to_string(INT_MAX) +
                              "; new panels take ids the workspace does not hold.");
        }
    assignJsonAttribute(section, "graphHistoryTime", &graphHistoryDelta);
    assignJsonAttribute(section, "globalTime", &globalXValue);
    if (section.is_object())
        if (const auto it = section.find("colorsLayout"); it != section.end()) {
            unsigned layout = 0;
            std::string why;
            if (WorkspaceJson::toUnsigned(*it, &layout, false, &why))
                setColorLayout(static_cast<ColorsLayout>(layout));
            else
                std::cerr << "Type error for attribute 'colorsLayout': " << why << "\n";
        }
    assignJsonAttribute(section, "advancedMode", &advancedMode);
    assignJsonAttribute(section, "rawDataEnabled", &rawDataEnabled);
    assignJsonAttribute(section, "tooltipsEnabled", &tooltipsEnabled);
    assignJsonAttribute(section, "graphDotsEnabled", &graphDotsEnabled);
    assignJsonAttribute(section, "downsampleEnabled", &downsampleEnabled);
    assignJsonAttribute(section, "downsampleFactor", &downsampleFactor);
    assignJsonAttribute(section, "framerateLimited", &framerateLimited);
    assignJsonAttribute(section, "liveModeEnabled", &liveModeEnabled);
    assignJsonAttribute(section, "criticalLimitEnabled", &criticalLimitEnabled);
    assignJsonAttribute(section, "isAutosaving", &isAutosaving);
    assignJsonAttribute(section, "graphsLinked", &graphsLinked);
    assignJsonAttribute(section, "popupsEnabled", &popupsEnabled);
    assignJsonAttribute(section, "xyGraphDotsEnabled", &xyGraphDotsEnabled);
    assignJsonAttribute(section, "redDotOnXYGraph", &redDotOnXYGraph);
    assignJsonAttribute(section, "normalizeGraphs", &normalizeGraphs);
    assignJsonAttribute(section, "showNormalizedZero", &showNormalizedZero);
    assignJsonAttribute(section, "colorsInversion", &colorsInversion);
    assignJsonAttribute(section, "preventDocking", &preventDocking);
    assignJsonAttribute(section, "isLapMode", &lapMode);
}

void KelmGUI::loadWidgetsFromJson(void* json, std::string typeKey)
{
    const auto& doc = *static_cast<const nlohmann::json*>(json);
    if (!doc.is_object())
        return;
    const auto section = doc.find(typeKey);
    if (section == doc.end())
        return;

    // The member keys this type's entries will be saved under: an open panel's id, a kept entry's key. A
    // hand-edited file may give two entries one id (a copied page, a list whose pages all store the same
    // widgetID); the second then takes an id no entry names, or the next save would write one over the other.
    std::set<std::string> savedUnder;
    auto takeUnusedId = [&] {
        const int id = panelIds.take();
        savedUnder.insert(std::to_string(id));
        return id;
    };
    PanelIds::forEachEntry(*section, [&](const std::string& memberKey, const nlohmann::json& value) {
        const PanelIds::Read entry = PanelIds::readEntry(memberKey, value);
        if (entry == PanelIds::Read::none)
            return; // "globalXAxisLimit" and anything else that is not a panel
        // Written back under a key past the int range, the panel would be passed over by the next load; with such
        // an id it would open under another one. It gets an id panels take, said once for the whole load.
        const bool outOfRange = entry == PanelIds::Read::outOfRange;
        if (outOfRange)
            panelIds.countOutOfRange(typeKey);
        if (workspacePanelsMade >= kMaxWorkspacePanels) {
            if (!panelsLeftOut)
                panelsLeftOut = std::make_unique<nlohmann::json>(nlohmann::json::object());
            if (!outOfRange && savedUnder.insert(memberKey).second) {
                (*panelsLeftOut)[typeKey][memberKey] = value;
                return;
            }
            const int id = takeUnusedId();
            nlohmann::json& kept = (*panelsLeftOut)[typeKey][std::to_string(id)] = value;
            if (outOfRange && kept.contains("widgetID"))
                kept["widgetID"] = id;
            return;
        }
        Widget* w = createWidgetOfType(typeKey, controller, this);
        if (!w)
            return;
        ++workspacePanelsMade;
        addWidget(w, BACK);
        WorkspaceAttributes::apply(w, value); // a stored id past the int range leaves the counter's
        if (!savedUnder.insert(std::to_string(w->getWidgetID())).second)
            w->setWidgetID(takeUnusedId());
        w->setNewLoad(true);
        if (std::string notice = w->loadNotice(); !notice.empty())
            noteLoadFault(notice, "panel " + typeKey);
    });

    // Only the line graphs' object carries it; set once every line graph exists.
    if (section->is_object())
        if (const auto limit = section->find("globalXAxisLimit"); limit != section->end()) {
            double lo = 0, hi = 0;
            if (WorkspaceJson::toDoublePair(*limit, &lo, &hi))
                LineGraphWidget::setGlobalXAxisLimit({lo, hi});
        }
}
