// Legend entries, item style, drag lines, drag and drop, annotations and the plot state widgets write.
#include "PlotTestFixture.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Draws small plots frame by frame under synthetic mouse input and checks legend entries, item
// colours, drag tools, drag and drop, menus and annotations. Each test puts its plot calls in a
// body lambda that the fixture's Frame runs, and the lambda copies what it sees into captured
// locals for checking afterwards. Input set between two frames is seen by the next one, and
// positions come from an earlier frame's layout, so a frame must be drawn before anything can be
// aimed at. Loops over cases call TearDown and SetUp to start each case without the previous
// plot's state.
const float kYs[] = {1, 3, 2, 5};

} // namespace

class PlotItems : public PlotTest {
protected:
    // Searches the plots of the context and takes the first item with this label. An unknown label
    // gives an empty rectangle, whose area of 0 a test can check before moving the mouse there.
    ImRect EntryRect(const char* label)
    {
        ImPlotItem* item = nullptr;
        for (auto& p : ImPlot::GetCurrentContext()->Plots)
            if ((item = p.second->Items.GetItem(label)))
                break;
        return item ? item->LegendHoverRect : ImRect();
    }
    // Needs at least one drawn frame, as it takes the first plot without checking that there is
    // one. The context owns the plot, so the pointer must not be kept across TearDown.
    ImPlotPlot* Plot() { return ImPlot::GetCurrentContext()->Plots.begin()->second.get(); }
};

TEST_F(PlotItems, LegendEntryClickHidesAndShowsTheItem)
{
    bool shown = true, hovered = false;
    auto body = [&] {
        ImPlot::PlotLine("speed", kYs, 4);
        ImPlot::PlotLine("rpm", kYs, 4);
        shown = ImPlot::GetItem("speed")->Show;
        hovered = ImPlot::IsLegendEntryHovered("speed");
    };
    Frame(body);
    Frame(body);
    // Without this check a missing entry would send the mouse to the origin, and the test would
    // fail later with a less useful message.
    ASSERT_GT(EntryRect("speed").GetArea(), 0);
    MoveTo(EntryRect("speed").GetCenter());
    Frame(body);
    Frame(body);
    EXPECT_TRUE(hovered);
    // Two full clicks: the first hides the item, the second shows it again. The frame after the
    // release lets body read Show once the click has been handled.
    for (bool expect : {false, true}) {
        Button(0, true);
        Frame(body);
        Button(0, false);
        Frame(body);
        Frame(body);
        EXPECT_EQ(shown, expect);
    }
    // Clicks on one entry must leave its neighbour alone.
    EXPECT_TRUE(ImPlot::GetCurrentContext()->Plots.begin()->second->Items.GetItem("rpm")->Show);
}

TEST_F(PlotItems, LegendListsEveryLabelOnceEvenWithoutData)
{
    std::vector<std::string> labels;
    auto body = [&] {
        // With a count of 0 the null pointer is never read.
        ImPlot::PlotLine("empty", (const float*)nullptr, 0); // still gets its entry
        ImPlot::PushStyleColor(ImPlotCol_Line, ImVec4(1, 0, 0, 1));
        ImPlot::PlotScatter("empty", kYs, 1); // same label: same item, no new entry
        ImPlot::PopStyleColor();
        ImPlot::PlotLine("##hidden", kYs, 4); // no visible label: no entry
        ImPlot::PlotLine("a##1", kYs, 4);
        ImPlot::PlotLine("a##2", kYs, 4); // same text, other item
        // Body runs once per frame, so without clearing the list would grow by three labels each
        // time.
        labels.clear();
        ImPlotItemGroup& g = *ImPlot::GetCurrentItems();
        for (int i = 0; i < g.GetLegendCount(); ++i)
            labels.push_back(g.GetLegendLabel(i));
    };
    Frame(body);
    // Text from ## on belongs to the id and is not displayed, so a##1 and a##2 are two items that
    // both read "a".
    EXPECT_EQ(labels, (std::vector<std::string>{"empty", "a", "a"}));
    // A pushed line colour does not recolour a scatter item: its legend keeps the automatic colour.
    Frame(body);
    EXPECT_NE(Plot()->Items.GetItem("empty")->Color, IM_COL32(255, 0, 0, 255));
}

