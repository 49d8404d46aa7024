// The value table, expression manager, CAN monitor and transmit panel saved in a workspace and restored by the
// program's own loader: the real classes come back, the value table with its "isHex".
#include "PanelHarness.h"

#include "CanDebuggerWidget.h"
#include "CurrentDataWidget.h"
#include "CustomDataWidget.h"
#include "SendWidget.h"
#include "WidgetFactory.h"

#include <nlohmann/json.hpp>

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
