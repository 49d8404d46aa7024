/*
 * Draws a chain of nodes in an imnodes editor. The first drawn frame turns the controller's signal
 * names into nodes through buildChain; later frames reuse them. On each drawn frame drawNodes
 * takes one reading per node at the cursor, lets chainLooks turn the readings into colours and
 * state lines, and then submits nodes and links in chain order. The two placement flags are static
 * and so common to all instances, while scale and spacing belong to one instance and are saved
 * with it.
 */
#include "SDCWidget.h"

#include "KelmController.h"
#include "KelmGUI.h"
#include "PageHelpers.h"

#include <imnodes.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <regex>

namespace {

// Searched for anywhere in a name, so a leading type letter is allowed. Letters only:
// "bSDC_Front_Left" gives the group "SDC_Front" and the label "Left".
const std::regex nodeRule("(SDC_[A-Za-z]+)_([A-Za-z]+)", std::regex::ECMAScript);

ImVec4 floatColor(uint32_t packed) { return ImGui::ColorConvertU32ToFloat4(packed); }

// Gives the normal, hovered and selected variants one colour, so pointing at an item does not
// change its look. Each call must be matched by popNodeColors(3).
void pushNodeColor(ImNodesCol first, ImNodesCol second, ImNodesCol third, uint32_t color)
{
    ImNodes::PushColorStyle(first, color);
    ImNodes::PushColorStyle(second, color);
    ImNodes::PushColorStyle(third, color);
}

void popNodeColors(int count)
{
    for (int i = 0; i < count; ++i)
        ImNodes::PopColorStyle();
}

} // namespace

bool SDCWidget::lockNodes = true;
bool SDCWidget::initial = true;

// Without a controller and a GUI, render draws only the empty panel.
SDCWidget::SDCWidget() : SDCWidget(nullptr, nullptr) { widgetID = -1; }

SDCWidget::SDCWidget(KelmController* controller, KelmGUI* gui) : Widget(controller, gui)
{
    name = "sdc";
    title = "Shutdown Circuit";
}

SDCWidget::~SDCWidget() { nodes.clear(); }

// The pointer must refer to an nlohmann::json object, as the cast cannot check it. The two scale
// keys go under this widget's name and ID, and indexing creates a missing entry.
void SDCWidget::toJson(void* json)
{
    Widget::toJson(json);
    auto& entry = (*static_cast<nlohmann::json*>(json))[name][std::to_string(widgetID)];
    entry["sdcScale"] = sdcScale;
    entry["sdcXSpacing"] = sdcXSpacing;
}

uint32_t SDCWidget::voltageColor(float volts)
{
    if (!std::isfinite(volts))
        return yellow;
    // For 24 V, k is 127.5, which becomes 127 and gives (128, 255, 0), halfway between yellow and
    // green.
    const float k = (volts - 23.0f) * 0.5f * 255.0f;
    const std::optional<int> whole = pages::checkedInt(k);
    // When checkedInt yields no integer, the sign of k picks the end of the range.
    const int clamped = whole ? std::clamp(*whole, 0, 255) : k > 0.0f ? 255 : 0;
    return IM_COL32(255 - clamped, 255, 0, 255);
}

std::vector<SdcNode> SDCWidget::buildChain(const std::vector<std::string>& names,
                                           const std::function<bool(const std::string&)>& exists)
{
    std::vector<SdcNode> chain;
    for (const std::string& signal : names) {
        std::smatch m;
        if (signal.empty() || !std::regex_search(signal, m, nodeRule))
            continue;
        SdcNode node;
        node.stem = signal.substr(1);
        node.group = m[1].str();
        node.label = m[2].str();
        // Counts accepted names only, so the first node of the chain has index 0 even when earlier
        // names were skipped; chainLooks relies on that.
        node.index = static_cast<int64_t>(chain.size());
        node.voltageSignal = "v" + node.stem;
        node.hasVoltage = exists(node.voltageSignal);
        // A name that does not start with "b" has no "b" + stem companion as a rule; reading that missing
        // signal would show the node open, and every link after it red, whatever the car says.
        const std::string companion = "b" + node.stem;
        node.stateSignal = companion == signal || exists(companion) ? companion : signal;
        chain.push_back(std::move(node));
    }
    return chain;
}

// The link colour is carried from node to node. With three nodes without voltages and only the
// second open, the first is green "SHUT", the second red "OPEN" and the third says "SHUT" in red.
// A shut node with its own voltage replaces the carried red.
std::vector<SDCWidget::NodeLook> SDCWidget::chainLooks(const std::vector<SdcNode>& chain,
                                                       const std::vector<Reading>& readings)
{
    std::vector<NodeLook> looks;
    looks.reserve(chain.size());
    uint32_t link = openRed;
    bool openSeen = false;
    for (size_t i = 0; i < chain.size() && i < readings.size(); ++i) {
        const Reading& r = readings[i];
        if (chain[i].hasVoltage)
            link = voltageColor(r.volts);
        else if (chain[i].index == 0)
            link = closedGreen;
        // Comes after the voltage rule, so an open node is red whatever its voltage.
        if (r.open)
            link = openRed;
        StateLine line = StateLine::Shut;
        if (r.open) {
            line = openSeen ? StateLine::Empty : StateLine::Open;
            openSeen = true;
        }
        looks.push_back({link, line});
    }
    return looks;
}

