// The toolbar: status lamps from the live store, the PC blink rule, the lamp layout, the history slider, the
// link switch, the X-signal drop target and "Erase Live Data"; and the menu bar above it kept clear of its icons.
#include "ToolbarFixture.h"
#include "ToolbarLamps.h"
#include "ToolbarLayout.h"

#include "DataSourceDnd.h"
#include "Menu.h"
#include "SimpleDataSignal.h"

#include "LineGraphWidget.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <string>

namespace {

constexpr uint16_t LAMPS_ID = 289;                   // VCU_Lamps on bus 0
constexpr uint16_t INV_ID[4] = {768, 769, 770, 771}; // INV_*_Status on bus 2, error flag in byte 6 bit 0

using Lit = std::array<bool, 6>; // PC, AMS, IMD, TS, GO UP, INV

// The window sizes the layout tests run through: the narrowest the window may get (a width of 0 stands for the
// toolbar's least), a small laptop screen, the size the README picture is taken at, and full HD.
const ImVec2 windowSizes[] = {{0.0f, 600.0f}, {1024.0f, 600.0f}, {1280.0f, 720.0f}, {1920.0f, 1080.0f}};

} // namespace

class ToolbarTest : public ShellWithController {
protected:
    ImGuiWindow* toolbar() { return shown("ToolbarWindow"); }
    // The row of controls: slider, "Live", "Link Graphs", X selector, ["X"], "Erase Live Data".
    float rowY() { return toolbar()->Pos.y + gui->getToolbarHeight() * 0.5f; }
    const ToolbarLayout& layout() { return gui->getToolbarLayout(); }
    float sliderX() { return layout().sliderX; }
    float linkX() { return layout().linkX; }
    float selectorX() { return layout().selectorX; }
};

TEST_F(ToolbarTest, LampsFollowTheLiveSignals)
{
    struct Case {
        const char* what;
        uint8_t lampsByte0, lampsByte1; // PCLEDStatus in bits 0..3; AMS, IMD, TS, GO UP in bits 0..3 of byte 1
        int motorWithError;             // -1 none
        Lit lit;
    };
    const Case cases[] = {
        {"all dark but PC at 0", 0x00, 0x00, -1, {true, false, false, false, false, false}},
        {"AMS and TS", 0x00, 0x05, -1, {true, true, false, true, false, false}},
        {"IMD and GO UP", 0x00, 0x0A, -1, {true, false, true, false, true, false}},
        {"only M3 lights INV", 0x00, 0x00, 2, {true, false, false, false, false, true}},
        {"PC 7 is dark", 0x07, 0x00, 0, {false, false, false, false, false, true}},
    };
    start();
    uint32_t ms = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ms += 100;
        for (int m = 0; m < 4; ++m)
            feed(2, INV_ID[m], ms, {0, 0, 0, 0, 0, 0, static_cast<uint8_t>(m == c.motorWithError ? 1 : 0), 0});
        feed(0, LAMPS_ID, ms + 1, {c.lampsByte0, c.lampsByte1});
        ASSERT_TRUE(turn());
        EXPECT_EQ(gui->getToolbarLampsLit(), c.lit);
    }
}

class ToolbarWithoutCarSignals : public ToolbarTest {
protected:
    bool withController() const override { return false; }
};

TEST_F(ToolbarWithoutCarSignals, OnlyPcIsLit)
{
    start();
    EXPECT_EQ(gui->getToolbarLampsLit(), (Lit{true, false, false, false, false, false}));
}

TEST(ToolbarLamps, PcBlinkRule)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float value;
        int64_t elapsed;
        bool stateBefore;
        bool lit;
        bool stateAfter;
    };
    const Case cases[] = {
        {0.0f, 400, true, true, false},  // steady, clears the blink state
        {0.7f, 400, true, true, false},  // truncated to 0
        {1.0f, 440, false, true, false}, // 90 % of 500 ms on
        {1.0f, 460, false, false, true}, // then off for the rest of the cycle
        {1.0f, 10, true, false, true},   // stays off until the period restarts (state cleared then)
        {2.0f, 240, false, true, false}, {2.0f, 260, false, false, true},
        {3.0f, 40, false, true, false}, // 10 % on
        {3.0f, 60, false, false, true},  {7.0f, 0, false, false, true},
        {-1.0f, 0, false, false, true},  {nan, 0, false, false, true}, // not a number: "any other value"
        {inf, 0, false, false, true},    {-inf, 0, false, false, true},
        {3e9f, 0, false, false, true}, // beyond any int
        {-3e9f, 0, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << c.value << " elapsed " << c.elapsed);
        bool state = c.stateBefore;
        EXPECT_EQ(ToolbarLamps::isPcLit(c.value, c.elapsed, 500, &state), c.lit);
        EXPECT_EQ(state, c.stateAfter);
    }
    EXPECT_TRUE(ToolbarLamps::isLit(nan));
    EXPECT_TRUE(ToolbarLamps::isLit(-0.5f));
    EXPECT_FALSE(ToolbarLamps::isLit(-0.0f));
}

