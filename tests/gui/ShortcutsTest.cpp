// The keyboard shortcut table: each chord's effect, one panel per press, exact modifiers, nothing while a
// text field has the keys, Ctrl+S writing only a named workspace.
#include "ToolbarFixture.h"

#include <imgui_internal.h>

#include <string>

namespace fs = std::filesystem;

// Presses key chords on a headless shell and checks the effect on its panel list, option flags and
// workspace folder. A test calls start() first, then feeds keys through the fixture, which runs
// the frames in which the shell sees them. TypingPanel supplies a focused text field, the state in
// which shortcuts must stay silent.
class ShortcutsTest : public ShellWithController {
protected:
    // The shortcuts tested here need no signal data, so the shell runs without a controller.
    bool withController() const override { return false; }
    std::vector<std::string> names()
    {
        std::vector<std::string> out;
        for (Widget* w : gui->getWidgets())
            out.push_back(w->getName());
        return out;
    }
};

// A chord is the modifier bits plus the key number: the leading hex digit adds 1 for Ctrl, 2 for
// Shift and 4 for Alt. 0x7222 is therefore all three with A, and 0x2223 is Shift+B. The size check
// together with the fourteen lookups fixes the exact set.
TEST_F(ShortcutsTest, TableHoldsTheFourteenChords)
{
    const auto& table = gui->getShortcuts();
    EXPECT_EQ(table.size(), 14u);
    for (int chord : {0x7222, 0x2223, 0x1239, 0x1223, 0x1238, 0x1225, 0x1235, 0x1227, 0x4234, 0x4227, 0x4223, 0x1234,
                      0x3231, 0x7231})
        EXPECT_TRUE(table.count(static_cast<Shortcut>(chord))) << std::hex << chord;
    // Ties the literals above to Dear ImGui's own key numbers; if the library renumbers its keys,
    // this fails.
    EXPECT_EQ(static_cast<int>(ImGuiMod_Ctrl | ImGuiKey_X), 0x1239);
}

