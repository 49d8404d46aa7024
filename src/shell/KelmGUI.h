#pragma once
// The application shell: main window, graphics contexts, fonts, GUI options and shared cursor, colour schemes,
// the list of panels and the frame loop that draws them.
//
// The class is spread over several files by topic:
//   KelmGUI.cpp             construction, run (start-up, loop, shut-down), destruction
//   KelmGUIWindow.cpp       GLFW window, icon, splash, pictures, input and close callbacks
//   KelmGUIFonts.cpp        font sizes and their choice
//   KelmGUIFrame.cpp        one turn of the loop, dock space, panel list
//   KelmGUIOptions.cpp      options, shared cursor, colour schemes, polygon helpers
//   KelmGUIController.cpp   every call into the controller (one place, so the data and link side stay behind it)
//   KelmGUIToolbar.cpp      the strip under the menu: history slider, switches, X-signal selector, lamps
//   KelmGUIPopups.cpp       alarm notices, launcher update notice and download, the CSV name question
//   KelmGUIShortcuts.cpp    the keyboard shortcut table
//   KelmGUIWorkspace.cpp    workspace save, the list of workspaces, the current name
//   KelmGUIWorkspaceLoad.cpp workspace load and the panel attributes it restores
//   WidgetFactory.cpp       the panel factory by type key and the order in which a workspace restores types
#include "ColorSchemes.h"
#include "LauncherDownloadTask.h"
#include "PanelIds.h"
#include "Shortcut.h"
#include "ToolbarLayout.h"
#include "nfd.h"
#include "SimpleDataSignal.h"

#include <imgui.h>

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct GLFWwindow;
struct ImFont;
struct libusb_context;
class KelmController;
class Menu;
class Widget;

// Where addWidget puts a new panel in the draw list: 1 appends; any other value (0 is used, for tabbed
// pages that own dock spaces) puts it in front.
enum AddWidgetMode : int { FRONT = 0, BACK = 1 };

// Title of the main window.
extern const char* windowTitle;

// Target of /proc/self/exe; empty when it cannot be read.
std::string getExecutablePath();

class KelmGUI {
public:
    // The program's shell: builds the controller (data side, then links, with their threads).
    KelmGUI();
    // A shell around a given controller, which it then owns; null gives a shell without data or links
    // (tests and benchmarks drive such a shell headless).
    explicit KelmGUI(KelmController* controller);
    ~KelmGUI();
    KelmGUI(const KelmGUI&) = delete;
    KelmGUI& operator=(const KelmGUI&) = delete;

    // --- Start-up, loop, shut-down -------------------------------------------------------------------
    void init();
    // Start-up, frame loop and shut-down. Throws std::runtime_error when the main window cannot be opened
    // or libusb cannot be initialised.
    void run();

    // The pieces of run, public so a test can drive frames without a window:
    // Dear ImGui, dock, plot (and node editor) contexts with the configuration, colours and style of start-up.
    // Without a window no back end is started and the caller sets the display size.
    void createContexts();
    // One headless turn: NewFrame, the frame's drawing, Render and the steps after the swap. Returns false
    // once the loop would end (realStop).
    bool headlessTurn();
    // What a turn draws between NewFrame and Render.
    void drawFrame();
    // The steps after the swap: returns false when the loop ends, else loads the fonts after the first frame.
    bool afterFrame();
    // After the loop: libusb closed, workspace autosaved, every panel closed and deleted.
    void shutDown();

    KelmController* getController() { return controller; }
    Menu* getMenu() { return menu; }

    // --- Fonts and pictures --------------------------------------------------------------------------
    void loadFonts();
    // loadFonts at a given content scale (the window's, in the program).
    void loadFontsAtScale(float contentScale);
    bool getFontsLoadedFlag() const { return fontsLoaded; }
    std::vector<ImFont*> getFontsLoaded() const { return fonts; }
    ImFont* getLoadedFont(int index);
    // Push the size that best fits scale × the base size. Return whether a font was pushed: nothing is
    // pushed without loaded sizes or for a scale that is not finite and positive, and the caller pops
    // (ImGui::PopFont) only when true was returned.
    bool pushRightFont(float scale);
    bool pushRightBoldFont(float scale);
    bool loadImage(const char* path, unsigned* texture, int* width, int* height);

