// Tabbed pages, XY graphs, g-g plots, text and focus views saved as a workspace and restored by the program's
// own loader: the same classes come back with the same settings, and a page keeps the panel docked in it.
#include <dock/DockInternal.h> // first: it turns on Dear ImGui's vector operators

#include "ShellHarness.h"

#include "FocusWidget.h"
#include "GPlotWidget.h"
#include "TabbedPageWidget.h"
#include "TestWorkFolder.h"
#include "TextViewWidget.h"
#include "WidgetFactory.h"
#include "XYGraphWidget.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;
using json = nlohmann::json;

// One panel of each of five types is made through the factory, given settings and saved, and the
// test then compares both the written JSON and the panels that the load creates. Everything goes
// through relative paths in a temporary working folder: a save writes workspace/w/config.json,
// config() reads it back, and last_cfg.ini names the workspace to load. So a save has to come
// before config(), and last_cfg.ini before the load.
class PanelsWorkspace : public ShellHarness {
protected:
    // Makes a panel by its factory key, without a controller, and hands it to the shell. Tabbed
    // pages go to the front of the list, the place where the test also expects them after a load.
    Widget* make(const std::string& key)
    {
        Widget* w = createWidgetOfType(key, nullptr, gui.get());
        gui->addWidget(w, key == "tabbedPage" ? FRONT : BACK);
        return w;
    }
    // Reads the file anew at each call, so it shows the latest save. A missing or empty file makes
    // the parser throw, which fails the test.
    static json config()
    {
        std::ifstream in("workspace/w/config.json");
        std::stringstream s;
        s << in.rdbuf();
        return json::parse(s.str());
    }

    // Built with the fixture, before SetUp runs, and destroyed after TearDown.
    TestWorkFolder work{"kelm_panels_ws_"};
};

TEST_F(PanelsWorkspace, SaveAndLoadGiveBackEveryPanelWithItsSettings)
{
    start();
    auto* pages = dynamic_cast<TabbedPageWidget*>(make("tabbedPage"));
    auto* xy = dynamic_cast<XYGraphWidget*>(make("xyGraph"));
    auto* gg = dynamic_cast<GPlotWidget*>(make("gPlot"));
    auto* text = dynamic_cast<TextViewWidget*>(make("textView"));
    auto* focus = dynamic_cast<FocusWidget*>(make("focus"));
    ASSERT_TRUE(pages && xy && gg && text && focus) << "the factory makes the real classes";
    pages->setTabbedDockspaceID(5);
    // The second page has an empty name, to show that such a page is saved and restored like a
    // named one.
    for (auto [n, id] : {std::pair<const char*, ImGuiID>{"Race", 4242}, {"", 4343}}) {
        auto* p = new TabPage();
        p->name = n;
        p->dockspaceID = id;
        pages->addTab(p);
    }
    xy->setXSignal("Ax_NEBROS");
    xy->setYSignal("Ay_NEBROS");
    text->addSignal("perSOC");
    text->addSignal("Ax_NEBROS");
    text->setIsHex(true);
    focus->addSignal("Ay_NEBROS");
    // The panels must have been drawn before the dock record of the g-g plot's window is looked up
    // below.
    ASSERT_TRUE(turn());
    ASSERT_TRUE(turn());

    // The g-g plot docked in the page "Race".
    Dock::detail::Context& dc = *Dock::detail::Current();
    Dock::detail::WindowRec* ggWindow = Dock::detail::FindWindow(dc, ImHashStr(gg->getWindowLabel().c_str()));
    ASSERT_NE(ggWindow, nullptr);
    // Node 4242 is the dockspace of the page "Race", by the id given to that tab above.
    Dock::detail::AddWindowToNode(dc, Dock::detail::FindNode(dc, 4242), ggWindow, true);
    ASSERT_TRUE(turn());
    ASSERT_TRUE(Dock::DockIsActive(ImGui::FindWindowByName(gg->getWindowLabel().c_str())));

    ASSERT_TRUE(gui->workspaceSave("w"));
    const json saved = config();
    // Settings are stored under the panel's type and then its widget id.
    const json& p = saved["tabbedPage"][std::to_string(pages->getWidgetID())];
    EXPECT_EQ(p["tabbedDockspaceID"], 5);
    EXPECT_EQ(p["tabs"], json::parse(R"([{"name":"Race","id":4242},{"name":"","id":4343}])"));
    EXPECT_EQ(saved["xyGraph"][std::to_string(xy->getWidgetID())]["xSignal"], "Ax_NEBROS");
    // The names come out sorted, not in the order they were added: perSOC went in first.
    EXPECT_EQ(saved["textView"][std::to_string(text->getWidgetID())]["signals"], json::array({"Ax_NEBROS", "perSOC"}));
    EXPECT_EQ(saved["textView"][std::to_string(text->getWidgetID())]["isHex"], true);
    EXPECT_EQ(saved["focus"][std::to_string(focus->getWidgetID())]["signals"], json::array({"Ay_NEBROS"}));
    // The whole object is compared, so an additional key in it would fail here too.
    EXPECT_EQ(saved["gPlot"][std::to_string(gg->getWidgetID())],
              json::parse(R"({"isLinked":false,"widgetID":)" + std::to_string(gg->getWidgetID()) + "}"));

    // The temporary stream closes at the end of this statement, so the name is on disk before the
    // load reads it.
    std::ofstream("last_cfg.ini") << "w";
    gui->workspaceLoad();
    auto* pages2 = restored<TabbedPageWidget>("tabbedPage");
    auto* xy2 = restored<XYGraphWidget>("xyGraph");
    auto* gg2 = restored<GPlotWidget>("gPlot");
    auto* text2 = restored<TextViewWidget>("textView");
    auto* focus2 = restored<FocusWidget>("focus");
    ASSERT_TRUE(pages2 && xy2 && gg2 && text2 && focus2);
    EXPECT_EQ(gui->getWidgets().front(), pages2) << "tabbed pages are restored first";
    EXPECT_EQ(pages2->getTabbedDockspaceID(), 5u);
    ASSERT_EQ(pages2->getTabs().size(), 2u);
    EXPECT_EQ(pages2->getTabs()[0]->name, "Race");
    EXPECT_EQ(pages2->getTabs()[1]->dockspaceID, 4343u);
    EXPECT_EQ(xy2->getYSignal(), "Ay_NEBROS");
    EXPECT_TRUE(text2->getIsHex());
    EXPECT_EQ(focus2->getSignals(), std::set<std::string>{"Ay_NEBROS"});

    // Saved again, the workspace is what was loaded; and the page holds the g-g plot once it is drawn.
    ASSERT_TRUE(gui->workspaceSave("w"));
    json again = config();
    // The id counter is left out of the comparison by copying its saved value. Since panels are
    // keyed by widget id, equality of the rest also shows that they kept their ids and that none
    // was lost or doubled.
    again["kelmGUI"]["widgetIndex"] = saved["kelmGUI"]["widgetIndex"];
    EXPECT_EQ(again, saved);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(turn());
    auto* rec = Dock::detail::FindWindow(dc, ImHashStr(gg2->getWindowLabel().c_str()));
    ASSERT_TRUE(rec && rec->node);
    // The root is compared because the panel's own node may lie below the page's dockspace.
    EXPECT_EQ(Dock::detail::RootOf(rec->node)->id, 4242u);
}
