// GUI options, the shared cursor, acquisitions, the file dialog, colour schemes and the chamfered outlines.
#include "KelmGUI.h"

#include "Widget.h"
#include "SimpleDataSignal.h"

#include <clocale>
#include <locale>
#include <stdexcept>

// Answers where the shared cursor stands on the X axis and holds the options the panels read. The
// cursor follows the controller's clock, or the X signal's value at that time, while live mode is
// on, and stays at globalXValue otherwise. updateGlobalXValue stores the live position, so
// switching live mode off leaves the cursor where it was last stored. Loading an acquisition
// switches live mode off. Colour schemes must be registered by initializeColorSchemes before
// setColorLayout can apply one.
double KelmGUI::getTime() { return controllerTime(); }

double KelmGUI::getCurrentXValue()
{
    if (!liveModeEnabled)
        return globalXValue;
    const float t = controllerTime();
    if (signalIndex.empty())
        return t;
    return controllerPointValue(signalIndex, t, nullptr);
}

double KelmGUI::getCurrentTime()
{
    if (liveModeEnabled)
        return controllerTime();
    if (signalIndex.empty())
        return globalXValue;
    // With live mode off the X signal is still looked up at the live time, not at the cursor.
    float pointTime = 0.0f;
    controllerPointValue(signalIndex, controllerTime(), &pointTime);
    return pointTime;
}

void KelmGUI::updateGlobalXValue()
{
    if (liveModeEnabled)
        globalXValue = getCurrentXValue();
}

bool KelmGUI::isAcquisitionVisible(std::string name) const
{
    const auto it = acquisitionVisibility.find(name);
    // A name never set counts as visible, so the map needs entries only for acquisitions whose
    // visibility was chosen.
    return it == acquisitionVisibility.end() || it->second;
}

void KelmGUI::setAcquisitionVisible(std::string name, bool visible) { acquisitionVisibility[name] = visible; }

std::set<std::string> KelmGUI::getVisibleAcquisitions()
{
    std::set<std::string> names = controllerAcquisitions();
    // Added before the filter, so live data can be hidden like a loaded acquisition.
    names.insert(SimpleDataSignal::LIVE);
    for (auto it = names.begin(); it != names.end();) {
        if (isAcquisitionVisible(*it))
            ++it;
        else
            it = names.erase(it);
    }
    return names;
}

void KelmGUI::loadAcquisition(std::string path)
{
    if (const std::string refused = controllerLoadAcquisition(path); !refused.empty())
        showLoadFault(refused); // the store has printed it
    // The store's contents decide, not the refusal: a path it already holds still becomes the main
    // buffer.
    if (controllerAcquisitions().count(path) != 0) {
        mainBuffer = path;
        liveModeEnabled = false;
    }
}

bool KelmGUI::chooseFileDialog(nfdnfilteritem_t filter, std::string* outPath)
{
    NFD_Init();
    nfdnchar_t* chosen = nullptr;
    const bool picked = NFD_OpenDialogN(&chosen, &filter, 1, nullptr) == NFD_OKAY && chosen;
    if (picked) {
        if (outPath)
            *outPath = chosen;
        // The library owns the chosen path, so it is copied out first and freed before NFD_Quit.
        NFD_FreePathN(chosen);
    }
    NFD_Quit();
    // The live CSV recorder writes numbers in the "C" locale, whatever a dialog library did to it.
    std::setlocale(LC_NUMERIC, "C");
    // Reaches only C++ streams created from here on; existing ones keep their locale.
    std::locale::global(std::locale::classic());
    return picked;
}

bool KelmGUI::isColorsInverted() const { return colorsInversion && colorLayout == DARK; }

void KelmGUI::linkAllGraphs()
{
    for (Widget* w : widgets)
        w->setLinked(true);
}

void KelmGUI::unlinkAllGraphs()
{
    for (Widget* w : widgets)
        w->setLinked(false);
}

// Cuts the top-right and bottom-left corners by height / divisor on both axes. A box from (0,0) to
// (200,100) with divisor 5 gives a cut of 20: (0,0), (180,0), (200,20), (200,100), (20,100),
// (0,80), then (0,0) again to close the outline.
void KelmGUI::clipRectangle(ImVec2* points, int count, float divisor, ImVec2 min, ImVec2 max)
{
    if (count < 7)
        throw std::invalid_argument("Number of points must be at least 7");
    const float c = (max.y - min.y) / divisor;
    points[0] = ImVec2(min.x, min.y);
    points[1] = ImVec2(max.x - c, min.y);
    points[2] = ImVec2(max.x, min.y + c);
    points[3] = ImVec2(max.x, max.y);
    points[4] = ImVec2(min.x + c, max.y);
    points[5] = ImVec2(min.x, max.y - c);
    points[6] = points[0];
}

// The mirror of clipRectangle: the top-left and bottom-right corners are cut instead, so the same
// box starts at (20,0).
void KelmGUI::clipRectangleReverse(ImVec2* points, int count, float divisor, ImVec2 min, ImVec2 max)
{
    if (count < 7)
        throw std::invalid_argument("Number of points must be at least 7");
    const float c = (max.y - min.y) / divisor;
    points[0] = ImVec2(min.x + c, min.y);
    points[1] = ImVec2(max.x, min.y);
    points[2] = ImVec2(max.x, max.y - c);
    points[3] = ImVec2(max.x - c, max.y);
    points[4] = ImVec2(min.x, max.y);
    points[5] = ImVec2(min.x, min.y + c);
    points[6] = points[0];
}

void KelmGUI::initializeColorSchemes()
{
    colorSchemes[LIGHT] = lightColorScheme;
    colorSchemes[DARK] = darkColorScheme;
}

void KelmGUI::setColorLayout(ColorsLayout layout)
{
    const auto it = colorSchemes.find(layout);
    // An unregistered layout changes neither the colours nor colorLayout, which isColorsInverted
    // reads.
    if (it == colorSchemes.end())
        return;
    for (const ColorEntry& entry : it->second)
        ColorSchemes::apply(entry);
    colorLayout = layout;
}
