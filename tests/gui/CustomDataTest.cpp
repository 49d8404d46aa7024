// The expression manager over a real store: each action and the status line it leaves, an edit abandoned by
// clicking elsewhere, a delete whose signal no later table of the same frame shows, and "Enable All" confirmed
// with Enter while the search hides most signals.
#include "PanelHarness.h"
#include "TextLog.h"

#include "CustomDataWidget.h"
#include "Expression.h"
#include "SimpleDataSignal.h"

#include <limits>

namespace {

using Page = TextLogged<CustomDataWidget>;
constexpr float INF = std::numeric_limits<float>::infinity();

} // namespace

class CustomData : public PanelHarness {
protected:
    Page* open()
    {
        Page* page = addPanel<Page>();
        place(page, ImVec2(0, 0), ImVec2(1280, 720));
        start();
        // All three sections open.
        ImGuiWindow* w = windowOf(page);
        for (const char* header : {"Custom Data", "Custom Popup", "Popup Selection"})
            w->StateStorage.SetInt(ImHashStr(header, 0, w->ID), 1);
        EXPECT_TRUE(turn());
        return page;
    }
    ImGuiID windowId(const Widget* page) { return windowOf(page)->ID; }
    ImGuiID tableId(const Widget* page, const std::string& table)
    {
        return ImHashStr(table.c_str(), 0, windowId(page));
    }
    std::string plainTable(const Widget* page) { return "Current Value RAW##" + std::to_string(page->getWidgetID()); }
    // Presses a button (or starts editing a box) by its id in the next turn.
    void activate(ImGuiID id) { ImGui::ActivateItemByID(id); }
    void pressButton(ImGuiID id)
    {
        activate(id);
        ASSERT_TRUE(turn());
        ASSERT_TRUE(turn());
    }
    // Replaces a box's text; Enter ends the edit when asked to.
    void typeInto(ImGuiID box, const std::string& text, bool enter)
    {
        activate(box);
        ASSERT_TRUE(turn());
        press(ImGuiMod_Ctrl | ImGuiKey_A);
        press(ImGuiKey_Backspace);
        type(text);
        if (enter)
            press(ImGuiKey_Enter);
        ASSERT_TRUE(turn());
    }
    int rowsOf(const Widget* page, const std::string& table)
    {
        ImGuiTable* t = ImGui::TableFindByID(tableId(page, table));
        return t ? t->CurrentRow : -1;
    }
    SimpleDataSignal* signal(const std::string& name)
    {
        auto& table = controller()->getSimpleDataSignals();
        const auto it = table.find(name);
        return it == table.end() ? nullptr : it->second;
    }
};

TEST_F(CustomData, EachActionLeavesItsStatus)
{
    Page* page = open();
    EXPECT_EQ(rowsOf(page, plainTable(page)), 1) << "header and the input row only";
    EXPECT_EQ(rowsOf(page, "4Current Value RAW"), 0) << "header only";

    const ImGuiID w = windowId(page);
    const ImGuiID save = ImHashStr("Compile and Save", 0, w);
    const ImGuiID plain = tableId(page, plainTable(page));
    typeInto(ImHashStr("##Name", 0, plain), "twiceSOC", false);
    typeInto(ImHashStr("##Expr", 0, plain), "perSOC*2", false);
    pressButton(save);
    EXPECT_EQ(page->getCustomStatus(), "Compiled Successfully");
    ASSERT_NE(signal("twiceSOC"), nullptr);
    EXPECT_TRUE(page->shows("twiceSOC")) << page->text;

    pressButton(save);
    EXPECT_EQ(page->getCustomStatus(), "Name already exists!");
    typeInto(ImHashStr("##Name", 0, plain), "broken", false);
    typeInto(ImHashStr("##Expr", 0, plain), "perSOC*", false);
    pressButton(save);
    EXPECT_NE(page->getCustomStatus().find("perSOC*"), std::string::npos) << page->getCustomStatus();
    EXPECT_EQ(signal("broken"), nullptr);

    controller()->createExpression("quadSOC", "twiceSOC*2", false, -INF, INF, -INF, INF);
    ASSERT_TRUE(turn());
    // Rename onto a taken name: refused, and the field shows the signal's name again once it lost focus.
    typeInto(ImHashStr("##nametwiceSOC", 0, plain), "quadSOC", true);
    EXPECT_EQ(page->getCustomStatus(), "Name already exists: quadSOC");
    EXPECT_EQ(*signal("twiceSOC")->getNameBuffer(), "twiceSOC");
    // A text that does not compile: its error, and the old text back at once.
    typeInto(ImHashStr("##expressiontwiceSOC", 0, plain), "perSOC*(", true);
    EXPECT_NE(page->getCustomStatus().find("perSOC*("), std::string::npos) << page->getCustomStatus();
    EXPECT_EQ(signal("twiceSOC")->getExpressionString(), "perSOC*2");
    EXPECT_EQ(*signal("twiceSOC")->getExprBuffer(), "perSOC*2");
    // Deleting what another expression uses is refused.
    pressButton(ImHashStr("X##twiceSOC", 0, plain));
    EXPECT_EQ(page->getCustomStatus(), "Error: Cannot delete twiceSOC, it is used by other expressions");
    EXPECT_NE(signal("twiceSOC"), nullptr);
    // A rename with Enter goes through.
    typeInto(ImHashStr("##namequadSOC", 0, plain), "fourSOC", true);
    EXPECT_EQ(page->getCustomStatus(), "Expression Name Updated");
    EXPECT_NE(signal("fourSOC"), nullptr);
    // A rename that would make a user's text too long to compute: refused with the expression that would grow.
    const std::string padded = "fourSOC+1" + std::string(CompiledExpression::kMaxTextLength - 9, ' ');
    controller()->createExpression("padSOC", padded, false, -INF, INF, -INF, INF);
    ASSERT_TRUE(turn());
    typeInto(ImHashStr("##namefourSOC", 0, plain), "fourSOCs", true);
    EXPECT_EQ(page->getCustomStatus(), "Name fourSOCs is refused: the expression of padSOC would become 4097 "
                                       "characters long with it, and an expression longer than 4096 characters is "
                                       "not computed");
    ASSERT_NE(signal("fourSOC"), nullptr);
    EXPECT_EQ(*signal("fourSOC")->getNameBuffer(), "fourSOC");
    EXPECT_EQ(signal("padSOC")->getExpressionString(), padded);

    // A popup without a name is not created and leaves the status alone; one without bounds lists as a popup.
    const ImGuiID savePopup = ImHashStr("Compile and Save Popup", 0, w);
    typeInto(ImHashStr("##Expr_pop", 0, w), "perSOC+1", false);
    pressButton(savePopup);
    EXPECT_EQ(page->getPopupStatus(), "");
    typeInto(ImHashStr("##Name_pop", 0, w), "socAlarm", false);
    pressButton(savePopup);
    EXPECT_EQ(page->getPopupStatus(), "Compiled Successfully");
    ASSERT_NE(signal("socAlarm"), nullptr);
    EXPECT_TRUE(signal("socAlarm")->isPopup());
    ASSERT_TRUE(turn());
    EXPECT_TRUE(page->shows("|{ socAlarm }|{ perSOC+1 }|")) << page->text;
    EXPECT_TRUE(page->shows("|-inf : inf|-inf : inf|[ X ]|")) << page->text;
    EXPECT_TRUE(page->shows("socAlarm|-inf : inf|-inf : inf|")) << "listed under Popup Selection: " << page->text;
}

