#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "DerivativeDataSignal.h"
#include "ExpressionDataSignal.h"
#include "IntegralDataSignal.h"
#include "NameAlreadyExistsException.h"
#include "StoreFixture.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

struct Expressions : ::testing::Test, StoreFixture {
    void create(const std::string& name, const std::string& text)
    {
        store.createExpression(name, text, false, -kInf, kInf, -kInf, kInf);
    }
    ExpressionDataSignal* expr(const std::string& name) { return dynamic_cast<ExpressionDataSignal*>(signal(name)); }
    float last(const std::string& name) { return signal(name)->getLastLiveData(nullptr).value; }
    std::vector<std::string> baseNames(const std::string& name)
    {
        std::vector<std::string> out;
        for (auto* b : expr(name)->getBasedOn())
            out.push_back(b->getName());
        std::sort(out.begin(), out.end());
        return out;
    }
};

std::string errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::invalid_argument& e) {
        return e.what();
    } catch (const NameAlreadyExistsException& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST_F(Expressions, TextsThatCompileAndTextsThatDoNot)
{
    struct Case {
        const char* text;
        bool compiles;
        float value; // with A = 3, B = 4
    };
    const Case cases[] = {
        {"A+B", true, 7},
        {"2*A - B/4", true, 5},
        {"sqrt(A*A+B*B)", true, 5},
        {"max(A,B) > 3 and A < 4", true, 1},
        {"A+", false, 0},
        {"A+Nope", false, 0},
        {"if (A > 1) B; else A;", false, 0},
        {"switch { case A > 1: B; default: A; }", false, 0},
        {"for (var i := 0; i < 3; i += 1) { A; }", false, 0},
        {"while (A > 10) { A; }", false, 0},
        {"repeat A; until (A > 0);", false, 0},
        {"return [A];", false, 0},
    };
    feed(10, 3, 4);
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "E" + std::to_string(n++);
        if (!c.compiles) {
            EXPECT_EQ(errorOf([&] { create(name, c.text); }), std::string("Expression ") + c.text + " is invalid")
                << c.text;
            EXPECT_FALSE(store.simpleSignalExists(name)) << "nothing is created";
            continue;
        }
        create(name, c.text);
        // A value computed from the bases' current variables.
        feed(20 + n, 3, 4);
        EXPECT_FLOAT_EQ(signal(name)->getExprtkValueCopy(), c.value) << c.text;
    }
}

TEST_F(Expressions, CreationRulesAndBases)
{
    EXPECT_THROW(create("A", "B+1"), NameAlreadyExistsException);
    EXPECT_EQ(errorOf([&] { create("AB", "B+1"); }), "Name AB already exists");
    EXPECT_EQ(errorOf([&] { create("D", "derivative(Missing)"); }), "Signal Missing does not exist");
    EXPECT_FALSE(store.simpleSignalExists("D"));

    create("Tot", "AB + 1");
    EXPECT_EQ(baseNames("Tot"), (std::vector<std::string>{"AB"}));
    EXPECT_EQ(signal("Tot")->getMaxBufferSize(), 1000);

    create("Fixed", "42");
    EXPECT_TRUE(expr("Fixed")->getBasedOn().empty());
    EXPECT_EQ(signal("Fixed")->getMaxBufferSize(), 0);
    EXPECT_EQ(signal("Fixed")->getDataBufferReference("RealTime"), nullptr);

    create("Lower", "b * 2"); // the engine reads b as B, so B's updates drive it
    EXPECT_EQ(baseNames("Lower"), (std::vector<std::string>{"B"}));

    create("I", "3*integral(A)");
    EXPECT_NE(dynamic_cast<IntegralDataSignal*>(signal("I")), nullptr);
    EXPECT_EQ(signal("I")->getExpressionString(), "3*integral(A)");
    create("Both", "Derivative(B) + integral(A)");
    EXPECT_NE(dynamic_cast<DerivativeDataSignal*>(signal("Both")), nullptr);
    EXPECT_EQ(baseNames("Both"), (std::vector<std::string>{"B"}));
}

