#pragma once
// The main menu bar: "Add Widgets", "Settings", "Workspace: <name>", "Acquisition", in advanced mode
// "AMS Flash", and at its right the status strip (input selector and switch, link quality, CSV recording,
// share and logger states, colour / frame-rate / help buttons).
//
// The menu is a view over state that lives in the shell and the controller. It keeps mirror flags for the
// options it shows as check marks; those, the link switches, the chosen input and the two remote addresses
// make the workspace's "menu" section.
//
// The class is spread over several files by topic:
//   Menu.cpp             construction, the frame (preamble, bar, overlays), "Add Widgets", "AMS Flash"
//   MenuSettings.cpp     "Settings" and the display label of an acquisition
//   MenuWorkspace.cpp    "Workspace: ", "Acquisition", the question before replacing a workspace, the loading
//                        overlay, "./last_cfg.ini"
//   MenuStatusStrip.cpp  the status strip, help popup, erase confirmation, local address
//   MenuJson.cpp         the workspace's "menu" section
#include "HandlerType.h"
#include "nfd.h"

#include <imgui.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class KelmController;
class KelmGUI;

class Menu {
public:
    // Inputs always offered, the one offered in advanced mode, and the input kind of each name.
    static const char* const handlerModes[2];
    static const char* const advancedModes[1];
    static const std::map<std::string, HandlerType> handlerModesMap;
    // The input kind of a stored or chosen name; a name the table does not hold selects USB.
    static HandlerType handlerTypeOf(const std::string& name);

    // Reads the shell's current options once, for the mirror flags.
    Menu(KelmController* controller, KelmGUI* gui);
    ~Menu();
    Menu(const Menu&) = delete;
    Menu& operator=(const Menu&) = delete;

    // Draws the bar, its menus and the status strip, then the overlays that follow it. Every action is taken
    // inside the call.
    void render();
    // The workspace's "menu" section; json points to the workspace's nlohmann::json.
    void toJson(void* json);
    void loadFromJson(void* json);
    // The local IPv4 address in dotted text (the one the route to the internet leaves from), or "".
    std::string detectLocalIPv4();

    // Label of an acquisition in the "Settings" menu: the file name without its recording extension, or the
    // whole name when it has none of them.
    static std::string acquisitionLabel(const std::string& acquisition, const void* compiledPattern = nullptr);
    // Link quality in dBm from the physical value of "RSSI": the truncated value taken as signed 8-bit; a
    // value that is not finite or does not fit an int reads as 0.
    static int rssiFromValue(float value);
    // Glyph colour of a link quality: red at -100 dBm, green at -40 dBm (components may leave 0..1; they
    // saturate when the colour is packed).
    static ImVec4 rssiColor(int rssi);

    // --- What tests look at and set ----------------------------------------------------------------------
    using FileChooser = std::function<bool(nfdnfilteritem_t, std::string*)>;
    // The open-file dialog ("Acquisition" > "Load", "Load Dummy"); the shell's dialog by default.
    void setFileChooser(FileChooser chooser) { fileChooser = std::move(chooser); }
    // Where the local address comes from while the share server is on; detectLocalIPv4 by default.
    void setAddressSource(std::function<std::string()> source) { addressSource = std::move(source); }
    // Called after every element the menu draws with its path ("Settings/Socket/Server TCP", "strip/input")
    // and its rectangle, so a test can click it.
    using ItemProbe = std::function<void(const std::string& path, ImVec2 min, ImVec2 max)>;
    void setItemProbe(ItemProbe probe) { itemProbe = std::move(probe); }