TEST_F(PlotItems, ItemColourFollowsPushedOrNextStyle)
{
    ImVec4 line, bar;
    auto body = [&] {
        ImPlot::PushStyleColor(ImPlotCol_Line, ImVec4(0, 1, 0, 1));
        ImPlot::PushStyleVar(ImPlotStyleVar_LineWeight, 2.0f);
        // The SetNext styles apply to the next item only. The transparent fill must not change the
        // colour reported for the line, nor carry over to the bars below, which expect an opaque
        // blue.
        ImPlot::SetNextMarkerStyle(ImPlotMarker_Diamond);
        ImPlot::SetNextFillStyle(ImVec4(0, 0, 0, 0));
        ImPlot::PlotLine("l", kYs, 4);
        line = ImPlot::GetLastItemColor();
        ImPlot::PopStyleVar();
        ImPlot::PopStyleColor();
        ImPlot::PushStyleColor(ImPlotCol_Line, ImVec4(0, 0, 0, 1));
        ImPlot::PushStyleColor(ImPlotCol_Fill, ImVec4(0, 0, 1, 1));
        const float v = 4;
        // One bar of height 4 and width 1, shifted from index 0 to x = 1.
        ImPlot::PlotBars("b", &v, 1, 1.0, 1);
        bar = ImPlot::GetLastItemColor();
        // Takes off both the line and the fill colour. One left behind would show up in the
        // ColorModifiers check.
        ImPlot::PopStyleColor(2);
    };
    Frame(body);
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(line), IM_COL32(0, 255, 0, 255));
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(bar), IM_COL32(0, 0, 255, 255)); // bars: the fill colour
    EXPECT_EQ(ImPlot::GetStyle().LineWeight, 1.0f);                           // pops restored the style
    EXPECT_TRUE(pctx->ColorModifiers.empty());
}

TEST_F(PlotItems, LegendLocationOutsideAndHorizontal)
{
    struct Case {
        ImPlotLocation loc;
        ImPlotLegendFlags flags;
    } cases[] = {
        {ImPlotLocation_NorthWest, 0},
        {ImPlotLocation_SouthEast, 0},
        {ImPlotLocation_East, ImPlotLegendFlags_Outside},
        {ImPlotLocation_South, ImPlotLegendFlags_Outside | ImPlotLegendFlags_Horizontal},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        auto body = [&] {
            ImPlot::SetupLegend(c.loc, c.flags);
            ImPlot::PlotLine("one", kYs, 4);
            ImPlot::PlotLine("two", kYs, 4);
        };
        // Several frames let the legend's size and place settle before its rectangle is read.
        for (int i = 0; i < 3; ++i)
            Frame(body);
        const ImRect L = Plot()->Items.Legend.Rect;
        const float h = ImGui::GetTextLineHeight();
        // An outside legend may not touch the plot area. An inside one must lie wholly within it,
        // with its centre on the side named by the location bits: NorthWest means left of and
        // above the plot's centre.
        if (c.flags & ImPlotLegendFlags_Outside) {
            EXPECT_FALSE(plotRect.Overlaps(L)) << c.loc;
        } else {
            EXPECT_TRUE(plotRect.Contains(L)) << c.loc;
            EXPECT_EQ(L.GetCenter().x < plotRect.GetCenter().x, (c.loc & ImPlotLocation_West) != 0) << c.loc;
            EXPECT_EQ(L.GetCenter().y < plotRect.GetCenter().y, (c.loc & ImPlotLocation_North) != 0) << c.loc;
        }
        // Two stacked entries need at least two text lines, so a height below that means they
        // share one row.
        EXPECT_EQ(L.GetHeight() < 2 * h, (c.flags & ImPlotLegendFlags_Horizontal) != 0) << c.loc;
    }
}

