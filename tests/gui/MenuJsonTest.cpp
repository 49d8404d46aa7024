// The workspace's "menu" section: round trip, the effects on links and recorder, missing and mistyped keys.
#include "MenuFixture.h"

#include "ConnectionHandler.h"
#include "ConnectionManager.h"

#include <nlohmann/json.hpp>

using nlohmann::json;

class MenuSection : public MenuFixture {};

TEST_F(MenuSection, RoundTripBringsBackEveryKey)
{
    // Each click flips a switch away from its default, so the restored section can be told apart
    // from that of a new shell.
    ASSERT_TRUE(click("Settings/Plot/Downsample/Enable")); // off
    ASSERT_TRUE(click("Settings/Plot/Graph Dots"));
    ASSERT_TRUE(click("Workspace/Autosave"));
    json saved = json::object();
    menu->toJson(&saved);
    saved["menu"]["downsampleFactor"] = 50;
    // nlohmann::json keeps object keys sorted, so the names can be compared as an ordered list. A
    // key that is added, dropped or renamed in toJson fails here until the list is adapted.
    const std::vector<std::string> keys = {"criticalLimits",      "csvLoggingEnabled",
                                           "currentHandlerMode",  "downsampleEnabled",
                                           "downsampleFactor",    "dummyLogEnabled",
                                           "framerateLimited",    "graphDots",
                                           "isAutosaving",        "isDarkMode",
                                           "isLapMode",           "proxyShareEnabled",
                                           "rawDataEnabled",      "redDot",
                                           "remoteProxyIp",       "remoteSocketServerIp",
                                           "socketServerEnabled", "tooltips",
                                           "xyGraphDots"};
    std::vector<std::string> written;
    for (const auto& [k, v] : saved["menu"].items())
        written.push_back(k);
    EXPECT_EQ(written, keys) << "no leaderboard key while no address is set";
    menu->setLeaderboardUrl("https://laps.example/board");
    menu->toJson(&saved);
    EXPECT_EQ(saved["menu"]["leaderboardUrl"], "https://laps.example/board");
    // The second toJson call wrote the menu's own factor over the 50 entered by hand, so it is
    // entered again before the restore.
    saved["menu"]["downsampleFactor"] = 50;

    // A fresh shell restores the section.
    TearDown();
    // Only the base set-up runs, without the probe, the file chooser or the first frames. The old
    // menu pointer died with the first shell and is fetched again; controller is not, so it must
    // not be used from here on.
    ShellHarness::SetUp();
    menu = gui->getMenu();
    // Shows that the new shell starts with downsampling on, so the "off" after loading can only
    // come from the document.
    EXPECT_TRUE(menu->isDownsampleEnabled());
    menu->loadFromJson(&saved);
    EXPECT_FALSE(menu->isDownsampleEnabled());
    EXPECT_EQ(menu->getDownsampleFactor(), 50);
    json again = json::object();
    menu->toJson(&again);
    // Compares the whole document, so every key has to survive loading and saving, including the
    // leaderboard address, which is written only when set.
    EXPECT_EQ(again, saved);
}

