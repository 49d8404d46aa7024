// The right-hand part of the menu bar: input selector and switch, link quality, live CSV recording, share and
// logger states with the local address, and the colour / frame-rate / help buttons; after the bar, the
// confirmation that erases the CSV recording. When the bar has no room for every part before the icons (a small
// screen, a long workspace name, the advanced mode's two more states), the last parts fold in order into the "»"
// menu before the icons, as a toolbar's overflow does: none is drawn under the icons or cut at the window's edge.
#include "Menu.h"

#include "KelmController.h"
#include "KelmGUI.h"

#include <imgui_internal.h>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

const ImVec4 onColour(0.0f, 1.0f, 0.0f, 1.0f);
const ImVec4 offColour(1.0f, 0.0f, 0.0f, 1.0f);
const ImVec4 transparent(0.0f, 0.0f, 0.0f, 0.0f);

const char* const inputGlyph = "\uF1E6";
const char* const signalGlyph = "\uF1EB";
const char* const recordGlyph = "\uF1C0";
const char* const helpGlyph = "\uF128";
const char* const limitedGlyph = "\uF06C";
const char* const unlimitedGlyph = "\uF0E7";
const char* const moonGlyph = "\uF328";
const char* const sunGlyph = "\uF185";
const char* const logoGlyph = "\uF193";
const char* const versionText = "Version: 19eecb63-Tessivo";
// The menu that holds the parts of the strip the bar has no room for.
const char* const moreLabel = "\u00BB";

// Any routable address will do: the socket is only connected (no packet leaves) so that the kernel picks
// the interface and source address it would use.
const char* const probeAddress = "8.8.8.8";

void onOffText(const char* label, bool on)
{
    ImGui::TextUnformatted(label);
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, on ? onColour : offColour);
    ImGui::TextUnformatted(on ? "ON" : "OFF");
    ImGui::PopStyleColor();
}

} // namespace

int Menu::rssiFromValue(float value)
{
    // Truncating a value outside int is undefined; such a reading (and NaN) counts as no reading.
    if (!std::isfinite(value) || value <= -2147483649.0f || value >= 2147483648.0f)
        return 0;
    return static_cast<int8_t>(static_cast<int>(value));
}

ImVec4 Menu::rssiColor(int value)
{
    const float t = (static_cast<float>(value) + 40.0f) / 60.0f;
    return ImVec4(-t, 1.0f + t, 0.0f, 1.0f);
}

void Menu::readLinkQuality()
{
    rssi = 0;
    if (controller) {
        const DataPoint p = controller->getDataPointAt("RSSI", mainBufferCopy, static_cast<float>(xValue), xSignal);
        rssi = rssiFromValue(p.value);
    }
}

float Menu::centreOffset(float itemHeight) const
{
    const float half = (frameHeightBeforeBar + 8.0f) * 0.5f;
    return half - ImGui::GetStyle().FramePadding.y * 0.5f - itemHeight * 0.5f;
}

bool Menu::switchButton(const char* glyph, const char* id, bool on, ImVec2 padding)
{
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, headerHovered);
    ImGui::PushStyleColor(ImGuiCol_Button, transparent);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, padding);
    ImGui::PushStyleColor(ImGuiCol_Text, on ? onColour : offColour);
    ImGui::SetWindowFontScale(1.1f);
    const bool onBar = onBarLine();
    const float y = ImGui::GetCursorPosY();
    if (onBar)
        ImGui::SetCursorPosY(y + centreOffset(ImGui::CalcTextSize(glyph).y));
    const std::string label = std::string(glyph) + "##" + id;
    const bool clicked = ImGui::Button(label.c_str());
    probe(std::string("strip/") + id);
    // The next item starts on the bar's own line again.
    if (onBar)
        ImGui::SetCursorPosY(y);
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar();
    return clicked;
}

