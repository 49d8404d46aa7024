// The text view's cells and the focus view's font scale as tables; both views in the shell over live data:
// drops, "Delete" from a row's menu, and rows drawn in a scaled font.
#include "DataShell.h"
#include "DataSourceDnd.h"
#include "FocusWidget.h"
#include "TextViewWidget.h"

#include <imgui_internal.h>
#include <nlohmann/json.hpp>

TEST(TextViewCells, RawInDecimalOrHexAndNameWithUnit)
{
    struct Case {
        uint32_t raw;
        bool hex;
        const char* text;
    };
    const Case cases[] = {
        {255, false, "255"},        {255, true, "0x000000FF"},
        {0xFFFFFFFFu, false, "-1"}, {0xFFFFFFFFu, true, "0xFFFFFFFF"},
        {0, true, "0x00000000"},    {0x80000000u, false, "-2147483648"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextViewWidget::rawText(c.raw, c.hex), c.text) << c.raw << " " << c.hex;
    EXPECT_EQ(TextViewWidget::nameText("perSOC", "%"), "perSOC [%]");
    EXPECT_EQ(TextViewWidget::nameText("expr", ""), "expr");
}

TEST(FocusViewScale, FromWindowNamesAndRows)
{
    EXPECT_EQ(FocusWidget::nameColumnChars({}), 10);
    EXPECT_EQ(FocusWidget::nameColumnChars({"abcd"}), 10);
    EXPECT_EQ(FocusWidget::nameColumnChars({"abcd", std::string(20, 'x')}), 22);

    // H 600, d 40, W 700, "M" 10 wide, L 10.
    const auto one = FocusWidget::fontScale(600, 40, 700, 10, 10, 1);
    EXPECT_FLOAT_EQ(one.rowHeight, 552);
    EXPECT_FLOAT_EQ(one.widthScale, 5);
    EXPECT_FLOAT_EQ(one.heightScale, 331.2f);
    EXPECT_FLOAT_EQ(one.scale, 5); // the smaller
    EXPECT_FLOAT_EQ(FocusWidget::fontScale(600, 40, 1400, 10, 10, 1).widthScale, 2 * one.widthScale);
    const auto two = FocusWidget::fontScale(600, 40, 700, 10, 10, 2);
    EXPECT_FLOAT_EQ(two.heightScale, one.heightScale / 4);
    // A window too small for its rows gives no positive scale (the rows then use the normal font).
    EXPECT_LE(FocusWidget::fontScale(40, 40, 700, 10, 10, 3).scale, 0.0f);

    EXPECT_EQ(FocusWidget::valueText(0xFFFFFFFFu, true, "x"), "4294967295");
    EXPECT_EQ(FocusWidget::valueText(7, false, "7 km/h"), "7 km/h");
}

class ViewShell : public DataShell {
protected:
    void click(ImVec2 p, int button)
    {
        ImGui::GetIO().AddMousePosEvent(p.x, p.y);
        frames(1);
        ImGui::GetIO().AddMouseButtonEvent(button, true);
        frames(1);
        ImGui::GetIO().AddMouseButtonEvent(button, false);
        frames(1);
    }
    // Drags a "Data_Source_DND" payload from a source window in the corner onto `to` and lets it go.
    void dropSignal(const std::string& signal, ImVec2 to)
    {
        dragging = signal;
        ImGui::GetIO().AddMousePosEvent(1200, 680);
        frames(1);
        ImGui::GetIO().AddMouseButtonEvent(0, true);
        frames(1);
        for (int i = 1; i <= 4; ++i) {
            const float t = static_cast<float>(i) / 4.0f;
            ImGui::GetIO().AddMousePosEvent(1200 + (to.x - 1200) * t, 680 + (to.y - 680) * t);
            frames(1);
        }
        ImGui::GetIO().AddMouseButtonEvent(0, false);
        frames(2);
        dragging.clear();
    }
    // The source: a small window that starts a drag when its button is dragged.
    void addSource()
    {
        source = add(BACK, "Source");
        source->onRender = [this](ProbePanel&) {
            ImGui::SetNextWindowPos(ImVec2(1150, 650));
            ImGui::SetNextWindowSize(ImVec2(120, 60));
            ImGui::Begin("DragSource", nullptr, ImGuiWindowFlags_NoDecoration);
            ImGui::SetCursorScreenPos(ImVec2(1160, 660));
            ImGui::Button("drag", ImVec2(100, 40));
            if (!dragging.empty() && ImGui::BeginDragDropSource()) {
                DataSourceDnd::setPayload(dragging, "some.csv");
                ImGui::EndDragDropSource();
            }
            ImGui::End();
        };
    }
    ImVec2 rowCentre(const Widget* w, int row) // row 0: the first row under the header
    {
        ImGuiWindow* win = windowOf(w);
        const float line = ImGui::GetTextLineHeight() + 2 * ImGui::GetStyle().CellPadding.y;
        return ImVec2(win->DC.CursorStartPos.x + 20, win->DC.CursorStartPos.y + line * (row + 1.5f));
    }
    // Clicks the menu item `index` (0-based) of the popup that is open.
    void chooseMenuItem(int index)
    {
        ASSERT_FALSE(GImGui->OpenPopupStack.empty());
        ImGuiWindow* popup = GImGui->OpenPopupStack.back().Window;
        ASSERT_NE(popup, nullptr);
        const float step = ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.y;
        click(ImVec2(popup->DC.CursorStartPos.x + 10,
                     popup->DC.CursorStartPos.y + step * index + ImGui::GetTextLineHeight() / 2),
              0);
    }

    std::string dragging;
    ProbePanel* source = nullptr;
};

TEST_F(ViewShell, TextViewTakesDropsOnceAndDeletesTheRowWhoseMenuSaysSo)
{
    auto* v = new TextViewWidget(controller(), gui.get());
    gui->addWidget(v, BACK);
    addSource();
    feedAcceleration(1000, 1.0, 2.0);
    start();
    place(v, ImVec2(40, 60), ImVec2(600, 400));
    place(source, ImVec2(900, 60), ImVec2(100, 100));
    frames(1);
    const ImVec2 inTable = windowOf(v)->DC.CursorStartPos + ImVec2(50, 5); // on the header row
    dropSignal("Ax_NEBROS", inTable);
    dropSignal("Ay_NEBROS", inTable);
    EXPECT_EQ(v->getSignals(), (std::set<std::string>{"Ax_NEBROS", "Ay_NEBROS"}));
    dropSignal("Ax_NEBROS", inTable); // already shown: nothing changes
    dropSignal("perSOC", inTable);
    EXPECT_EQ(v->getSignals(), (std::set<std::string>{"Ax_NEBROS", "Ay_NEBROS", "perSOC"}));

    // "Hex" in the menu of any cell switches every row.
    click(rowCentre(v, 1), 1);
    chooseMenuItem(0);
    EXPECT_TRUE(v->getIsHex());
    // "Delete" in the first row's menu removes that row only.
    click(rowCentre(v, 0), 1);
    chooseMenuItem(1);
    EXPECT_EQ(v->getSignals(), (std::set<std::string>{"Ay_NEBROS", "perSOC"}));

    nlohmann::json doc = nlohmann::json::object();
    v->toJson(&doc);
    const auto& entry = doc["textView"][std::to_string(v->getWidgetID())];
    EXPECT_EQ(entry["signals"], nlohmann::json::array({"Ay_NEBROS", "perSOC"}));
    EXPECT_EQ(entry["isHex"], true);
    v->onDeleteSignal("perSOC");
    EXPECT_EQ(v->getSignals(), (std::set<std::string>{"Ay_NEBROS"}));
}

TEST_F(ViewShell, FocusViewDrawsRowsInAScaledFontAndDeletesFromItsMenu)
{
    auto* f = new FocusWidget(controller(), gui.get());
    gui->addWidget(f, BACK);
    addSource();
    feedAcceleration(1000, 1.0, 2.0);
    start();
    ASSERT_TRUE(gui->getFontsLoadedFlag());
    place(f, ImVec2(40, 60), ImVec2(600, 400));
    place(source, ImVec2(900, 60), ImVec2(100, 100));
    frames(1);
    const ImVec2 inTable = windowOf(f)->DC.CursorStartPos + ImVec2(50, 5); // on the "Drop Here" row
    dropSignal("Ax_NEBROS", inTable);
    EXPECT_EQ(f->getSignals(), (std::set<std::string>{"Ax_NEBROS"}));
    dropSignal("Ay_NEBROS", inTable);
    dropSignal("Ax_NEBROS", inTable);
    EXPECT_EQ(f->getSignals(), (std::set<std::string>{"Ax_NEBROS", "Ay_NEBROS"}));
    // Rows in a large font, raw mode too; the font stack is balanced every frame (Dear ImGui checks it).
    gui->enableRawData();
    frames(2);
    EXPECT_GT(windowOf(f)->DrawList->VtxBuffer.Size, 0);

    nlohmann::json doc = nlohmann::json::object();
    f->toJson(&doc);
    EXPECT_EQ(doc["focus"][std::to_string(f->getWidgetID())]["signals"],
              nlohmann::json::array({"Ax_NEBROS", "Ay_NEBROS"}));
    // "Delete" from the value cell of the first row (rows split the window's height).
    ImGuiWindow* win = windowOf(f);
    const float rowHeight = (win->Size.y - (win->DC.CursorStartPos.y - win->Pos.y + 8)) / 2;
    click(ImVec2(win->Pos.x + win->Size.x * 0.75f, win->DC.CursorStartPos.y + rowHeight / 2), 1);
    chooseMenuItem(0);
    EXPECT_EQ(f->getSignals(), (std::set<std::string>{"Ay_NEBROS"}));
    f->onDeleteSignal("Ay_NEBROS");
    EXPECT_TRUE(f->getSignals().empty());
}
