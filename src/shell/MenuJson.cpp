// The workspace's "menu" section: the menu's mirror flags, the link switches, the chosen input, the two
// remote addresses and the mini-game's leaderboard address (written only once one is set). Restoring it is what switches the sinks and the CSV recorder and selects the input when a
// workspace opens.
#include "Menu.h"

#include "KelmController.h"
#include "KelmGUI.h"

#include <nlohmann/json.hpp>

void Menu::toJson(void* jsonPtr)
{
    nlohmann::json& menu = (*static_cast<nlohmann::json*>(jsonPtr))["menu"];
    menu["downsampleEnabled"] = downsampleEnabled;
    menu["downsampleFactor"] = downsampleFactor;
    menu["dummyLogEnabled"] = dummyLogEnabled;
    menu["csvLoggingEnabled"] = csvLoggingEnabled;
    menu["socketServerEnabled"] = socketServerEnabled;
    menu["proxyShareEnabled"] = proxyShareEnabled;
    menu["rawDataEnabled"] = rawDataEnabled;
    menu["tooltips"] = tooltips;
    menu["graphDots"] = graphDots;
    menu["currentHandlerMode"] = currentHandlerMode;
    menu["framerateLimited"] = framerateLimited;
    menu["isDarkMode"] = isDarkMode;
    menu["criticalLimits"] = criticalLimits;
    menu["remoteSocketServerIp"] = remoteSocketServerIp;
    menu["remoteProxyIp"] = remoteProxyIp;
    if (!leaderboardUrl.empty())
        menu["leaderboardUrl"] = leaderboardUrl;
    menu["isAutosaving"] = isAutosaving;
    menu["xyGraphDots"] = xyGraphDots;
    menu["redDot"] = redDot;
    menu["isLapMode"] = isLapMode;
}

void Menu::loadFromJson(void* jsonPtr)
{
    const nlohmann::json& doc = *static_cast<const nlohmann::json*>(jsonPtr);
    if (!doc.is_object())
        return;
    const auto found = doc.find("menu");
    if (found == doc.end())
        return;
    const nlohmann::json& menu = *found;
    // Each key is read and its effect applied before the next one, so the input is switched before the
    // addresses are set and the sinks are switched before the proxy's address is.
    auto has = [&](const char* key) { return menu.is_object() && menu.contains(key); };
    auto read = [&](const char* key, auto* member) {
        if (!has(key))
            return false;
        KelmGUI::assignJsonAttribute(menu, key, member);
        return true;
    };
    auto sink = [&](const char* key, bool* member, void (KelmController::*on)(), void (KelmController::*off)()) {
        if (read(key, member) && controller)
            (controller->*(*member ? on : off))();
    };

    read("downsampleEnabled", &downsampleEnabled);
    read("downsampleFactor", &downsampleFactor);
    sink("dummyLogEnabled", &dummyLogEnabled, &KelmController::enableDummyLogger, &KelmController::disableDummyLogger);
    sink("csvLoggingEnabled", &csvLoggingEnabled, &KelmController::enableCSVLogger, &KelmController::disableCSVLogger);
    sink("socketServerEnabled", &socketServerEnabled, &KelmController::enableSocketServer,
         &KelmController::disableSocketServer);
    sink("proxyShareEnabled", &proxyShareEnabled, &KelmController::enableProxyShare,
         &KelmController::disableProxyShare);
    read("rawDataEnabled", &rawDataEnabled);
    read("tooltips", &tooltips);
    read("graphDots", &graphDots);
    if (read("currentHandlerMode", &currentHandlerMode) && controller)
        controller->switchToConnectionHandler(handlerTypeOf(currentHandlerMode));
    read("framerateLimited", &framerateLimited);
    read("isLapMode", &isLapMode);
    read("isDarkMode", &isDarkMode);
    read("criticalLimits", &criticalLimits);
    // The connection manager keeps a socket client that is not the current input disabled after this.
    if (read("remoteSocketServerIp", &remoteSocketServerIp) && controller)
        controller->setRemoteSocketServerIp(remoteSocketServerIp);
    if (read("remoteProxyIp", &remoteProxyIp) && controller) {
        controller->setProxyShareIp(remoteProxyIp);
        // A new address enables the proxy share; the switch saved with it decides whether it stays on.
        if (proxyShareEnabled)
            controller->enableProxyShare();
        else
            controller->disableProxyShare();
    }
    read("leaderboardUrl", &leaderboardUrl);
    read("isAutosaving", &isAutosaving);
    read("xyGraphDots", &xyGraphDots);
    read("redDot", &redDot);
}
