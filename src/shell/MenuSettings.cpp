// "Settings": socket links, plot options, acquisitions, docking and (advanced) the replay input.
#include "Menu.h"

#include "KelmController.h"
#include "KelmGUI.h"
#include "SimpleDataSignal.h"

#include <imgui_stdlib.h>

#include <regex>
#include <set>

namespace {

// The run of name characters right before a recording's extension.
const char* const recordingPattern = R"(([a-zA-Z\d._]+)\.(csv(?:\.gz)?|bin|telly)$)";

// Matching ignores case and is anchored at the end of the name. For "logs/run_12.csv.gz" the slash
// cannot belong to the run, and ".gz" alone is no known extension, so the first group backs off to
// "run_12".
std::regex compileRecordingPattern()
{
    return std::regex(recordingPattern, std::regex::ECMAScript | std::regex::icase);
}

} // namespace

// compiledPattern, when given, must point to a std::regex that outlives the call. With null the
// pattern is compiled for this call, which is costly in a loop over names.
std::string Menu::acquisitionLabel(const std::string& acquisition, const void* compiledPattern)
{
    // pattern may refer to this object, so it needs a name and a lifetime reaching the end of the
    // function. When the caller supplies a pattern it stays an empty regex and costs little.
    const std::regex local = compiledPattern ? std::regex() : compileRecordingPattern();
    const std::regex& pattern = compiledPattern ? *static_cast<const std::regex*>(compiledPattern) : local;
    std::smatch match;
    if (std::regex_search(acquisition, match, pattern))
        return match[1].str();
    return acquisition;
}

void Menu::renderSettings()
{
    if (!beginMenu("Settings"))
        return;
    renderSocketSettings();
    renderPlotSettings();
    renderAcquisitionSettings();

    // The shell owns this option: the local copy is read anew each frame, flipped by the click and
    // handed back.
    bool preventDocking = gui->getPreventDocking();
    if (checkItem("Prevent Docking", &preventDocking))
        gui->setPreventDocking(preventDocking);

    if (gui->isAdvancedMode()) {
        // checkItem runs before the controller test, so the switch can be flipped, and is saved
        // with the workspace, even without a controller.
        if (checkItem("Dummy Log", &dummyLogEnabled) && controller) {
            if (dummyLogEnabled)
                controller->enableDummyLogger();
            else
                controller->disableDummyLogger();
        }
        if (beginMenu("Dummy Speed")) {
            // Without a controller the slider shows 1 and a drag is lost, since the value is read
            // again in the next frame.
            float speed = controller ? controller->getDummySpeed() : 1.0f;
            // The logarithmic scale gives each power of ten the same travel: from 0.001 to 1000
            // the middle of the slider is 1, the original speed's factor.
            if (ImGui::SliderFloat("Dummy Speed", &speed, 0.001f, 1000.0f, "%.3f", ImGuiSliderFlags_Logarithmic) &&
                controller)
                controller->setDummySpeed(speed);
            probe("Dummy Speed");
            endMenu();
        }
    }
    endMenu();
}

void Menu::renderSocketSettings()
{
    if (!beginMenu("Socket"))
        return;
    if (beginMenu("Receive from...")) {
        // Enter or "Set" on an empty field is ignored and leaves the menu open. The text is edited
        // in the member itself, and the controller hears of it on confirmation.
        if (addressInput("Server IP", &remoteSocketServerIp) && !remoteSocketServerIp.empty()) {
            if (controller)
                controller->setRemoteSocketServerIp(remoteSocketServerIp);
            // Has to run before endMenu, while this menu is still the current popup.
            ImGui::CloseCurrentPopup();
        }
        endMenu();
    }
    const bool advanced = gui->isAdvancedMode();
    if (advanced && beginMenu("Share to...")) {
        if (addressInput("Proxy IP", &remoteProxyIp) && !remoteProxyIp.empty()) {
            if (controller)
                controller->setProxyShareIp(remoteProxyIp);
            ImGui::CloseCurrentPopup();
        }
        endMenu();
    }
    // The battery mini-game's leaderboard, an http(s) address taking a POST of the time and name.
    if (beginMenu("Leaderboard...")) {
        // An empty address is accepted here, since it turns posting off. No setter is called: the
        // field edits the member that getLeaderboardUrl returns.
        if (addressInput("Leaderboard URL", &leaderboardUrl))
            ImGui::CloseCurrentPopup();
        endMenu();
    }
    // The flag has already been flipped by the click, so it names the state to switch to.
    if (checkItem("Server TCP", &socketServerEnabled) && controller) {
        if (socketServerEnabled)
            controller->enableSocketServer();
        else
            controller->disableSocketServer();
    }
    // advanced is tested first, which keeps the item from being drawn outside advanced mode; its
    // stored flag stays as it was.
    if (advanced && checkItem("Proxy Share", &proxyShareEnabled) && controller) {
        if (proxyShareEnabled)
            controller->enableProxyShare();
        else
            controller->disableProxyShare();
    }
    endMenu();
}

