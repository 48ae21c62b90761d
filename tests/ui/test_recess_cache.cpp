// The wells the widgets share: drawn once per size, depth and display scale, and as drawRecess draws them.
#include "ui/Look.h"
#include "ui/RecessCache.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace kx::testing;

namespace
{
juce::Image paintAtScale(float scale, const std::function<void(juce::Graphics&)>& draw)
{
    juce::Image image(juce::Image::ARGB, juce::roundToInt(152.0f * scale), juce::roundToInt(26.0f * scale),
                      true);
    juce::Graphics g(image);
    g.addTransform(juce::AffineTransform::scale(scale));
    g.reduceClipRegion(0, 0, 152, 26);
    draw(g);
    return image;
}

int largestDifference(const juce::Image& a, const juce::Image& b)
{
    int largest = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt(x, y);
            const auto q = b.getPixelAt(x, y);
            largest =
                std::max({largest, std::abs(p.getRed() - q.getRed()), std::abs(p.getAlpha() - q.getAlpha())});
        }
    return largest;
}
} // namespace

// A shared well handed out after others of other scales and depths must be the one of its own scale and
// depth: drawn directly, the well differs from it only by the rounding of the blend (a well of another
// scale or depth differs by tens of levels).
TEST(RecessCache, WellsLookAsDrawnDirectlyAtEveryScaleAndDepth)
{
    for (const float scale : {1.0f, 2.0f, 1.5f, 1.0f})
        for (const bool deep : {true, false})
        {
            const auto direct = paintAtScale(scale,
                                             [&](juce::Graphics& g) {
                                                 kx::ui::drawRecess(g, {0.0f, 0.0f, 152.0f, 26.0f}, deep);
                                             });
            const auto cached = paintAtScale(scale,
                                             [&](juce::Graphics& g) {
                                                 kx::ui::recessLayer({scale, {}}, {152, 26}, deep).draw(g);
                                             });
            EXPECT_LE(largestDifference(direct, cached), 3)
                << "scale " << scale << (deep ? ", deep" : ", shallow");
        }
}