// Real names share prefixes and suffixes, and the engine reads `2A` as 2 * A: a base is a signal the engine
// itself resolved a name of the text to, and renaming rewrites exactly those names.
TEST_F(Expressions, BasesAreTheNamesTheEngineReads)
{
    for (const char* name : {"Speed", "Speed2", "tMOT", "tMOTmax", "MOT", "x_Speed", "Gear", "Gear.Pos"})
        addPlain(name);
    store.reloadSymbolTable();
    store.recompileExpressions();
    struct Case {
        const char* text;
        std::vector<std::string> bases;
    };
    const Case cases[] = {
        {"Speed2 * 2", {"Speed2"}},
        {"Speed + Speed2", {"Speed", "Speed2"}},
        {"Speed2+Speed", {"Speed", "Speed2"}},
        {"tMOTmax - 1", {"tMOTmax"}},
        {"tMOTmax - tMOT", {"tMOT", "tMOTmax"}},
        {"max(tMOT, MOT)", {"MOT", "tMOT"}},
        {"x_Speed / 2", {"x_Speed"}},
        {"AB+A", {"A", "AB"}},
        {"(AB)", {"AB"}},
        {"2A", {"A"}},
        {"2AB + 3B", {"AB", "B"}},
        {"0.5Speed2", {"Speed2"}},
        {"2(A+1)B", {"A", "B"}},
        {"Gear.Pos * 2Gear", {"Gear", "Gear.Pos"}},
        {"speed * SPEED2", {"Speed", "Speed2"}}, // the engine ignores letter case
        {"var k := AB; 2k", {"AB"}},             // a local variable is no signal
        {"sin(A) + 1", {"A"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "E" + std::to_string(n++);
        create(name, c.text);
        EXPECT_EQ(baseNames(name), c.bases) << c.text;
        // Updating to the same text links the same bases.
        store.updateExpressionString(name, c.text);
        EXPECT_EQ(baseNames(name), c.bases) << "updated: " << c.text;
    }

    // A name that only contains a signal's name makes no loop through it and no link to it.
    create("X", "A + 1");
    create("Y", "X + 1");
    create("YB", "B * 3");
    EXPECT_EQ(errorOf([&] { store.updateExpressionString("X", "YB + 1"); }), "");
    EXPECT_EQ(baseNames("X"), (std::vector<std::string>{"YB"}));
    create("Z", "YB + 2");
    EXPECT_EQ(baseNames("Z"), (std::vector<std::string>{"YB"}));
    EXPECT_TRUE(store.deleteExpression("Y")) << "nothing uses Y";

    // An expression written with implicit multiplication computes live, keeps its base from being deleted
    // and computes a loaded recording's buffer.
    create("Inc", "A + 1");
    create("Twice", "2Inc");
    feed(1000, 4);
    EXPECT_EQ(last("Twice"), 10.0f) << "2 * (A + 1)";
    EXPECT_FALSE(store.deleteExpression("Inc")) << "Twice uses it";
    signal("A")->addDataBuffer("rec", 10);
    for (int i = 0; i < 3; ++i)
        signal("A")->addDataBufferPoint("rec", {0, float(i), float(i)});
    signal("Twice")->computeWholeExpressionBuffer("rec");
    ASSERT_NE(signal("Twice")->getDataBufferReference("rec"), nullptr);
    EXPECT_EQ(signal("Twice")->getDataBufferReference("rec")->getDataPointAt(2.0f, nullptr).value, 6.0f)
        << "2 * (2 + 1)";

    // Renaming rewrites the names the engine reads as the renamed signal, and nothing that merely holds it.
    create("Spd", "A * 2");
    create("Spd2", "A * 3");
    struct Rename {
        const char* text;
        const char* renamed; // Spd becomes Vel
    };
    const Rename renames[] = {
        {"Spd2 + Spd", "Spd2 + Vel"},
        {"2Spd + Spd2", "2Vel + Spd2"},
        {"spd*3 + SPD", "Vel*3 + Vel"},
        {"Spd2.Spd + Spd", "Spd2.Spd + Vel"}, // one name with a dot, a base of nothing here
    };
    addPlain("Spd2.Spd");
    store.reloadSymbolTable();
    store.recompileExpressions();
    n = 0;
    for (const Rename& r : renames)
        create("W" + std::to_string(n++), r.text);
    store.renameExpression("Spd", "Vel");
    n = 0;
    for (const Rename& r : renames) {
        const std::string name = "W" + std::to_string(n++);
        EXPECT_EQ(signal(name)->getExpressionString(), r.renamed) << r.text;
        EXPECT_FALSE(expr(name)->getToCompile()) << "compiles: " << r.renamed;
        const std::vector<std::string> bases = baseNames(name);
        EXPECT_NE(std::find(bases.begin(), bases.end(), "Vel"), bases.end()) << r.renamed;
    }
    store.renameExpression("Inc", "Inc2");
    EXPECT_EQ(signal("Twice")->getExpressionString(), "2Inc2");
    feed(2000, 6);
    EXPECT_EQ(last("Twice"), 14.0f) << "still computed after the rename";
}

TEST_F(Expressions, LiveSamplesFollowTheirBases)
{
    create("Tot", "A + B");
    create("Twice", "Tot * 2"); // an expression of an expression
    feed(1000, 1, 2);
    // The first base updated by a record computes the sample, with B's previous value (0 here).
    EXPECT_EQ(last("Tot"), 1.0f);
    EXPECT_EQ(last("Twice"), 2.0f);
    EXPECT_EQ(signal("Tot")->getLastLiveData(nullptr).time, 1.0f);
    EXPECT_EQ(signal("Tot")->getDataBufferReference("RealTime")->getSize(), 1) << "one sample per millisecond";

    feed(2000, 10, 20);
    EXPECT_EQ(last("Tot"), 12.0f);
    EXPECT_EQ(signal("Tot")->getLastLiveData(nullptr).raw, 12u);
}

TEST_F(Expressions, IntegralAndDerivativeByHand)
{
    create("Int", "integral(A)");
    create("Der", "derivative(B)");
    feed(0, 2, 1);
    for (int i = 1; i <= 100; ++i)
        feed(10 * i, 2, 1);
    EXPECT_FLOAT_EQ(last("Int"), 1.9999814f);

    DataBuffer* a = signal("A")->getDataBufferReference("RealTime");
    a->addDataPoint({0, 2, 1.0106f}); // 10.6 ms after the last base sample: 11 steps of 0.002
    signal("Int")->computeExpression("RealTime", 1011);
    EXPECT_NEAR(last("Int"), 1.9999814f + 0.022f, 1e-5f);
    a->addDataPoint({0, 2, 1.0108f}); // 0.2 ms: no step, the value repeats at the new time
    const float before = last("Int");
    signal("Int")->computeExpression("RealTime", 1012);
    EXPECT_EQ(last("Int"), before);
    EXPECT_EQ(signal("Int")->getLastLiveData(nullptr).time, 1.0108f);

    // Derivative: 1.0 at 0 ms then 3.5 at 10 ms gives 250 per second; -2.5 is stored with raw -2.
    SimpleDataSignal* b = signal("B");
    b->eraseLiveBuffer();
    b->addDataBufferPoint("RealTime", {0, 1.0f, 0.0f});
    b->addDataBufferPoint("RealTime", {0, 3.5f, 0.01f});
    signal("Der")->computeExpression("RealTime", 5000);
    EXPECT_FLOAT_EQ(last("Der"), 250.0f);
    EXPECT_EQ(signal("Der")->getLastLiveData(nullptr).raw, 250u);
    b->addDataBufferPoint("RealTime", {0, 3.475f, 0.02f});
    signal("Der")->computeExpression("RealTime", 5001);
    EXPECT_EQ(signal("Der")->getLastLiveData(nullptr).raw, 4294967294u);
    // Same time twice: nothing appended, the variable becomes 0.
    const int before2 = signal("Der")->getDataBufferReference("RealTime")->getSize();
    b->addDataBufferPoint("RealTime", {0, 9.0f, 0.02f});
    signal("Der")->computeExpression("RealTime", 5002);
    EXPECT_EQ(signal("Der")->getDataBufferReference("RealTime")->getSize(), before2);
    EXPECT_EQ(signal("Der")->getExprtkValueCopy(), 0.0f);
}

TEST_F(Expressions, WholeBuffersOfARecording)
{
    // A at 0..9 s, B at 0, 4, 8 s (slower), AB empty.
    for (auto* s : {signal("A"), signal("B"), signal("AB")})
        s->addDataBuffer("rec", 100);
    for (int i = 0; i < 10; ++i)
        signal("A")->addDataBufferPoint("rec", {0, float(i), float(i)});
    for (int i = 0; i < 3; ++i)
        signal("B")->addDataBufferPoint("rec", {0, 100.0f * i, 4.0f * i});
    signal("AB")->setExprtkValueCopy(1000);

    create("Tot", "A + B + AB");
    signal("Tot")->computeWholeExpressionBuffer("rec");
    DataBuffer* sum = signal("Tot")->getDataBufferReference("rec");
    ASSERT_NE(sum, nullptr);
    ASSERT_EQ(sum->getSize(), 10) << "one point per sample of the base with most samples";
    struct Expect {
        float time, value;
    };
    // B holds each value until its next sample time; AB keeps its current variable.
    const Expect expected[] = {{0, 1000}, {3, 1003}, {4, 1104}, {7, 1107}, {8, 1208}, {9, 1209}};
    for (const Expect& e : expected) {
        DataPoint p = sum->getDataPointAt(e.time, nullptr);
        EXPECT_EQ(p.time, e.time);
        EXPECT_EQ(p.value, e.value) << e.time;
        EXPECT_EQ(p.raw, 0u);
    }
    EXPECT_TRUE(signal("Tot")->bufferAlreadyComputed("rec"));

    create("Int", "integral(A)");
    signal("Int")->computeWholeExpressionBuffer("rec");
    DataBuffer* integ = signal("Int")->getDataBufferReference("rec");
    ASSERT_EQ(integ->getSize(), 9) << "one point fewer than the base";
    EXPECT_EQ(integ->getDataPointAt(-1, nullptr).time, 9.0f);
    create("Der", "derivative(B)");
    signal("Der")->computeWholeExpressionBuffer("rec");
    DataBuffer* der = signal("Der")->getDataBufferReference("rec");
    ASSERT_EQ(der->getSize(), 2);
    EXPECT_FLOAT_EQ(der->getDataPointAt(0, nullptr).value, 25.0f);
}

TEST_F(Expressions, WholeBufferFailsWithoutEveryBase)
{
    signal("A")->addDataBuffer("rec", 100);
    signal("A")->addDataBufferPoint("rec", {0, 1, 0});
    create("Tot", "A + B");
    create("Next", "Tot + 1");
    auto* sum = expr("Tot");
    sum->computeWholeExpressionBuffer("rec"); // B has no buffer for the recording
    EXPECT_FALSE(sum->bufferAlreadyComputed("rec"));
    EXPECT_FALSE(expr("Next")->bufferAlreadyComputed("rec"));

    signal("B")->addDataBuffer("rec", 100); // empty, and A empties too: nothing at all
    signal("A")->getDataBufferReference("rec")->eraseBuffer();
    sum->computeWholeExpressionBuffer("rec");
    EXPECT_FALSE(sum->bufferAlreadyComputed("rec"));
}

TEST_F(Expressions, CyclesOfBasesEnd)
{
    create("X", "A + 1");
    create("Y", "X + 1");
    // The store refuses a text that closes a loop, so X and Y are made to use each other by hand: the
    // signals themselves must still end such a loop, whatever made it.
    expr("X")->addBasedOn(signal("Y"));
    signal("Y")->addUsedBy(expr("X"));
    feed(100, 5);
    EXPECT_TRUE(std::isfinite(last("X")));

    // Without live buffers the own-sample rule cannot stop the cycle; the in-progress mark does.
    signal("X")->deleteDataBuffer("RealTime");
    signal("Y")->deleteDataBuffer("RealTime");
    feed(200, 6);
    signal("X")->setOffset("RealTime", -5.0f);
    feed(300, 7);

    for (auto* s : {signal("A"), signal("X"), signal("Y")})
        s->addDataBuffer("rec", 10);
    signal("A")->addDataBufferPoint("rec", {0, 1, 0});
    signal("X")->computeWholeExpressionBuffer("rec");
    signal("X")->resizeUsedBy("rec");
}

TEST_F(Expressions, RenameReplacesWholeNamesOnly)
{
    addPlain("PP");
    addPlain("ADot");
    store.reloadSymbolTable();
    store.recompileExpressions();
    create("P", "A + 1");
    create("Q", "P * 2 + PP"); // PP must not become RR
    store.renameExpression("P", "R");
    EXPECT_EQ(signal("Q")->getExpressionString(), "R * 2 + PP");
    EXPECT_EQ(*signal("Q")->getExprBuffer(), "R * 2 + PP");
    EXPECT_TRUE(store.simpleSignalExists("R"));
    EXPECT_FALSE(store.simpleSignalExists("P"));

    store.renameExpression("R", "R"); // its own name: nothing
    EXPECT_EQ(errorOf([&] { store.renameExpression("R", "A"); }), "Name A already exists");
    EXPECT_EQ(errorOf([&] { store.renameExpression("Nope", "Z"); }), "Signal Nope does not exist");
    EXPECT_THROW(store.renameExpression("A", "Z"), std::invalid_argument) << "a DBC signal keeps its name";
    EXPECT_TRUE(store.simpleSignalExists("A"));

    create("Dot", "A + 1");
    create("UsesDot", "Dot + ADot");
    store.renameExpression("Dot", "D_1x");
    EXPECT_EQ(signal("UsesDot")->getExpressionString(), "D_1x + ADot");
}

// The engine multiplies a number by the name written against it (`2Inc`). A new name that would run into the
// number (`2E2` is the number 200; `2e1x` and `2Ex` are no number at all) gets the multiplication written out,
// and every text computes what it computed before the rename.
TEST_F(Expressions, ARenameKeepsWhatTheTextMeans)
{
    addPlain("Inc2Inc"); // one name, though it holds a digit and Inc; it stays 0 here
    addPlain("Inc.Top");
    store.reloadSymbolTable();
    store.recompileExpressions();
    struct Text {
        const char* text;
        const char* apart;  // rewritten, with @ for a new name read apart from a number before it
        const char* joined; // rewritten, with @ for a new name that would run into that number
        float value;        // with A = 4, so Inc = 5
    };
    const Text texts[] = {
        {"2Inc", "2@", "2*@", 10},
        {"1.5Inc", "1.5@", "1.5*@", 7.5f},
        {".5Inc", ".5@", ".5*@", 2.5f},
        {"1e1Inc", "1e1@", "1e1*@", 50},
        {"Inc/2Inc", "@/2@", "@/2*@", 12.5f},
        {"2 Inc", "2 @", "2 @", 10},
        {"(2)Inc", "(2)@", "(2)@", 10},
        {"Inc2Inc + 2Inc", "Inc2Inc + 2@", "Inc2Inc + 2*@", 10},
        {"Inc.Top + 3*Inc", "Inc.Top + 3*@", "Inc.Top + 3*@", 15},
    };
    const std::string word = " is refused: it is a word of the expression language (a function, operator or constant)";
    struct Name {
        std::string name;
        bool joins;
        std::string error; // empty: renamed
    };
    const Name names[] = {
        {"E2", true, ""},
        {"e1x", true, ""},
        {"Ex", true, ""},
        {"E_1", true, ""},
        {"Foo", false, ""},
        {"x_1", false, ""},
        {"Speed.E2", false, ""},
        {"E", false, "Name E" + word},
        {"e", false, "Name e" + word},
    };
    auto with = [](std::string pattern, const std::string& name) {
        for (size_t at; (at = pattern.find('@')) != std::string::npos;)
            pattern.replace(at, 1, name);
        return pattern;
    };
    uint32_t ms = 0;
    for (const Name& n : names) {
        create("Inc", "A + 1");
        for (size_t i = 0; i < std::size(texts); ++i)
            create("B" + std::to_string(i), texts[i].text);
        feed(ms += 10, 1);
        EXPECT_EQ(errorOf([&] { store.renameExpression("Inc", n.name); }), n.error) << n.name;
        const std::string now = n.error.empty() ? n.name : "Inc";
        feed(ms += 10, 4);
        for (size_t i = 0; i < std::size(texts); ++i) {
            const Text& t = texts[i];
            const std::string b = "B" + std::to_string(i);
            const std::string expected = n.error.empty() ? with(n.joins ? t.joined : t.apart, n.name) : t.text;
            EXPECT_EQ(signal(b)->getExpressionString(), expected) << t.text << " after Inc became " << n.name;
            EXPECT_FLOAT_EQ(last(b), t.value) << expected;
            const std::vector<std::string> bases = baseNames(b);
            EXPECT_NE(std::find(bases.begin(), bases.end(), now), bases.end()) << expected;
        }
        for (size_t i = 0; i < std::size(texts); ++i)
            ASSERT_TRUE(store.deleteExpression("B" + std::to_string(i)));
        ASSERT_TRUE(store.deleteExpression(now));
        store.releaseRetiredSignals();
    }
}

// A name no expression could use was accepted and then refused in every text that used it: it is refused
// when it is given, with the rule it breaks, and nothing changes.
TEST_F(Expressions, NamesExpressionsCannotUseAreRefusedWithTheRule)
{
    const std::string characters =
        " is refused: a name must start with a letter A-Z or a-z and hold only such letters, digits 0-9, _ and . "
        "(not at its end)";
    const std::string word = " is refused: it is a word of the expression language (a function, operator or constant)";
    struct Case {
        std::string name;
        std::string error; // empty: accepted
    };
    const Case cases[] = {
        {"Tempé", "Name Tempé" + characters},
        {"Ärger", "Name Ärger" + characters},
        {"2Fast", "Name 2Fast" + characters},
        {"_hidden", "Name _hidden" + characters},
        {"Gear.", "Name Gear." + characters},
        {"a-b", "Name a-b" + characters},
        {"D$1x", "Name D$1x" + characters},
        {"", "Name " + characters},
        {"sin", "Name sin" + word},
        {"AND", "Name AND" + word},
        {"Const", "Name Const" + word},
        {"true", "Name true" + word},
        {"if", "Name if" + word},
        // What a reader takes for a constant is refused for the same reason, in any letter case.
        {"e", "Name e" + word},
        {"PI", "Name PI" + word},
        {"inf", "Name inf" + word},
        {"NaN", "Name NaN" + word},
        {"epsilon", "Name epsilon" + word},
        {"ab", "Name ab is refused: expressions do not tell letter case apart, and AB exists"},
        {"Temp_e", ""},
        {"Gear.Pos2", ""},
        {"pie", ""},
        {"E1", ""},
    };
    create("Kept", "A + 1");
    create("User", "Kept * 2");
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf([&] { create(c.name, "A + 1"); }), c.error) << c.name;
        EXPECT_EQ(store.simpleSignalExists(c.name), c.error.empty()) << c.name;
        if (!c.error.empty()) {
            EXPECT_EQ(errorOf([&] { store.renameExpression("Kept", c.name); }), c.error) << "rename to " << c.name;
            EXPECT_TRUE(store.simpleSignalExists("Kept"));
            EXPECT_EQ(signal("User")->getExpressionString(), "Kept * 2");
        }
    }
    // A name accepted is one expressions can use; a change of letter case alone is a rename of its own.
    create("Total", "Temp_e + Gear.Pos2");
    EXPECT_EQ(baseNames("Total"), (std::vector<std::string>{"Gear.Pos2", "Temp_e"}));
    store.renameExpression("Kept", "KEPT");
    EXPECT_EQ(signal("User")->getExpressionString(), "KEPT * 2");
}

