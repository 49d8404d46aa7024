#pragma once
// The panel factory (KelmGUI::serializedNamesMappings and serializedNamesLoadingOrder, declared in KelmGUI.h)
// and the list of record message types that the transmit panel offers.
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
