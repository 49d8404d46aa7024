// The Quick Add popup in a headless shell around the sample DBC: Ctrl+A over a panel, typing, Enter, Escape,
// the close button and picking a row; results that name a deleted signal. Then every real panel of the kind:
// its frame opens the popup and a picked name reaches the panel's own set and workspace form.
#include "PanelHarness.h"

#include "BarGraphWidget.h"
#include "FocusWidget.h"
#include "LineGraphWidget.h"
#include "QuickAddWidget.h"
#include "TextViewWidget.h"

#include <nlohmann/json.hpp>

#include <ostream>
#include <set>
#include <string>

namespace {

class QuickAddPanel : public QuickAddWidget {
public:
    QuickAddPanel(KelmController* controller, KelmGUI* gui) : QuickAddWidget(controller, gui)
    {
        name = "quickAddProbe";
        title = "Quick Add Probe";
    }
    void render() override
    {
        if (beginPanel()) {
            ImGui::TextUnformatted("signals");
            renderQuickAdd(this);
        }
        endPanel();
    }
};

const std::set<std::string> targetFB = {"AccTargetFB",    "ExpTargetFB", "MUTargetFB",   "ModeTargetFB",
                                        "PowerTargetFB",  "SCTargetFB",  "SkidTargetFB", "TCTargetFB",
                                        "TorqueTargetFB", "TVTargetFB",  "YRDTargetFB"};

} // namespace

// The shell with one panel of the Quick Add kind, and the popup's geometry.
class QuickAddHarness : public PanelHarness {
protected:
    void SetUp() override
    {
        PanelHarness::SetUp();
        QuickAddWidget::setQuickAddQuery("");
    }
    // Hands the panel to the shell at a fixed rectangle and draws it.
    void show(QuickAddWidget* shown)
    {
        panel = shown;
        gui->addWidget(panel, BACK);
        place(panel, ImVec2(100, 100), ImVec2(400, 300));
        start();
        frames(2);
    }
    // Ctrl+A with the mouse over the panel.
    void open()
    {
        mouseTo(ImVec2(200, 250));
        ASSERT_TRUE(turn());
        press(ImGuiMod_Ctrl | ImGuiKey_A);
        ASSERT_TRUE(panel->isQuickAddShown());
    }
    static ImGuiWindow* popup()
    {
        ImGuiWindow* w = ImGui::FindWindowByName("Quick Add");
        return w && w->Active ? w : nullptr;
    }
    // The centre of the n-th result row drawn under the search box.
    static ImVec2 row(int n)
    {
        ImGuiWindow* w = popup();
        const ImGuiStyle& s = ImGui::GetStyle();
        const float y = w->DC.CursorStartPos.y + ImGui::GetFrameHeight() + s.ItemSpacing.y +
                        n * ImGui::GetTextLineHeightWithSpacing() + ImGui::GetTextLineHeight() / 2;
        return ImVec2(w->DC.CursorStartPos.x + ImGui::GetTextLineHeight() + 60, y);
    }
    size_t tableSize() { return controller()->getSimpleDataSignals().size(); }

    QuickAddWidget* panel = nullptr;
};

class QuickAdd : public QuickAddHarness {
protected:
    void SetUp() override
    {
        QuickAddHarness::SetUp();
        show(new QuickAddPanel(controller(), gui.get()));
    }
};

TEST_F(QuickAdd, CtrlAOpensAtTheMouseAndEnterOnAStarQueryAddsEveryResult)
{
    open();
    ImGuiWindow* w = popup();
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->Pos.x, 200);
    EXPECT_FLOAT_EQ(w->Pos.y, 250);

    // The search box has the focus: typing goes straight into it.
    type("TargetFB*");
    EXPECT_EQ(QuickAddWidget::getQuickAddQuery(), "TargetFB*");
    EXPECT_EQ(panel->getSignalToShow(), targetFB);

    press(ImGuiKey_Enter);
    EXPECT_EQ(panel->getSignals(), targetFB);
    EXPECT_FALSE(panel->isQuickAddShown());
    EXPECT_EQ(QuickAddWidget::getQuickAddQuery(), "");
    EXPECT_TRUE(panel->getSignalToShow().empty());
    frames(2);
    EXPECT_EQ(popup(), nullptr);

    nlohmann::json doc;
    panel->toJson(&doc);
    const auto& entry = doc["quickAddProbe"][std::to_string(panel->getWidgetID())];
    EXPECT_EQ(entry["signals"].size(), targetFB.size());
    EXPECT_EQ(entry["signals"][0], "AccTargetFB");
    EXPECT_EQ(entry["widgetID"], panel->getWidgetID());
}