    // --- Panel list --------------------------------------------------------------------------------
    void addWidget(Widget* widget, AddWidgetMode mode);
    uint64_t getWidgetIndex() const { return panelIds.next(); }
    const std::vector<Widget*>& getWidgets() const { return widgets; }
    void removeClosedWidgets();
    void deleteSignalFromWidgets(std::string name);
    void renderItems();
    void renderDockspace();
    void renderMenu();
    void renderWidgets();
    void manageShortcuts();
    void renderToolbar();
    void renderPopups();
    bool renderCSVNameChoice();

    // --- Shortcuts, toolbar and popups (KelmGUIShortcuts.cpp, KelmGUIToolbar.cpp, KelmGUIPopups.cpp) ------
    void initializeShortcuts();
    const std::unordered_map<Shortcut, std::function<void()>>& getShortcuts() const { return shortcuts; }
    // The toolbar's lamps as last drawn, in drawing order: PC, AMS, IMD, TS, GO UP, INV.
    const std::array<bool, 6>& getToolbarLampsLit() const { return toolbarLampsLit; }
    // Where the toolbar's controls and lamps were last drawn, and the narrowest the window may get.
    const ToolbarLayout& getToolbarLayout() const { return toolbarLayout; }
    // Runs a launcher download on the shell's own thread with the progress modal; "Update" passes the
    // controller's download. Ignored while one runs.
    void startLauncherDownload(LauncherDownloadTask::Download download);
    bool isLauncherUpdateDownloading() const { return launcherUpdateDownloading; }
    // Why the last "Save" in "Edit CSV name" was refused; empty when it was not.
    const std::string& getCSVNameError() const { return csvNameError; }

    // --- Workspaces --------------------------------------------------------------------------------------
    // Builds an empty panel of a type key: new, with the controller and this shell; the caller owns it.
    using WidgetMaker = std::function<Widget*(KelmController*, KelmGUI*)>;
    static const std::unordered_map<std::string, WidgetMaker> serializedNamesMappings;
    // The restorable type keys in the order a workspace restores them (tabbed pages first).
    static const std::vector<std::string> serializedNamesLoadingOrder;
    // Replaces every panel by those of the workspace named in "./last_cfg.ini" and restores the options.
    void workspaceLoad();
    void loadWidgetsFromJson(void* json, std::string typeKey);
    // Most panels one workspace load creates. Every open panel is drawn each frame, so a file of thousands
    // would stall the interface. The rest are not opened but kept as they were read: every later save writes
    // them back under their type key and id (a fresh id when an entry of that type already has theirs), so a
    // workspace never loses panels to the bound.
    static constexpr size_t kMaxWorkspacePanels = 256;
    // Writes "./workspace/<name>/config.json" and "imgui.ini", each through a temporary file renamed over the
    // old one. Returns whether both were written; "Default" writes nothing (false, no error). A failure leaves
    // the old files as they were, prints one line on standard error and is kept in getWorkspaceError().
    bool workspaceSave(std::string name);
    void autoSave();
    std::vector<std::string> getWorkspaces() const { return workspaces; }
    void setCurrentWorkspaceName(std::string name) { workspaceName = std::move(name); }
    std::string getCurrentWorkspaceName() const { return workspaceName; }
    // What the last save or load could not do; empty when it went through.
    std::string getWorkspaceError() const { return workspaceError; }
    // What the last workspace load could not do or left out (panels past the bound, a panel's own settings
    // past its bounds), and why a recording chosen since was refused, one text each; shown in the "Load Notice"
    // popup until it is closed (and on standard error). Empty when nothing was refused or left out.
    const std::vector<std::string>& getLoadNotices() const { return loadNotices; }
    // When obj is an object holding key, converts obj[key] to T and stores it in *out (bool only from a
    // boolean; int from any number within range, fraction dropped, or a boolean; string only from a
    // string). A mismatch leaves *out and prints one "Type error for attribute" line. Defined for bool, int,
    // float, double, unsigned, uint64_t and std::string.
    template <typename T>
    static void assignJsonAttribute(const nlohmann::json& obj, const std::string& key, T* out);

