// The loader's attribute table against the panel base class's setters, through a panel that records every
// call: keys in table order, accepted JSON types, lists cut at the first bad item, out-of-range numbers.
#include "KelmGUI.h"
#include "TabPage.h"
#include "Widget.h"
#include "WorkspaceAttributes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Turns each overridden setter call into one line of text in calls, so a test can compare names,
// arguments and order in a single check. setWidgetID and setLinked are not overridden and leave no
// line; their effect is read back through the getters.
class RecordingPanel : public Widget {
public:
    // The type key goes into name, which decides whether "tabs" is applied: the tests see pages
    // arrive under "tabbedPage" and none under "recording". Both base pointers are null, so no
    // setter reached here may depend on them.
    explicit RecordingPanel(std::string typeKey = "recording") : Widget(nullptr, nullptr) { name = std::move(typeKey); }
    ~RecordingPanel() override
    {
        // The panel owns the pages handed to addTab, so each must be a separate heap object that
        // nobody else deletes.
        for (TabPage* t : tabs)
            delete t;
    }
    void addSignal(std::string s) override { note("addSignal", s); }
    void setIsHex(bool x) override { note("setIsHex", x); }
    void setSignalScaleFactor(float x) override { note("setSignalScaleFactor", x); }
    void setLocalXAxisLimit(std::pair<double, double> x) override { note("setLocalXAxisLimit", x.first, x.second); }
    void addSignalAxisMappingLive(std::pair<std::string, int> x) override
    {
        note("addSignalAxisMappingLive", x.first, x.second);
    }
    void setTabbedDockspaceID(unsigned long x) override { note("setTabbedDockspaceID", x); }
    void addTab(TabPage* t) override
    {
        // The pointer is kept only for the destructor. The page's fields are copied into the text
        // now, so the record outlives the page.
        tabs.push_back(t);
        note("addTab", t->name, t->dockspaceID, t->open, t->renaming, t->openRenamePopup, t->setupDockspace);
    }
    void setSDCXSpacing(float x) override { note("setSDCXSpacing", x); }
    void setSDCScale(float x) override { note("setSDCScale", x); }
    void setTrimBitmap(bool x) override { note("setTrimBitmap", x); }
    void setSelectedBitmap(std::string x) override { note("setSelectedBitmap", x); }
    void setXSignal(std::string x) override { note("setXSignal", x); }
    void setYSignal(std::string x) override { note("setYSignal", x); }
    void addEnabledFault(std::string x) override { note("addEnabledFault", x); }
    void setBoxSelect(bool x) override { note("setBoxSelect", x); }
    void setMousePosition(bool x) override { note("setMousePosition", x); }
    void setCrosshairShown(bool x) override { note("setCrosshairShown", x); }
    void setLegendShown(bool x) override { note("setLegendShown", x); }
    void setLegendOutside(bool x) override { note("setLegendOutside", x); }
    void setLegendLocation(int x) override { note("setLegendLocation", x); }
    void setLegendHorizontal(bool x) override { note("setLegendHorizontal", x); }
    void setEqual(bool x) override { note("setEqual", x); }
    void setAxisFlags(int a, int f) override { note("setAxisFlags", a, f); }
    void setAxisLimits(int a, float lo, float hi) override { note("setAxisLimits", a, lo, hi); }
    void setLocalOverrideColorU32(const std::string& s, const std::string& a, unsigned c) override
    {
        note("setLocalOverrideColorU32", s, a, c);
    }

    std::vector<std::string> calls;
    std::vector<TabPage*> tabs;

private:
    // Writes the operation and its arguments as "op(a,b)". The separator is empty before the first
    // argument and a comma from then on, so setAxisFlags with 0 and 1 becomes "setAxisFlags(0,1)".
    template <typename... A>
    void note(const char* op, const A&... args)
    {
        // The stream's default format keeps six significant digits and drops trailing zeros: -10.0
        // is recorded as "-10", and numbers that differ only beyond the sixth digit look equal.
        // With boolalpha a bool reads "true", so it cannot be mistaken for the number 1.
        std::ostringstream s;
        s << std::boolalpha << op << "(";
        const char* sep = "";
        ((s << sep << args, sep = ","), ...);
        s << ")";
        calls.push_back(s.str());
    }
};