TEST_F(PlotItems, DragLineMovesUnlessInputsAreOff)
{
    // The same gesture runs with the line active and with its input off, so the second pass shows
    // that the flag alone stops the move.
    for (ImPlotDragToolFlags flags : {0, ImPlotDragToolFlags_NoCursors | ImPlotDragToolFlags_NoInputs}) {
        TearDown();
        SetUp();
        double x = 5, upp = 0;
        bool modified = false;
        auto body = [&] {
            ImPlot::SetupAxesLimits(0, 10, 0, 10, ImPlotCond_Once);
            // Collected with |= because the call reports a change only for the frame in which it
            // happens, and later frames would overwrite it.
            modified |= ImPlot::DragLineX(0xa11ce, &x, ImVec4(1, 0, 0, 1), 1.0f, flags);
            upp = ImPlot::GetPlotLimits().X.Size() / ImPlot::GetPlotSize().x;
        };
        Frame(body);
        // The axis can turn 5 into a pixel only after a frame has laid the plot out, hence the
        // Frame call before this.
        const ImVec2 at(ImPlot::GetCurrentContext()->Plots.begin()->second->Axes[ImAxis_X1].PlotToPixels(5),
                        Center().y);
        MoveTo(at);
        Frame(body);
        // The button goes down while the mouse is still on the line, so the line takes the drag
        // and not the plot.
        Button(0, true);
        Frame(body);
        MoveTo(at + ImVec2(50, 0));
        Frame(body);
        Button(0, false);
        Frame(body);
        if (flags & ImPlotDragToolFlags_NoInputs) {
            EXPECT_EQ(x, 5);
            EXPECT_FALSE(modified);
        } else {
            // The line moves by the mouse distance in plot units. On a plot 500 px wide upp is 10
            // / 500 = 0.02, so 50 px would take x from 5 to 6.
            EXPECT_NEAR(x, 5 + 50 * upp, 1e-6);
            EXPECT_TRUE(modified);
            EXPECT_NEAR(Plot()->Axes[ImAxis_X1].Range.Min, 0, 1e-12); // the plot did not pan
        }
    }
}

// A legend entry is the drag source; the plot area and each axis are drop targets.
TEST_F(PlotItems, LegendEntryDragsOntoPlotAndAxes)
{
    struct Case {
        const char* target;
    } cases[] = {{"plot"}, {"y2"}, {"x1"}};
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        std::string delivered_to, payload;
        bool dragging = false;
        auto body = [&] {
            ImPlot::SetupAxis(ImAxis_Y2, "[Y2 axis]", ImPlotAxisFlags_Opposite);
            ImPlot::PlotLine("Speed [km/h]", kYs, 4);
            if (ImPlot::BeginDragDropSourceItem("Speed [km/h]")) {
                dragging = true;
                static const char kName[] = "Speed";
                // The size includes the terminating zero, which lets the receiver read Data as a C
                // string. ImGui copies the bytes.
                ImGui::SetDragDropPayload("Data_Source_DND", kName, sizeof(kName));
                ImPlot::ItemIcon(ImVec4(1, 0, 0, 1));
                ImGui::SameLine();
                ImGui::TextUnformatted("Speed [km/h]");
                ImPlot::EndDragDropSource();
            }
            // Called only after a successful Begin call, which must be matched by
            // EndDragDropTarget even when no payload is accepted.
            auto accept = [&](const char* where) {
                if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload("Data_Source_DND")) {
                    delivered_to = where;
                    payload = (const char*)p->Data;
                }
                ImPlot::EndDragDropTarget();
            };
            if (ImPlot::BeginDragDropTargetPlot())
                accept("plot");
            // No case drops here. The target is present so that a drop delivered to the wrong axis
            // shows up as "y1".
            if (ImPlot::BeginDragDropTargetAxis(ImAxis_Y1))
                accept("y1");
            if (ImPlot::BeginDragDropTargetAxis(ImAxis_Y2))
                accept("y2");
            if (ImPlot::BeginDragDropTargetAxis(ImAxis_X1))
                accept("x1");
        };
        Frame(body);
        Frame(body);
        const ImRect entry = EntryRect("Speed [km/h]");
        MoveTo(entry.GetCenter());
        Frame(body);
        Button(0, true);
        Frame(body);
        // The default suits the "plot" case. The other two aim at the middle of the axis's own
        // band.
        ImVec2 drop = Center();
        const ImPlotPlot& plot = *Plot();
        if (!strcmp(c.target, "y2"))
            drop = plot.Axes[ImAxis_Y2].HoverRect.GetCenter();
        if (!strcmp(c.target, "x1"))
            drop = plot.Axes[ImAxis_X1].HoverRect.GetCenter();
        // A first move with the button held goes past ImGui's drag threshold, so the drag begins
        // at the entry before the mouse jumps to the target.
        MoveTo(entry.GetCenter() + ImVec2(30, 30));
        Frame(body);
        MoveTo(drop);
        Frame(body);
        // ImGui delivers on release only to a target that already accepted the payload in the
        // frame before, so the mouse rests here before the button goes up.
        Frame(body);
        EXPECT_TRUE(dragging);
        Button(0, false);
        Frame(body);
        Frame(body);
        EXPECT_EQ(delivered_to, c.target);
        EXPECT_EQ(payload, "Speed");
        EXPECT_TRUE(Plot()->Items.GetItem("Speed [km/h]")->Show) << "a drag is not a click";
    }
}

