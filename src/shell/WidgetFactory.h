#pragma once
// The panel factory (KelmGUI::serializedNamesMappings and serializedNamesLoadingOrder, declared in KelmGUI.h)
// and the list of record message types that the transmit panel offers. The factory is the one place in the
// shell that knows the classes of the pages and video panels; the build gives no other shell source their
// folders.
#include "Kelm_MessageType.h"

#include <string>
#include <utility>
#include <vector>

class KelmController;
class KelmGUI;
class Widget;

// Message types with their names, in the order the transmit panel lists them.
extern const std::vector<std::pair<Kelm_MessageType, const char*>> messageTypeOptions;

// A new panel of the type key, or null for a key the factory does not know. Does not add it to the shell.
Widget* createWidgetOfType(const std::string& typeKey, KelmController* controller, KelmGUI* gui);
// The mini-game, which is not a restorable type (no workspace brings it back).
Widget* createBatterySweeper(KelmController* controller, KelmGUI* gui);
