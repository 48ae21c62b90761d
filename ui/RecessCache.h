// Recessed wells drawn once per size, depth and pixel grid and shared by every widget in the process:
// the widgets of a page have a handful of sizes, so their wells, whose inner shadow is the costliest
// part of a widget, are drawn a handful of times. Message thread only.
#pragma once

#include "ui/PixelLayer.h"

namespace kx::ui
{
// drawRecess over (0, 0, size) on `grid`, for a component of `size`. The reference is valid until the
// next call.
const PixelLayer& recessLayer(const PixelGrid& grid, juce::Point<int> size, bool deep);

// Paints a widget drawn as a well with what `drawOver` paints over it, from the widget's own `layer`. The
// layer is drawn again first when it was drawn for another grid or size, or when `changed` (what
// `drawOver` paints is not what the layer shows).
void paintWellWidget(juce::Graphics& g, const juce::Component& widget, PixelLayer& layer, bool deep,
                     bool changed, const std::function<void(juce::Graphics&)>& drawOver);
} // namespace kx::ui
