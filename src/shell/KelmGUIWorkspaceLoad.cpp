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
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>

namespace {

using json = nlohmann::json;

const char* const workspaceRoot = WorkspaceFile::root;
const char* const lastWorkspaceFile = "./last_cfg.ini";

bool convert(const json& v, bool* out, std::string* why) { return WorkspaceJson::toBool(v, out, why); }
bool convert(const json& v, int* out, std::string* why) { return WorkspaceJson::toInt(v, out, why); }
bool convert(const json& v, float* out, std::string* why) { return WorkspaceJson::toFloat(v, out, why); }
bool convert(const json& v, double* out, std::string* why) { return WorkspaceJson::toDouble(v, out, why); }
bool convert(const json& v, unsigned* out, std::string* why) { return WorkspaceJson::toUnsigned(v, out, true, why); }
bool convert(const json& v, uint64_t* out, std::string* why) { return WorkspaceJson::toUint64(v, out, why); }
bool convert(const json& v, std::string* out, std::string* why) { return WorkspaceJson::toString(v, out, why); }

// A member key read as std::stoi reads it (leading white space and a sign, trailing text ignored); false when
// it does not begin with a number or the number does not fit an int.
bool memberNumber(const std::string& key, int* out)
{
    const char* p = key.c_str();
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    const char* digits = (*p == '+' || *p == '-') ? p + 1 : p;
    if (!std::isdigit(static_cast<unsigned char>(*digits)))
        return false;
    errno = 0;
    const long x = std::strtol(p, nullptr, 10);
    if (errno == ERANGE || x < INT_MIN || x > INT_MAX)
        return false;
    *out = static_cast<int>(x);
    return true;
}

// Calls visit(key id, stored id) for every panel of the document: the id its member key names (its place in a
// list) and its stored "widgetID" (the key's when it has none).
template <typename F>
void forEachStoredPanel(const json& doc, const std::vector<std::string>& typeKeys, F&& visit)
{
    for (const std::string& typeKey : typeKeys) {
        const auto section = doc.find(typeKey);
        if (section == doc.end())
            continue;
        auto storedId = [](const json& value, int* id) {
            if (!value.is_object())
                return false;
            const auto stored = value.find("widgetID");
            return stored != value.end() && WorkspaceJson::toInt(*stored, id);
        };
        if (section->is_object()) {
            for (const auto& [key, value] : section->items()) {
                int byKey = 0, byValue = 0;
                if (memberNumber(key, &byKey))
                    visit(byKey, storedId(value, &byValue) ? byValue : byKey);
            }
        } else if (section->is_array()) {
            // Such a panel's key is its stored id, or its place in the list (see loadWidgetsFromJson).
            for (size_t i = 0; i < section->size(); ++i) {
                int id = static_cast<int>(std::min<size_t>(i, INT_MAX));
                storedId((*section)[i], &id);
                visit(id, id);
            }
        }
    }
}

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
    loadNotices.clear();
    loadNoticeKinds.clear();
    loadNoticeToOpen = false;
    panelsLeftOut.reset();
    auto fail = [&](const std::string& why) {
        workspaceError = why;
        noteLoadFault(why);
        workspaceName = "Default";
    };
    workspaces.clear();
    // Replaced panels go the way closed ones do, so their threads stop and tabbed pages release their pages.
    closeAllWidgets();

    std::string error;
    if (!WorkspaceFile::ensureFolder(workspaceRoot, &error) ||
        !WorkspaceFile::listFolders(workspaceRoot, &workspaces, &error))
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

    const std::string folder = std::string(workspaceRoot) + "/" + name;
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

    // Ids stored in a broken file may lie at or above the counter; new panels must not share them (those of
    // panels left out are behind the counter already).
    for (Widget* w : widgets)
        if (const int id = w->getWidgetID(); id >= 0 && static_cast<uint64_t>(id) >= widgetIndex)
            widgetIndex = static_cast<uint64_t>(id) + 1;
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
    if (const auto it = doc.find("kelmGUI"); it != doc.end())
        restoreOptions(*it);
    if (menu)
        menu->loadFromJson(const_cast<json*>(&doc));
    if (controller) {
        controller->loadFromJson(const_cast<json*>(&doc));
        for (const LoadNotice& notice : controller->takeWorkspaceNotices())
            noteLoadFault(notice.text, notice.kind);
    }
    // When panels are to be left out, a panel stored without an id must not be given one a panel left out has:
    // the next save writes that one back under its id. The counter starts past every id the document names.
    size_t stored = 0;
    int largest = -1;
    forEachStoredPanel(doc, serializedNamesLoadingOrder, [&](int a, int b) {
        ++stored;
        largest = std::max({largest, a, b});
    });
    if (stored > kMaxWorkspacePanels && largest >= 0 && static_cast<uint64_t>(largest) >= widgetIndex)
        widgetIndex = static_cast<uint64_t>(largest) + 1;
    workspaceIdsEnd = largest >= 0 ? static_cast<uint64_t>(largest) + 1 : 0;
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
}

uint64_t KelmGUI::takeUnusedPanelId()
{
    widgetIndex = std::max(widgetIndex, workspaceIdsEnd);
    return widgetIndex++;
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

void KelmGUI::restoreOptions(const json& section)
{
    assignJsonAttribute(section, "widgetIndex", &widgetIndex);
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
    auto freshKey = [&] {
        const uint64_t id = takeUnusedPanelId();
        savedUnder.insert(std::to_string(id));
        return id;
    };
    auto restore = [&](const std::string& memberKey, const nlohmann::json& value) {
        int ignored = 0;
        if (!memberNumber(memberKey, &ignored))
            return; // "globalXAxisLimit" and anything else that is not a panel
        if (workspacePanelsMade >= kMaxWorkspacePanels) {
            if (!panelsLeftOut)
                panelsLeftOut = std::make_unique<nlohmann::json>(nlohmann::json::object());
            const std::string key = savedUnder.insert(memberKey).second ? memberKey : std::to_string(freshKey());
            (*panelsLeftOut)[typeKey][key] = value;
            return;
        }
        Widget* w = createWidgetOfType(typeKey, controller, this);
        if (!w)
            return;
        ++workspacePanelsMade;
        addWidget(w, BACK);
        WorkspaceAttributes::apply(w, value);
        if (!savedUnder.insert(std::to_string(w->getWidgetID())).second)
            w->setWidgetID(static_cast<int>(freshKey()));
        w->setNewLoad(true);
        if (std::string notice = w->loadNotice(); !notice.empty())
            noteLoadFault(notice, "panel " + typeKey);
    };
    if (section->is_object()) {
        for (const auto& [key, value] : section->items())
            restore(key, value);
    } else if (section->is_array()) {
        // A panel left out of such a list is written back under its stored id, where the others are saved.
        for (size_t i = 0; i < section->size(); ++i) {
            const nlohmann::json& value = (*section)[i];
            int id = static_cast<int>(std::min<size_t>(i, INT_MAX));
            if (value.is_object())
                if (const auto stored = value.find("widgetID"); stored != value.end())
                    WorkspaceJson::toInt(*stored, &id);
            restore(std::to_string(id), value);
        }
    }

    // Only the line graphs' object carries it; set once every line graph exists.
    if (section->is_object())
        if (const auto limit = section->find("globalXAxisLimit"); limit != section->end()) {
            double lo = 0, hi = 0;
            if (WorkspaceJson::toDoublePair(*limit, &lo, &hi))
                LineGraphWidget::setGlobalXAxisLimit({lo, hi});
        }
}