using Calls = std::vector<std::string>;

// Loads the text into a fresh panel and returns the calls it received. The text must be valid
// JSON, as parse throws otherwise. The id and linked state are written to the optional pointers
// whether or not the document mentions them.
Calls applied(const char* text, const std::string& typeKey = "recording", int* id = nullptr, bool* linked = nullptr)
{
    RecordingPanel p(typeKey);
    // Set before loading, so a result of 42 means that the document did not change the id.
    p.setWidgetID(42);
    WorkspaceAttributes::apply(&p, nlohmann::json::parse(text));
    if (id)
        *id = p.getWidgetID();
    if (linked)
        *linked = p.getIsLinked();
    return p.calls;
}

} // namespace

TEST(WorkspaceAttributes, EveryKeyReachesItsSetterInTableOrder)
{
    // Keys are given in reverse so that the order of the calls is the loader's, not the file's.
    int id = 0;
    bool linked = false;
    // The default nlohmann object sorts its keys by name, so walking the document would reach
    // "axesFlags" first. The expected list starts with the signals, which only a separate table
    // can bring about. The type key must be "tabbedPage" here or the addTab line would be absent.
    const Calls calls = applied(R"({
        "localOverrideColorMap": [["s", "RealTime", 4278190335]],
        "axesLimits": [[0, 1], [-2.5, 2.5]],
        "axesFlags": [12289, 0, 0, 14337, 14593, 0],
        "legendHorizontal": true, "legendLocation": 10, "legendOutside": true, "legendShown": false,
        "mousePosition": false, "equal": true, "boxSelect": false,
        "enabledFaults": ["F1", "F2"],
        "ySignal": "y", "xSignal": "x", "selectedBitmap": "bits", "trimBitmap": true,
        "sdcXSpacing": 3, "sdcScale": 0.5,
        "tabs": [{"name": "P", "id": 7}],
        "tabbedDockspaceID": 12,
        "signalsAxis": [["a", 4], ["b", 3]],
        "xAxisLimit": [-10.0, 10.0],
        "signalScaleFactor": 2,
        "isHex": true,
        "signals": ["a", "c"],
        "widgetID": 5,
        "isLinked": true,
        "crosshairShown": true, "signalScalesMapping": [["a", "100%"]]})",
                                "tabbedPage", &id, &linked);
    EXPECT_EQ(id, 5);
    EXPECT_TRUE(linked);
    // Signal "a" arrives twice because each signalsAxis pair adds its signal before mapping it,
    // even if "signals" has already named it; a panel must accept the repeat. For a page only the
    // name and id come from the document, and the four flags are defaults. In the axes lists the
    // position is the axis number, so the second limits pair goes to axis 1.
    EXPECT_EQ(calls, (Calls{"addSignal(a)",
                            "addSignal(c)",
                            "setIsHex(true)",
                            "setSignalScaleFactor(2)",
                            "setLocalXAxisLimit(-10,10)",
                            "addSignal(a)",
                            "addSignalAxisMappingLive(a,4)",
                            "addSignal(b)",
                            "addSignalAxisMappingLive(b,3)",
                            "setTabbedDockspaceID(12)",
                            "addTab(P,7,true,false,false,false)",
                            "setSDCScale(0.5)",
                            "setSDCXSpacing(3)",
                            "setTrimBitmap(true)",
                            "setSelectedBitmap(bits)",
                            "setXSignal(x)",
                            "setYSignal(y)",
                            "addEnabledFault(F1)",
                            "addEnabledFault(F2)",
                            "setBoxSelect(false)",
                            "setEqual(true)",
                            "setMousePosition(false)",
                            "setLegendShown(false)",
                            "setLegendOutside(true)",
                            "setLegendLocation(10)",
                            "setLegendHorizontal(true)",
                            "setAxisFlags(0,12289)",
                            "setAxisFlags(1,0)",
                            "setAxisFlags(2,0)",
                            "setAxisFlags(3,14337)",
                            "setAxisFlags(4,14593)",
                            "setAxisFlags(5,0)",
                            "setAxisLimits(0,0,1)",
                            "setAxisLimits(1,-2.5,2.5)",
                            "setLocalOverrideColorU32(s,RealTime,4278190335)"}))
        << "crosshairShown and signalScalesMapping are saved but never read back";
}

