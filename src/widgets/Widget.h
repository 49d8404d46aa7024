#pragma once
// Base class of every panel. The shell draws each panel once per frame with preRender, render and postRender
// (in list order, one panel at a time), saves it through toJson, and talks to any panel through the virtual
// operations below without knowing its class; the base body of each does nothing, so every one may be called
// on every panel.
//
// Panels open their window through beginPanel/endPanel, the one place that knows about docking.
#include <imgui.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

class KelmController;
class KelmGUI;
struct ImGuiWindow;
struct TabPage;

class Widget {
public:
    Widget(KelmController* controller, KelmGUI* gui);
    virtual ~Widget();
    Widget(const Widget&) = delete;
    Widget& operator=(const Widget&) = delete;

    virtual void preRender();
    virtual void render();
    virtual void postRender();
    // Writes "isLinked" and "widgetID" under json[name][id]; json points to the workspace's nlohmann::json.
    virtual void toJson(void* json);
    virtual void addSignal(std::string signal);
    virtual void setIsHex(bool isHex);
    virtual void setSignalScaleFactor(float factor);
    virtual void setLocalXAxisLimit(std::pair<double, double> limit);
    virtual void addSignalAxisMappingLive(std::pair<std::string, int> mapping);
    virtual void removeClosedTabbedPages();
    virtual void setTabbedDockspaceID(unsigned long id);
    virtual void addTab(TabPage* tab);
    virtual void addSignalToShow(std::string signal);
    virtual void clearSignalsToShow();
    virtual std::set<std::string> getSignalToShow();
    virtual void setSDCXSpacing(float spacing);
    virtual void setSDCScale(float scale);
    virtual void onDeleteSignal(std::string signal);
    virtual void setTrimBitmap(bool trim);
    virtual void setSelectedBitmap(std::string signal);
    virtual void setXSignal(std::string signal);
    virtual void setYSignal(std::string signal);
    virtual void addEnabledFault(std::string fault);
    // What the workspace load left out of this panel's settings (and keeps in the file), for the load notice;
    // empty when nothing.
    virtual std::string loadNotice() const;
    virtual void cleanupBeforeClosing();
    virtual void setBoxSelect(bool on);
    virtual void setMousePosition(bool on);
    virtual void setCrosshairShown(bool on);
    virtual void setLegendShown(bool on);
    virtual void setLegendOutside(bool on);
    virtual void setLegendLocation(int location);
    virtual void setLegendHorizontal(bool on);
    virtual void setEqual(bool on);
    virtual void setAxisFlags(int axis, int flags);
    virtual void setAxisLimits(int axis, float min, float max);
    virtual void setLocalOverrideColorU32(const std::string& signal, const std::string& acquisition, unsigned colour);

    void setJustCreated(bool value) { justCreated = value; }
    void setWidgetID(int id) { widgetID = id; }
    int getWidgetID() const { return widgetID; }
    void setOpen(bool open) { isOpen = open; }
    bool getIsOpen() const { return isOpen; }
    void setLinked(bool linked) { isLinked = linked; }
    bool getIsLinked() const { return isLinked; }
    void setNewLoad(bool value) { newLoad = value; }
    void setWindow(ImGuiWindow* w) { window = w; }
    const std::string& getName() const { return name; }
    const std::string& getTitle() const { return title; }
    const std::string& getWindowLabel() const { return windowLabel; }
    bool isDockActive() const { return dockActive; }
    bool isDockUnlocked() const { return dockUnlocked; }

    // Edit callback of the signal search boxes (input flag CallbackEdit, user data a SearchRecord): replaces
    // the record's target's results with those of the text after the edit (SignalSearch.h). Returns 0.
    static int onEditCallback(ImGuiInputTextCallbackData* data);

    // The first candidate with samples in the acquisition; the last one when none has any ("" for none).
    static std::string getFallbackSignalName(std::vector<std::string> candidates, KelmController* controller,
                                             std::string acquisition);

protected:
    // Opens the panel's window (label windowLabel, open flag isOpen, NoCollapse, and NoDocking while docking is
    // locked). Returns whether the content is to be drawn; endPanel() must follow in every case.
    bool beginPanel(ImGuiWindowFlags extraFlags = 0);
    void endPanel();

    KelmController* controller;
    KelmGUI* gui;
    int widgetID;
    bool isOpen = true;
    bool isLinked = false;
    std::string name = "widget";
    bool justCreated = false;
    bool dockActive = true;
    bool newLoad = true;
    bool dockUnlocked = false;
    std::string title;
    std::string windowLabel;
    ImGuiWindow* window = nullptr;
};
