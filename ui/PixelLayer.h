// Drawing kept as an image at the display's physical pixel resolution, for components whose looks change
// far less often than they are painted. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kx::ui
{
// How a component's pixels meet the display's: physical pixels per component pixel (at least 1), and the
// fraction of a physical pixel (0 to 1 on each axis) by which the component's origin lies past a physical
// pixel's edge.
struct PixelGrid
{
    float scale = 0.0f;
    juce::Point<float> phase;

    // Scales within 0.01 and phases within 0.01 physical pixels count as the same grid.
    bool matches(const PixelGrid& other) const noexcept;
};

// The grid on which `g` paints `component`: the context's physical scale, and the component's offset from
// the nearest ancestor with a transform (or from its top-level component), whose origin the display puts
// on a physical pixel. Where a component is painted on its own (a snapshot of a child), only the phase can
// be wrong, and then a layer is drawn resampled in place instead of pixel for pixel.
PixelGrid pixelGridOf(const juce::Component& component, const juce::Graphics& g);

// One drawing of a component of a given size on a given grid.
class PixelLayer
{
  public:
    // True when the layer holds a drawing for a component of `size` on `grid`.
    bool fits(const PixelGrid& grid, juce::Point<int> size) const noexcept;

    // Replaces the drawing with what `draw` paints onto a transparent image, in component pixels and
    // clipped to the component's bounds as a component's own paint is.
    void render(const PixelGrid& grid, juce::Point<int> size,
                const std::function<void(juce::Graphics&)>& draw);

    // Replaces the drawing with a copy of `base`'s, its grid and size included, with what `draw` paints
    // drawn over it.
    void renderOver(const PixelLayer& base, const std::function<void(juce::Graphics&)>& draw);

    // Draws the layer where the component's own paint would have drawn it.
    void draw(juce::Graphics& g) const;

  private:
    PixelGrid grid;
    juce::Point<int> size;
    juce::Image image; // ARGB; pixel (0, 0) is the physical pixel the component's origin falls in
};
} // namespace kx::ui
