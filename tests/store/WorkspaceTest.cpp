// The store's workspace sections: what is saved, the round trip into a fresh store, and objects
// edited by hand (wrong types, values out of range, unknown names, cycles of bases).
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "DataManagerFixture.h"
#include "ExpressionDataSignal.h"
#include "IntegralDataSignal.h"

using nlohmann::json;

namespace {
constexpr float kInf = std::numeric_limits<float>::infinity();
const std::string LIVE = SimpleDataSignal::LIVE;

json save(DataManager& m)
{
    json j = json::object();
    m.toJson(&j);
    return j;
}

void load(DataManager& m, json j) { m.loadFromJson(&j); }

// One live record of the test message Drive: Speed (raw, 0.1 km/h a step) and Distance in its low bytes.
void drive(DataManager& m, uint32_t ms, uint8_t speed, uint8_t distance)
{
    std::vector<uint8_t> record(8);
    PacketHeader{1, 8, 256, ms}.toBytes(record.data());
    record.insert(record.end(), {speed, 0, distance, 0, 0, 0, 0, 0});
    m.unpackData(LIVE, record);
}

std::vector<std::string> names(const std::vector<SimpleDataSignal*>& v)
{
    std::vector<std::string> out;
    for (auto* s : v)
        out.push_back(s->getName());
    return out;
}
std::vector<std::string> names(const std::vector<ExpressionDataSignal*>& v)
{
    return names(std::vector<SimpleDataSignal*>(v.begin(), v.end()));
}
std::vector<std::string> texts(const std::vector<LoadNotice>& notices)
{
    std::vector<std::string> out;
    for (const LoadNotice& n : notices)
        out.push_back(n.text);
    return out;
}

std::vector<std::string> basesOf(SimpleDataSignal* s)
{
    auto* e = dynamic_cast<ExpressionDataSignal*>(s);
    return e ? names(e->getBasedOn()) : std::vector<std::string>{};
}
} // namespace

class WorkspaceTest : public DataManagerTest {};

TEST_F(WorkspaceTest, AStoreWithoutChangesWritesOnlyItsPlainSignals)
{
    const json j = save(*dm);
    ASSERT_EQ(j.size(), 1u);
    const json& rssi = j.at("simpleSignals").at("RSSI");
    EXPECT_TRUE(rssi.at("criticalRange").is_array());
    EXPECT_EQ(rssi.at("criticalRange").dump(), "[null,null]"); // infinities are written as null
    EXPECT_EQ(rssi.at("maxBufferSize"), 864000);
    for (const char* key :
         {"color", "scaleFactor", "offset", "isPopupEnabled", "criticalRange", "warningRange", "maxBufferSize",
          "isPopup", "minValue", "maxValue", "defaultAcquisitionColor", "defaultAcquisitionColorSet"})
        EXPECT_TRUE(rssi.contains(key)) << key;
    EXPECT_EQ(j.at("simpleSignals").at("Speed").at("criticalRange").dump(), "[null,120.0]");
    EXPECT_FALSE(j.at("simpleSignals").contains("BLOB")); // multi-frame signals keep nothing
}