TEST_F(QuickAdd, EnterWithoutStarOnlyClosesAndEscapeClearsTheQueryAndResults)
{
    open();
    type("TargetFB");
    EXPECT_EQ(panel->getSignalToShow(), targetFB);
    press(ImGuiKey_Enter);
    EXPECT_TRUE(panel->getSignals().empty());
    EXPECT_FALSE(panel->isQuickAddShown());
    EXPECT_EQ(QuickAddWidget::getQuickAddQuery(), "");

    open();
    type("perS");
    EXPECT_EQ(panel->getSignalToShow(), std::set<std::string>{"perSOC"});
    press(ImGuiKey_Escape);
    EXPECT_FALSE(panel->isQuickAddShown());
    EXPECT_EQ(QuickAddWidget::getQuickAddQuery(), "");
    EXPECT_TRUE(panel->getSignalToShow().empty());
    EXPECT_TRUE(panel->getSignals().empty());
}

TEST_F(QuickAdd, CtrlAAwayFromThePanelOpensNothing)
{
    mouseTo(ImVec2(900, 600));
    ASSERT_TRUE(turn());
    press(ImGuiMod_Ctrl | ImGuiKey_A);
    EXPECT_FALSE(panel->isQuickAddShown());
    EXPECT_EQ(popup(), nullptr);
}

TEST_F(QuickAdd, AClickedRowIsAddedAndShownSignalsGetNoRow)
{
    panel->addSignal("AccTargetFB");
    open();
    type("TargetFB");
    ASSERT_EQ(panel->getSignalToShow(), targetFB); // results include the shown name ...
    click(row(0));                                 // ... but its row is not drawn: row 0 is the next name
    EXPECT_EQ(panel->getSignals(), (std::set<std::string>{"AccTargetFB", "ExpTargetFB"}));
    EXPECT_FALSE(panel->isQuickAddShown());
    EXPECT_EQ(QuickAddWidget::getQuickAddQuery(), "");
    EXPECT_TRUE(panel->getSignalToShow().empty());
}

TEST_F(QuickAdd, ResultsNamingADeletedSignalAreSkippedWithoutAddingTableEntries)
{
    controller()->createExpression("ZzTwice", "perSOC*2", false, 0, 0, 0, 0);
    open();
    type("ZzTwice");
    ASSERT_EQ(panel->getSignalToShow(), std::set<std::string>{"ZzTwice"});
    const size_t before = tableSize();
    ASSERT_TRUE(controller()->deleteExpression("ZzTwice"));
    frames(3);
    EXPECT_EQ(controller()->getSimpleDataSignals().count("ZzTwice"), 0u);
    EXPECT_EQ(tableSize(), before - 1);
    EXPECT_TRUE(panel->isQuickAddShown());
}

namespace {

struct PanelCase {
    const char* name;
    QuickAddWidget* (*make)(KelmController*, KelmGUI*);
    // Where the panel's workspace entry keeps its names, and what it holds after "perSOC" is picked.
    const char* savedKey;
    const char* saved;
};

void PrintTo(const PanelCase& c, std::ostream* os) { *os << c.name; }

template <typename T>
QuickAddWidget* make(KelmController* controller, KelmGUI* gui)
{
    return new T(controller, gui);
}

} // namespace

class QuickAddPanels : public QuickAddHarness, public ::testing::WithParamInterface<PanelCase> {};

TEST_P(QuickAddPanels, CtrlAOverThePanelOpensThePopupAndAPickedRowIsAdded)
{
    const PanelCase& c = GetParam();
    show(c.make(controller(), gui.get()));
    open();
    ASSERT_NE(popup(), nullptr);
    type("perS");
    ASSERT_EQ(panel->getSignalToShow(), std::set<std::string>{"perSOC"});
    click(row(0));
    EXPECT_EQ(panel->getSignals(), std::set<std::string>{"perSOC"});
    EXPECT_FALSE(panel->isQuickAddShown());
    frames(2);
    EXPECT_EQ(popup(), nullptr);

    // The pick went through the panel's own addSignal: the line graph gives the name its axes, for instance.
    nlohmann::json doc;
    panel->toJson(&doc);
    const auto& entry = doc[c.name][std::to_string(panel->getWidgetID())];
    EXPECT_EQ(entry[c.savedKey], nlohmann::json::parse(c.saved));
    // The names are saved once, under the panel's own key.
    EXPECT_EQ(entry.contains("signals"), std::string(c.savedKey) == "signals");
}

INSTANTIATE_TEST_SUITE_P(Table, QuickAddPanels,
                         ::testing::Values(PanelCase{"barGraph", make<BarGraphWidget>, "signals", R"(["perSOC"])"},
                                           PanelCase{"textView", make<TextViewWidget>, "signals", R"(["perSOC"])"},
                                           PanelCase{"focus", make<FocusWidget>, "signals", R"(["perSOC"])"},
                                           PanelCase{"lineGraph", make<LineGraphWidget>, "signalsAxis",
                                                     R"([["perSOC", 3]])"}),
                         [](const ::testing::TestParamInfo<PanelCase>& info) { return std::string(info.param.name); });
