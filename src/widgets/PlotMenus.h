#pragma once
// The plot-level menus and key chords shared by the line and the bar graph, drawn in place of the plotting
// library's own menus (the graphs begin their plots with ImPlotFlags_NoMenus): the plot's context menu with
// the axes, legend and settings and the graph's "Linked" and "Hide Acquisitions", the axes' own menus, and
// Ctrl+C / Ctrl+V through the signal clipboard.
#include <set>
#include <string>
#include <unordered_set>

class KelmGUI;
class Widget;

class PlotMenus {
public:
    struct Options {
        bool xAxes = true;      // the X axes get submenus in the plot menu and menus of their own
        bool* linked = nullptr; // "Linked" toggles it; none when null
    };

    // Inside the plot, after its items: opens and draws the plot menu and the axis menus.
    static void draw(const Options& options, KelmGUI* gui, std::unordered_set<std::string>& hiddenAcquisitions);

    // After the plot, inside the graph's window: while the window is hovered and no text field takes the
    // keys, Ctrl+C puts `shown` into the clipboard and Ctrl+V adds the clipboard's names that are not shown.
    static void clipboardChords(const std::set<std::string>& shown, Widget* target);

private:
    static void plotMenu(const Options& options, KelmGUI* gui, std::unordered_set<std::string>& hiddenAcquisitions);
    static void axisMenus(bool xAxes);
};