TEST_F(WorkspaceTest, SavedLoadedIntoAFreshStoreAndSavedAgainIsIdentical)
{
    dm->setSignalScaleFactor("Speed", 0.1f);
    dm->setSignalOffset("Speed", -2.25f);
    dm->setColor("Speed", LIVE, {0.1f, 0.5f, 0.9f, 1.0f});
    sig("Speed")->setDefaultAcquisitionColor({1.0f, 0.0f, 0.5f, 1.0f});
    sig("Speed")->setIsPopup(true);
    sig("Speed")->enablePopup();
    sig("Distance")->setWarningRange({-1.0f, 1e30f});
    dm->setMinimumValue("Gear", -0.3f);
    dm->createExpression("Power", "Speed * Distance", true, -kInf, 50.0f, -kInf, 80.0f);
    dm->createExpression("PowerRate", "derivative(Power)", false, -kInf, kInf, -kInf, kInf);
    dm->createExpression("Energy", "integral(Power)", false, -kInf, kInf, -kInf, kInf);
    dm->createExpression("Fixed", "42", false, -kInf, kInf, -kInf, kInf); // no base
    dm->setOffset(LIVE, 1.5f);
    dm->setOffset("/runs/not-loaded.csv", -0.1f);

    const json first = save(*dm);
    EXPECT_EQ(first.at("simpleSignals").at("Speed").at("scaleFactor").get<double>(), static_cast<double>(0.1f));
    EXPECT_EQ(first.at("expressionSignals").at("Power").at("basedOn").size(), 2u);
    EXPECT_EQ(first.at("expressionSignals").at("Fixed").at("basedOn"), json::array());
    EXPECT_EQ(first.at("derivativeSignals").at("PowerRate").at("basedOn"), "Power");
    EXPECT_EQ(first.at("integralSignals").at("Energy").at("expressionString"), "integral(Power)");

    // Through text, as the shell's file does: infinities come back from null.
    auto fresh = makeManager();
    load(*fresh, json::parse(first.dump()));
    EXPECT_EQ(save(*fresh), first);
    EXPECT_EQ(save(*fresh).dump(), first.dump());

    SimpleDataSignal* power = fresh->getDataStore()->getSignalByName("Power");
    ASSERT_NE(power, nullptr);
    EXPECT_TRUE(power->isExpression());
    EXPECT_EQ(basesOf(power), basesOf(sig("Power")));
    EXPECT_EQ(names(power->getUsedBy()), (std::vector<std::string>{"PowerRate", "Energy"}));
    EXPECT_EQ(fresh->getCriticalRange("Power"), std::make_pair(-kInf, 80.0f));
    EXPECT_EQ(fresh->getOffset("/runs/not-loaded.csv"), -0.1f);
    EXPECT_FALSE(power->getToCompile()); // compiled by the load

    // The created expression computes live from its bases. The first base a record updates computes
    // the sample, so the second record shows both values; it comes after the first sample's time
    // plus the live offset of 1.5 s, before which no new sample is computed.
    for (uint32_t ms : {1000u, 3000u}) {
        std::vector<uint8_t> drive(8);
        PacketHeader{1, 8, 256, ms}.toBytes(drive.data());
        drive.insert(drive.end(), {100, 0, 3, 0, 0, 0, 0, 0});
        fresh->unpackData(LIVE, drive);
    }
    EXPECT_FLOAT_EQ(fresh->getDataPointAt("Power", LIVE, -1.0f, "").value, 10.0f * 3.0f);

    // Loading the same workspace again changes nothing.
    load(*fresh, first);
    EXPECT_EQ(save(*fresh), first);
    EXPECT_EQ(names(fresh->getDataStore()->getSignalByName("Speed")->getUsedBy()), (std::vector<std::string>{"Power"}));
}

TEST_F(WorkspaceTest, RoundTripOverTheSampleDbcFolder)
{
    const std::filesystem::path sample = std::filesystem::path(KELM_SOURCE_DIR) / "dbc";
    if (!std::filesystem::is_directory(sample))
        GTEST_SKIP() << "no sample DBC folder at " << sample;
    DataManager a(sample.string());
    a.disableCSVLogger();
    const auto sorted = a.getSimpleDataSignalsSorted();
    ASSERT_GT(sorted.size(), 1u);
    // Touch every plain signal so that nothing round-trips merely as a default.
    int k = 0;
    for (const auto& [name, s] : sorted) {
        ++k;
        a.setSignalScaleFactor(name, 1.0f + 0.01f * k);
        a.setColor(name, LIVE, {0.01f * (k % 100), 0.3f, 0.7f, 1.0f});
    }
    a.createExpression("SampleExpr", sorted.begin()->first + " * 2", false, -kInf, kInf, -kInf, kInf);
    const json first = save(a);
    DataManager b(sample.string());
    b.disableCSVLogger();
    load(b, json::parse(first.dump()));
    EXPECT_EQ(save(b).dump(), first.dump());
}