TEST(ToolbarLamps, LayoutEndsAtTheRightEdgeAndSurvivesAnUnknownMonitor)
{
    // 1920-pixel toolbar on a 1920-pixel monitor at scale 1: gaps from the 72/63-pixel rule.
    const auto a = ToolbarLamps::layout(0.0f, 1920.0f, 1920.0f, 1.0f, 8.0f);
    EXPECT_FLOAT_EQ(a.radius, 12.0f);
    EXPECT_FLOAT_EQ(a.litRadius, 7.5f);
    const float step = 8.0f + 12.0f + 63.0f;
    const float total = 7 * 8.0f + 6 * 12.0f + 72.0f + 6 * 63.0f;
    EXPECT_FLOAT_EQ(a.centreX[0], 1920.0f - total + 63.0f);
    EXPECT_FLOAT_EQ(a.centreX[3] - a.centreX[0], 3 * step);
    EXPECT_FLOAT_EQ(a.centreX[4] - a.centreX[3], step + 72.0f);
    EXPECT_LT(a.centreX[5] + a.radius, 1920.0f);

    // No video mode: placed as on a monitor as wide as the toolbar, never NaN or infinite.
    for (float monitor : {0.0f, -5.0f}) {
        const auto b = ToolbarLamps::layout(10.0f, 1280.0f, monitor, 1.0f, 8.0f);
        const auto c = ToolbarLamps::layout(10.0f, 1280.0f, 1280.0f, 1.0f, 8.0f);
        for (int i = 0; i < ToolbarLamps::COUNT; ++i) {
            EXPECT_TRUE(std::isfinite(b.centreX[i]));
            EXPECT_FLOAT_EQ(b.centreX[i], c.centreX[i]);
        }
    }
}