TEST_F(Expressions, UpdateDeleteAndTheirRefusals)
{
    create("S", "A + 1");
    create("T", "S + 1");
    feed(10, 1);
    EXPECT_EQ(errorOf([&] { store.updateExpressionString("Nope", "A"); }), "Signal Nope does not exist");
    EXPECT_EQ(errorOf([&] { store.updateExpressionString("S", "A +"); }), "Expression A + is invalid");
    EXPECT_THROW(store.updateExpressionString("A", "B + 1"), std::invalid_argument) << "not a derived signal";

    store.updateExpressionString("S", "B * 3");
    EXPECT_TRUE(signal("S")->isBufferEmpty("RealTime"));
    EXPECT_EQ(baseNames("S"), (std::vector<std::string>{"B"}));
    EXPECT_TRUE(signal("A")->getUsedBy().empty());
    feed(20, 0, 5);
    EXPECT_EQ(last("S"), 15.0f);

    EXPECT_FALSE(store.deleteExpression("A")) << "plain signals stay";
    EXPECT_FALSE(store.deleteExpression("S")) << "T uses it";
    EXPECT_TRUE(store.deleteExpression("T"));
    EXPECT_TRUE(store.deleteExpression("S"));
    EXPECT_FALSE(store.simpleSignalExists("S"));
    EXPECT_TRUE(signal("B")->getUsedBy().empty());
    store.releaseRetiredSignals();
    EXPECT_FALSE(store.deleteExpression("Nope"));
}