TEST(WorkspaceAttributes, MismatchesSkipTheKeyAndCutListsAtTheFirstBadItem)
{
    // One document and the exact calls it must cause; an empty expected list means that no
    // recorded setter may be reached.
    struct Case {
        const char* what;
        const char* json;
        Calls expected;
    };
    // Most lists keep what came before a bad item and drop the rest: the limits [0, 1], [2, 3],
    // ["x", 5], [6, 7] set axes 0 and 1 only. The colour map differs, as it passes over short or
    // non-array items: ["a", "b"] and "x" are skipped, s gets 255, then -1 ends the list and u is
    // not reached. Ranges follow the target type: 3000000000 exceeds int, 1e300 and -1e39 exceed
    // float, -1 does not fit an unsigned id, and 4294967296 is one more than 32 bits hold.
    const Case cases[] = {
        {"booleans count as numbers where numbers or booleans are read",
         R"({"signalScaleFactor": true, "legendLocation": false, "axesFlags": [true]})",
         {"setSignalScaleFactor(1)", "setLegendLocation(0)", "setAxisFlags(0,1)"}},
        {"fractions are dropped for ints",
         R"({"legendLocation": 5.9, "axesFlags": [-3.7]})",
         {"setLegendLocation(5)", "setAxisFlags(0,-3)"}},
        {"booleans are not numbers for doubles", R"({"xAxisLimit": [true, 2]})", {}},
        {"a string is no boolean, a number no string", R"({"isHex": "true", "xSignal": 1, "trimBitmap": 1})", {}},
        {"signals stop at the first non-string",
         R"({"signals": ["a", "b", 3, "d"]})",
         {"addSignal(a)", "addSignal(b)"}},
        {"a list key holding no array", R"({"signals": "a", "enabledFaults": {"x": "F"}})", {}},
        {"axes flags: three items set three axes",
         R"({"axesFlags": [1, 2, 3]})",
         {"setAxisFlags(0,1)", "setAxisFlags(1,2)", "setAxisFlags(2,3)"}},
        {"axes flags: seven items set six axes",
         R"({"axesFlags": [1, 1, 1, 1, 1, 1, 1]})",
         {"setAxisFlags(0,1)", "setAxisFlags(1,1)", "setAxisFlags(2,1)", "setAxisFlags(3,1)", "setAxisFlags(4,1)",
          "setAxisFlags(5,1)"}},
        {"axes limits stop at a string in item 2",
         R"({"axesLimits": [[0, 1], [2, 3], ["x", 5], [6, 7]]})",
         {"setAxisLimits(0,0,1)", "setAxisLimits(1,2,3)"}},
        {"axes limits stop at a short item", R"({"axesLimits": [[0, 1], [2]]})", {"setAxisLimits(0,0,1)"}},
        {"out-of-range numbers are mismatches",
         R"({"legendLocation": 3000000000, "signalScaleFactor": 1e300, "sdcScale": -1e39,
             "axesFlags": [1, 1e20, 2], "tabbedDockspaceID": -1})",
         {"setAxisFlags(0,1)"}},
        {"short pairs are mismatches",
         R"({"xAxisLimit": [1], "signalsAxis": [["a", 4], ["b"], ["c", 3]]})",
         {"addSignal(a)", "addSignalAxisMappingLive(a,4)"}},
        {"a signal axis of the wrong type stops the list before its signal is added",
         R"({"signalsAxis": [["a", "Y2"], ["b", 3]]})",
         {}},
        {"colours: short items are passed over, a bad colour stops the list",
         R"({"localOverrideColorMap": [["a", "b"], "x", ["s", "R", 255], ["t", "R", -1], ["u", "R", 1]]})",
         {"setLocalOverrideColorU32(s,R,255)"}},
        {"a colour above 32 bits is out of range", R"({"localOverrideColorMap": [["s", "R", 4294967296]]})", {}},
        {"tabs only reach a tabbed page", R"({"tabs": [{"name": "P", "id": 1}]})", {}},
    };
    for (const Case& c : cases) {
        // A failed EXPECT does not end the loop, so the trace is what names the case it belongs
        // to.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(applied(c.json), c.expected);
    }
}