// One key at a time on an existing plain signal: values of a fitting type apply, others are skipped.
TEST_F(WorkspaceTest, KeysOfTheWrongTypeOrRangeAreSkippedOneByOne)
{
    SimpleDataSignal* speed = sig("Speed");
    const SimpleDataSignal::Range initial{-7.0f, 7.0f};
    struct Case {
        const char* key;
        json value;
        std::function<bool()> holds;
    };
    const Case cases[] = {
        {"scaleFactor", true, [&] { return speed->getScaleFactor() == 1.0f; }},
        {"scaleFactor", 3, [&] { return speed->getScaleFactor() == 3.0f; }},
        {"scaleFactor", "2", [&] { return speed->getScaleFactor() == 5.0f; }},
        {"scaleFactor", std::nan(""), [&] { return speed->getScaleFactor() == 5.0f; }},
        {"scaleFactor", 1e300, [&] { return speed->getScaleFactor() == kInf; }},
        {"offset", -1e300, [&] { return speed->getSignalOffset() == -kInf; }},
        {"offset", 0.5, [&] { return speed->getSignalOffset() == 0.5f; }},
        {"isPopup", 1, [&] { return !speed->isPopup(); }},
        {"isPopup", true, [&] { return speed->isPopup(); }},
        {"isPopupEnabled", true, [&] { return speed->isPopupEnabled(); }},
        {"isPopupEnabled", "true", [&] { return !speed->isPopupEnabled(); }},
        {"criticalRange", json::array({5}),
         [&] {
             return speed->getCriticalRange() == std::pair{5.0f, kInf};
         }},
        {"criticalRange", json::array(),
         [&] {
             return speed->getCriticalRange() == std::pair{-kInf, kInf};
         }},
        {"criticalRange", nullptr,
         [&] {
             return speed->getCriticalRange() == std::pair{-kInf, kInf};
         }},
        {"criticalRange", json::array({nullptr, 7}),
         [&] {
             return speed->getCriticalRange() == std::pair{-kInf, 7.0f};
         }},
        {"criticalRange", json::array({1, 2, 3}),
         [&] {
             return speed->getCriticalRange() == std::pair{1.0f, 2.0f};
         }},
        {"criticalRange", json::array({true, false}),
         [&] {
             return speed->getCriticalRange() == std::pair{1.0f, 0.0f};
         }},
        {"criticalRange", "1,2", [&] { return speed->getCriticalRange() == initial; }},
        {"criticalRange", json::object({{"a", 1}}), [&] { return speed->getCriticalRange() == initial; }},
        {"criticalRange", 4, [&] { return speed->getCriticalRange() == initial; }},
        {"criticalRange", json::array({1, "2"}), [&] { return speed->getCriticalRange() == initial; }},
        {"warningRange", json::array({std::nan(""), 2}), [&] { return speed->getWarningRange() == initial; }},
        {"warningRange", json::array({-2, 2}),
         [&] {
             return speed->getWarningRange() == std::pair{-2.0f, 2.0f};
         }},
        {"color", 0xFF0000FFu,
         [&] {
             return speed->getColor(LIVE, false) == Color4{1, 0, 0, 1};
         }},
        {"color", -1,
         [&] {
             return speed->getColor(LIVE, false) == Color4{1, 1, 1, 1};
         }},
        {"color", 4278190335.9,
         [&] {
             return speed->getColor(LIVE, false) == Color4{1, 0, 0, 1};
         }},
        {"color", true,
         [&] {
             return speed->getColor(LIVE, false) == Color4{1.0f / 255.0f, 0, 0, 0};
         }},
        {"color", 1e30,
         [&] {
             return speed->getColor(LIVE, false) == Color4{0, 0, 1, 1};
         }},
        {"color", "red",
         [&] {
             return speed->getColor(LIVE, false) == Color4{0, 0, 1, 1};
         }},
        {"defaultAcquisitionColor", 0xFF00FF00u,
         [&] {
             return speed->getDefaultAcquisitionColor() == Color4{0, 1, 0, 1} && speed->getDefaultAcquisitionColorSet();
         }},
        {"defaultAcquisitionColorSet", 0, [&] { return !speed->getDefaultAcquisitionColorSet(); }},
        {"defaultAcquisitionColorSet", true, [&] { return speed->getDefaultAcquisitionColorSet(); }},
        {"minValue", false, [&] { return speed->getMinimumValue() == 0.0f; }},
        {"maxValue", json::array({1}), [&] { return speed->getMaximumValue() == 300.0f; }},
        {"expressionString", "Distance * 2",
         [&] { return *speed->getExprBuffer() == "Distance * 2" && !speed->isExpression(); }},
        {"expressionString", 5, [&] { return *speed->getExprBuffer() == "Distance * 2"; }},
        {"maxBufferSize", 5, [&] { return speed->getMaxBufferSize() == 36000; }},
    };
    for (const Case& c : cases) {
        speed->setCriticalRange(initial);
        speed->setWarningRange(initial);
        speed->setColor(LIVE, {0, 0, 1, 1});
        speed->setScaleFactor(5.0f);
        speed->setIsPopup(false);
        speed->disablePopup();
        speed->setDefaultAcquisitionColorSet(false);
        json j;
        j["simpleSignals"]["Speed"][c.key] = c.value;
        load(*dm, j);
        EXPECT_TRUE(c.holds()) << c.key << " = " << c.value.dump();
    }
}