// A text that is one name compiles to that variable alone, which the engine reads again when the text is
// destroyed: a deleted expression released after the variables were rebuilt read freed memory and crashed.
TEST_F(Expressions, AnExpressionThatIsOneNameIsDeletedAndReleased)
{
    create("Copy", "A");
    create("Alias", "Copy");
    feed(10, 3);
    EXPECT_EQ(last("Alias"), 3.0f);
    EXPECT_TRUE(store.deleteExpression("Alias"));
    EXPECT_TRUE(store.deleteExpression("Copy"));
    store.releaseRetiredSignals();
    EXPECT_FALSE(store.simpleSignalExists("Copy"));
}

// Expressions are created and deleted on the interface thread while a producer feeds records.
TEST_F(Expressions, CreateAndDeleteWhileLive)
{
    std::atomic<bool> done{false};
    std::thread producer([&] {
        uint32_t ms = 1;
        while (!done.load()) {
            feed(ms, static_cast<uint16_t>(ms), static_cast<uint16_t>(ms * 2));
            ++ms;
        }
    });
    for (int i = 0; i < 40; ++i) {
        create("Live" + std::to_string(i), "A + B");
        create("Int" + std::to_string(i), "integral(A)");
        if (i % 2) {
            EXPECT_TRUE(store.deleteExpression("Live" + std::to_string(i)));
            EXPECT_TRUE(store.deleteExpression("Int" + std::to_string(i)));
        }
        if (i % 8 == 0)
            store.releaseRetiredSignals();
    }
    done = true;
    producer.join();
    store.releaseRetiredSignals();
    EXPECT_FALSE(signal("Live0")->isBufferEmpty("RealTime"));
}