// Short of room, the gaps shrink so the group starts no further left than the controls allow, but never so far
// that a label reaches the socket before it; the group still ends inside the toolbar.
TEST(ToolbarLamps, GapsGiveWayToTheControlsDownToWhatTheLabelsNeed)
{
    const std::array<float, ToolbarLamps::COUNT> labels = {16.0f, 30.0f, 26.0f, 18.0f, 45.0f, 24.0f};
    const float width = 1280.0f, sp = 8.0f;
    const auto natural = ToolbarLamps::layout(0.0f, width, width, 1.0f, sp, labels);
    struct Case {
        const char* what;
        float clearOf;
        bool untouched; // the gaps of the monitor-width rule
        bool atClearOf; // the group starts exactly there
    };
    const Case cases[] = {
        {"no controls", -std::numeric_limits<float>::infinity(), true, false},
        {"controls short of the lamps", natural.left - 1.0f, true, false},
        {"controls 100 px into the lamps", natural.left + 100.0f, false, true},
        {"controls across the whole toolbar", width, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto a = ToolbarLamps::layout(0.0f, width, width, 1.0f, sp, labels, c.clearOf);
        if (c.untouched) {
            for (int i = 0; i < ToolbarLamps::COUNT; ++i)
                EXPECT_FLOAT_EQ(a.centreX[i], natural.centreX[i]);
        }
        if (c.atClearOf)
            EXPECT_NEAR(a.left, c.clearOf, 0.01f);
        if (!c.untouched && !c.atClearOf)
            EXPECT_NEAR(a.left, width - a.leastSpan, 0.01f); // as far as the gaps go
        EXPECT_FLOAT_EQ(a.left, a.labelX[0]);
        EXPECT_LE(a.centreX[5] + a.radius, width);
        for (int i = 1; i < ToolbarLamps::COUNT; ++i) {
            EXPECT_GE(a.labelX[i], a.centreX[i - 1] + a.radius) << "label " << i << " reaches the socket before it";
            EXPECT_LE(a.labelX[i] + labels[i], a.centreX[i] - a.radius) << "label " << i << " reaches its socket";
        }
    }
}

// The lamps must show at every width the window may take and whatever the selector reads: each socket and
// label lies inside the toolbar, right of every control. The controls keep their place as the time's digits
// change, so "Erase Live Data" does not wander under the pointer.
TEST_F(ToolbarTest, LampsStayInsideTheToolbarAndClearOfTheControlsAtEveryWidth)
{
    start();
    const float least = std::ceil(layout().minimumWidth); // as the window system is asked for it
    EXPECT_GT(least, 0.0f);
    EXPECT_LE(least, 1024.0f) << "the window must fit on a 1024-pixel screen";
    struct Case {
        const char* what;
        double cursor;
        std::string xSignal;
    };
    const Case cases[] = {
        {"a short time", 1.0, ""},
        {"a long time", 86399.99, ""},
        {"a time past the room kept for its digits", 4e6, ""},
        {"the longest X signal of the DBC files", -1234.5, "AccelerationRoutineFB"},
        {"an X signal name longer than any DBC's", 0.0, std::string(80, 'W')},
    };
    const ImU32 socket = ImGui::ColorConvertFloat4ToU32(ImVec4(0.45f, 0.45f, 0.45f, 1.0f));
    std::map<float, float> controlsRightAtShortTime;
    feed(0, LAMPS_ID, 1000, {0x00, 0x0F}); // all lit
    gui->setIsLiveModeEnabled(false);      // the selector reads the cursor
    for (const Case& c : cases) {
        gui->setGlobalXValue(c.cursor);
        gui->setSignalIndex(c.xSignal);
        for (const ImVec2 size : windowSizes) {
            const float width = size.x > 0.0f ? size.x : least;
            SCOPED_TRACE(testing::Message() << c.what << " at " << width << " x " << size.y);
            ImGui::GetIO().DisplaySize = ImVec2(width, size.y);
            ASSERT_TRUE(turn());
            ImGuiWindow* bar = toolbar();
            ASSERT_NE(bar, nullptr);
            ASSERT_FLOAT_EQ(bar->Size.x, width);
            const ImVec2 barMin = bar->Pos, barMax(bar->Pos.x + bar->Size.x, bar->Pos.y + bar->Size.y);
            // The right edge of the last control, as Dear ImGui laid the row out.
            const float controlsRight = bar->DC.CursorMaxPos.x;
            const ToolbarLamps::Layout& lamps = layout().lamps;
            for (int i = 0; i < ToolbarLamps::COUNT; ++i) {
                const float label = ImGui::CalcTextSize(ToolbarLamps::lamps[i].label).x;
                EXPECT_GT(lamps.labelX[i], controlsRight) << ToolbarLamps::lamps[i].label;
                EXPECT_LE(lamps.labelX[i] + label, lamps.centreX[i] - lamps.radius) << ToolbarLamps::lamps[i].label;
                EXPECT_LE(lamps.centreX[i] + lamps.radius, barMax.x) << ToolbarLamps::lamps[i].label;
            }
            // The sockets as drawn.
            int socketPoints = 0;
            for (const ImDrawVert& v : bar->DrawList->VtxBuffer) {
                if (v.col != socket)
                    continue;
                ++socketPoints;
                EXPECT_GT(v.pos.x, controlsRight);
                EXPECT_TRUE(v.pos.x <= barMax.x && v.pos.y >= barMin.y && v.pos.y <= barMax.y)
                    << v.pos.x << ", " << v.pos.y;
            }
            EXPECT_GT(socketPoints, 0);
            if (&c == &cases[0])
                controlsRightAtShortTime[width] = controlsRight;
            if (&c == &cases[1])
                EXPECT_EQ(controlsRight, controlsRightAtShortTime[width]) << "the controls moved with the digits";
        }
    }
}

TEST_F(ToolbarTest, HistorySliderTakesTypedValueAndResetsToTen)
{
    start();
    LineGraphWidget::setGlobalXAxisLimit({0.0, 5000.0});
    const ImVec2 slider(sliderX() + 20.0f, rowY());
    ImGuiIO& io = ImGui::GetIO();
    // Ctrl+click turns the slider into a text field (its text selected); the typed value is applied on Enter.
    mouseTo(slider);
    turn();
    keys(ImGuiMod_Ctrl, true);
    io.AddMouseButtonEvent(0, true);
    turn();
    io.AddMouseButtonEvent(0, false);
    keys(ImGuiMod_Ctrl, false);
    turn();
    io.AddInputCharactersUTF8("3600");
    turn();
    press(ImGuiKey_Enter);
    EXPECT_FLOAT_EQ(gui->getGraphHistoryDelta(), 3600.0f);
    EXPECT_EQ(LineGraphWidget::getGlobalXAxisLimit(), std::make_pair(1400.0, 5000.0));
    // The slider did not create panels while its text field took "Ctrl" and the digits.
    EXPECT_TRUE(gui->getWidgets().empty());

    click(slider, ImGuiMouseButton_Right);
    // The context menu's only item sits one frame-height-ish below its top-left corner.
    ImGuiWindow* popup = nullptr;
    for (ImGuiWindow* w : GImGui->Windows)
        if (w->Active && (w->Flags & ImGuiWindowFlags_Popup))
            popup = w;
    ASSERT_NE(popup, nullptr);
    click(ImVec2(popup->Pos.x + 20.0f, popup->Pos.y + ImGui::GetStyle().WindowPadding.y + 6.0f));
    EXPECT_FLOAT_EQ(gui->getGraphHistoryDelta(), 10.0f);
    EXPECT_EQ(LineGraphWidget::getGlobalXAxisLimit(), std::make_pair(4990.0, 5000.0));
}

TEST_F(ToolbarTest, LinkGraphsSwitchesEveryPanel)
{
    start();
    std::vector<Widget*> panels;
    for (int i = 0; i < 3; ++i) {
        auto* w = new Widget(nullptr, gui.get());
        w->setLinked(i != 1);
        gui->addWidget(w, BACK);
        panels.push_back(w);
    }
    ASSERT_TRUE(turn());
    ASSERT_TRUE(gui->areAllGraphsLinked());
    const ImVec2 box(linkX() + ImGui::GetFrameHeight() * 0.5f, rowY());
    click(box);
    EXPECT_FALSE(gui->areAllGraphsLinked());
    for (Widget* w : panels)
        EXPECT_FALSE(w->getIsLinked());
    click(box);
    EXPECT_TRUE(gui->areAllGraphsLinked());
    for (Widget* w : panels)
        EXPECT_TRUE(w->getIsLinked());
}

// A panel that drags a signal from outside any item while `dragging` is set.
class DragSourcePanel : public Widget {
public:
    DragSourcePanel(KelmGUI* gui) : Widget(nullptr, gui) { name = "dragSource"; }
    void render() override
    {
        if (dragging && ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceExtern)) {
            DataSourceDnd::setPayload(signal, acquisition);
            ImGui::EndDragDropSource();
        }
    }
    bool dragging = false;
    std::string signal, acquisition;
};

