// A workspace's config.json: parsed as the workspace load parses it and handed, when it is an object, to
// the controller's section readers (derived signals, inputs, outputs); the result is written back as the
// workspace save writes it. Outputs a document switched on are switched off again after each input.
#include "FuzzSupport.h"

#include <sstream>

#include "KelmController.h"
#include "WorkspaceJson.h"

namespace {
// Large enough for documents whose cost grows faster than their size: a few hundred thousand small values or
// expression terms (scripts/fuzz.sh passes the same bound as -max_len).
constexpr size_t kMaxInput = 1024 * 1024;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    static fuzz::ScratchCleaner cleaner;
    static KelmController* controller = [] {
        KelmController::Options options;
        options.dbcFolder = KELM_SOURCE_DIR "/dbc";
        options.connections.scanUsbDevices = false;
        options.connections.fetchLapTimes = false;
        options.connections.checkLauncherUpdate = false;
        options.connections.useCanAdapter = false;
        options.connections.shareServerPort = "0";
        options.connections.recordFolder = (fuzz::scratch() / "data").string();
        return new KelmController(options);
    }();
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        const nlohmann::json doc = WorkspaceJson::parseDocument(in);
        if (!doc.is_object())
            return 0;
        controller->loadFromJson(const_cast<nlohmann::json*>(&doc));
        nlohmann::json saved;
        controller->toJson(&saved);
        (void)WorkspaceJson::documentText(saved);
    } catch (const std::exception&) {
        // the workspace load reports these and falls back to the default workspace
    }
    controller->disableProxyShare();
    controller->disableSocketServer();
    controller->disableDummyLogger();
    return 0;
}