// A graph draws A against the derived signal EX; EX is deleted and released, then A's records go
// on. A's index against EX goes with EX (ASan reads the freed reference otherwise), and a read
// naming the index signal that is gone places A by time.
TEST_F(Expressions, IndexAgainstADeletedSignalGoesWithIt)
{
    create("EX", "B * 2");
    feed(10, 1, 3);
    feed(20, 2, 4);
    EXPECT_EQ(store.getDataPointAt("A", "RealTime", 6.0f, "EX").value, 1.0f) << "A at EX = 6";
    DataBuffer* a = signal("A")->getDataBufferReference("RealTime");
    ASSERT_NE(a->getIndexReference(), nullptr);

    ASSERT_TRUE(store.deleteExpression("EX"));
    store.releaseRetiredSignals();
    EXPECT_EQ(a->getIndexReference(), nullptr);
    EXPECT_EQ(a->getIndexBuffer(), nullptr);
    feed(30, 5, 6);
    EXPECT_EQ(store.getDataPointAt("A", "RealTime", 0.025f, "EX").value, 5.0f);
}

// Which kind of signal a text makes. Calls are found by a plain scan of the text: a backtracking search
// recursed once per character of an unclosed call and overflowed the stack on a long one.
TEST_F(Expressions, DerivativeAndIntegralCallsInAnyText)
{
    struct Case {
        std::string text;
        const char* kind; // "derivative", "integral", "expression", or the error text
        const char* base;
    };
    const Case cases[] = {
        {"derivative(A)", "derivative", "A"},
        {"2 * DeRiVaTiVe(B) + 1", "derivative", "B"},
        {"derivative() + integral(AB)", "integral", "AB"},
        {"integral(A) + derivative(B)", "derivative", "B"},
        {"derivative()derivative(A)", "derivative", "A"},
        {"derivative(A integral(B)", "Signal A integral(B does not exist", ""},
        {"integral(A", "Expression integral(A is invalid", ""},
        {"derivative(" + std::string(4000, 'x'), "", ""}, // long, unclosed, within the length limit
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "K" + std::to_string(n++);
        const std::string kind = c.kind;
        if (kind != "derivative" && kind != "integral" && kind != "expression") {
            const std::string error = errorOf([&] { create(name, c.text); });
            if (kind.empty())
                EXPECT_FALSE(error.empty()) << c.text.substr(0, 40);
            else
                EXPECT_EQ(error, kind);
            EXPECT_FALSE(store.simpleSignalExists(name));
            continue;
        }
        create(name, c.text);
        SimpleDataSignal* s = signal(name);
        const bool isDerivative = dynamic_cast<DerivativeDataSignal*>(s) != nullptr;
        const bool isIntegral = dynamic_cast<IntegralDataSignal*>(s) != nullptr;
        EXPECT_EQ(isDerivative, kind == "derivative") << c.text;
        EXPECT_EQ(isIntegral, kind == "integral") << c.text;
        EXPECT_EQ(baseNames(name), (std::vector<std::string>{c.base})) << c.text;
        EXPECT_EQ(s->getExpressionString(), c.text);
    }
}