TEST_F(WorkspaceTest, DerivedSignalsMissingFromTheStoreAreCreatedWithACheckedBufferSize)
{
    struct Case {
        const char* name;
        json size; // null: key absent
        int want;
    };
    const Case cases[] = {
        {"Absent", nullptr, 864000},
        {"Float", 3.9, 3},
        {"Bool", true, 1},
        {"Text", "big", 864000},
        {"Zero", 0, 0}, // as saved for an expression without bases
        {"Negative", -5, 864000},
        {"Huge", 1e12, 864000},
        {"Overflowing", 200000000, 864000},     // 12 bytes a point overflow 32 bits
        {"LowBits", (int64_t{1} << 40) + 7, 7}, // an integer keeps its low 32 bits
        {"AllOnes", 4294967295u, 864000},       // low 32 bits read as -1
        {"Fine", 3600, 3600},
    };
    json j;
    for (const Case& c : cases) {
        json& entry = j["expressionSignals"][c.name];
        entry["expressionString"] = "Speed + 1";
        entry["basedOn"] = json::array({"Speed"});
        if (!c.size.is_null())
            entry["maxBufferSize"] = c.size;
    }
    j["simpleSignals"]["NotInAnyDbc"] = json::object({{"scaleFactor", 2}});
    load(*dm, j);
    EXPECT_FALSE(dm->simpleSignalExists("NotInAnyDbc"));
    for (const Case& c : cases) {
        SimpleDataSignal* s = sig(c.name);
        ASSERT_NE(s, nullptr) << c.name;
        EXPECT_TRUE(s->isExpression());
        EXPECT_EQ(s->getMaxBufferSize(), c.want) << c.name;
        if (c.want == 0) {
            EXPECT_EQ(s->getDataBufferReference(LIVE), nullptr);
        } else {
            ASSERT_NE(s->getDataBufferReference(LIVE), nullptr);
            EXPECT_GE(s->getDataBufferReference(LIVE)->getMaxSize(), c.want) << c.name;
        }
        EXPECT_EQ(*s->getNameBuffer(), c.name);
        EXPECT_EQ(basesOf(s), std::vector<std::string>{"Speed"});
    }
    EXPECT_EQ(sig("Speed")->getUsedBy().size(), std::size(cases));

    // An existing signal keeps its buffers whatever size the file names.
    json again;
    again["expressionSignals"]["Fine"]["maxBufferSize"] = 10;
    load(*dm, again);
    EXPECT_EQ(sig("Fine")->getMaxBufferSize(), 3600);
}

