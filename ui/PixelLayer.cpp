// Component drawings kept at the display's physical pixel resolution and drawn back pixel for pixel.
#include "ui/PixelLayer.h"

#include <algorithm>
#include <cmath>

namespace kx::ui
{
namespace
{
constexpr float sameGrid = 0.01f; // scale or phase differences up to this count as the same grid

// The fraction of a physical pixel by which a position of `physical` pixels lies past a pixel's edge; a
// position up to 1/256 px short of an edge (float rounding) counts as on it, with a tiny negative phase.
float phaseOf(float physical)
{
    return physical - std::floor(physical + 1.0f / 256.0f);
}

// Physical pixels a component's `length` pixels cover from a pixel's edge with the given phase.
int physicalSpan(float phase, int length, float scale)
{
    const float end = phase + static_cast<float>(length) * scale;
    return std::max(1, static_cast<int>(std::ceil(end - 1.0f / 256.0f)));
}

void drawClipped(juce::Graphics& g, const PixelGrid& grid, juce::Point<int> size,
                 const std::function<void(juce::Graphics&)>& draw)
{
    g.addTransform(juce::AffineTransform::scale(grid.scale).translated(grid.phase));
    g.reduceClipRegion(0, 0, size.x, size.y);
    draw(g);
}
} // namespace

bool PixelGrid::matches(const PixelGrid& other) const noexcept
{
    return std::abs(scale - other.scale) <= sameGrid && std::abs(phase.x - other.phase.x) <= sameGrid &&
           std::abs(phase.y - other.phase.y) <= sameGrid;
}

PixelGrid pixelGridOf(const juce::Component& component, const juce::Graphics& g)
{
    const float scale = std::max(1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    juce::Point<int> offset;
    for (auto* c = &component; c->getParentComponent() != nullptr && !c->isTransformed();
         c = c->getParentComponent())
        offset += c->getPosition();
    return {scale,
            {phaseOf(static_cast<float>(offset.x) * scale), phaseOf(static_cast<float>(offset.y) * scale)}};
}

bool PixelLayer::fits(const PixelGrid& other, juce::Point<int> otherSize) const noexcept
{
    return image.isValid() && size == otherSize && grid.matches(other);
}

void PixelLayer::render(const PixelGrid& newGrid, juce::Point<int> newSize,
                        const std::function<void(juce::Graphics&)>& draw)
{
    grid = newGrid;
    size = newSize;
    image = juce::Image(juce::Image::ARGB, physicalSpan(grid.phase.x, size.x, grid.scale),
                        physicalSpan(grid.phase.y, size.y, grid.scale), true);
    juce::Graphics g(image);
    drawClipped(g, grid, size, draw);
}

void PixelLayer::renderOver(const PixelLayer& base, const std::function<void(juce::Graphics&)>& draw)
{
    grid = base.grid;
    size = base.size;
    image = base.image.createCopy();
    juce::Graphics g(image);
    drawClipped(g, grid, size, draw);
}

void PixelLayer::draw(juce::Graphics& g) const
{
    // On the grid it was drawn for this is a plain copy of whole pixels; elsewhere it is resampled in place.
    g.drawImageTransformed(
        image, juce::AffineTransform::translation(-grid.phase.x, -grid.phase.y).scaled(1.0f / grid.scale));
}
} // namespace kx::ui