TEST(WorkspaceAttributes, TabsPassOverIncompleteItemsAndStopAtABadOne)
{
    // An item lacking a key, or not an object, is passed over: 3, A and the bare id 2. B's true
    // counts as id 1, and C's 4294967295 must arrive whole, not cut to a signed int. The item
    // named 5 has both keys but a wrong type, which ends the list, so D is not reached.
    EXPECT_EQ(applied(R"({"tabs": [3, {"name": "A"}, {"id": 2}, {"name": "B", "id": true},
                                   {"name": "C", "id": 4294967295}, {"name": 5, "id": 1}, {"name": "D", "id": 6}]})",
                      "tabbedPage"),
              (Calls{"addTab(B,1,true,false,false,false)", "addTab(C,4294967295,true,false,false,false)"}));
}

TEST(WorkspaceAttributes, BaseKeysAcceptOnlyTheirTypesAndAnythingButAnObjectAppliesNothing)
{
    int id = 0;
    // Starts true so that the false expected below must have come from the panel.
    bool linked = true;
    applied(R"({"widgetID": 1e20, "isLinked": 1})", "recording", &id, &linked);
    EXPECT_EQ(id, 42) << "an id beyond int keeps the one from construction";
    EXPECT_FALSE(linked);
    applied(R"({"widgetID": true})", "recording", &id);
    EXPECT_EQ(id, 1);
    // The smallest int is itself in range, so the lower bound is inclusive.
    applied(R"({"widgetID": -2147483648})", "recording", &id);
    EXPECT_EQ(id, -2147483648);
    // The root's type must be checked before a key is looked up, since nlohmann throws when an
    // array or a number is indexed by name. The string "signals" equals a key's name but must not
    // count as one.
    for (const char* text : {"[1, 2]", "\"signals\"", "null", "7"})
        EXPECT_TRUE(applied(text).empty()) << text;
}

TEST(AssignJsonAttribute, ConvertsOrLeavesTheValueAndSaysWhy)
{
    const auto obj = nlohmann::json::parse(R"({"b": true, "i": 7.8, "s": "x", "bad": "yes", "big": 1e12})");
    bool b = false;
    int i = 0;
    std::string s;
    // The type of the target pointer selects the conversion, so the 7.8 stored under "i" becomes 7
    // in an int.
    KelmGUI::assignJsonAttribute(obj, "b", &b);
    KelmGUI::assignJsonAttribute(obj, "i", &i);
    KelmGUI::assignJsonAttribute(obj, "s", &s);
    EXPECT_TRUE(b);
    EXPECT_EQ(i, 7);
    EXPECT_EQ(s, "x");

    testing::internal::CaptureStderr();
    // From here b is true and i is 7, and these serve as markers: each of the four calls must
    // leave its target as it was.
    KelmGUI::assignJsonAttribute(obj, "bad", &b);
    KelmGUI::assignJsonAttribute(obj, "big", &i);
    KelmGUI::assignJsonAttribute(obj, "missing", &i);
    KelmGUI::assignJsonAttribute(nlohmann::json::array({1}), "b", &b);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(b);
    EXPECT_EQ(i, 7);
    // Four calls give just two messages: a missing key and a source that is no object are passed
    // over silently. The comparison is exact and includes nlohmann's own exception text, so a
    // change of wording in the library would fail it too. 1e12 was parsed as a floating-point
    // number, hence the ".0" when it is written out.
    EXPECT_EQ(err, "Type error for attribute 'bad': [json.exception.type_error.302] type must be boolean, but is "
                   "string. JSON Value received: \"yes\"\n"
                   "Type error for attribute 'big': number 1000000000000.0 is out of range for int. JSON Value "
                   "received: 1000000000000.0\n");
}
