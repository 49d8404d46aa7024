// The panel factory: every restorable type key, its class's name and title, the restoring order; the transmit
// panel's message types.
#include "ShellHarness.h"

#include "WidgetFactory.h"

#include <imgui_internal.h>
#include <nlohmann/json.hpp>

// Holds the panel factory's creator map and its restoring order to one expected list, so that a
// key added, removed, renamed or moved fails here until the list follows. The fixture supplies the
// shell that each creator is handed, while the check of the message types reads a global list and
// needs no shell.
class Factory : public ShellHarness {};

TEST_F(Factory, EveryTypeKeyBuildsAPanelOfThatKeyAndTitleInRestoringOrder)
{
    struct Row {
        const char* key;
        const char* title;
    };
    const Row table[] = {
        {"tabbedPage", "Tabbed Page"},
        {"lineGraph", "Line Graph"},
        {"barGraph", "Bar Graph"},
        {"focus", "Focus"},
        {"textView", "Text View"},
        {"currentData", "Current Data"},
        {"dataSource", "Data Source"},
        {"vehicle", "Vehicle View"},
        {"dashboard", "Dashboard"},
        {"canDebugger", "CAN Debugger"},
        {"sdc", "Shutdown Circuit"},
        {"fault", "Fault Page"},
        {"customData", "Custom Data Manager"},
        {"bitmap", "Bitmap"},
        {"gPlot", "GG Plot"},
        {"xyGraph", "XY Graph"},
        {"batteryPage", "Battery Page"},
        {"gitCommit", "Git Commits"},
        {"programmer", "CAN Programmer"},
        {"lapTimes", "Lap Times"},
        {"onBoard", "On Board"},
        {"steeringAngle", "Steering Angle"},
        {"pedals", "Pedals"},
        {"send", "Send what?"},
        {"torque", "Torque"},
    };
    // Stops the test on a mismatch, because the loop indexes the loading order by the table's
    // ranks, 0 to 24.
    ASSERT_EQ(KelmGUI::serializedNamesLoadingOrder.size(), std::size(table));
    // With equal sizes and each of the table's distinct keys found below, the map can hold no
    // further key.
    EXPECT_EQ(KelmGUI::serializedNamesMappings.size(), std::size(table));
    for (size_t rank = 0; rank < std::size(table); ++rank) {
        const Row& row = table[rank];
        SCOPED_TRACE(row.key);
        EXPECT_EQ(KelmGUI::serializedNamesLoadingOrder[rank], row.key);
        ASSERT_EQ(KelmGUI::serializedNamesMappings.count(row.key), 1u);
        // The panel is never added to the shell, so this pointer owns it and deletes it at the end
        // of each pass. The null controller means that every creator must work without one.
        std::unique_ptr<Widget> w(KelmGUI::serializedNamesMappings.at(row.key)(nullptr, gui.get()));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->getName(), row.key);
        EXPECT_EQ(w->getTitle(), row.title);
        EXPECT_EQ(w->getWidgetID(), 0) << "the id is the shell's counter, which only addWidget moves";
    }
    EXPECT_EQ(KelmGUI::serializedNamesMappings.count("batterySweeper"), 0u) << "the mini-game is never restored";
    EXPECT_EQ(createWidgetOfType("batterySweeper", nullptr, gui.get()), nullptr);
    // Still 0 after 25 panels were built: construction alone uses up no id.
    EXPECT_EQ(gui->getWidgetIndex(), 0u);
}

TEST(MessageTypeOptions, ListTheSixTypesInOrder)
{
    const std::vector<std::pair<unsigned, std::string>> expected = {
        {1, "KELM_DATA"},           {2, "KELM_COMPRESSED_DATA"}, {3, "KELM_CANDATA"},
        {4, "KELM_CANDATA_NO_ACK"}, {5, "KELM_FLASH_DOWNLOAD"},  {255, "KELM_PING"}};
    ASSERT_EQ(messageTypeOptions.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // Values don't follow from positions: index 4 holds 5, but index 5 holds 255.
        EXPECT_EQ(static_cast<unsigned>(messageTypeOptions[i].first), expected[i].first);
        EXPECT_STREQ(messageTypeOptions[i].second, expected[i].second.c_str());
    }
}