    // --- Stop states ---------------------------------------------------------------------------------
    void setStop() { stop = true; }
    void setRealStop() { realStop = true; }
    bool getStop() const { return stop; }
    bool getRealStop() const { return realStop; }
    void setCSVReset() { csvReset = true; }
    void unsetCSVReset() { csvReset = false; }
    bool getCSVReset() const { return csvReset; }
    // A close request of the main window. The first one disables the links and the CSV recorder and returns
    // true: the close is cancelled until the CSV name is settled. A later one sets realStop and returns false.
    bool handleCloseRequest();
    void resetTimeSinceLastInput();
    int64_t getLastInputTime() const { return lastInputTime; }
    void updateUSBDevices();
    // What a USB device arriving or leaving does (the libusb hot-plug callback calls it).
    void onUSBHotplug();
    float getToolbarHeight() const { return toolbarHeight; }

    // --- Options --------------------------------------------------------------------------------------
    bool isAdvancedMode() const { return advancedMode; }
    void toggleAdvancedMode() { advancedMode = !advancedMode; }
    bool isLapMode() const { return lapMode; }
    void enableLapMode() { lapMode = true; }
    void disableLapMode() { lapMode = false; }
    bool isRawDataEnabled() const { return rawDataEnabled; }
    void enableRawData() { rawDataEnabled = true; }
    void disableRawData() { rawDataEnabled = false; }
    bool isLiveModeEnabled() const { return liveModeEnabled; }
    void setIsLiveModeEnabled(bool on) { liveModeEnabled = on; }
    bool isTooltipsEnabled() const { return tooltipsEnabled; }
    void enableTooltips() { tooltipsEnabled = true; }
    void disableTooltips() { tooltipsEnabled = false; }
    bool isGraphDotsEnabled() const { return graphDotsEnabled; }
    void enableGraphDots() { graphDotsEnabled = true; }
    void disableGraphDots() { graphDotsEnabled = false; }
    bool isXYGraphDotsEnabled() const { return xyGraphDotsEnabled; }
    void enableXYGraphDots() { xyGraphDotsEnabled = true; }
    void disableXYGraphDots() { xyGraphDotsEnabled = false; }
    bool isCriticalLimitEnabled() const { return criticalLimitEnabled; }
    void enableCriticalLimits() { criticalLimitEnabled = true; }
    void disableCriticalLimits() { criticalLimitEnabled = false; }
    bool isDownsampleEnabled() const { return downsampleEnabled; }
    void enableDownsample() { downsampleEnabled = true; }
    void disableDownsample() { downsampleEnabled = false; }
    int getDownsampleFactor() const { return downsampleFactor; }
    void setDownsampleFactor(int factor) { downsampleFactor = factor; }
    bool isFramerateLimited() const { return framerateLimited; }
    void limitFramerate() { framerateLimited = true; }
    void unlimitFramerate() { framerateLimited = false; }
    bool areAllGraphsLinked() const { return graphsLinked; }
    void setGraphsLinked(bool linked) { graphsLinked = linked; }
    bool getToReload() const { return toReload; }
    void setToReload(bool reload) { toReload = reload; }
    bool isAutosavingEnabled() const { return isAutosaving; }
    void enableAutosaving() { isAutosaving = true; }
    void disableAutosaving() { isAutosaving = false; }
    bool arePopupsEnabled() const { return popupsEnabled; }
    void togglePopups() { popupsEnabled = !popupsEnabled; }
    bool showRedDotOnXYGraph() const { return redDotOnXYGraph; }
    void enableRedDotOnXYGraph() { redDotOnXYGraph = true; }
    void disableRedDotOnXYGraph() { redDotOnXYGraph = false; }
    bool isNormalizeGraphs() const { return normalizeGraphs; }
    void setNormalizeGraphs(bool on) { normalizeGraphs = on; }
    bool isShowZeroNormalized() const { return showNormalizedZero; }
    void setShowZeroNormalized(bool on) { showNormalizedZero = on; }
    bool isColorsInversionEnabled() const { return colorsInversion; }
    void setColorsInversionEnabled(bool on) { colorsInversion = on; }
    bool getPreventDocking() const { return preventDocking; }
    void setPreventDocking(bool on) { preventDocking = on; }