TEST_F(WorkspaceTest, SectionsDecideTheClassAndBasesLinkInAnyOrder)
{
    const json j = json::parse(R"J({
      "expressionSignals": {
        "Both": {"expressionString": "Speed", "basedOn": "Speed"},
        "Late": {"expressionString": "Zed + 1", "basedOn": ["Zed"]},
        "Mixed": {"expressionString": "Speed + Distance", "basedOn": ["Speed", 3, "Distance"]},
        "Obj": {"expressionString": "Distance", "basedOn": {"x": "Distance"}},
        "None": {"expressionString": "1", "basedOn": null},
        "Ghost": {"expressionString": "1", "basedOn": ["NoSuch", "Speed"]},
        "Speed": {"expressionString": "Distance * 3", "basedOn": ["Distance"], "scaleFactor": 4}
      },
      "derivativeSignals": {
        "Both": {"expressionString": "derivative(Speed)", "scaleFactor": 2, "basedOn": "Distance"},
        "Zed": {"expressionString": "derivative(Speed)", "basedOn": "Speed"}
      },
      "integralSignals": {
        "Sum": {"expressionString": "integral(Speed)", "basedOn": ["Speed", "Distance"]},
        "Lone": {"expressionString": "integral(Speed)"}
      }
    })J");
    load(*dm, j);
    // The first section in loading order creates; later ones only apply settings.
    EXPECT_EQ(typeid(*sig("Both")), typeid(ExpressionDataSignal));
    EXPECT_EQ(sig("Both")->getScaleFactor(), 2.0f);
    EXPECT_EQ(sig("Both")->getExpressionString(), "derivative(Speed)");
    EXPECT_EQ(basesOf(sig("Both")), (std::vector<std::string>{"Speed", "Distance"}));
    EXPECT_TRUE(dynamic_cast<IntegralDataSignal*>(sig("Sum")));

    // "Late" names a derivative created by a later section: still linked.
    EXPECT_EQ(basesOf(sig("Late")), std::vector<std::string>{"Zed"});
    // A text that compiles is linked to what the engine reads, whatever the stored list says; one that
    // does not ("Both", a derivative's text) keeps the stored list, read up to its first non-string.
    EXPECT_EQ(basesOf(sig("Mixed")), (std::vector<std::string>{"Distance", "Speed"}));
    EXPECT_EQ(basesOf(sig("Obj")), std::vector<std::string>{"Distance"});
    EXPECT_TRUE(basesOf(sig("None")).empty());
    EXPECT_TRUE(basesOf(sig("Ghost")).empty());
    EXPECT_EQ(basesOf(sig("Sum")), (std::vector<std::string>{"Speed", "Distance"}));

    // A plain signal named in a derived section stays plain: it takes the settings and the text only
    // as its edit text, and is nobody's dependent.
    SimpleDataSignal* speed = sig("Speed");
    EXPECT_FALSE(speed->isExpression());
    EXPECT_EQ(speed->getScaleFactor(), 4.0f);
    EXPECT_EQ(*speed->getExprBuffer(), "Distance * 3");
    for (ExpressionDataSignal* user : sig("Distance")->getUsedBy())
        EXPECT_NE(user->getName(), "Speed");

    // Dependents in link order: the stored lists (expression section, then derivative, then integral, each
    // by name), then the expressions linked by what they read.
    EXPECT_EQ(names(speed->getUsedBy()), (std::vector<std::string>{"Both", "Zed", "Sum", "Mixed"}));

    // Saving: an integral without a base is left out.
    const json saved = save(*dm);
    EXPECT_FALSE(saved.at("integralSignals").contains("Lone"));
    EXPECT_TRUE(sig("Lone") != nullptr);
}