void Menu::renderInputSelector()
{
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, headerHovered);
    ImGui::PushStyleColor(ImGuiCol_Button, transparent);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4.0f, 2.0f));
    const bool onBar = onBarLine();
    const float y = ImGui::GetCursorPosY();
    if (onBar)
        ImGui::SetCursorPosY(y + centreOffset(ImGui::CalcTextSize(currentHandlerMode.c_str()).y));
    const std::string label = currentHandlerMode + "##input";
    if (ImGui::Button(label.c_str()))
        ImGui::OpenPopup("Rx Popup");
    probe("strip/input");
    const ImVec2 below(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y);
    if (onBar)
        ImGui::SetCursorPosY(y);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(2);

    ImGui::SetNextWindowPos(below);
    if (ImGui::BeginPopup("Rx Popup")) {
        menuPath.emplace_back("Rx Popup");
        auto offer = [&](const char* name) {
            if (menuItem(name, nullptr, currentHandlerMode == name)) {
                currentHandlerMode = name;
                if (controller)
                    controller->switchToConnectionHandler(handlerTypeOf(currentHandlerMode));
            }
        };
        for (const char* name : handlerModes)
            offer(name);
        if (gui->isAdvancedMode())
            for (const char* name : advancedModes)
                offer(name);
        menuPath.pop_back();
        ImGui::EndPopup();
    }
}

bool Menu::onBarLine() { return ImGui::GetCurrentWindow()->DC.LayoutType == ImGuiLayoutType_Horizontal; }

std::vector<Menu::StripPart> Menu::stripParts() const
{
    std::vector<StripPart> parts = {INPUT_PART, LINK_PART, CSV_PART, SHARE_PART};
    if (gui->isAdvancedMode()) {
        parts.push_back(LOGGER_PART);
        parts.push_back(PROXY_PART);
    }
    return parts;
}

size_t Menu::stripPartsOnBar(const std::vector<StripPart>& parts, float x) const
{
    // Widths as drawn in the last frame. Before the icons were first drawn there is no edge to keep clear of:
    // every part is drawn on the bar once, which measures it.
    if (stripIconsLeft <= 0.0f)
        return parts.size();
    float all = x + stripClosingWidth;
    for (StripPart part : parts)
        all += stripPartWidth[part];
    if (all <= stripIconsLeft)
        return parts.size();
    // The "more" menu takes room of its own; before it was first drawn, its label's width stands in.
    const float more = stripMoreWidth > 0.0f
                           ? stripMoreWidth
                           : ImGui::CalcTextSize(moreLabel).x + 2.0f * ImGui::GetStyle().ItemSpacing.x;
    const float room = stripIconsLeft - stripClosingWidth - more;
    size_t n = 0;
    while (n < parts.size() && x + stripPartWidth[parts[n]] <= room)
        x += stripPartWidth[parts[n++]];
    return n;
}

void Menu::renderStripPart(StripPart part, bool separated)
{
    if (separated)
        ImGui::Separator();
    switch (part) {
    case INPUT_PART: renderInputPart(); break;
    case LINK_PART: renderLinkQualityPart(); break;
    case CSV_PART: renderCsvPart(); break;
    case SHARE_PART: renderSocketServerPart(); break;
    case LOGGER_PART:
        onOffText("Dummy Logger  ", controller ? controller->isDummyLoggerEnabled() : dummyLogEnabled);
        probe("strip/dummyLogger");
        break;
    case PROXY_PART:
        onOffText("Proxy Share  ", controller ? controller->isProxyShareEnabled() : proxyShareEnabled);
        probe("strip/proxyShare");
        break;
    case PART_COUNT: break;
    }
}

void Menu::detectAddressWhileServing()
{
    const bool serverOn = controller ? controller->isSocketServerEnabled() : socketServerEnabled;
    if (serverOn && (!socketServerWasEnabled || localIPv4.empty()))
        localIPv4 = addressSource ? addressSource() : detectLocalIPv4();
    socketServerWasEnabled = serverOn;
}

void Menu::renderStatusStrip()
{
    detectAddressWhileServing();
    const std::vector<StripPart> parts = stripParts();
    const size_t onBar = stripPartsOnBar(parts, ImGui::GetCursorPosX());
    // Along the bar's line, noting the width each part takes there.
    auto renderMeasured = [&](StripPart part) {
        const float x = ImGui::GetCursorPosX();
        renderStripPart(part, true);
        stripPartWidth[part] = ImGui::GetCursorPosX() - x;
    };
    for (size_t i = 0; i < onBar; ++i)
        renderMeasured(parts[i]);
    float x = ImGui::GetCursorPosX();
    ImGui::Separator();
    stripClosingWidth = ImGui::GetCursorPosX() - x;
    if (onBar < parts.size()) {
        x = ImGui::GetCursorPosX();
        renderFoldedParts(parts, onBar);
        stripMoreWidth = ImGui::GetCursorPosX() - x;
    }
    renderIconButtons();

    // The folded parts are laid out once more past the window's right edge, where they are clipped (neither seen
    // nor clickable), so that their widths as they are now decide when they fit on the bar again.
    ImGui::SetCursorPosX(ImGui::GetWindowWidth());
    measuringOnly = true;
    for (size_t i = onBar; i < parts.size(); ++i)
        renderMeasured(parts[i]);
    measuringOnly = false;
}