// A text of 100,000 terms took tens of seconds to compile, with the live path waiting on the store; an
// unclosed call of that length ended the program. Both are refused by their length before anything else.
TEST_F(Expressions, OverlongTextsAreRefusedByLength)
{
    std::string sum = "A";
    while (sum.size() < 200000)
        sum += "+A";
    const std::string unclosed = "derivative(" + std::string(60000, 'A');
    const std::string limit = std::to_string(CompiledExpression::kMaxTextLength);
    EXPECT_EQ(errorOf([&] { create("Long", sum); }),
              "Expression for Long is too long: " + std::to_string(sum.size()) + " characters, at most " + limit);
    EXPECT_EQ(errorOf([&] { create("Unclosed", unclosed); }),
              "Expression for Unclosed is too long: 60011 characters, at most " + limit);
    EXPECT_FALSE(store.simpleSignalExists("Long"));
    EXPECT_FALSE(store.simpleSignalExists("Unclosed"));

    create("Short", "A + 1");
    EXPECT_EQ(errorOf([&] { store.updateExpressionString("Short", sum); }),
              "Expression for Short is too long: " + std::to_string(sum.size()) + " characters, at most " + limit);
    EXPECT_EQ(signal("Short")->getExpressionString(), "A + 1");

    // A text of exactly the limit is compiled.
    std::string atLimit = "A";
    while (atLimit.size() + 2 <= CompiledExpression::kMaxTextLength)
        atLimit += "+A";
    atLimit.resize(CompiledExpression::kMaxTextLength, ' ');
    create("AtLimit", atLimit);
    feed(10, 2);
    EXPECT_FLOAT_EQ(last("AtLimit"), 2.0f * static_cast<float>((atLimit.find_last_not_of(' ') + 2) / 2));
}

