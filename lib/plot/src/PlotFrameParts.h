#pragma once
// The stages of a plot's frame that BeginPlot, SetupLock and EndPlot run, one file each: layout,
// mouse input, drawing. Only the plot library's own sources include this.
#include "implot_internal.h"

namespace ImPlot::Frame {

// Ticks of an axis for its current range and pixel size.
void ComputeTicks(ImPlotAxis& a);
// The frame, plot and axis rectangles of the current plot.
void Layout(ImPlotPlot& plot);
// The mouse over the plot and its axes this frame: hover, panning, zooming, fitting and selection.
void HandleInput(ImPlotPlot& plot);
// Equal axes: one unit is as many pixels on X1 as on Y1 (the axis that shows less per pixel zooms out).
void ApplyEqual(ImPlotPlot& plot);
void RenderAxes(ImPlotPlot& plot, bool foreground_grid);
void RenderLegend(ImPlotPlot& plot);
void RenderAnnotations(ImPlotPlot& plot);
void RenderOverlays(ImPlotPlot& plot);
void BuiltInMenus(ImPlotPlot& plot);

} // namespace ImPlot::Frame