void Menu::renderFoldedParts(const std::vector<StripPart>& parts, size_t first)
{
    const bool open = ImGui::BeginMenu(moreLabel);
    probe("strip/more");
    if (!open)
        return;
    menuPath.emplace_back("strip/more");
    for (size_t i = first; i < parts.size(); ++i)
        renderStripPart(parts[i], i > first);
    menuPath.pop_back();
    ImGui::EndMenu();
}

void Menu::renderInputPart()
{
    renderInputSelector();
    ImGui::SameLine(0.0f, 6.0f);
    const bool inputOn = controller && controller->isConnectionHandlerOpenAndEnabled();
    if (switchButton(inputGlyph, "inputSwitch", inputOn, ImVec2(2.0f, 2.0f)) && controller) {
        if (inputOn) {
            controller->disableConnectionHandler();
            gui->setIsLiveModeEnabled(false);
        } else {
            controller->enableConnectionHandler();
            gui->setIsLiveModeEnabled(true);
        }
    }
    // Frames for the car that the input's link could not send in time: the standard error line says when.
    const uint64_t lateFrames = controller ? controller->getDroppedLateFrames() : 0;
    if (lateFrames > 0) {
        ImGui::PushStyleColor(ImGuiCol_Text, offColour);
        ImGui::Text("Tx lost: %llu", static_cast<unsigned long long>(lateFrames));
        ImGui::PopStyleColor();
        probe("strip/txDropped");
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("CAN frames for the car dropped: the link could not send them within a second");
    }
}

void Menu::renderLinkQualityPart()
{
    ImGui::Text("RSSI: %3d dBm", rssi);
    probe("strip/rssi");
    ImGui::SameLine(0.0f, 7.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, rssiColor(rssi));
    ImGui::SetWindowFontScale(1.1f);
    ImGui::TextUnformatted(signalGlyph);
    probe("strip/rssiGlyph");
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopStyleColor();
}

void Menu::renderCsvPart()
{
    if (beginMenu("CSV")) {
        if (menuItem("New"))
            gui->setCSVReset();
        if (menuItem("Erase CSV data"))
            eraseCSVRequested = true;
        endMenu();
    }
    const int64_t logged = controller ? controller->getCSVLoggedSize() : 0;
    const std::string size = fmt::format("{:.2f} MB", static_cast<double>(logged) / 1048576.0);
    ImGui::TextUnformatted(size.c_str());
    probe("strip/csvSize");
    ImGui::SameLine(0.0f, 7.0f);
    if (switchButton(recordGlyph, "csvSwitch", csvLoggingEnabled, ImVec2(2.0f, 2.0f))) {
        const bool wasOn = csvLoggingEnabled;
        csvLoggingEnabled = !csvLoggingEnabled;
        if (controller) {
            if (wasOn)
                controller->disableCSVLogger();
            else
                controller->enableCSVLogger();
        }
    }
}

void Menu::renderSocketServerPart()
{
    // The sinks' own state, not the menu's switches: the first close request turns the sinks off and leaves the
    // switches as the operator set them, for the workspace saved at the end.
    const bool serverOn = controller ? controller->isSocketServerEnabled() : socketServerEnabled;
    onOffText("Socket Server  ", serverOn);
    probe("strip/socketServer");
    if (serverOn) {
        ImGui::Separator();
        ImGui::TextUnformatted(localIPv4.empty() ? "N/A" : localIPv4.c_str());
        probe("strip/address");
        // Records a lagging client (or the share itself) lost: the standard error line says when.
        const uint64_t lost = controller ? controller->getSocketServerDroppedRecords() : 0;
        if (lost > 0) {
            ImGui::Separator();
            ImGui::PushStyleColor(ImGuiCol_Text, offColour);
            ImGui::Text("Lost: %llu", static_cast<unsigned long long>(lost));
            ImGui::PopStyleColor();
            probe("strip/shareLost");
        }
    }
}

