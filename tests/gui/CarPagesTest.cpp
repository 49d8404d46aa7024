// What the five car pages share: the menu and the factory make the real classes, the workspace loader restores
// them, every frame leaves the font stack as it found it (with the shell's fonts, without them, in tiny windows),
// and the sample ./dbc defines every signal they prefer while the older names live only in the test DBC.
#include "CarPagesFixture.h"

#include "DashboardWidget.h"
#include "MenuFixture.h"
#include "PageHelpers.h"
#include "PedalsWidget.h"
#include "SteeringAngleWidget.h"
#include "TorqueWidget.h"
#include "VehicleWidget.h"
#include "WidgetFactory.h"

#include <nlohmann/json.hpp>
#include <stb_image.h>

#include <fstream>
#include <sstream>
#include <typeinfo>

namespace {

// The key serves three uses in these tests: the argument of createWidgetOfType, the widget's
// getName(), and the name of the page's section in the saved config.json. A key changed in one of
// those places has to change in the others and here.
struct PageType {
    const char* key;
    const char* title;
    const char* menuPath;
    // A plain function pointer, so each row can carry its own instantiation of is<T> and the loops
    // need not know the class.
    bool (*isReal)(Widget*);
};

// Tells a real page from any other widget that answers to the same name: dynamic_cast gives null
// for a different class, and for a null pointer too.
template <typename T>
bool is(Widget* w)
{
    return dynamic_cast<T*>(w) != nullptr;
}

// The order of the rows matters. The menu test compares the shell's widgets with them by index,
// and the workspace test links the page at index 1, which has to stay "vehicle".
const PageType pageTypes[] = {
    {"dashboard", "Dashboard", "Add Widgets/Dashboard SW", is<DashboardWidget>},
    {"vehicle", "Vehicle View", "Add Widgets/Vehicle Overview", is<VehicleWidget>},
    {"steeringAngle", "Steering Angle", "Add Widgets/Steering Angle", is<SteeringAngleWidget>},
    {"pedals", "Pedals", "Add Widgets/Pedals", is<PedalsWidget>},
    {"torque", "Torque", "Add Widgets/Torque", is<TorqueWidget>},
};

} // namespace

class CarPagesMenu : public MenuFixture {};

TEST_F(CarPagesMenu, AddWidgetsMakesTheRealPages)
{
    // One click per row adds one page, so the widget list ends up in the order of the table.
    for (const PageType& t : pageTypes)
        ASSERT_TRUE(click(t.menuPath)) << t.menuPath;
    const std::vector<Widget*>& widgets = gui->getWidgets();
    // This has to be an ASSERT: the loop below runs over the widgets and indexes pageTypes with
    // the same i, so a surplus widget would read past the end of the table.
    ASSERT_EQ(widgets.size(), std::size(pageTypes));
    for (size_t i = 0; i < widgets.size(); ++i) {
        EXPECT_TRUE(pageTypes[i].isReal(widgets[i])) << pageTypes[i].key;
        EXPECT_EQ(widgets[i]->getName(), pageTypes[i].key);
        EXPECT_EQ(widgets[i]->getTitle(), pageTypes[i].title);
    }
}

class CarPagesAll : public CarPages {};

TEST_F(CarPagesAll, WorkspaceRoundTripGivesBackTheSameClassesWithTheBaseKeysOnly)
{
    start();
    std::vector<Widget*> made;
    for (const PageType& t : pageTypes) {
        made.push_back(createWidgetOfType(t.key, controller(), gui.get()));
        gui->addWidget(made.back(), BACK);
    }
    // Only one page is linked, so both values of isLinked make the trip through the file and a
    // loader that gives every page the same value is noticed.
    made[1]->setLinked(true);
    ASSERT_TRUE(turn());
    ASSERT_TRUE(gui->workspaceSave("w"));
    std::stringstream text;
    // Streaming rdbuf() copies the whole file, line breaks included; the temporary ifstream lives
    // until the end of this statement, which is long enough.
    text << std::ifstream("workspace/w/config.json").rdbuf();
    const nlohmann::json saved = nlohmann::json::parse(text.str());
    for (size_t i = 0; i < made.size(); ++i) {
        const std::string id = std::to_string(made[i]->getWidgetID());
        // The whole section is compared, not single fields, so an extra key written by a page
        // fails the test. For the vehicle page with id 7 the section has to be {"7": {"isLinked":
        // true, "widgetID": 7}}; the other pages have false.
        EXPECT_EQ(saved[pageTypes[i].key],
                  nlohmann::json({{id, {{"isLinked", i == 1}, {"widgetID", made[i]->getWidgetID()}}}}))
            << pageTypes[i].key;
    }

    // workspaceLoad() takes no argument; the workspace to load is named in this file. The
    // temporary stream closes at the end of the statement, so the name is on disk before the load
    // starts.
    std::ofstream("last_cfg.ini") << "w";
    gui->workspaceLoad();
    // Five pages and not ten: loading replaces the pages made above. The pointers in made are not
    // used from here on; the ids to compare with come from the saved file.
    ASSERT_EQ(gui->getWidgets().size(), std::size(pageTypes));
    for (const PageType& t : pageTypes) {
        Widget* restored = nullptr;
        for (Widget* w : gui->getWidgets())
            if (w->getName() == t.key)
                restored = w;
        ASSERT_NE(restored, nullptr) << t.key;
        EXPECT_TRUE(t.isReal(restored)) << t.key << " comes back as its own class, not a placeholder";
        // Each section holds a single page, so its first entry is the one to compare.
        EXPECT_EQ(restored->getWidgetID(), saved[t.key].begin().value()["widgetID"].get<int>());
        EXPECT_EQ(restored->getIsLinked(), std::string(t.key) == "vehicle");
    }
    // The restored pages also have to get through a frame, not only exist.
    ASSERT_TRUE(turn());
}