TEST_F(CustomData, AnEditLeftWithoutEnterIsUndone)
{
    controller()->createExpression("twiceSOC", "perSOC*2", false, -INF, INF, -INF, INF);
    Page* page = open();
    const ImGuiID plain = tableId(page, plainTable(page));
    typeInto(ImHashStr("##nametwiceSOC", 0, plain), "other", false);
    EXPECT_EQ(*signal("twiceSOC")->getNameBuffer(), "other") << "the typed text is kept while the field is edited";
    click(ImVec2(600, 700)); // an empty spot of the window
    ASSERT_TRUE(turn());
    EXPECT_NE(signal("twiceSOC"), nullptr);
    EXPECT_EQ(signal("other"), nullptr);
    EXPECT_EQ(*signal("twiceSOC")->getNameBuffer(), "twiceSOC");
    EXPECT_TRUE(page->shows("|{ twiceSOC }|{ perSOC*2 }|")) << page->text;
}

TEST_F(CustomData, ADeletedExpressionIsGoneFromTheLaterTablesOfTheSameFrame)
{
    // A plain expression with a warning range: listed in "Custom Data" and in "Popup Selection".
    controller()->createExpression("rangedSOC", "perSOC*2", false, 0.0f, 10.0f, -INF, INF);
    Page* page = open();
    const int before = rowsOf(page, "5Popup Selection Page");
    EXPECT_TRUE(page->shows("rangedSOC|0 : 10|-inf : inf|")) << page->text;

    activate(ImHashStr("X##rangedSOC", 0, tableId(page, plainTable(page))));
    ASSERT_TRUE(turn()); // the frame of the delete
    EXPECT_EQ(signal("rangedSOC"), nullptr);
    EXPECT_EQ(rowsOf(page, "5Popup Selection Page"), before - 1);
}

TEST_F(CustomData, EnableAllConfirmedWithEnterReachesSignalsTheSearchHides)
{
    for (auto& [name, s] : controller()->getSimpleDataSignals())
        s->disablePopup();
    Page* page = open();
    const ImGuiID w = windowId(page);
    typeInto(ImHashStr(" ", 0, w), "perSOC", false);
    const int listed = rowsOf(page, "5Popup Selection Page");

    pressButton(ImHashStr("Enable All", 0, w));
    EXPECT_TRUE(page->isEnableAllPending());
    EXPECT_TRUE(page->shows("Enable all?")) << page->text;
    press(ImGuiKey_Enter);
    EXPECT_FALSE(page->isEnableAllPending());
    for (auto& [name, s] : controller()->getSimpleDataSignals())
        EXPECT_TRUE(s->isPopupEnabled()) << name;
    EXPECT_EQ(rowsOf(page, "5Popup Selection Page"), listed) << "the search still applies to the table";
}
