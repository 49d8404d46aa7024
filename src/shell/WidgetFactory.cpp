// Every restorable panel type by its type key, and the order in which a workspace restores them; the video
// timeline functions, which need the video panel class.
#include "WidgetFactory.h"

#include "KelmGUI.h"
#include "VideoTimeline.h"
#include "BarGraphWidget.h"
#include "BitmapWidget.h"
#include "CanDebuggerWidget.h"
#include "CurrentDataWidget.h"
#include "CustomDataWidget.h"
#include "BatteryPage.h"
#include "BatterySweeper.h"
#include "DashboardWidget.h"
#include "DataSourceWidget.h"
#include "FaultWidget.h"
#include "FocusWidget.h"
#include "GitCommitWidget.h"
#include "GPlotWidget.h"
#include "LapTimesWidget.h"
#include "LineGraphWidget.h"
#include "OnBoardWidget.h"
#include "PedalsWidget.h"
#include "ProgrammerWidget.h"
#include "SDCWidget.h"
#include "SendWidget.h"
#include "SteeringAngleWidget.h"
#include "TabbedPageWidget.h"
#include "TextViewWidget.h"
#include "TorqueWidget.h"
#include "VehicleWidget.h"
#include "XYGraphWidget.h"

namespace {

// Wraps the constructor of one panel class so that every entry of the map has the same signature.
// Nothing is built until the maker is called, and each call returns a fresh object from plain new.
// T must derive from Widget and take a controller and a shell, or the entry does not compile.
template <typename T>
KelmGUI::WidgetMaker make()
{
    return [](KelmController* c, KelmGUI* g) -> Widget* { return new T(c, g); };
}

} // namespace

// The extern declaration in the header gives this const object external linkage; without that
// include it would be private to this source.
const std::vector<std::pair<Kelm_MessageType, const char*>> messageTypeOptions = {
    {KELM_DATA, "KELM_DATA"},
    {KELM_COMPRESSED_DATA, "KELM_COMPRESSED_DATA"},
    {KELM_CANDATA, "KELM_CANDATA"},
    {KELM_CANDATA_NO_ACK, "KELM_CANDATA_NO_ACK"},
    {KELM_FLASH_DOWNLOAD, "KELM_FLASH_DOWNLOAD"},
    {KELM_PING, "KELM_PING"},
};

// An unordered map has no usable iteration order, so the order of restoring is kept apart in
// loadingOrder. Both hold the same 25 keys, and nothing checks that they agree: a new panel type
// needs an entry in each.
const std::unordered_map<std::string, KelmGUI::WidgetMaker> KelmGUI::serializedNamesMappings = {
    {"tabbedPage", make<TabbedPageWidget>()},
    {"lineGraph", make<LineGraphWidget>()},
    {"barGraph", make<BarGraphWidget>()},
    {"focus", make<FocusWidget>()},
    {"textView", make<TextViewWidget>()},
    {"currentData", make<CurrentDataWidget>()},
    {"dataSource", make<DataSourceWidget>()},
    {"vehicle", make<VehicleWidget>()},
    {"dashboard", make<DashboardWidget>()},
    {"canDebugger", make<CanDebuggerWidget>()},
    {"sdc", make<SDCWidget>()},
    {"fault", make<FaultWidget>()},
    {"customData", make<CustomDataWidget>()},
    {"bitmap", make<BitmapWidget>()},
    {"gPlot", make<GPlotWidget>()},
    {"xyGraph", make<XYGraphWidget>()},
    {"batteryPage", make<BatteryPage>()},
    {"gitCommit", make<GitCommitWidget>()},
    {"programmer", make<ProgrammerWidget>()},
    {"lapTimes", make<LapTimesWidget>()},
    {"onBoard", make<OnBoardWidget>()},
    {"steeringAngle", make<SteeringAngleWidget>()},
    {"pedals", make<PedalsWidget>()},
    {"send", make<SendWidget>()},
    {"torque", make<TorqueWidget>()},
};

namespace {
// The order of restoring: tabbed pages first, so their dock spaces exist before the panels docked into them.
const char* const loadingOrder[] = {
    "tabbedPage",    "lineGraph", "barGraph",    "focus",     "textView",   "currentData", "dataSource",
    "vehicle",       "dashboard", "canDebugger", "sdc",       "fault",      "customData",  "bitmap",
    "gPlot",         "xyGraph",   "batteryPage", "gitCommit", "programmer", "lapTimes",    "onBoard",
    "steeringAngle", "pedals",    "send",        "torque",
};
} // namespace

// Copies the literals into strings during static initialisation. Static objects of other sources
// must not read this list or the map while they are being initialised, since the order between
// sources is not fixed.
const std::vector<std::string> KelmGUI::serializedNamesLoadingOrder(std::begin(loadingOrder), std::end(loadingOrder));

// The match is exact and case-sensitive: "lineGraph" gives a new LineGraphWidget, "LineGraph"
// gives null.
Widget* createWidgetOfType(const std::string& typeKey, KelmController* controller, KelmGUI* gui)
{
    const auto it = KelmGUI::serializedNamesMappings.find(typeKey);
    return it == KelmGUI::serializedNamesMappings.end() ? nullptr : it->second(controller, gui);
}

// BatterySweeper has no key in the map, so createWidgetOfType cannot make it.
Widget* createBatterySweeper(KelmController* controller, KelmGUI* gui) { return new BatterySweeper(controller, gui); }

// Asks the panel class through a static function, so the caller needs no panel at hand.
bool isVideoPlaying() { return OnBoardWidget::isVideoPlaying(); }

void updateVideoTime(KelmGUI* gui) { OnBoardWidget::updateGlobalTime(gui); }

// Takes no KelmGUI, unlike updateVideoTime, because the shell's time is not to be moved here.
void seekVideosWithoutUpdatingGlobalTime(double seconds) { OnBoardWidget::seekWithoutUpdatingGlobalTime(seconds); }
