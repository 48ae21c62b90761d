// The shared look: fonts, engraved text, recessed wells and the cached brushed background.
#include "ui/Look.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

using namespace kx::testing;

namespace
{
// The background of `seed` painted into an image of the page at `scale` physical pixels per pixel.
juce::Image paintBackground(int seed, float scale)
{
    juce::Image image(juce::Image::RGB, juce::roundToInt(760.0f * scale), juce::roundToInt(420.0f * scale),
                      true);
    juce::Graphics g(image);
    g.addTransform(juce::AffineTransform::scale(scale));
    kx::ui::drawBrushedBackground(g, seed);
    return image;
}
} // namespace

TEST(BrushedBackground, SameSeedAndScaleGiveTheSameImageBitForBit)
{
    for (float scale : {1.0f, 1.25f, 2.0f})
    {
        const auto a = kx::ui::renderBrushedBackground(23, scale);
        const auto b = kx::ui::renderBrushedBackground(23, scale);
        EXPECT_TRUE(sameImage(a, b)) << "scale " << scale;
    }
    // A painted page at scale 1 or 2 is the rendering itself, pixel for pixel.
    EXPECT_TRUE(sameImage(paintBackground(23, 1.0f), kx::ui::renderBrushedBackground(23, 1.0f)));
    EXPECT_TRUE(sameImage(paintBackground(23, 2.0f), kx::ui::renderBrushedBackground(23, 2.0f)));
}

TEST(BrushedBackground, RenderingSizeFollowsTheScaleNeverBelowOne)
{
    const struct
    {
        float scale;
        int width, height;
    } cases[] = {{0.75f, 760, 420}, {1.0f, 760, 420}, {1.25f, 950, 525}, {2.0f, 1520, 840}};
    for (const auto& c : cases)
    {
        const auto image = kx::ui::renderBrushedBackground(11, c.scale);
        EXPECT_EQ(image.getWidth(), c.width) << "scale " << c.scale;
        EXPECT_EQ(image.getHeight(), c.height) << "scale " << c.scale;
        EXPECT_EQ(image.getFormat(), juce::Image::RGB);
    }
}

TEST(BrushedBackground, CacheGrowsOnlyForNewSeedAndScalePairs)
{
    // Seeds no page draws with and no earlier run of this test used, so that nothing run before in
    // this process has cached them: the cache is process-wide and counted from its size here.
    static int unusedSeed = 9001;
    const int seed = unusedSeed;
    unusedSeed += 2;
    const auto start = kx::ui::brushedBackgroundCacheSize();
    const struct
    {
        float scale;
        std::size_t added; // entries added since the start, after painting at this scale
    } steps[] = {
        {0.75f, 1},                                     // raised to 1
        {1.0f, 1},  {2.0f, 2}, {1.25f, 3}, {2.005f, 3}, // within 0.01 of 2: the scale-2 rendering
        {2.02f, 4}, {2.0f, 4}, {1.0f, 4},
    };
    for (const auto& step : steps)
    {
        paintBackground(seed, step.scale);
        EXPECT_EQ(kx::ui::brushedBackgroundCacheSize() - start, step.added) << "scale " << step.scale;
    }
    paintBackground(seed + 1, 1.0f);
    EXPECT_EQ(kx::ui::brushedBackgroundCacheSize() - start, 5u) << "another seed at a known scale";

    // The scale-2 rendering drawn at 2.005 covers the page like a fresh one would.
    const auto near = paintBackground(seed, 2.005f);
    const auto fresh = kx::ui::renderBrushedBackground(seed, 2.005f);
    ASSERT_EQ(near.getBounds(), fresh.getBounds());
    double difference = 0.0;
    for (int y = 0; y < near.getHeight(); y += 7)
        for (int x = 0; x < near.getWidth(); x += 7)
            difference += std::abs(brightnessAt(near, x, y) - brightnessAt(fresh, x, y));
    EXPECT_LT(difference / ((near.getHeight() / 7 + 1) * (near.getWidth() / 7 + 1)), 4.0);
}