TEST_F(ToolbarTest, DroppedPlainSignalBecomesTheXSignal)
{
    start();
    auto* source = new DragSourcePanel(gui.get());
    gui->addWidget(source, BACK);
    ASSERT_TRUE(turn());
    ImGuiIO& io = ImGui::GetIO();
    auto drop = [&](const std::string& signal, const std::string& acquisition) {
        source->signal = signal;
        source->acquisition = acquisition;
        mouseTo(ImVec2(640.0f, 500.0f));
        turn();
        io.AddMouseButtonEvent(0, true);
        source->dragging = true;
        turn();
        mouseTo(ImVec2(selectorX() + 12.0f, rowY()));
        turn();
        turn();
        io.AddMouseButtonEvent(0, false);
        turn();
        source->dragging = false;
        turn();
    };
    // From a recording: only the name counts.
    drop("tH2O", "data/some_recording.csv.gz");
    EXPECT_EQ(gui->getSignalIndex(), "tH2O");
    // Not a plain signal: ignored.
    drop("NoSuchSignal", "RealTime");
    EXPECT_EQ(gui->getSignalIndex(), "tH2O");

    // "X" after the selector goes back to time.
    click(ImVec2(layout().xButtonX + 8.0f, rowY()));
    EXPECT_EQ(gui->getSignalIndex(), "");
}