void Menu::renderPlotSettings()
{
    if (!beginMenu("Plot"))
        return;
    // A mirror flag flips with the click; the shell gets the new value.
    auto toggle = [&](const char* label, bool* flag, void (KelmGUI::*on)(), void (KelmGUI::*off)()) {
        if (checkItem(label, flag))
            (gui->*(*flag ? on : off))();
    };
    // For options without a mirror flag: value is a copy of the shell's current state, and after
    // the click it holds the opposite, which goes to the setter.
    auto direct = [&](const char* label, bool value, void (KelmGUI::*set)(bool)) {
        if (checkItem(label, &value))
            (gui->*set)(value);
    };
    toggle("Raw Data", &rawDataEnabled, &KelmGUI::enableRawData, &KelmGUI::disableRawData);
    toggle("Tooltips", &tooltips, &KelmGUI::enableTooltips, &KelmGUI::disableTooltips);
    // Unlike its neighbours, this flag is not read from the shell at construction; it starts as
    // false until a click or a loaded workspace changes it.
    toggle("Lap Mode", &isLapMode, &KelmGUI::enableLapMode, &KelmGUI::disableLapMode);
    direct("AutoInvert Colors", gui->isColorsInversionEnabled(), &KelmGUI::setColorsInversionEnabled);
    toggle("Graph Dots", &graphDots, &KelmGUI::enableGraphDots, &KelmGUI::disableGraphDots);
    toggle("XY Graph Dots", &xyGraphDots, &KelmGUI::enableXYGraphDots, &KelmGUI::disableXYGraphDots);
    toggle("XY Graph Red Dot", &redDot, &KelmGUI::enableRedDotOnXYGraph, &KelmGUI::disableRedDotOnXYGraph);
    toggle("Critical Limits", &criticalLimits, &KelmGUI::enableCriticalLimits, &KelmGUI::disableCriticalLimits);
    direct("Normalize Graphs", gui->isNormalizeGraphs(), &KelmGUI::setNormalizeGraphs);
    direct("Show Zero Normalized", gui->isShowZeroNormalized(), &KelmGUI::setShowZeroNormalized);

    if (beginMenu("Downsample")) {
        toggle("Enable", &downsampleEnabled, &KelmGUI::enableDownsample, &KelmGUI::disableDownsample);
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(5.0f, 5.0f));
        // The buttons step by 1, or by 100 with Ctrl held. An entry of 0 or -5 becomes 1 in the
        // member before it is passed on, so field and shell agree.
        if (ImGui::InputInt("Max Plotted Sample", &downsampleFactor, 1, 100)) {
            if (downsampleFactor < 1)
                downsampleFactor = 1;
            gui->setDownsampleFactor(downsampleFactor);
        }
        probe("Max Plotted Sample");
        ImGui::PopStyleVar(2);
        endMenu();
    }
    endMenu();
}

void Menu::renderAcquisitionSettings()
{
    if (!beginMenu("Acquisition"))
        return;
    std::set<std::string> acquisitions;
    if (controller)
        acquisitions = controller->getLoadedAcquisitions();
    // Keeps the lists from being empty when nothing is loaded or there is no controller. The set
    // drops a duplicate and gives the three submenus the same sorted order.
    acquisitions.insert(SimpleDataSignal::LIVE);
    // Compiled once per frame while this menu is open and shared by all the labels below.
    const std::regex pattern = compileRecordingPattern();

    if (beginMenu("Main Buffer")) {
        mainBufferCopy = gui->getMainBuffer();
        for (const std::string& name : acquisitions) {
            ImGui::PushID(name.c_str());
            if (menuItem(acquisitionLabel(name, &pattern).c_str(), nullptr, name == mainBufferCopy))
                gui->setMainBuffer(name);
            ImGui::PopID();
        }
        endMenu();
    }
    if (beginMenu("Offsets")) {
        for (const std::string& name : acquisitions) {
            // Two recordings may share a label; the full name keeps their ids apart.
            ImGui::PushID(name.c_str());
            // The label is a temporary that lasts until the condition has been evaluated;
            // beginMenu copies it into menuPath, so nothing points to it afterwards.
            if (beginMenu(acquisitionLabel(name, &pattern).c_str())) {
                float offset = controller ? controller->getOffset(name) : 0.0f;
                ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
                ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(5.0f, 5.0f));
                // Zero steps leave out the plus and minus buttons, so the offset is typed.
                if (ImGui::InputFloat("Offset", &offset, 0.0f, 0.0f, "%.3f") && controller)
                    controller->setOffset(name, offset);
                probe("Offset");
                ImGui::PopStyleVar(2);
                endMenu();
            }
            // Stands outside the if because the id was pushed for closed submenus too.
            ImGui::PopID();
        }
        endMenu();
    }
    if (beginMenu("Show Acquisitions")) {
        for (const std::string& name : acquisitions) {
            ImGui::PushID(name.c_str());
            // A local copy for checkItem to flip; the shell changes when the new value is passed
            // back with the full name, not the label.
            bool visible = gui->isAcquisitionVisible(name);
            if (checkItem(acquisitionLabel(name, &pattern).c_str(), &visible))
                gui->setAcquisitionVisible(name, visible);
            ImGui::PopID();
        }
        endMenu();
    }
    endMenu();
}
