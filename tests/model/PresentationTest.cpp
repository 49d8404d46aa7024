/*
 * Pins down the texts, colours and name matches that a signal gives for display. Conversion cases
 * run from a table, each on a fresh signal that gets a description from the fixture only when the
 * case names one. The scale, offset and colour tests each reuse one signal, so what a setter
 * stores stays in force for later checks. Name matching is static and needs no signal.
 */
#include <gtest/gtest.h>

#include "SignalFixture.h"
#include "SimpleDataSignal.h"

TEST(Presentation, ConvertedStrings)
{
    struct Case {
        uint32_t id;
        const char* signal; // nullptr: a derived signal without DBC description
        float value;
        uint64_t raw;
        const char* text;
    };
    // Value and raw differ in places to show which one counts: 3.25 with raw 0 still reads "3.25
    // V", and 7.6 on Rpm rounds to "8 rpm". A Mode value without a name falls back to its number,
    // whereas VCU_StatusWord 4 gives an empty text.
    const Case cases[] = {
        {514, "Voltage", 12.5f, 125, "12.5 V"},
        {514, "Voltage", 3.25f, 0, "3.25 V"},
        {514, "Voltage", 7.0f, 70, "7.0 V"},
        {514, "Rpm", 1234.0f, 1234, "1234 rpm"},
        {514, "Rpm", 7.6f, 8, "8 rpm"},
        {514, "Mode", 1, 1, "On"},
        {514, "Mode", 2, 2, "2"},
        {514, "VCU_StatusWord", 3, 3, "A | B | C"},
        {514, "VCU_StatusWord", 5, 5, "A"},
        {514, "VCU_StatusWord", 4, 4, ""},
        {514, "Inv_statusword", 2, 2, "A | B"},
        {0, nullptr, 2.5f, 0, "2.5"},
        {0, nullptr, 2.25f, 0, "2.25"},
    };
    for (const Case& c : cases) {
        SimpleDataSignal s;
        if (c.signal)
            s.setSignal(testSignal(c.id, c.signal));
        EXPECT_EQ(s.getSignalConvertedString(c.value, c.raw), c.text) << (c.signal ? c.signal : "derived");
    }
}

TEST(Presentation, ScaleAndOffsetTexts)
{
    SimpleDataSignal s;
    // Zero carries a plus sign too.
    const std::pair<float, const char*> offsets[] = {{0, "+0.000"}, {1.5f, "+1.500"}, {-2.25f, "-2.250"}};
    for (auto [v, text] : offsets) {
        s.setSignalOffset(v);
        EXPECT_EQ(s.getFormattedOffset(), text);
    }
    s.setScaleFactor(1);
    EXPECT_EQ(s.getFormattedScale(), "100.0%");
    s.setScaleFactor(0.5f);
    EXPECT_EQ(s.getFormattedScale(), "50.0%");
}

TEST(Presentation, DefaultColours)
{
    SimpleDataSignal s;
    // T_X_RL holds two matching parts; the X decides, giving red instead of the blue of RL.
    const std::pair<const char*, Color4> named[] = {
        {"Speed_RL", {0, 0, 1, 1}}, {"Temp_FL_Motor", {1, 1, 0, 1}}, {"Acc_X", {1, 0, 0, 1}},
        {"T_X_RL", {1, 0, 0, 1}},   {"Wheel_FR", {0, 1, 0, 1}},      {"Acc_Z", {0, 0, 1, 1}},
    };
    for (auto [n, c] : named)
        EXPECT_EQ(s.chooseRightColor(n), c) << n;
    // Matching is case-sensitive, so "_rl" counts as no match; such names get no fixed colour,
    // hence only ranges are checked.
    for (const char* n : {"Speed_rl", "Speed"}) {
        Color4 c = s.chooseRightColor(n);
        EXPECT_EQ(c.w, 1.0f);
        EXPECT_GE(c.x, 0.0f);
        EXPECT_LE(c.x, 1.0f);
    }
    // Once set, this colour wins over the name: Speed_RL is no longer blue.
    s.setDefaultAcquisitionColor({0.5f, 0.5f, 0.5f, 1});
    EXPECT_EQ(s.chooseRightColor("Speed_RL"), (Color4{0.5f, 0.5f, 0.5f, 1}));
}

TEST(Presentation, NameMatching)
{
    EXPECT_TRUE(SimpleDataSignal::iCaseStringContains("Motor_Temp", "TEMP"));
    EXPECT_FALSE(SimpleDataSignal::iCaseStringContains("", ""));
    EXPECT_TRUE(SimpleDataSignal::iCaseStringContains("a", ""));
    EXPECT_TRUE(SimpleDataSignal::iCaseStringContains("T\xC3\xA9mp", "\xC3\xA9")); // bytes above 127

    // Despite its name, this accepts a prefix in either case.
    EXPECT_TRUE(SimpleDataSignal::stringSearchExact("Motor_Temp", "motor"));
    EXPECT_FALSE(SimpleDataSignal::stringSearchExact("Motor_Temp", "Temp"));
    EXPECT_FALSE(SimpleDataSignal::stringSearchExact("Mo", "Motor"));
    EXPECT_FALSE(SimpleDataSignal::stringSearchExact("Motor", ""));

    EXPECT_FLOAT_EQ(SimpleDataSignal::approximateStringSearch("abc", "ABC"), 100.0f);
    // Two of three characters agree: 2 / 3 * 100 = 66.67.
    EXPECT_NEAR(SimpleDataSignal::approximateStringSearch("abc", "abd"), 66.67f, 0.01f);
    EXPECT_FLOAT_EQ(SimpleDataSignal::approximateStringSearch("", ""), 100.0f);
    EXPECT_FLOAT_EQ(SimpleDataSignal::approximateStringSearch("abc", ""), 0.0f);
}