void Menu::renderIconButtons()
{
    struct Icon {
        const char* glyph;
        const char* id;
        int slot; // buttons of the bar's right end, counted from the right
        const char* tooltip;
    };
    const Icon icons[] = {
        {isDarkMode ? moonGlyph : sunGlyph, "colourMode", 2, "Change color mode"},
        {framerateLimited ? limitedGlyph : unlimitedGlyph, "framerateMode", 1, "Change framerate mode"},
        {helpGlyph, "help", 0, "Help page"},
    };
    stripIconsLeft = ImGui::GetWindowWidth();
    for (const Icon& icon : icons) {
        ImGui::SetWindowFontScale(1.1f);
        const float x0 = ImGui::GetCursorPosX();
        const float w = 2.0f * ImGui::GetStyle().FramePadding.x + ImGui::CalcTextSize(icon.glyph).x;
        const float right = ImGui::GetContentRegionAvail().x + x0;
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, 2.0f));
        ImGui::PushStyleColor(ImGuiCol_Button, transparent);
        const float step = ImGui::GetFrameHeight() + ImGui::GetStyle().ItemSpacing.x;
        const float left = right - w - static_cast<float>(icon.slot) * step;
        stripIconsLeft = std::min(stripIconsLeft, left);
        ImGui::SetCursorPosX(left);
        const float y = ImGui::GetCursorPosY();
        ImGui::SetCursorPosY(y + centreOffset(ImGui::CalcTextSize(icon.glyph).y));
        const std::string label = std::string(icon.glyph) + "##" + icon.id;
        const bool clicked = ImGui::Button(label.c_str(), ImVec2(w, 0.0f));
        probe(std::string("strip/") + icon.id);
        const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s", icon.tooltip);
        ImGui::SetCursorPosY(y);
        ImGui::PopStyleColor();
        ImGui::PopStyleVar(2);
        ImGui::SetWindowFontScale(1.0f);

        if (icon.slot == 2 && clicked) {
            isDarkMode = !isDarkMode;
            gui->setColorLayout(isDarkMode ? DARK : LIGHT);
        } else if (icon.slot == 1 && clicked) {
            const bool wasLimited = framerateLimited;
            framerateLimited = !framerateLimited;
            if (wasLimited)
                gui->unlimitFramerate();
            else
                gui->limitFramerate();
        } else if (icon.slot == 0) {
            if (clicked)
                ImGui::OpenPopup("Help");
            renderHelpPopup(min, max);
        }
    }
}

void Menu::renderHelpPopup(ImVec2 buttonMin, ImVec2 buttonMax)
{
    const std::vector<ImFont*> fonts = gui->getFontsLoaded();
    ImGui::SetWindowFontScale(1.3f);
    float g = 0.0f;
    ImVec2 corner = buttonMin;
    if (!fonts.empty()) {
        ImGui::PushFont(fonts.back());
        g = ImGui::CalcTextSize(logoGlyph).x - (buttonMax.x - buttonMin.x) * 0.5f;
        ImGui::PopFont();
        const bool pushed = gui->pushRightFont(1.0f);
        const float v = ImGui::CalcTextSize(versionText).x;
        if (pushed)
            ImGui::PopFont();
        corner = ImVec2(buttonMin.x - std::max(v, g), buttonMax.y);
    }
    ImGui::SetWindowFontScale(1.0f);
    ImGui::SetNextWindowPos(corner);
    if (!ImGui::BeginPopup("Help"))
        return;
    ImGui::SetWindowFontScale(1.3f);
    if (!fonts.empty())
        ImGui::PushFont(fonts.back());
    ImGui::SetCursorPosX((ImGui::GetContentRegionAvail().x - g) * 0.5f);
    ImGui::TextUnformatted(logoGlyph);
    if (!fonts.empty())
        ImGui::PopFont();
    const bool pushed = !fonts.empty() && gui->pushRightFont(1.0f);
    ImGui::TextUnformatted(versionText);
    if (pushed)
        ImGui::PopFont();
    ImGui::SetWindowFontScale(1.0f);
    ImGui::EndPopup();
}

void Menu::renderEraseConfirmation()
{
    // Deleting closes the file already; the next row opens a new one.
    if (askYesNo("Erase CSV Data", &eraseCSVRequested, "Are you sure?") && controller)
        controller->deleteCSV();
}

std::string Menu::detectLocalIPv4()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return "";
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(80);
    inet_pton(AF_INET, probeAddress, &remote.sin_addr);
    (void)::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
    std::string result;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    // Without a route the socket stays unbound and reads as 0.0.0.0, which no peer could reach: no address.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
        local.sin_addr.s_addr != htonl(INADDR_ANY)) {
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &local.sin_addr, text, sizeof text))
            result = text;
    }
    ::close(fd);
    return result;
}