TEST_F(CarPagesAll, FramesKeepTheFontStackBalancedWithAndWithoutFonts)
{
    // Pictures "loaded", so the steering page draws too; windows from roomy to the smallest a window can be.
    // The pictures are process-wide: "loaded" for this test and left as found.
    static auto pictures = [](unsigned texture, bool loaded) {
        SteeringAngleWidget::steeringWheelTextures[0] = SteeringAngleWidget::steeringWheelTextures[1] = texture;
        SteeringAngleWidget::steeringWheelTextureLoaded = loaded;
        SteeringAngleWidget::textureWidth = 640;
        SteeringAngleWidget::textureHeight = 440;
    };
    // A local class cannot use automatic variables of the function around it, so pictures has to
    // be static for this destructor to call it. The destructor also runs when ASSERT_TRUE or
    // GTEST_SKIP returns early, so later tests do not find the textures marked as loaded.
    struct Restore {
        ~Restore() { pictures(0, false); }
    } restore;
    pictures(1, true);
    const ImVec2 sizes[] = {{640, 480}, {200, 32}, {32, 300}, {32, 32}};
    // The pass without fonts comes first: loading them changes the state for what follows, and
    // where the font files are not installed the skip comes only after the first pass has been
    // checked.
    for (bool fonts : {false, true}) {
        SCOPED_TRACE(fonts ? "with the shell's fonts" : "without fonts");
        if (fonts && !loadFonts())
            GTEST_SKIP() << "fonts not installed in resources/font";
        placements.clear();
        // Closes the pages of the pass before. The loop walks a copy of the list, so a change to
        // the shell's own list cannot invalidate the iteration.
        for (Widget* w : std::vector<Widget*>(gui->getWidgets()))
            w->setOpen(false);
        ASSERT_TRUE(turn());
        std::vector<Widget*> made;
        for (const PageType& t : pageTypes)
            for (const ImVec2& size : sizes) {
                // Every page is made once for each size, so 5 pages and 4 sizes give 20 windows in
                // the same frame.
                made.push_back(createWidgetOfType(t.key, controller(), gui.get()));
                gui->addWidget(made.back(), BACK);
                place(made.back(), ImVec2(10, 10), size);
            }
        set({{"ModeTargetFB", 2}, {"VCU_TS_State", 4}, {"perAPPS", 50}, {"aSteering", 30}, {"cTV_FL", 10}});
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(turn());
        // Read between turns, when every push of a font must have met its pop; a page that returns
        // early between the two would leave an entry behind.
        EXPECT_EQ(GImGui->FontStack.Size, 0);
        // A page that draws nothing also leaves the stack balanced, so the check above only counts
        // if each window really appeared, even at 32 by 32.
        for (Widget* w : made)
            EXPECT_NE(windowOf(w), nullptr) << w->getName() << " drew its window";
    }
}

TEST_F(CarPagesAll, PagesWithoutAShellOrControllerDrawZeros)
{
    // No shell knows these pages, so the test owns them and they are destroyed when it ends.
    std::vector<std::unique_ptr<Widget>> pages;
    pages.emplace_back(new DashboardWidget());
    pages.emplace_back(new PedalsWidget(nullptr, nullptr));
    pages.emplace_back(new TorqueWidget(nullptr, nullptr));
    pages.emplace_back(new SteeringAngleWidget(nullptr, nullptr));
    pages.emplace_back(new VehicleWidget(nullptr, nullptr));
    EXPECT_EQ(pages[0]->getWidgetID(), -1);
    // The pages are not in the shell's list, so turn() would not draw them; the test opens the
    // ImGui frame itself and calls the three render steps in order.
    ImGui::NewFrame();
    for (auto& p : pages) {
        p->preRender();
        p->render();
        p->postRender();
    }
    ImGui::Render();
    // With neither a controller nor a shell behind the reader there is nothing to look up, and the
    // view has to fall back to its fixed texts and zeros.
    const DashboardWidget::View v = DashboardWidget::readView(pages::CursorReader(nullptr, nullptr), nullptr);
    EXPECT_EQ(v.modeName, "UNDEFINED");
    EXPECT_EQ(v.tsText, "UKN");
    EXPECT_EQ(v.sdcText, "SDC") << "no circuit nodes at all: closed";
    EXPECT_EQ(v.blockValues[0], "0");
}

