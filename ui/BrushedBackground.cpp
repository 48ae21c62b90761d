// The brushed-metal page background: two gradients, hairlines, scratches and arcs from a seeded
// generator, rendered once per seed and display scale into a process-wide cache.
#include "ui/Look.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kx::ui
{
namespace
{
constexpr float pageWidth = 760.0f;
constexpr float pageHeight = 420.0f;
constexpr float pi = 3.1415927f;
constexpr float twoPi = 6.2831855f;
constexpr float halfPi = 1.5707964f;
constexpr float radiansPerDegree = 0.017453292f;

// Linear congruential generator; every random choice of one rendering comes from it, in drawing order.
class TextureRandom
{
  public:
    explicit TextureRandom(int seed) : state(static_cast<std::uint32_t>(seed)) {}

    // A value in [0, 1] (it can round to exactly 1 in single precision).
    float next()
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<double>(state) / 4294967296.0);
    }

  private:
    std::uint32_t state;
};

juce::Colour whiteWithAlpha(int alphaByte)
{
    return juce::Colours::white.withAlpha(static_cast<juce::uint8>(alphaByte));
}

void fillBase(juce::Graphics& g)
{
    juce::ColourGradient base(juce::Colour(0xffe4e4e4), 0.0f, 0.0f, juce::Colour(0xff9c9c9c), pageWidth,
                              pageHeight, false);
    base.addColour(0.5, juce::Colour(0xffbdbdbd));
    g.setGradientFill(base);
    g.fillRect(juce::Rectangle<float>(0.0f, 0.0f, pageWidth, pageHeight));
}

void drawHairlines(juce::Graphics& g, TextureRandom& random)
{
    float y = 0.0f;
    for (int k = 0; k < 280; ++k)
    {
        const float alpha = random.next() * 0.06f + 0.02f;
        const auto colour = random.next() < 0.5f ? juce::Colours::white : juce::Colours::black;
        g.setColour(colour.withAlpha(alpha));
        g.fillRect(juce::Rectangle<float>(0.0f, y, pageWidth, 0.7f));
        y += 1.5f;
    }
}

void fillSheen(juce::Graphics& g)
{
    juce::ColourGradient sheen(whiteWithAlpha(0), 0.0f, 0.0f, whiteWithAlpha(0), pageWidth, pageHeight * 0.3f,
                               false);
    sheen.addColour(0.3, whiteWithAlpha(0x59));
    sheen.addColour(0.45, whiteWithAlpha(0));
    sheen.addColour(0.75, whiteWithAlpha(0x2e));
    g.setGradientFill(sheen);
    g.fillRect(juce::Rectangle<float>(0.0f, 0.0f, pageWidth, pageHeight));
}

void drawScratches(juce::Graphics& g, TextureRandom& random)
{
    for (int i = 0; i < 150; ++i)
    {
        // All nine draws happen for every scratch, whichever kind it is.
        const float x = random.next() * pageWidth;
        const float y = random.next() * pageHeight;
        const bool isLong = random.next() < 0.75f;
        const float angleDraw = random.next();
        const float theta = isLong ? (angleDraw - 0.5f) * 0.25f : angleDraw * pi;
        const float lengthDraw = random.next();
        const float length = isLong ? lengthDraw * 140.0f + 15.0f : lengthDraw * 50.0f + 6.0f;
        const float thickness = random.next() * 0.6f + 0.35f;
        const bool white = random.next() < 0.6f;
        const float alphaDraw = random.next();
        const float alpha = white ? alphaDraw * 0.3f + 0.16f : alphaDraw * 0.1f + 0.05f;
        const float bend = 0.15f * ((random.next() - 0.5f) * length);

        const float cosTheta = std::cos(theta);
        const float sinTheta = std::sin(theta);
        const float dx = length * cosTheta;
        const float dy = length * sinTheta;

        // One quadratic segment, bowed by `bend` across the middle of the straight line.
        juce::Path scratch;
        scratch.startNewSubPath(x, y);
        scratch.quadraticTo(x + 0.5f * dx - bend * sinTheta, y + 0.5f * dy + bend * cosTheta, x + dx, y + dy);
        g.setColour((white ? juce::Colours::white : juce::Colours::black).withAlpha(alpha));
        g.strokePath(scratch, juce::PathStrokeType(thickness, juce::PathStrokeType::curved,
                                                   juce::PathStrokeType::rounded));
    }
}

void drawArcs(juce::Graphics& g, TextureRandom& random)
{
    g.setColour(whiteWithAlpha(0x38));
    for (int i = 0; i < 7; ++i)
    {
        const float radius = random.next() * 450.0f + 150.0f;
        const float centreX = random.next() * pageWidth;
        const float centreY = random.next() * pageHeight;
        const float start = random.next() * twoPi;
        const float span = (random.next() * 15.0f + 10.0f) * radiansPerDegree;

        // JUCE measures arc angles clockwise from twelve o'clock; the quarter turn starts them at three.
        juce::Path arc;
        arc.addCentredArc(centreX, centreY, radius, radius, 0.0f, start + halfPi, (span + start) + halfPi,
                          true);
        g.strokePath(arc, juce::PathStrokeType(0.5f));
    }
}

void drawFrame(juce::Graphics& g)
{
    g.setColour(whiteWithAlpha(0xb2));
    g.drawRect(juce::Rectangle<float>(0.5f, 0.5f, pageWidth - 1.0f, pageHeight - 1.0f), 1.0f);
}

std::vector<BackgroundCacheEntry>& brushedBackgroundCache()
{
    // Shared by every editor in the process; entries are only ever appended (message thread only).
    static std::vector<BackgroundCacheEntry> cache;
    return cache;
}

void drawCached(juce::Graphics& g, const BackgroundCacheEntry& entry)
{
    g.drawImageTransformed(entry.image, juce::AffineTransform::scale(1.0f / entry.scale));
}
} // namespace

juce::Image renderBrushedBackground(int seed, float scale)
{
    scale = std::max(scale, 1.0f);
    // Cleared, so that edge pixels only partly covered at a fractional scale are never left undefined.
    juce::Image image(juce::Image::RGB, juce::roundToInt(pageWidth * scale),
                      juce::roundToInt(pageHeight * scale), true);
    juce::Graphics g(image);
    g.addTransform(juce::AffineTransform::scale(scale));

    TextureRandom random(seed);
    fillBase(g);
    drawHairlines(g, random);
    fillSheen(g);
    drawScratches(g, random);
    drawArcs(g, random);
    drawFrame(g);
    return image;
}

void drawBrushedBackground(juce::Graphics& g, int seed)
{
    const float scale = std::max(g.getInternalContext().getPhysicalPixelScaleFactor(), 1.0f);
    auto& cache = brushedBackgroundCache();

    // Scales within 0.01 of each other share a rendering: they differ only by rounding.
    for (const auto& entry : cache)
    {
        if (entry.seed == seed && std::abs(entry.scale - scale) < 0.01f)
        {
            drawCached(g, entry);
            return;
        }
    }

    cache.push_back({seed, scale, renderBrushedBackground(seed, scale)});
    drawCached(g, cache.back());
}

std::size_t brushedBackgroundCacheSize()
{
    return brushedBackgroundCache().size();
}
} // namespace kx::ui
