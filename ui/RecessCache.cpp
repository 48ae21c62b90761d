// Process-wide cache of recessed wells.
#include "ui/RecessCache.h"
#include "ui/Look.h"

#include <vector>

namespace kx::ui
{
const PixelLayer& recessLayer(const PixelGrid& grid, juce::Point<int> size, bool deep)
{
    struct Well
    {
        bool deep;
        PixelLayer layer;
    };
    // A few sizes times two depths per display grid; windows moved between screens of different scales add
    // more, so beyond a bound the oldest are dropped.
    constexpr std::size_t maxWells = 64;
    static std::vector<Well> wells;

    for (const auto& well : wells)
        if (well.deep == deep && well.layer.fits(grid, size))
            return well.layer;

    if (wells.size() >= maxWells)
        wells.erase(wells.begin());
    auto& well = wells.emplace_back(Well{deep, {}});
    well.layer.render(grid, size,
                      [&](juce::Graphics& g)
                      { drawRecess(g, juce::Rectangle<int>(0, 0, size.x, size.y).toFloat(), deep); });
    return well.layer;
}

void paintWellWidget(juce::Graphics& g, const juce::Component& widget, PixelLayer& layer, bool deep,
                     bool changed, const std::function<void(juce::Graphics&)>& drawOver)
{
    const auto grid = pixelGridOf(widget, g);
    const juce::Point<int> size(widget.getWidth(), widget.getHeight());
    if (changed || !layer.fits(grid, size))
        layer.renderOver(recessLayer(grid, size, deep), drawOver);
    layer.draw(g);
}
} // namespace kx::ui