// Bases that form a cycle are linked as the texts read; computing them ends. A text reading its own name
// reads its own last value, which makes it no base of itself.
TEST_F(WorkspaceTest, CyclicAndSelfReferencingBasesNeverRecurseWithoutEnd)
{
    const json j = json::parse(R"J({
      "expressionSignals": {
        "A": {"expressionString": "Speed + B", "basedOn": ["Speed", "B"]},
        "B": {"expressionString": "A + 1", "basedOn": ["A"]},
        "Self": {"expressionString": "Self + Speed", "basedOn": ["Self", "Speed"]}
      },
      "integralSignals": {"I": {"expressionString": "integral(D)", "basedOn": "D"}},
      "derivativeSignals": {"D": {"expressionString": "derivative(I)", "basedOn": ["I", "Speed"]}}
    })J");
    load(*dm, j);
    EXPECT_EQ(basesOf(sig("Self")), (std::vector<std::string>{"Speed"}));
    EXPECT_EQ(names(sig("A")->getUsedBy()), std::vector<std::string>{"B"});

    // Live: two records of Speed reach every signal of the cycles.
    for (uint32_t ms : {1000u, 1100u}) {
        std::vector<uint8_t> drive(8);
        PacketHeader{1, 8, 256, ms}.toBytes(drive.data());
        drive.insert(drive.end(), {10, 0, 1, 0, 0, 0, 0, 0});
        dm->unpackData(LIVE, drive);
    }
    EXPECT_FALSE(dm->isSignalBufferEmpty("A", LIVE));
    EXPECT_FALSE(dm->isSignalBufferEmpty("Self", LIVE));

    // Whole buffers for a recording, and a resize passed along the dependents.
    const std::string rec = "/runs/r.csv";
    sig("Speed")->addDataBuffer(rec, 10);
    for (int i = 0; i < 5; ++i)
        sig("Speed")->addDataBufferPoint(rec, {0, float(i), float(i)});
    for (const char* n : {"A", "B", "Self", "I", "D"})
        sig(n)->computeWholeExpressionBuffer(rec);
    sig("Speed")->resizeUsedBy(rec);
    EXPECT_FALSE(dm->deleteExpression("A")); // B uses it
    EXPECT_TRUE(dm->deleteExpression("Self")) << "nothing else uses it";
}

// A workspace saved by a build that found bases by its own scan of the text holds lists the engine does not
// read by: `2Speed` was saved without bases (size 0, no live buffer), `Distance + 1` with an extra one.
TEST_F(WorkspaceTest, BasesOfALoadedExpressionAreWhatTheEngineReads)
{
    struct Case {
        const char* name;
        const char* text;
        json stored;
        std::vector<std::string> bases;
    };
    const Case cases[] = {
        {"Double", "2Speed", json::array(), {"Speed"}},
        {"Halved", "0.5(Speed + Distance)", json::array({"Speed"}), {"Distance", "Speed"}},
        {"Extra", "Distance + 1", json::array({"Speed", "Distance"}), {"Distance"}},
        {"Lower", "speed * 3", json::array(), {"Speed"}},
        {"Broken", "Nope + 1", json::array({"Speed"}), {"Speed"}}, // does not compile: kept as stored
    };
    json j;
    for (const Case& c : cases)
        j["expressionSignals"][c.name] = {{"expressionString", c.text}, {"basedOn", c.stored}, {"maxBufferSize", 0}};
    load(*dm, j);
    for (const Case& c : cases)
        EXPECT_EQ(basesOf(sig(c.name)), c.bases) << c.text;
    EXPECT_NE(sig("Double")->getDataBufferReference(LIVE), nullptr) << "a live buffer of the base's size";
    EXPECT_EQ(sig("Double")->getMaxBufferSize(), sig("Speed")->getMaxBufferSize());
    EXPECT_EQ(save(*dm).at("expressionSignals").at("Double").at("basedOn"), json::array({"Speed"}));

    drive(*dm, 1000, 100, 3);
    EXPECT_FLOAT_EQ(dm->getDataPointAt("Double", LIVE, -1.0f, "").value, 20.0f);
}