TEST_F(ToolbarTest, EraseLiveDataAsksFirstThenEmptiesEveryLiveBuffer)
{
    start();
    feed(0, 260, 1000, {100, 0, 0, 0, 0, 0, 0, 0});
    feed(0, 260, 1100, {101, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_FALSE(controller()->isSignalBufferEmpty("tH2O", "RealTime"));
    ASSERT_GT(controller()->getTime(), 0.0f);
    ASSERT_TRUE(turn());

    const float eraseX = layout().eraseX + 20.0f;
    const ImGuiStyle& style = ImGui::GetStyle();
    auto yesOrNo = [&](bool yes) {
        turn(); // an auto-resizing window takes its size in the frame after it appeared
        ImGuiWindow* modal = shown("Erase Data");
        EXPECT_NE(modal, nullptr);
        if (!modal)
            return;
        const float y = modal->Pos.y + modal->TitleBarHeight() + style.WindowPadding.y + ImGui::GetFontSize() + 10.0f +
                        (ImGui::GetFontSize() + 8.0f) * 0.5f;
        const float x = modal->Pos.x + style.WindowPadding.x + 10.0f;
        const float noX = x + ImGui::CalcTextSize("Yes").x + 28.0f + 10.0f;
        click(ImVec2(yes ? x : noX, y));
        turn(); // the modal closed in the frame of the click
    };
    click(ImVec2(eraseX, rowY()));
    yesOrNo(false);
    EXPECT_EQ(shown("Erase Data"), nullptr);
    EXPECT_FALSE(controller()->isSignalBufferEmpty("tH2O", "RealTime"));

    click(ImVec2(eraseX, rowY()));
    yesOrNo(true);
    EXPECT_EQ(shown("Erase Data"), nullptr);
    EXPECT_TRUE(controller()->isSignalBufferEmpty("tH2O", "RealTime"));
    EXPECT_EQ(controller()->getTime(), 0.0f);
}

// Every element of the menu bar lies inside the window and left of the colour, frame-rate and help icons at every
// size the window may take, in the program's own fonts with every state of the strip shown (advanced mode, the
// share server with its address, the logger and the proxy share on). What the bar has no room for is in its "»"
// menu, inside the window too; a full HD window keeps every element on the bar.
TEST_F(ToolbarTest, MenuBarElementsStayInsideTheWindowAndClearOfTheIcons)
{
    ASSERT_TRUE(work.linkFonts());
    gui->loadFontsAtScale(1.0f);
    std::map<std::string, ImRect> drawn;
    Menu* menu = gui->getMenu();
    menu->setItemProbe([&](const std::string& path, ImVec2 min, ImVec2 max) { drawn[path] = ImRect(min, max); });
    menu->setAddressSource([] { return std::string("192.168.100.200"); });
    start();
    gui->toggleAdvancedMode();
    controller()->enableSocketServer();
    controller()->enableDummyLogger();
    controller()->enableProxyShare();
    const float least = std::ceil(layout().minimumWidth);
    const char* icons[] = {"strip/colourMode", "strip/framerateMode", "strip/help"};
    const char* strip[] = {"CSV",
                           "strip/input",
                           "strip/inputSwitch",
                           "strip/rssi",
                           "strip/rssiGlyph",
                           "strip/csvSize",
                           "strip/csvSwitch",
                           "strip/socketServer",
                           "strip/address",
                           "strip/dummyLogger",
                           "strip/proxyShare"};
    for (const ImVec2 size : windowSizes) {
        const float width = size.x > 0.0f ? size.x : least;
        SCOPED_TRACE(testing::Message() << width << " x " << size.y);
        const ImRect window(0.0f, 0.0f, width, size.y);
        ImGui::GetIO().DisplaySize = window.Max;
        mouseTo(ImVec2(width * 0.5f, size.y - 10.0f));
        ASSERT_TRUE(turn()); // the strip is laid out from the widths of the frame before
        drawn.clear();
        ASSERT_TRUE(turn());
        const std::map<std::string, ImRect> bar = drawn;
        float iconsLeft = width;
        for (const char* icon : icons) {
            ASSERT_TRUE(bar.count(icon)) << icon;
            iconsLeft = std::min(iconsLeft, bar.at(icon).Min.x);
        }
        for (const auto& [path, r] : bar) {
            EXPECT_TRUE(window.Contains(r)) << path << " at " << r.Min.x << ".." << r.Max.x;
            if (std::find(std::begin(icons), std::end(icons), path) == std::end(icons))
                EXPECT_LE(r.Max.x, iconsLeft) << path << " reaches under the icons";
        }

        std::map<std::string, ImRect> folded;
        if (bar.count("strip/more")) {
            click(bar.at("strip/more").GetCenter());
            drawn.clear();
            ASSERT_TRUE(turn());
            folded = drawn;
            press(ImGuiKey_Escape);
        }
        for (const char* element : strip) {
            const auto inMenu = folded.find(std::string("strip/more/") + element);
            EXPECT_TRUE(bar.count(element) || inMenu != folded.end()) << element << " is nowhere";
            if (inMenu != folded.end())
                EXPECT_TRUE(window.Contains(inMenu->second)) << element << " in the menu";
        }
        if (width >= 1920.0f)
            EXPECT_FALSE(bar.count("strip/more")) << "a wide window folds nothing";
    }
}
