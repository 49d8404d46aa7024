// The car pages' choice between a signal and its alternatives, through the controller.
#include "Widget.h"

#if __has_include("KelmController.h")
#include "KelmController.h"
#define KELM_HAS_CONTROLLER 1
#endif

std::string Widget::getFallbackSignalName(std::vector<std::string> candidates, KelmController* controller,
                                          std::string acquisition)
{
    if (candidates.empty())
        return "";
#ifdef KELM_HAS_CONTROLLER
    if (controller) {
        for (const std::string& c : candidates)
            if (!controller->isSignalBufferEmpty(c, acquisition))
                return c;
    }
#endif
    return candidates.back();
}