TEST_F(MenuSection, SwitchesReachTheSinksTheRecorderAndTheInput)
{
    ConnectionManager* links = controller->getConnectionManager();
    json doc = {{"menu",
                 {{"dummyLogEnabled", true},
                  {"socketServerEnabled", true},
                  {"csvLoggingEnabled", false},
                  {"currentHandlerMode", "Dummy"}}}};
    menu->loadFromJson(&doc);
    // These checks ask the connection manager and not the menu: loading has to pass each switch on
    // to the links, not just store it.
    EXPECT_TRUE(links->isDummyLoggerEnabled());
    EXPECT_TRUE(links->isSocketServerEnabled());
    EXPECT_FALSE(menu->isCsvLoggingEnabled());
    EXPECT_EQ(links->getCurrentHandlerType(), DUMMY);

    // Keys that are missing leave members and links alone; an unknown input name selects USB but is shown.
    json partial = {{"menu", {{"dummyLogEnabled", false}}}};
    menu->loadFromJson(&partial);
    EXPECT_FALSE(links->isDummyLoggerEnabled());
    EXPECT_TRUE(links->isSocketServerEnabled());
    EXPECT_EQ(links->getCurrentHandlerType(), DUMMY);
    json unknown = {{"menu", {{"currentHandlerMode", "Serial"}}}};
    menu->loadFromJson(&unknown);
    // The link type and the shown text part ways here. The manager falls back to USB, while the
    // menu keeps "Serial" and would also save that name.
    EXPECT_EQ(links->getCurrentHandlerType(), USB);
    EXPECT_EQ(menu->getCurrentHandlerMode(), "Serial");
    // Stops the server that the first document switched on, before the shell is torn down.
    links->disableSocketServer();

    // Without a "menu" section nothing is applied, so the input name from the previous load stays.
    json none = {{"kelmGUI", json::object()}};
    menu->loadFromJson(&none);
    EXPECT_EQ(menu->getCurrentHandlerMode(), "Serial");
}

TEST_F(MenuSection, MistypedValuesKeepTheMemberAndStillApplyTheEffect)
{
    // Text where a number and a switch are expected. Each bad key is reported by itself, and the
    // first error must not stop the second key from being handled.
    json doc = {{"menu", {{"downsampleFactor", "fifty"}, {"socketServerEnabled", "yes"}}}};
    testing::internal::CaptureStderr();
    menu->loadFromJson(&doc);
    // Ends the capture before the checks, so that the text can be searched and later output goes
    // to stderr again.
    const std::string err = testing::internal::GetCapturedStderr();
    // Compared with the shell's own factor and not with a fixed number: the refused value must
    // leave menu and shell in agreement.
    EXPECT_EQ(menu->getDownsampleFactor(), gui->getDownsampleFactor());
    EXPECT_NE(err.find("Type error for attribute 'downsampleFactor'"), std::string::npos) << err;
    EXPECT_NE(err.find("Type error for attribute 'socketServerEnabled'"), std::string::npos) << err;
    EXPECT_FALSE(controller->isSocketServerEnabled()) << "applied with the unchanged member (off)";
}

TEST_F(MenuSection, RestoredAddressesLeaveANonCurrentSocketClientOffAndTheProxyAsSaved)
{
    ConnectionManager* links = controller->getConnectionManager();
    // Fetched by type, not as the current handler, so the same object can be watched while USB is
    // selected and again once the socket input is.
    ConnectionHandler* socket = links->getConnectionHandler(SOCKET);
    // USB is current; a stored server address must not start a second input beside it. No
    // "connectionManager" section follows, so the menu's own proxy switch decides.
    json doc = {{"menu",
                 {{"currentHandlerMode", "USB"},
                  {"remoteSocketServerIp", "127.0.0.1"},
                  {"proxyShareEnabled", false},
                  {"remoteProxyIp", "127.0.0.1"}}}};
    menu->loadFromJson(&doc);
    EXPECT_EQ(links->getCurrentHandlerType(), USB);
    EXPECT_FALSE(socket->isEnabled());
    // The proxy's address is taken over even though sharing stays off, so restoring an address
    // must not switch the proxy on by itself.
    EXPECT_EQ(links->getProxyShare().getRemoteIp(), "127.0.0.1");
    EXPECT_FALSE(links->isProxyShareEnabled());

    // With the socket input current the restored address enables it, and a proxy saved on stays on.
    json current = {{"menu",
                     {{"currentHandlerMode", "Socket"},
                      {"remoteSocketServerIp", "127.0.0.1"},
                      {"proxyShareEnabled", true},
                      {"remoteProxyIp", "127.0.0.1"}}}};
    menu->loadFromJson(&current);
    EXPECT_TRUE(socket->isEnabled());
    EXPECT_TRUE(links->isProxyShareEnabled());
    // Both links were really switched on by the load, so they are shut down here and do not run on
    // into the tear-down.
    links->disableProxyShare();
    links->disableConnectionHandler();
}