// A workspace loaded into a running program: its derived signals show the live past of their bases at once,
// as newly created ones do, and go on live.
TEST_F(WorkspaceTest, ALoadedDerivedSignalComputesTheLiveHistoryOfItsBases)
{
    for (uint32_t i = 0; i < 200; ++i)
        drive(*dm, 100 * i, static_cast<uint8_t>(i), static_cast<uint8_t>(i));
    const json j = json::parse(R"J({
      "expressionSignals": {"Sum": {"expressionString": "10Speed + Distance", "basedOn": ["Speed", "Distance"]}},
      "integralSignals": {"Way": {"expressionString": "integral(Speed)", "basedOn": "Speed"}}
    })J");
    load(*dm, j);

    const FragmentedBuffer speed = sig("Speed")->getDataBufferReference(LIVE)->getFullBuffer(nullptr);
    const FragmentedBuffer sum = sig("Sum")->getDataBufferReference(LIVE)->getFullBuffer(nullptr);
    const FragmentedBuffer way = sig("Way")->getDataBufferReference(LIVE)->getFullBuffer(nullptr);
    auto at = [](const FragmentedBuffer& w, int i) { return i < w.count1 ? w.first[i] : w.base[i - w.count1]; };
    ASSERT_EQ(speed.count1 + speed.count2, 200);
    ASSERT_EQ(sum.count1 + sum.count2, 200) << "one point per sample of the base's live history";
    ASSERT_EQ(way.count1 + way.count2, 199) << "one point per pair of base samples";
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(at(sum, i).time, at(speed, i).time) << i;
        EXPECT_FLOAT_EQ(at(sum, i).value, 10.0f * at(speed, i).value + static_cast<float>(i)) << i;
    }
    EXPECT_EQ(at(way, 198).time, at(speed, 199).time);
    EXPECT_GT(at(way, 198).value, 0.0f);

    drive(*dm, 20000, 50, 7);
    drive(*dm, 20100, 60, 8);
    EXPECT_EQ(dm->getDataPointAt("Sum", LIVE, -1.0f, "").time, 20.1f);
    // Computed when Speed, the record's first signal, is updated: with the Distance of the record before.
    EXPECT_FLOAT_EQ(dm->getDataPointAt("Sum", LIVE, -1.0f, "").value, 10.0f * 6.0f + 7.0f);
    EXPECT_EQ(sig("Way")->getDataBufferReference(LIVE)->getSize(), 201);
}

// A stored derived signal whose name no expression can use is kept (the next save writes it back and the
// expression manager can rename it), and the load says why it cannot be used.
TEST_F(WorkspaceTest, AStoredNameExpressionsCannotUseIsKeptAndTheLoadSaysWhy)
{
    const json j = json::parse(R"J({
      "expressionSignals": {
        "Tempé": {"expressionString": "Speed + 1", "basedOn": ["Speed"]},
        "speed": {"expressionString": "Distance * 2", "basedOn": ["Distance"]},
        "Fine": {"expressionString": "Speed * 2", "basedOn": ["Speed"]},
        "Circle": {"expressionString": "2 * pi", "basedOn": ["pi"]}
      },
      "derivativeSignals": {"pi": {"expressionString": "derivative(Speed)", "basedOn": "Speed"}},
      "integralSignals": {"sin": {"expressionString": "integral(Speed)", "basedOn": "Speed"}}
    })J");
    load(*dm, j);
    const std::string kept = ". The signal is kept; rename it in the expression manager to use it in expressions.";
    EXPECT_EQ(
        texts(dm->getDataStore()->takeWorkspaceNotices()),
        (std::vector<std::string>{
            "Workspace: Name Tempé is refused: a name must start with a letter A-Z or a-z and hold only such "
            "letters, digits 0-9, _ and . (not at its end)" +
                kept,
            "Workspace: Name speed is refused: expressions do not tell letter case apart, and Speed exists" + kept,
            "Workspace: Name pi is refused: it is a word of the expression language (a function, operator or "
            "constant)" +
                kept,
            "Workspace: Name sin is refused: it is a word of the expression language (a function, operator or "
            "constant)" +
                kept}));
    EXPECT_TRUE(dm->getDataStore()->takeWorkspaceNotices().empty()) << "handed over once";
    for (const char* name : {"Tempé", "speed", "sin", "Fine", "pi"})
        EXPECT_NE(sig(name), nullptr) << name;
    const json saved = save(*dm);
    EXPECT_TRUE(saved.at("expressionSignals").contains("Tempé"));
    EXPECT_TRUE(saved.at("integralSignals").contains("sin"));
    EXPECT_TRUE(saved.at("derivativeSignals").contains("pi"));
    // A text does not read a signal by a constant's name until it is renamed.
    EXPECT_FALSE(dynamic_cast<ExpressionDataSignal*>(sig("Circle"))->getExpression().isCompiled());
    dm->renameExpression("pi", "Slope");
    EXPECT_EQ(sig("Circle")->getExpressionString(), "2 * Slope");
    EXPECT_TRUE(dynamic_cast<ExpressionDataSignal*>(sig("Circle"))->getExpression().isCompiled());
    dm->renameExpression("Tempé", "Tempe");
    dm->createExpression("UsesIt", "Tempe * 2", false, -kInf, kInf, -kInf, kInf);
    EXPECT_EQ(basesOf(sig("UsesIt")), std::vector<std::string>{"Tempe"});
}