TEST(BrushedBackground, SeedsGiveDifferentTextures)
{
    const auto a = kx::ui::renderBrushedBackground(11, 1.0f);
    const auto b = kx::ui::renderBrushedBackground(23, 1.0f);
    const auto c = kx::ui::renderBrushedBackground(37, 1.0f);
    const auto zero = kx::ui::renderBrushedBackground(0, 1.0f);
    const int pixels = 760 * 420;
    EXPECT_GT(countDifferingPixels(a, b, a.getBounds()), pixels / 2);
    EXPECT_GT(countDifferingPixels(b, c, b.getBounds()), pixels / 2);
    EXPECT_GT(countDifferingPixels(a, c, a.getBounds()), pixels / 2);
    EXPECT_GT(countDifferingPixels(zero, a, a.getBounds()), pixels / 2);

    // Metal: light grey at the top left, darker at the bottom right, never black or white.
    EXPECT_GT(brightnessAt(a, 100, 40), brightnessAt(a, 660, 380));
    for (const auto& image : {a, b, c, zero})
        for (auto p : {juce::Point<int>(100, 100), juce::Point<int>(380, 210), juce::Point<int>(700, 400)})
        {
            EXPECT_GT(brightnessAt(image, p.x, p.y), 100.0f);
            EXPECT_LT(brightnessAt(image, p.x, p.y), 250.0f);
        }
}

TEST(Look, MakeFontTracksInPixels)
{
    const auto title = kx::ui::makeFont(11.0f, 3.0f);
    EXPECT_FLOAT_EQ(title.getHeight(), 11.0f);
    EXPECT_FLOAT_EQ(title.getExtraKerningFactor(), 3.0f / 11.0f);
    EXPECT_FLOAT_EQ(kx::ui::makeFont(9.0f, 0.0f).getExtraKerningFactor(), 0.0f);
    // Every character advances `tracking` pixels further than without it.
    const auto plain = kx::ui::makeFont(10.0f, 0.0f);
    const auto tracked = kx::ui::makeFont(10.0f, 2.0f);
    EXPECT_NEAR(tracked.getStringWidthFloat("MIXER") - plain.getStringWidthFloat("MIXER"), 5 * 2.0f, 0.01f);
    // The face the pictures are drawn with (tools/setup.sh installs it).
    EXPECT_EQ(title.getTypefacePtr()->getName(), "DejaVu Sans Mono");
}

TEST(Look, EngravedTextIsInvisibleAtAlphaZero)
{
    juce::Image image(juce::Image::ARGB, 120, 40, true);
    {
        juce::Graphics g(image);
        g.setFont(kx::ui::makeFont(11.0f, 3.0f));
        kx::ui::drawEngravedText(g, "KX.TRICKS", 5.0f, 25.0f, 0.0f, juce::Justification::left);
    }
    EXPECT_TRUE(sameImage(image, juce::Image(juce::Image::ARGB, 120, 40, true)));

    {
        juce::Graphics g(image);
        g.setFont(kx::ui::makeFont(11.0f, 3.0f));
        kx::ui::drawEngravedText(g, "KX.TRICKS", 5.0f, 25.0f, 1.0f, juce::Justification::left);
    }
    // Dark ink, and the white copy showing where it lies one pixel lower.
    int darkPixels = 0, lightPixels = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt(x, y);
            if (c.getAlpha() > 0x80 && brightness(c) < 80.0f)
                ++darkPixels;
            if (c.getAlpha() > 0x40 && brightness(c) > 200.0f)
                ++lightPixels;
        }
    EXPECT_GT(darkPixels, 20);
    EXPECT_GT(lightPixels, 3);
}

TEST(Look, ShallowRecessHasALighterShadowThanDeep)
{
    const auto paintRecess = [](bool deep)
    {
        juce::Image image(juce::Image::RGB, 60, 30, true);
        juce::Graphics g(image);
        g.fillAll(juce::Colour(0xffbdbdbd));
        kx::ui::drawRecess(g, {5.0f, 5.0f, 50.0f, 20.0f}, deep);
        return image;
    };
    const auto deep = paintRecess(true);
    const auto shallow = paintRecess(false);
    // Just inside the top edge the shadow is darkest; deeper there for a deep well.
    EXPECT_LT(brightnessAt(deep, 30, 7), brightnessAt(shallow, 30, 7));
    // The centre of both is the well's fill.
    EXPECT_NEAR(brightnessAt(deep, 30, 18), 0x16, 3.0f);
    EXPECT_NEAR(brightnessAt(shallow, 30, 18), 0x16, 3.0f);
    // The highlight under the lower edge.
    EXPECT_GT(brightnessAt(deep, 30, 25), 0xbd);
}