// A right click on a legend entry opens the widget's popup through ImGui::BeginPopupContextItem.
TEST_F(PlotItems, ContextPopupOfLegendEntry)
{
    bool open = false;
    auto body = [&] {
        ImPlot::PlotLine("Speed", kYs, 4);
        // BeginPopupContextItem tests the item submitted last. This call comes right before it so
        // that the legend entry is that item, even though nothing is being dragged.
        if (ImPlot::BeginDragDropSourceItem("Speed"))
            ImPlot::EndDragDropSource();
        // Reset each frame, so the final check tells whether the popup is open in the last frame
        // and not merely that it once was.
        open = false;
        if (ImGui::BeginPopupContextItem("Speed", ImGuiPopupFlags_MouseButtonRight)) {
            open = true;
            ImGui::EndPopup();
        }
    };
    // NoMenus keeps the plot's own right-click menu out of the way of the widget's popup.
    Frame(body, ImPlotFlags_NoMenus);
    Frame(body, ImPlotFlags_NoMenus);
    MoveTo(EntryRect("Speed").GetCenter());
    Frame(body, ImPlotFlags_NoMenus);
    Button(1, true);
    Frame(body, ImPlotFlags_NoMenus);
    // The popup opens on release, not on press, and the further frames let body see it open.
    Button(1, false);
    Frame(body, ImPlotFlags_NoMenus);
    Frame(body, ImPlotFlags_NoMenus);
    EXPECT_TRUE(open);
}

TEST_F(PlotItems, BuiltInMenuOpensOnRightClickUnlessNoMenus)
{
    for (ImPlotFlags flags : {0, (int)ImPlotFlags_NoMenus}) {
        TearDown();
        SetUp();
        auto body = [] { ImPlot::PlotLine("l", kYs, 4); };
        Frame(body, flags);
        MoveTo(Center());
        Frame(body, flags);
        Button(1, true);
        Frame(body, flags);
        Button(1, false);
        Frame(body, flags);
        Frame(body, flags);
        // Counts open popups in ImGui itself: one for the built-in menu, none when NoMenus is set.
        EXPECT_EQ(ImGui::GetCurrentContext()->OpenPopupStack.Size, flags ? 0 : 1);
    }
}

TEST_F(PlotItems, StateWrittenThroughTheCurrentPlotPersists)
{
    int frame = 0;
    ImPlotFlags flags = 0;
    ImPlotAxisFlags y2 = 0;
    ImPlotLocation loc = 0;
    ImPlotRange x;
    auto body = [&] {
        // Set-up passes the same values in every frame. They must not undo what is written through
        // the plot pointer below, which happens in the first frame only.
        ImPlot::SetupAxes(nullptr, nullptr, 0x3001, 0x3801);
        ImPlot::SetupAxis(ImAxis_Y2, "[Y2 axis]", 0x3901);
        ImPlotPlot* p = ImPlot::GetCurrentPlot();
        if (frame == 0) { // what a widget does once after loading a workspace
            // Adding bits keeps the NoMenus flag that Frame passed in, so the final value has all
            // three.
            p->Flags |= ImPlotFlags_NoLegend | ImPlotFlags_Crosshairs;
            p->Axes[ImAxis_Y2].Flags = 0x10F;
            p->Axes[ImAxis_X1].Range = ImPlotRange(-3, 7);
            p->Items.Legend.Location = ImPlotLocation_SouthEast;
            p->Items.Legend.Flags = ImPlotLegendFlags_Outside;
        }
        flags = p->Flags;
        y2 = p->Axes[ImAxis_Y2].Flags;
        loc = p->Items.Legend.Location;
        x = p->Axes[ImAxis_X1].Range;
    };
    Frame(body, ImPlotFlags_NoMenus);
    frame = 1;
    // Two more frames run without writing, so the values read afterwards have survived a repeated
    // set-up.
    Frame(body, ImPlotFlags_NoMenus);
    Frame(body, ImPlotFlags_NoMenus);
    EXPECT_EQ(flags, ImPlotFlags_NoMenus | ImPlotFlags_NoLegend | ImPlotFlags_Crosshairs);
    EXPECT_EQ(y2, 0x10F);
    EXPECT_EQ(loc, ImPlotLocation_SouthEast);
    EXPECT_DOUBLE_EQ(x.Min, -3);
    EXPECT_DOUBLE_EQ(x.Max, 7);
}