// Stored names refused for one reason give notices of one kind, which the window shows as one line: the kind is
// the sentence without the name, wherever the name stands in it.
TEST_F(WorkspaceTest, StoredNamesRefusedForOneReasonGiveNoticesOfOneKind)
{
    const json j = json::parse(R"J({"expressionSignals": {
        "2x": {"expressionString": "1"}, "Grüße": {"expressionString": "1"}, "Tempé": {"expressionString": "1"},
        "pace:": {"expressionString": "1"}, "A-Z": {"expressionString": "1"}, "sin": {"expressionString": "1"},
        "speed": {"expressionString": "1"}, "velocità": {"expressionString": "1"}}})J");
    load(*dm, j);
    const std::vector<LoadNotice> notices = dm->getDataStore()->takeWorkspaceNotices();
    ASSERT_EQ(notices.size(), 8u) << testing::PrintToString(texts(notices));
    std::map<std::string, std::string> kindOf;
    for (const LoadNotice& n : notices)
        kindOf[n.text.substr(0, n.text.find(" is refused"))] = n.kind;
    const std::string outside = kindOf.at("Workspace: Name Tempé");
    // "pace:" and "A-Z" also stand in the sentence's own words.
    for (const char* name : {"2x", "Grüße", "velocità", "pace:", "A-Z"})
        EXPECT_EQ(kindOf.at(std::string("Workspace: Name ") + name), outside) << name;
    EXPECT_NE(kindOf.at("Workspace: Name sin"), outside);
    EXPECT_NE(kindOf.at("Workspace: Name speed"), outside);
    EXPECT_NE(kindOf.at("Workspace: Name sin"), kindOf.at("Workspace: Name speed"));
}

TEST_F(WorkspaceTest, AcquisitionOffsetsApplyUntilAValueOfTheWrongType)
{
    const std::string rec = "/0/r.csv";
    sig("Speed")->addDataBuffer(rec, 10);
    json j;
    j["acquisitionOffsets"] = {{"/a", 1.5}, {"/b", true}, {"/c", std::nan("")}, {"/d", "x"}, {"/e", 2.0}};
    j["acquisitionOffsets"][rec] = 3.0; // sorts before "/a", so it is applied
    load(*dm, j);
    EXPECT_EQ(dm->getOffset("/a"), 1.5f);
    EXPECT_EQ(dm->getOffset("/b"), 1.0f);
    EXPECT_EQ(dm->getOffset("/c"), 0.0f); // NaN is passed over
    EXPECT_EQ(dm->getOffset("/e"), 0.0f); // after the string: not reached
    EXPECT_EQ(dm->getOffset(rec), 3.0f);
    EXPECT_EQ(sig("Speed")->getOffset(rec), 3.0f);

    const json saved = save(*dm);
    EXPECT_EQ(saved.at("acquisitionOffsets").size(), 3u);
}

TEST_F(WorkspaceTest, ObjectsWithoutStoreSectionsLoadNothing)
{
    dm->createExpression("Ex", "Speed + 1", false, -kInf, kInf, -kInf, kInf);
    const json before = save(*dm);
    for (const json& j :
         {json(), json::array({1, 2}), json("text"), json::object({{"other", 1}}),
          json::object({{"simpleSignals", json::array({1})}, {"expressionSignals", 5}, {"acquisitionOffsets", "x"}})}) {
        load(*dm, j);
        EXPECT_EQ(save(*dm), before) << j.dump();
    }
    dm->loadFromJson(nullptr);
    EXPECT_EQ(save(*dm), before);
    // The symbol table was rebuilt and the expression recompiled all the same.
    EXPECT_FALSE(sig("Ex")->getToCompile());
}