TEST_F(ShortcutsTest, EachPanelChordCreatesItsPanel)
{
    start();
    const struct {
        ImGuiKeyChord chord;
        const char* type;
    } cases[] = {
        {ImGuiMod_Ctrl | ImGuiKey_X, "lineGraph"},
        {ImGuiMod_Ctrl | ImGuiKey_B, "barGraph"},
        {ImGuiMod_Ctrl | ImGuiKey_W, "textView"},
        {ImGuiMod_Ctrl | ImGuiKey_D, "dataSource"},
        {ImGuiMod_Ctrl | ImGuiKey_F, "focus"},
        {ImGuiMod_Alt | ImGuiKey_S, "sdc"},
        {ImGuiMod_Alt | ImGuiKey_F, "fault"},
        {ImGuiMod_Alt | ImGuiKey_B, "bitmap"},
        {ImGuiMod_Ctrl | ImGuiMod_Shift | ImGuiMod_Alt | ImGuiKey_P, "batterySweeper"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const size_t before = gui->getWidgets().size();
        // The index is the id the next panel will get, so it is read before the press.
        const uint64_t id = gui->getWidgetIndex();
        ASSERT_TRUE(press(c.chord));
        ASSERT_EQ(gui->getWidgets().size(), before + 1);
        // These panels are appended, so the new one is last.
        EXPECT_EQ(gui->getWidgets().back()->getName(), c.type);
        EXPECT_EQ(gui->getWidgets().back()->getWidgetID(), static_cast<int>(id));
        EXPECT_EQ(gui->getWidgetIndex(), id + 1);
    }
    // The tabbed page goes first in the draw order.
    ASSERT_TRUE(press(ImGuiMod_Ctrl | ImGuiKey_T));
    EXPECT_EQ(gui->getWidgets().front()->getName(), "tabbedPage");
}

TEST_F(ShortcutsTest, HeldChordCreatesOnePanelAndModifiersMustMatchExactly)
{
    start();
    // The chord stays down for 40 frames; firing per frame instead of per press would leave more
    // than one panel.
    keys(ImGuiMod_Ctrl | ImGuiKey_X, true);
    for (int i = 0; i < 40; ++i)
        turn();
    keys(ImGuiMod_Ctrl | ImGuiKey_X, false);
    turn();
    EXPECT_EQ(gui->getWidgets().size(), 1u);

    ASSERT_TRUE(gui->isCriticalLimitEnabled());
    press(ImGuiMod_Ctrl | ImGuiMod_Shift | ImGuiKey_B); // Shift+B with Ctrl also held: nothing
    EXPECT_TRUE(gui->isCriticalLimitEnabled());
    // The same key with the exact modifier does work, so the silence before came from the extra
    // Ctrl.
    press(ImGuiMod_Shift | ImGuiKey_B);
    EXPECT_FALSE(gui->isCriticalLimitEnabled());
}

TEST_F(ShortcutsTest, OptionTogglesFlipAndFlipBack)
{
    start();
    // The starting mode is read, not assumed; the test only needs two presses to cancel out.
    const bool advanced = gui->isAdvancedMode();
    press(ImGuiMod_Ctrl | ImGuiMod_Shift | ImGuiMod_Alt | ImGuiKey_A);
    EXPECT_NE(gui->isAdvancedMode(), advanced);
    press(ImGuiMod_Ctrl | ImGuiMod_Shift | ImGuiMod_Alt | ImGuiKey_A);
    EXPECT_EQ(gui->isAdvancedMode(), advanced);
    ASSERT_TRUE(gui->arePopupsEnabled());
    press(ImGuiMod_Ctrl | ImGuiMod_Shift | ImGuiKey_P);
    EXPECT_FALSE(gui->arePopupsEnabled());
    EXPECT_TRUE(gui->getWidgets().empty()); // not the mini-game's chord
}

// A panel with a text field that takes the keyboard on its first frame.
class TypingPanel : public Widget {
public:
    explicit TypingPanel(KelmGUI* gui) : Widget(nullptr, gui)
    {
        name = "typing";
        title = "Typing";
        windowLabel = "Typing##typing";
    }
    void render() override
    {
        if (beginPanel()) {
            // Focus is requested once, in the first frame where the panel body is really drawn; a
            // hidden frame does not use up the request.
            if (first)
                ImGui::SetKeyboardFocusHere();
            first = false;
            ImGui::InputText("##field", text, sizeof text);
        }
        // Called even when beginPanel() returned false, so the two stay paired.
        endPanel();
    }
    char text[64] = {};
    bool first = true;
};

TEST_F(ShortcutsTest, NothingFiresWhileTyping)
{
    start();
    auto* panel = new TypingPanel(gui.get());
    // The shell takes ownership and deletes the panel.
    gui->addWidget(panel, BACK);
    // Focused in its first frame, active in the next; io reports it from the frame after.
    for (int i = 0; i < 3; ++i)
        turn();
    // Without this state the checks below would not be testing the text field's effect.
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);
    press(ImGuiMod_Ctrl | ImGuiKey_W);
    press(ImGuiMod_Shift | ImGuiKey_B);
    // The one panel is the typing panel itself; Ctrl+W would have added a second.
    EXPECT_EQ(gui->getWidgets().size(), 1u);
    EXPECT_TRUE(gui->isCriticalLimitEnabled());
}

TEST_F(ShortcutsTest, CtrlSSavesOnlyANamedWorkspace)
{
    start();
    ASSERT_EQ(gui->getCurrentWorkspaceName(), "Default");
    press(ImGuiMod_Ctrl | ImGuiKey_S);
    // "Default" counts as unnamed, so the press must not even create the folder.
    EXPECT_FALSE(fs::exists("workspace/Default"));
    gui->setCurrentWorkspaceName("Mine");
    press(ImGuiMod_Ctrl | ImGuiKey_S);
    EXPECT_TRUE(fs::exists("workspace/Mine/config.json"));
}