// A rename rewrites the texts that use the renamed signal, and a longer name or the `*` written between a number
// and the name made such a text too long to compile: it stopped computing without a word. The rename is refused
// instead, naming that expression, and nothing changes; a text that stays within the limit is renamed as before.
TEST_F(Expressions, ARenameThatMakesAUsersTextTooLongIsRefused)
{
    const size_t limit = CompiledExpression::kMaxTextLength;
    struct Case {
        const char* name;   // Inc becomes this
        const char* use;    // how each user reads Inc, padded with spaces
        const char* after;  // `use` once renamed
        size_t users;       // users of the same text
        size_t lengthAfter; // of each user's text, once renamed
    };
    const Case cases[] = {
        {"E23", "2Inc", "2*E23", 1, limit},        // the `*` brings the text exactly to the limit
        {"E23", "2Inc", "2*E23", 1, limit + 1},    // and one past it
        {"Incr", "Inc*2", "Incr*2", 1, limit},     // a longer name
        {"Incr", "Inc*2", "Incr*2", 2, limit + 1}, // every user stays, the first one is named
        {"E2", "2Inc", "2*E2", 1, limit},          // of one length, at the limit before and after
        {"Ix", "Inc*2", "Ix*2", 1, limit - 1},     // a shorter name, from the limit
        {"LongerName", "A", "A", 1, limit},        // a text at the limit that does not read Inc
    };
    uint32_t ms = 0;
    for (const Case& c : cases) {
        const std::string label = std::string(c.use) + " as " + c.name + " in " + std::to_string(c.lengthAfter);
        const std::string padding(c.lengthAfter - std::strlen(c.after), ' ');
        const std::string before = c.use + padding;
        create("Inc", "A + 1");
        for (size_t u = 0; u < c.users; ++u)
            create("User" + std::to_string(u), before);
        const bool refused = c.lengthAfter > limit;
        std::string error;
        if (refused) {
            error = "Name " + std::string(c.name) + " is refused: the expression of User0 would become " +
                    std::to_string(c.lengthAfter) + " characters long with it, and an expression longer than " +
                    std::to_string(limit) + " characters is not computed";
            if (c.users == 2)
                error += "; 1 other expression would grow too long as well";
        }
        EXPECT_EQ(errorOf([&] { store.renameExpression("Inc", c.name); }), error) << label;
        const std::string now = refused ? "Inc" : c.name;
        EXPECT_TRUE(store.simpleSignalExists(now)) << label;
        EXPECT_FALSE(store.simpleSignalExists(refused ? c.name : "Inc")) << label;
        const uint16_t a = static_cast<uint16_t>(ms / 10); // a value of A no earlier case fed
        feed(ms += 10, a);
        for (size_t u = 0; u < c.users; ++u) {
            const std::string user = "User" + std::to_string(u);
            const std::string text = refused ? before : c.after + padding;
            EXPECT_EQ(signal(user)->getExpressionString(), text) << label;
            EXPECT_EQ(*signal(user)->getExprBuffer(), text) << label;
            EXPECT_FLOAT_EQ(last(user), std::string(c.use) == "A" ? a : 2.0f * (a + 1)) << label << ": computed";
        }
        for (size_t u = 0; u < c.users; ++u)
            ASSERT_TRUE(store.deleteExpression("User" + std::to_string(u)));
        ASSERT_TRUE(store.deleteExpression(now));
        store.releaseRetiredSignals();
    }
}

