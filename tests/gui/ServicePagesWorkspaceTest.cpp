// The value table, expression manager, CAN monitor and transmit panel saved in a workspace and restored by the
// program's own loader: the real classes come back, the value table with its "isHex".
#include "PanelHarness.h"

#include "CanDebuggerWidget.h"
#include "CurrentDataWidget.h"
#include "CustomDataWidget.h"
#include "SendWidget.h"
#include "WidgetFactory.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

using json = nlohmann::json;

class ServicePagesWorkspace : public PanelHarness {};

TEST_F(ServicePagesWorkspace, SaveAndLoadGiveBackTheRealPanels)
{
    start();
    for (const char* key : {"currentData", "customData", "canDebugger", "send"})
        gui->addWidget(createWidgetOfType(key, controller(), gui.get()), BACK);
    auto* table = dynamic_cast<CurrentDataWidget*>(gui->getWidgets().front());
    ASSERT_NE(table, nullptr);
    table->setIsHex(true);
    frames(2);
    ASSERT_TRUE(gui->workspaceSave("w"));

    std::ifstream in("workspace/w/config.json");
    std::stringstream text;
    text << in.rdbuf();
    const json saved = json::parse(text.str());
    const std::string id = std::to_string(table->getWidgetID());
    EXPECT_EQ(saved["currentData"][id], json::parse(R"({"isLinked":false,"widgetID":)" + id + R"(,"isHex":true})"));
    for (const char* key : {"customData", "canDebugger", "send"}) {
        ASSERT_TRUE(saved.contains(key)) << key;
        EXPECT_EQ(saved[key].begin()->size(), 2u) << key << ": the base keys only";
    }

    std::ofstream("last_cfg.ini") << "w";
    gui->workspaceLoad();
    auto* table2 = restored<CurrentDataWidget>("currentData");
    ASSERT_NE(table2, nullptr);
    EXPECT_TRUE(table2->getIsHex());
    EXPECT_NE(restored<CustomDataWidget>("customData"), nullptr);
    EXPECT_NE(restored<CanDebuggerWidget>("canDebugger"), nullptr);
    EXPECT_NE(restored<SendWidget>("send"), nullptr);
}

// A stored expression whose name expressions cannot use was kept without a word, and then refused in every text
// that used it. It is still kept (the next save writes it back, the expression manager can rename it), and the
// load says why in the window.
TEST_F(ServicePagesWorkspace, AStoredExpressionNameExpressionsCannotUseIsKeptAndTheWindowSaysWhy)
{
    start();
    std::filesystem::create_directories("workspace/w");
    std::ofstream("workspace/w/config.json")
        << R"({"expressionSignals": {"Tempé": {"expressionString": "1 + 1", "basedOn": []}}, "customData": {"1": {}}})";
    std::ofstream("last_cfg.ini") << "w";
    testing::internal::CaptureStderr();
    gui->workspaceLoad();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string notice =
        "Workspace: Name Tempé is refused: a name must start with a letter A-Z or a-z and hold only such letters, "
        "digits 0-9, _ and . (not at its end). The signal is kept; rename it in the expression manager to use it in "
        "expressions.";
    EXPECT_EQ(gui->getLoadNotices(), std::vector<std::string>{notice});
    EXPECT_NE(err.find(notice), std::string::npos);
    frames(2);
    const ImGuiWindow* popup = ImGui::FindWindowByName("Load Notice");
    EXPECT_TRUE(popup && popup->Active) << "the notice is shown in the window";

    ASSERT_TRUE(gui->workspaceSave("w"));
    std::ifstream in("workspace/w/config.json");
    EXPECT_TRUE(json::parse(in)["expressionSignals"].contains("Tempé"));
}