    double getGraphHistoryDelta() const { return graphHistoryDelta; }
    void setGraphHistoryDelta(double seconds) { graphHistoryDelta = static_cast<float>(seconds); }
    double getGlobalXValue() const { return globalXValue; }
    void setGlobalXValue(double x) { globalXValue = x; }
    double getGraphToolTipPosition() const { return graphToolTipPosition; }
    void setGraphToolTipPosition(double x) { graphToolTipPosition = x; }
    std::string getMainBuffer() const { return mainBuffer; }
    void setMainBuffer(std::string name) { mainBuffer = std::move(name); }
    std::string getSignalIndex() const { return signalIndex; }
    void setSignalIndex(std::string name) { signalIndex = std::move(name); }
    std::string getWorkspaceName() const { return workspaceName; }

    // --- Shared cursor and acquisitions --------------------------------------------------------------
    double getCurrentXValue();
    double getCurrentTime();
    void updateGlobalXValue();
    double getTime();
    std::pair<float, float> getCriticalRange(std::string signal);
    bool isAcquisitionVisible(std::string name) const;
    void setAcquisitionVisible(std::string name, bool visible);
    std::set<std::string> getVisibleAcquisitions();
    void loadAcquisition(std::string path);
    void scheduleLoadAcquisition(std::string path) { acquisitionToLoad = std::move(path); }
    std::string getAcquisitionToLoad() const { return acquisitionToLoad; }
    bool chooseFileDialog(nfdnfilteritem_t filter, std::string* outPath);
    bool isColorsInverted() const;
    void linkAllGraphs();
    void unlinkAllGraphs();
    void clipRectangle(ImVec2* points, int count, float divisor, ImVec2 min, ImVec2 max);
    void clipRectangleReverse(ImVec2* points, int count, float divisor, ImVec2 min, ImVec2 max);

    // --- Colour schemes ----------------------------------------------------------------------------
    void initializeColorSchemes();
    void setColorLayout(ColorsLayout layout);
    ColorsLayout getColorLayout() const { return colorLayout; }

private:
    bool loopTurn();
    void showSplash();
    void installCloseCallback();
    void startUSB();
    void stopUSB();
    void applyStyle();
    void closeAllWidgets();
    void releaseGraphics();
    bool pushFontOf(const std::vector<ImFont*>& list, float scale);
    // Workspace pieces (KelmGUIWorkspace*.cpp): the document of a save; the options of a load.
    void buildWorkspaceDocument(void* json);
    void restoreOptions(const nlohmann::json& section, const std::string& path);
    void loadWorkspaceDocument(const std::string& path);
    // Writes the panels the last load left out into the document, beside those of the open panels.
    void addPanelsLeftOut(nlohmann::json& doc) const;
    // Whether an open panel, drawn or waiting to be put in front, has the id.
    bool openPanelHasId(int id) const;
    // Shows a load fault in the window; noteLoadFault prints it on standard error too. Faults of one kind (by
    // default: the same text) are shown as one group, so a hundred panels with the same fault take one line.
    void showLoadFault(const std::string& text, const std::string& kind = {});
    void noteLoadFault(const std::string& text, const std::string& kind = {});

    // Controller seam (KelmGUIController.cpp).
    static KelmController* makeController();
    void deleteController();
    float controllerTime();
    void controllerReleaseRetiredSignals();
    float controllerPointValue(const std::string& signal, float time, float* pointTime);
    std::set<std::string> controllerAcquisitions();
    std::string controllerLoadAcquisition(const std::string& path);
    void controllerStopRecordingAndLinks();
    bool controllerInputOpen();
    void controllerCloseCSV();
    void controllerUpdateUSBDevices();
    void controllerEnableInput();