// A new text is compiled before the store mutex is taken: a text that does not compile is refused while
// the live path holds the mutex, instead of waiting for it.
TEST_F(Expressions, TextsAreCompiledOutsideTheStoreMutex)
{
    create("Ex", "A + 1");
    std::mutex m;
    std::condition_variable cv;
    bool held = false, answered = false, answeredWhileHeld = false;
    std::thread live([&] {
        std::lock_guard storeLock(store.getMutex());
        std::unique_lock lock(m);
        held = true;
        cv.notify_all();
        // Bounded, so that a store that waits for the mutex makes this test fail instead of hang.
        answeredWhileHeld = cv.wait_for(lock, std::chrono::seconds(20), [&] { return answered; });
    });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return held; });
    }
    EXPECT_EQ(errorOf([&] { create("F", "A +"); }), "Expression A + is invalid");
    EXPECT_EQ(errorOf([&] { store.updateExpressionString("Ex", "B *"); }), "Expression B * is invalid");
    {
        std::lock_guard lock(m);
        answered = true;
    }
    cv.notify_all();
    live.join();
    EXPECT_TRUE(answeredWhileHeld);
}

// A uses B and B uses A: neither could be deleted afterwards, since each is used by the other.
TEST_F(Expressions, AnUpdateThatClosesALoopIsRefused)
{
    create("X", "A + 1");
    create("Y", "X + 1");
    create("Z", "Y * 2");
    struct Case {
        const char* text;
        const char* error; // empty: accepted
    };
    const Case cases[] = {
        {"Y + A", "Expression Y + A would make X depend on itself through Y"},
        {"B + Z", "Expression B + Z would make X depend on itself through Z"},
        {"B + 1", ""},
        {"A * 2", ""},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> before = baseNames("X");
        const std::string error = errorOf([&] { store.updateExpressionString("X", c.text); });
        EXPECT_EQ(error, c.error) << c.text;
        if (!error.empty()) {
            EXPECT_NE(signal("X")->getExpressionString(), c.text);
            EXPECT_EQ(baseNames("X"), before) << "the links stay as they were";
        }
    }
    EXPECT_EQ(errorOf([&] { store.updateExpressionString("Z", "X + Y"); }), "") << "no loop: Z already uses both";
    EXPECT_TRUE(store.deleteExpression("Z"));
    EXPECT_TRUE(store.deleteExpression("Y"));
    EXPECT_TRUE(store.deleteExpression("X"));
}
