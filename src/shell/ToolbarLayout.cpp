#include "ToolbarLayout.h"

#include <algorithm>

namespace {

// Width of the controls right of the slider's right edge, the spacing before each included.
float controlsAfterSlider(const ToolbarLayout::Widths& w, float selector, bool xShown, float sp)
{
    return sp + w.live + sp + w.link + sp + selector + (xShown ? sp + w.xButton : 0.0f) + sp + w.erase;
}

} // namespace

ToolbarLayout ToolbarLayout::arrange(float windowX, float width, float monitorWidth, float scale, float spacing,
                                     const Widths& w)
{
    const float sp = spacing;
    const float gapBeforeLamps = 2.0f * sp;
    ToolbarLayout out;
    out.sliderX = windowX + sp;

    const ToolbarLamps::Layout natural = ToolbarLamps::layout(windowX, width, monitorWidth, scale, sp, w.labels);
    float selector = w.selector;
    const float after = controlsAfterSlider(w, selector, w.xShown, sp);
    out.sliderWidth =
        std::max(w.sliderLeast, std::min(0.35f * width, natural.left - gapBeforeLamps - after - out.sliderX));
    const float clearOf = out.sliderX + out.sliderWidth + after + gapBeforeLamps;
    out.lamps = ToolbarLamps::layout(windowX, width, monitorWidth, scale, sp, w.labels, clearOf);
    // Still short (a long X-signal name, or a window held below its minimum): the selector gives up the rest.
    if (out.lamps.left < clearOf)
        selector = std::max(0.0f, selector - (clearOf - out.lamps.left));
    out.selectorWidth = selector;

    out.liveX = out.sliderX + out.sliderWidth + sp;
    out.linkX = out.liveX + w.live + sp;
    out.selectorX = out.linkX + w.link + sp;
    float x = out.selectorX + selector;
    if (w.xShown) {
        out.xButtonX = x + sp;
        x = out.xButtonX + w.xButton;
    }
    out.eraseX = x + sp;
    out.controlsRight = out.eraseX + w.erase;

    out.minimumWidth = sp + w.sliderLeast + controlsAfterSlider(w, w.selectorAtMinimum, true, sp) + gapBeforeLamps +
                       out.lamps.leastSpan;
    return out;
}