TEST_F(PlotItems, HoverQueriesAndConversions)
{
    bool plot_hov = false, y1_hov = false, y2_hov = false;
    ImPlotPoint mouse;
    ImVec2 px;
    ImPlotPoint back;
    auto body = [&] {
        // Always pins the ranges, so the expected numbers hold whatever the mouse does.
        ImPlot::SetupAxesLimits(0, 10, -5, 5, ImPlotCond_Always);
        ImPlot::SetupAxis(ImAxis_Y2, "r", ImPlotAxisFlags_Opposite | ImPlotAxisFlags_Invert);
        ImPlot::SetupAxisLimits(ImAxis_Y2, 0, 100, ImPlotCond_Always);
        plot_hov = ImPlot::IsPlotHovered();
        y1_hov = ImPlot::IsAxisHovered(ImAxis_Y1);
        y2_hov = ImPlot::IsAxisHovered(ImAxis_Y2);
        mouse = ImPlot::GetPlotMousePos();
        px = ImPlot::PlotToPixels(2.5, 25, ImAxis_X1, ImAxis_Y2);
        // Must name the same axes as the conversion above. The same pixel read on Y1, which runs
        // from -5 to 5, would give 2.5 and not 25.
        back = ImPlot::PixelsToPlot(px, ImAxis_X1, ImAxis_Y2);
    };
    Frame(body);
    MoveTo(Center());
    Frame(body);
    EXPECT_TRUE(plot_hov);
    // The centre of 0 to 10 is 5, and that of -5 to 5 is 0: the mouse position is given on X1 and
    // Y1 by default.
    EXPECT_NEAR(mouse.x, 5, 0.02);
    EXPECT_NEAR(mouse.y, 0, 0.02);
    EXPECT_NEAR(px.y, plotRect.Min.y + 0.25f * plotRect.GetHeight(), 0.01); // inverted: 0 at the top
    EXPECT_NEAR(back.x, 2.5, 1e-4);
    EXPECT_NEAR(back.y, 25, 1e-4);
    // Five pixels left of the plot area is the Y1 band, and five to the right is the Y2 band. Only
    // the axis under the mouse may report hover.
    MoveTo(plotRect.Min.x - 5, Center().y);
    Frame(body);
    EXPECT_TRUE(y1_hov && !plot_hov && !y2_hov);
    MoveTo(plotRect.Max.x + 5, Center().y);
    Frame(body);
    EXPECT_TRUE(y2_hov && !y1_hov);
}

TEST_F(PlotItems, AnnotationsShowTextVerbatimAndClamp)
{
    auto body = [] {
        ImPlot::SetupAxesLimits(0, 10, 0, 10, ImPlotCond_Always);
        // The argument itself contains %s. It has to be stored as it stands, since formatting the
        // result a second time would look for an argument that is not there.
        ImPlot::Annotation(10, 10, ImVec4(1, 0, 0, 1), ImVec2(0, 0), true, "%s", "50%s");
        ImPlot::Annotation(5, 5, ImVec4(0, 0, 0, 1), ImVec2(0, 0), false, "%.2f", 2.5);
    };
    Frame(body);
    const std::vector<ImPlotAnnotation>& an = Plot()->Annotations;
    // Fatal on a mismatch, because the checks below index both entries.
    ASSERT_EQ(an.size(), 2u);
    EXPECT_EQ(an[0].Text, "50%s");
    EXPECT_EQ(an[1].Text, "2.50");
    EXPECT_EQ(an[1].ColorFg, IM_COL32_WHITE); // readable on a dark box
    // x = 5 is the middle of the pinned range 0 to 10, so the annotation sits at the centre pixel.
    EXPECT_NEAR(an[1].Pos.x, Center().x, 0.5f);
}
