// Font factory, engraved text, recessed wells and inner shadows.
#include "ui/Look.h"

namespace kx::ui
{
juce::Font makeFont(float height, float tracking)
{
    // The kerning factor is extra space as a fraction of the height: tracking / height gives
    // `tracking` pixels per character.
    const float kerning = height > 0.0f ? tracking / height : 0.0f;
    return juce::Font(juce::Font::getDefaultMonospacedFontName(), "Regular", height)
        .withExtraKerningFactor(kerning);
}

void drawEngravedText(juce::Graphics& g, const juce::String& text, float x, float baselineY, float alpha,
                      juce::Justification justification)
{
    const int startX = juce::roundToInt(x);
    g.setColour(juce::Colours::white.withAlpha(0.6f * alpha));
    g.drawSingleLineText(text, startX, juce::roundToInt(baselineY + 1.0f), justification);
    g.setColour(Palette::ink.withAlpha(alpha));
    g.drawSingleLineText(text, startX, juce::roundToInt(baselineY), justification);
}

void drawRecess(juce::Graphics& g, juce::Rectangle<float> bounds, bool deep)
{
    constexpr float corner = 4.0f;

    // Highlight along the well's lower edge.
    g.setColour(juce::Colours::white.withAlpha(static_cast<juce::uint8>(0x80)));
    g.fillRoundedRectangle(bounds.translated(0.0f, 1.0f), corner);

    juce::Path well;
    well.addRoundedRectangle(bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight(), corner,
                             corner, true, true, true, true);
    g.setColour(Palette::recessFill);
    g.fillPath(well);

    const auto shadowAlpha = static_cast<juce::uint8>(deep ? 0xe6 : 0xbf);
    drawInnerShadow(g, well, juce::Colours::black.withAlpha(shadowAlpha), deep ? 4 : 3, {0, 2});
}

void drawInnerShadow(juce::Graphics& g, const juce::Path& shape, juce::Colour colour, int radius,
                     juce::Point<int> offset)
{
    // A frame around the shape, wide enough that its blurred inner edge is all that reaches the shape.
    const float grow = 3.0f * static_cast<float>(radius) + 20.0f;
    juce::Path frame;
    frame.addRectangle(shape.getBounds().expanded(grow));
    frame.addPath(shape);
    frame.setUsingNonZeroWinding(false);

    juce::Graphics::ScopedSaveState saved(g);
    // First to the area the shadow of the frame covers, which changes no pixel: the renderer fills a
    // scaled shadow mask over the whole extent of the clip, which would otherwise be the whole target.
    g.reduceClipRegion((frame.getBounds().getSmallestIntegerContainer() + offset).expanded(radius + 1));
    g.reduceClipRegion(shape);

    juce::DropShadow(colour, radius, offset).drawForPath(g, frame);
}

void drawMetalCap(juce::Graphics& g, juce::Rectangle<float> bounds, int shadowRadius, int shadowDrop)
{
    juce::Path cap;
    cap.addRoundedRectangle(bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight(), 2.0f, 2.0f,
                            true, true, true, true);
    juce::DropShadow(juce::Colours::black.withAlpha(static_cast<juce::uint8>(0xb2)), shadowRadius,
                     {0, shadowDrop})
        .drawForPath(g, cap);

    juce::ColourGradient metal(Palette::metalTop, 0.0f, bounds.getY(), Palette::metalBottom, 0.0f,
                               bounds.getBottom(), false);
    metal.addColour(0.5, Palette::metalMid);
    g.setGradientFill(metal);
    g.fillPath(cap);
}
juce::Image makeStaticLayerImage(int width, int height, float scale)
{
    return juce::Image(juce::Image::RGB, juce::roundToInt(static_cast<float>(width) * scale),
                       juce::roundToInt(static_cast<float>(height) * scale), true, juce::NativeImageType());
}

void drawPageBase(juce::Graphics& g, int seed, const juce::String& title)
{
    drawBrushedBackground(g, seed);
    g.setFont(makeFont(11.0f, 3.0f));
    drawEngravedText(g, title, 28.0f, 45.0f, 0.6f, juce::Justification::left);
}
} // namespace kx::ui
