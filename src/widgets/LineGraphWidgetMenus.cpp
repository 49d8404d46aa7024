// Line graph: menus and drag and drop. Each curve's legend entry is a drag source with its menu, signals
// dropped on the plot or an axis are added, moved, removed or made the X signal, and the plot's own menu
// carries "Linked" and "Hide Acquisitions". Removals wait until the window has ended.
#include <implot_internal.h> // first: it turns on Dear ImGui's vector operators

#include "LineGraphWidget.h"

#include "DataSourceDnd.h"
#include "KelmGUI.h"
#include "LegendEntryMenu.h"
#include "PlotMenus.h"

void LineGraphWidget::legendEntry(const std::string& signal, const std::string& acquisition, const std::string& itemId,
                                  const std::string& label, const ImVec4& colour, bool normalised)
{
    LegendEntryMenu::Fields fields;
    if (normalised) {
        fields.minimum = &minimumValue;
        fields.maximum = &maximumValue;
    } else {
        fields.scale = &signalScaleFactor;
        fields.signalOffset = &signalOffset;
    }
    fields.acquisitionOffset = &acquisitionOffset;
    const bool inverted = gui && gui->isColorsInverted();
    const LegendEntryMenu::Result result = LegendEntryMenu::draw({signal, acquisition, itemId, label, colour}, fields,
                                                                 controller, inverted, localOverrideColorMap);
    // While a menu is open the labels keep their texts, so the menu keeps its identifier.
    legendMenuOpen = legendMenuOpen || result.open;
    if (result.remove)
        markedForRemoval.insert(signal);
}

void LineGraphWidget::dropTargetsAndMenus(bool normalised)
{
    std::string signal, acquisition;
    if (ImPlot::BeginDragDropTargetPlot()) {
        if (DataSourceDnd::acceptPayload(&signal, &acquisition)) {
            // Dropping a shown signal on the plot takes it away.
            if (isSignalPresent(signal))
                markedForRemoval.insert(signal);
            else
                addSignal(signal);
        }
        ImPlot::EndDragDropTarget();
    }
    if (!normalised) {
        for (const ImAxis axis : {ImAxis_Y1, ImAxis_Y2}) {
            if (!ImPlot::BeginDragDropTargetAxis(axis))
                continue;
            if (DataSourceDnd::acceptPayload(&signal, &acquisition)) {
                addSignal(signal);
                setAxisID(signal, acquisition, axis);
            }
            ImPlot::EndDragDropTarget();
        }
    }
    if (ImPlot::BeginDragDropTargetAxis(ImAxis_X1)) {
        if (DataSourceDnd::acceptPayload(&signal, &acquisition) && gui)
            gui->setSignalIndex(signal);
        ImPlot::EndDragDropTarget();
    }

    PlotMenus::draw(PlotMenus::Options{true, &isLinked}, gui, hiddenAcquisitions);
}

void LineGraphWidget::removeMarkedSignals()
{
    for (const std::string& signal : markedForRemoval)
        removeSignal(signal);
    markedForRemoval.clear();
}
