// The car pages' choice between a signal and its alternatives, through the controller.
#include "Widget.h"

#include "KelmController.h"

std::string Widget::getFallbackSignalName(std::vector<std::string> candidates, KelmController* controller,
                                          std::string acquisition)
{
    if (candidates.empty())
        return "";
    if (controller) {
        for (const std::string& c : candidates)
            if (!controller->isSignalBufferEmpty(c, acquisition))
                return c;
    }
    return candidates.back();
}
