// The patch page's drawing: button places, the cached static layer, and cables and plugs as routed.
#include "PatchTestSupport.h"

namespace kx::test
{
namespace
{
juce::Image paintPage(ui::PatchView& view, float scale)
{
    juce::Image image(juce::Image::ARGB, juce::roundToInt(760 * scale), juce::roundToInt(420 * scale), true);
    juce::Graphics g(image);
    g.addTransform(juce::AffineTransform::scale(scale));
    view.paint(g);
    return image;
}

// Colour channels within a small distance of each other.
bool near(juce::Colour a, juce::Colour b)
{
    return std::abs(a.getRed() - b.getRed()) <= 12 && std::abs(a.getGreen() - b.getGreen()) <= 12 &&
           std::abs(a.getBlue() - b.getBlue()) <= 12;
}
} // namespace

using PatchDrawing = PatchPage;

TEST_F(PatchDrawing, ButtonsInTheirPlaces)
{
    const std::pair<PatchButton, juce::Rectangle<int>> cases[] = {
        {defaultButton, {28, 70, 154, 22}}, {clearButton, {28, 100, 154, 22}},
        {undoButton, {28, 130, 154, 22}},   {panelButton, {520, 28, 102, 26}},
        {tricksButton, {630, 28, 102, 26}},
    };
    for (const auto& [b, bounds] : cases)
        EXPECT_EQ(Access::button(view, b).getBounds(), bounds) << Access::button(view, b).getButtonText();
}

TEST_F(PatchDrawing, StaticLayerFollowsTheDisplayScale)
{
    const std::pair<float, int> cases[] = {
        {0.75f, 760},  {1.0f, 760}, {2.0f, 1520}, {2.005f, 1520}, // within 0.01: the cached layer is kept
        {2.02f, 1535},
    };
    for (const auto& [scale, width] : cases)
    {
        paintPage(view, scale);
        EXPECT_EQ(Access::backgroundCache(view).getWidth(), width) << scale;
    }
    view.resized(); // drops the layer; the next paint renders it again
    EXPECT_TRUE(Access::backgroundCache(view).isNull());
}

class PatchPlugs : public PatchPage
{
  protected:
    // Every band jack shows its row's plug exactly when its bit is set in `shown`, and a row's output
    // jack shows a plug when the row has a cable (unchecked on the row whose cable the mouse holds: the
    // held cable starts there, over the plug).
    void expectPlugs(std::uint32_t shown, const std::string& when, int heldRow = -1)
    {
        const auto image = paintPage(view, 1.0f);
        for (int m = 0; m < numModules; ++m)
        {
            const int c = juce::roundToInt(Access::rowCentreY(view, m));
            const juce::Colour colour(ui::moduleRows[m].colour);
            const bool anyCable = ((shown >> (5 * m)) & 0x1fu) != 0;
            for (int b = 0; b < numBands; ++b)
            {
                const bool routed = (shown >> (5 * m + b)) & 1u;
                EXPECT_EQ(near(image.getPixelAt(241 + 110 * b, c), colour), routed)
                    << when << ": module " << m << ", band " << b;
            }
            if (m != heldRow)
            {
                EXPECT_EQ(near(image.getPixelAt(162, c), colour), anyCable)
                    << when << ": output plug, module " << m;
            }
        }
    }
};

TEST_F(PatchPlugs, CablesAndPlugsWhereRouted)
{
    for (const auto order : {defaultModuleOrder, identityModuleOrder})
        for (const auto mask : {defaultRouteMask, 0u, 0x1FFFFFFu, 0x0AAAAAAu})
        {
            processor.routeMask = mask;
            processor.moduleOrder = order;
            view.timerCallback();
            expectPlugs(mask, "mask " + std::to_string(mask) + ", order " + std::to_string(order));
        }
}

TEST_F(PatchPlugs, AMovedCableLeavesItsJack)
{
    const float lofiRow = 324, highJack = 571;
    expectPlugs(defaultRouteMask, "before");
    press(highJack, lofiRow);
    dragTo(450, 390);
    expectPlugs(defaultRouteMask & ~(1u << routeBit(ModuleId::LOFI, Band::HIGH)), "while moved",
                static_cast<int>(ModuleId::LOFI));
    release(highJack, lofiRow); // back on its own jack
    expectPlugs(defaultRouteMask, "dropped back");
}
} // namespace kx::test