    const std::string& getCurrentHandlerMode() const { return currentHandlerMode; }
    const std::string& getRemoteSocketServerIp() const { return remoteSocketServerIp; }
    const std::string& getRemoteProxyIp() const { return remoteProxyIp; }
    // Where the battery mini-game posts a won game's time ("" when none is set: nothing is posted).
    const std::string& getLeaderboardUrl() const { return leaderboardUrl; }
    void setLeaderboardUrl(std::string url) { leaderboardUrl = std::move(url); }
    bool isSocketServerEnabled() const { return socketServerEnabled; }
    bool isProxyShareEnabled() const { return proxyShareEnabled; }
    bool isDummyLogEnabled() const { return dummyLogEnabled; }
    bool isCsvLoggingEnabled() const { return csvLoggingEnabled; }
    bool isDownsampleEnabled() const { return downsampleEnabled; }
    int getDownsampleFactor() const { return downsampleFactor; }
    bool isFramerateLimited() const { return framerateLimited; }
    bool isDarkModeShown() const { return isDarkMode; }
    bool isDummyLoaded() const { return dummyLoaded; }
    int getRssi() const { return rssi; }
    const std::string& getLocalIPv4() const { return localIPv4; }
    // Whether the "LOADING" overlay was drawn in the last frame.
    bool wasLoadingShown() const { return loadingShown; }

private:
    // Frame pieces.
    void readLinkQuality();
    void renderAddWidgets();
    void addPanel(const char* typeKey, bool front);
    void renderSettings();
    void renderSocketSettings();
    void renderPlotSettings();
    void renderAcquisitionSettings();
    void renderWorkspaceMenu();
    void renderAcquisitionMenu();
    // The status strip's parts in bar order, each drawn after a separator.
    enum StripPart { INPUT_PART, LINK_PART, CSV_PART, SHARE_PART, LOGGER_PART, PROXY_PART, PART_COUNT };
    void renderStatusStrip();
    std::vector<StripPart> stripParts() const;
    // How many of the parts, from the first, fit between x (the bar's cursor) and the icons.
    size_t stripPartsOnBar(const std::vector<StripPart>& parts, float x) const;
    void renderStripPart(StripPart part, bool separated);
    // The "»" menu holding parts[first..].
    void renderFoldedParts(const std::vector<StripPart>& parts, size_t first);
    void renderInputPart();
    void renderLinkQualityPart();
    void renderCsvPart();
    void renderSocketServerPart();
    void detectAddressWhileServing();
    void renderInputSelector();
    void renderIconButtons();
    void renderHelpPopup(ImVec2 buttonMin, ImVec2 buttonMax);
    void renderLoadingOverlay();
    void renderEraseConfirmation();
    void renderReplaceConfirmation();
    void saveWorkspaceAs(const std::string& name);
    void writeLastWorkspace(const std::string& name);
    bool chooseFile(const char* filterName, const char* extensions, std::string* path);

    // Drawing helpers: menus that keep the probe's path, text inputs in the menus' style, the strip's
    // vertical centring and switch buttons, the yes/no question.
    bool beginMenu(const char* label, bool enabled = true);
    void endMenu();
    bool menuItem(const char* label, const char* shortcut = nullptr, bool selected = false);
    bool checkItem(const char* label, bool* flag);
    void probe(const std::string& name);
    float centreOffset(float itemHeight) const;
    // Whether items go along the bar's line (they are centred on it) rather than down a menu.
    static bool onBarLine();
    bool switchButton(const char* glyph, const char* id, bool on, ImVec2 padding);
    bool addressInput(const char* hint, std::string* text);
    // The menu's yes/no question: a modal of that title, opened when *requested is set (which clears it), showing
    // the question over "Yes" and "No". True in the frame "Yes" is clicked; "No" or Escape close it with no effect.
    bool askYesNo(const char* title, bool* requested, const std::string& question);

    KelmGUI* gui;
    KelmController* controller;
    std::string remoteSocketServerIp;
    std::string remoteProxyIp;
    std::string leaderboardUrl;
    bool socketServerEnabled = false;
    bool proxyShareEnabled = false;
    bool dummyLogEnabled = false;
    bool rawDataEnabled;
    bool tooltips;
    bool graphDots;
    bool xyGraphDots;
    bool downsampleEnabled;
    bool csvLoggingEnabled = true;
    bool framerateLimited;
    bool isDarkMode;
    bool isLapMode = false;
    int32_t downsampleFactor;
    bool dummyLoaded = false;
    bool criticalLimits;
    bool isAutosaving = false;
    bool redDot;
    std::string currentHandlerMode;
    std::string saveAsName;
    // The stored workspace "Save as " would replace, asked about until answered.
    std::string replaceName;
    bool replaceRequested = false;
    std::string mainBufferCopy;
    bool eraseCSVRequested = false;
    std::string localIPv4;
    bool socketServerWasEnabled = false;

    // Noted at the start of each frame.
    std::string xSignal;
    double xValue = 0.0;
    int rssi = 0;
    ImVec4 headerHovered;
    float frameHeightBeforeBar = 0.0f;
    ImVec2 loadingTextSize;
    ImVec2 workCentre;
    ImVec2 workSize;
    bool loadingRequested = false;
    bool loadingShown = false;

    // The strip as last laid out, in the bar's coordinates: each part's width with its separator and the spacing
    // after it, the separator before the icons, the "»" menu (0 until first drawn) and the icons' left edge (0
    // until first drawn). measuringOnly is set while folded parts are laid out past the window's edge to be
    // measured: the probe then reports nothing.
    std::array<float, PART_COUNT> stripPartWidth{};
    float stripClosingWidth = 0.0f;
    float stripMoreWidth = 0.0f;
    float stripIconsLeft = 0.0f;
    bool measuringOnly = false;

    FileChooser fileChooser;
    std::function<std::string()> addressSource;
    ItemProbe itemProbe;
    std::vector<std::string> menuPath;
};