TEST_F(CarPagesAll, SampleDbcDefinesThePreferredNamesAndTheTestDbcTheOlderOnes)
{
    std::set<std::string> sample;
    {
        // A second controller over ./dbc alone. The names are copied as strings because the
        // controller and its signals are gone at the end of this block.
        KelmController only(offlineControllerOptions(std::string(KELM_SOURCE_DIR) + "/dbc"));
        for (const auto& [name, signal] : only.getSimpleDataSignals())
            sample.insert(name);
    }
    std::set<std::string> all;
    // The fixture's controller reads ./dbc and the test folder together, so this set also holds
    // the older names.
    for (const auto& [name, signal] : controller()->getSimpleDataSignals())
        all.insert(name);

    // Read by fixed name.
    std::vector<std::string> preferred = {
        "ModeTargetFB", "SCTargetFB", "MUTargetFB", "SkidTargetFB", "AccTargetFB",
        "ExpTargetFB",  "perSOC",     "E22km",      "VCU_TS_State", "AccelerationRoutineFB",
        "tH2O",         "tBRAKE",     "vMIN",       "pTRACT",       "tECU",
        "tIGBT",        "tCELL",      "tMOT"};
    for (const auto* list : {&VehicleWidget::dbcSignalName_over, &VehicleWidget::dbcSignalNameTable_over})
        preferred.insert(preferred.end(), list->begin(), list->end());
    // Read through fallback lists: the first name belongs in ./dbc, the others only in the test DBC.
    std::vector<std::string> older;
    for (const auto* list : {&DashboardWidget::tcTargetSignals,    &DashboardWidget::tvTargetSignals,
                             &DashboardWidget::yrdTargetSignals,   &DashboardWidget::pwrTargetSignals,
                             &DashboardWidget::trqTargetSignals,   &DashboardWidget::tvFaultSignals,
                             &DashboardWidget::tcFaultSignals,     &SteeringAngleWidget::steeringAngleSignals,
                             &PedalsWidget::throttleSignals,       &PedalsWidget::brakeSignals,
                             &PedalsWidget::pBrakeFrontSignals,    &TorqueWidget::cTVFLSignals,
                             &TorqueWidget::cTVFRSignals,          &TorqueWidget::cTVRLSignals,
                             &TorqueWidget::cTVRRSignals,          &TorqueWidget::cMaxTractiveFLSignals,
                             &TorqueWidget::cMaxTractiveFRSignals, &TorqueWidget::cMaxTractiveRLSignals,
                             &TorqueWidget::cMaxTractiveRRSignals, &TorqueWidget::cMaxRegenFLSignals,
                             &TorqueWidget::cMaxRegenFRSignals,    &TorqueWidget::cMaxRegenRLSignals,
                             &TorqueWidget::cMaxRegenRRSignals}) {
        // For a list {a, b, c}, a goes to preferred and b and c to older. A list with one name
        // adds nothing to older, but an empty list is not allowed here, since front() needs an
        // element.
        preferred.push_back(list->front());
        older.insert(older.end(), list->begin() + 1, list->end());
    }
    for (const std::string& name : preferred)
        EXPECT_TRUE(sample.count(name)) << name << " is missing from ./dbc";
    // Only both checks together show where a name lives: absent from ./dbc but known to the
    // fixture's controller means that it comes from the test DBC.
    for (const std::string& name : older) {
        EXPECT_FALSE(sample.count(name)) << name << " belongs in the test DBC, not in ./dbc";
        EXPECT_TRUE(all.count(name)) << name << " is missing from tests/gui/dbc";
    }
    EXPECT_EQ(controller()->getSDCNodes().size(), 7u) << "the dashboard names the first open node of these";
}

TEST(CarPagePictures, DrawingsHaveTheShapesThePagesAssume)
{
    const std::string media = std::string(KELM_SOURCE_DIR) + "/resources/media/";
    int w[2], h[2], channels;
    // Index 0 is the white drawing and 1 the black one. stbi_info reads the size without decoding
    // the pixels, and the ASSERT keeps unset sizes out of the comparisons below.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(stbi_info((media + (i ? "vehicleOverviewBlack.png" : "vehicleOverviewWhite.png")).c_str(), &w[i],
                              &h[i], &channels));
    EXPECT_EQ(w[0], w[1]);
    EXPECT_EQ(h[0], h[1]);
    // The tolerance applies to width divided by height: at a height of 1000 pixels the width may
    // be off by about 2.
    EXPECT_NEAR(static_cast<float>(w[0]) / static_cast<float>(h[0]), VehicleWidget::pictureAspect, 0.002f)
        << "the overlays sit at fractions of a picture of this shape";
    // Reuses w and h, so the checks of the vehicle drawings have to stay above this loop.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(
            stbi_info((media + (i ? "volante_black.png" : "volante_white.png")).c_str(), &w[i], &h[i], &channels));
    EXPECT_EQ(w[0], w[1]) << "one pixel size is kept for both wheels";
    EXPECT_EQ(h[0], h[1]);
}