// Needs a controller, which render checks first. The flag is set even for an empty chain, so this
// runs once per instance.
void SDCWidget::buildNodes()
{
    std::vector<std::string> names;
    for (const auto& entry : controller->getSDCNodes())
        names.push_back(entry.first);
    nodes = buildChain(names, [this](const std::string& s) { return controller->simpleSignalExists(s); });
    nodesBuilt = true;
}

// Called before the font is pushed and the nodes are drawn, so a moved slider takes effect in the
// same frame and the menu text itself is not scaled.
void SDCWidget::drawContextMenu()
{
    if (ImGui::BeginPopupContextWindow("context", ImGuiPopupFlags_MouseButtonRight)) {
        if (ImGui::BeginMenu("Edit")) {
            ImGui::Checkbox("Lock nodes in place", &lockNodes);
            ImGui::SliderFloat("Scale", &sdcScale, 0.7f, 1.3f, "%.1f");
            ImGui::SliderFloat("Spacing", &sdcXSpacing, 20.0f, 40.0f, "%.1f");
            ImGui::EndMenu();
        }
        ImGui::EndPopup();
    }
}

void SDCWidget::drawNodes(const pages::CursorReader& cursor)
{
    // All readings are taken before anything is drawn, one for each node, because looks is indexed
    // by node below and chainLooks stops at the shorter of its two lists.
    std::vector<Reading> readings;
    readings.reserve(nodes.size());
    for (const SdcNode& node : nodes) {
        Reading r{cursor.point(node.stateSignal).raw == 0, 0.0f};
        if (node.hasVoltage)
            r.volts = cursor.value(node.voltageSignal);
        readings.push_back(r);
    }
    const std::vector<NodeLook> looks = chainLooks(nodes, readings);

    ImVec2 position(10.0f, 10.0f);
    for (size_t n = 0; n < nodes.size(); ++n) {
        const SdcNode& node = nodes[n];
        const int i = static_cast<int>(n);
        const NodeLook& look = looks[n];
        pushNodeColor(ImNodesCol_TitleBar, ImNodesCol_TitleBarHovered, ImNodesCol_TitleBarSelected, titleGrey);
        ImNodes::BeginNode(i);
        ImNodes::BeginNodeTitleBar();
        ImGui::TextColored(floatColor(white), "%s", node.label.c_str());
        ImNodes::EndNodeTitleBar();
        if (i > 0) {
            // Node i has input pin 2i and output pin 2i + 1. Node 3 thus owns pins 6 and 7, and
            // its link, 106, joins pin 5 of node 2 to pin 6. The first node has no input, as
            // nothing precedes it.
            ImNodes::BeginInputAttribute(2 * i, ImNodesPinShape_CircleFilled);
            ImNodes::EndInputAttribute();
        }
        switch (look.line) {
        case StateLine::Open: ImGui::TextColored(floatColor(openRed), "OPEN"); break;
        // The empty text still takes up a row, so the node keeps the height of its neighbours.
        case StateLine::Empty: ImGui::TextUnformatted(""); break;
        case StateLine::Shut: ImGui::TextColored(floatColor(look.linkColor), "SHUT"); break;
        }
        ImNodes::BeginOutputAttribute(2 * i + 1, ImNodesPinShape_CircleFilled);
        ImGui::TextColored(floatColor(white), "%s", node.group.c_str());
        ImNodes::EndOutputAttribute();
        ImNodes::EndNode();
        popNodeColors(3);

        // While locked, the position is set again each frame, which undoes dragging and lets the
        // spacing slider act. Unlocked nodes stay where they were put.
        if (initial || lockNodes)
            ImNodes::SetNodeEditorSpacePos(i, position);
        if (i > 0) {
            pushNodeColor(ImNodesCol_Link, ImNodesCol_LinkHovered, ImNodesCol_LinkSelected, look.linkColor);
            ImNodes::Link(2 * i + 100, 2 * i - 1, 2 * i);
            popNodeColors(3);
        }
        // The width is known only once the node has been ended. A node at x = 10 that is 80 wide,
        // with spacing 30, puts the next one at 120.
        position.x += ImNodes::GetNodeDimensions(i).x + sdcXSpacing;
    }
}

void SDCWidget::render()
{
    const pages::CursorReader cursor(controller, gui);
    if (beginPanel() && controller && gui) {
        ImNodes::StyleColorsDark();
        ImNodes::PushColorStyle(ImNodesCol_GridBackground, ImGui::GetColorU32(ImGuiCol_WindowBg));
        ImNodes::PushColorStyle(ImNodesCol_GridLine, IM_COL32(0, 0, 0, 0));
        ImNodes::BeginNodeEditor();
        drawContextMenu();
        {
            // A loaded scale of 0 or below, or one that is no number, pushes no font (and nothing is popped).
            const pages::FontPush font(gui, 1.1f * sdcScale);
            if (!nodesBuilt)
                buildNodes();
            drawNodes(cursor);
        }
        // Done each frame, so the view returns to the origin.
        ImNodes::EditorContextResetPanning(ImVec2(0.0f, 0.0f));
        ImNodes::EndNodeEditor();
        popNodeColors(2);
        initial = false;
    }
    endPanel();
}