    bool fontsLoaded = false;
    bool stop = false;
    bool realStop = false;
    bool csvReset = false;
    GLFWwindow* window = nullptr;
    float toolbarHeight = 0.0f;
    std::chrono::steady_clock::time_point toolbarBlinkStart = std::chrono::steady_clock::now();
    unsigned toolbarBlinkPeriodMs = 500;
    bool toolbarBlinkState = false;
    KelmController* controller = nullptr;
    Menu* menu = nullptr; // owned; deleted before the controller
    int64_t lastInputTime = 0;
    float graphHistoryDelta = 10.0f;
    double graphToolTipPosition = 0.0;
    double globalXValue = 0.0;
    ColorsLayout colorLayout = DARK;
    std::map<ColorsLayout, std::vector<ColorEntry>> colorSchemes;
    std::vector<ImFont*> fonts;
    std::vector<ImFont*> boldFonts;

    bool advancedMode = false;
    bool lapMode = false;
    bool rawDataEnabled = false;
    bool liveModeEnabled = true;
    bool tooltipsEnabled = false;
    bool graphDotsEnabled = false;
    bool xyGraphDotsEnabled = true;
    bool criticalLimitEnabled = true;
    bool downsampleEnabled = true;
    int downsampleFactor = 1;
    bool framerateLimited = false;
    bool graphsLinked = true;
    bool toReload = true;
    bool isAutosaving = false;
    bool popupsEnabled = true;
    bool redDotOnXYGraph = true;
    bool normalizeGraphs = false;
    bool showNormalizedZero = false;
    bool colorsInversion = false;
    bool preventDocking = false;

    bool csvNameInitialised = false;
    std::string workspaceError;
    // Panels the workspace load in progress has created, and those the last load left out: type key -> the key
    // a save writes it under (its member key; a new id when another entry of its type is saved under that, or
    // when the key lies past the int range) -> the panel's settings as read (null until a load leaves one out).
    size_t workspacePanelsMade = 0;
    std::unique_ptr<nlohmann::json> panelsLeftOut;
    std::vector<std::string> loadNotices;
    std::vector<std::string> loadNoticeKinds; // the kind of each notice, in step with loadNotices
    bool loadNoticeToOpen = false;
    bool dbcNoticesShown = false; // the DBC files' notices are shown once, in the first drawn frame
    std::vector<std::string> workspaces;
    std::string workspaceName = "Default";
    std::string mainBuffer = SimpleDataSignal::LIVE;
    std::map<std::string, bool> acquisitionVisibility;
    std::string signalIndex;
    std::string acquisitionToLoad;
    char csvNameBuffer[256] = {};
    std::string csvName;
    std::vector<Widget*> widgets;

    // Panels added while the list is being drawn wait here (front inserts) until the pass ends.
    bool drawingWidgets = false;
    std::vector<Widget*> pendingFront;
    // The ids the loaded workspace holds and the counter that gives the next panel a free one.
    PanelIds panelIds{[this](int id) { return openPanelHasId(id); }};

    // What was started, so the destructor ends exactly that.
    bool glfwStarted = false;
    bool contextsCreated = false;
    bool glfwBackendStarted = false;
    bool openGLBackendStarted = false;
    libusb_context* usbContext = nullptr;
    int usbHotplugHandle = 0;
    bool usbHotplugRegistered = false;
    bool shutDownDone = false;

    // Shortcuts, toolbar and popups.
    void eraseLiveData();
    void renderAlarmNotices();
    void renderLauncherUpdate();
    void renderLoadNotice();
    void clearLoadNotices();
    bool saveCSVName();
    void skipCSVName();
    std::unordered_map<Shortcut, std::function<void()>> shortcuts;
    // The toolbar's pieces (KelmGUIToolbar.cpp): the lamps' states at the cursor, then the row of controls placed
    // as toolbarLayout says, the "X" after the selector while xShown.
    void readToolbarLamps();
    void renderToolbarControls(const std::string& selectorLabel, bool xShown);
    std::array<bool, 6> toolbarLampsLit{};
    ToolbarLayout toolbarLayout;
    ImVec2 windowLeast{0.0f, 0.0f}; // the size limits last given to the window system
    bool launcherUpdateDismissed = false;
    bool launcherUpdateDownloading = false;
    // Progress, result and the thread of a launcher download; joined before the controller goes.
    LauncherDownloadTask launcherDownload;
    // The result modal to show: 0 none, 1 "Update Complete", 2 "Update Error"; it stays until closed.
    int launcherUpdateResult = 0;
    bool launcherUpdateResultToOpen = false;
    std::string csvNameError;
};
