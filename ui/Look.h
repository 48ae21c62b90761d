// The editor's shared look: font factory, engraved text, recessed wells, inner shadows and the
// brushed-metal page background. Message thread only; everything draws into the Graphics it is given.
#pragma once

#include "ui/Palette.h"

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <vector>

namespace kx::ui
{
// The platform's default monospaced face at the given height (px) with `tracking` extra pixels
// between characters.
juce::Font makeFont(float height, float tracking);

// Text cut into the metal: a white copy one pixel lower at 0.6 x alpha, then the text in `ink` at
// alpha. Positions are rounded to whole pixels. The caller sets the font; leaves `ink` at alpha as
// the current colour.
void drawEngravedText(juce::Graphics& g, const juce::String& text, float x, float baselineY, float alpha,
                      juce::Justification justification);

// A rounded well (corner 4) sunk into the surface; `deep` false gives the flatter well of a pressed
// button. Leaves `recessFill` as the current colour.
void drawRecess(juce::Graphics& g, juce::Rectangle<float> bounds, bool deep);

// A shadow cast inside `shape`, as if the shape were a hole. Leaves the graphics state unchanged.
void drawInnerShadow(juce::Graphics& g, const juce::Path& shape, juce::Colour colour, int radius,
                     juce::Point<int> offset);

// A raised metal cap: a rounded rectangle (corner 2) over a black drop shadow (alpha 0xb2, the given
// blur radius, `shadowDrop` px lower), filled top to bottom with metalTop, metalMid, metalBottom.
void drawMetalCap(juce::Graphics& g, juce::Rectangle<float> bounds, int shadowRadius, int shadowDrop);

// Fills (0, 0) to (760, 420) of the current coordinate system with the brushed-metal texture of
// `seed`. The texture is rendered once per seed and physical pixel scale (at least 1) and kept in a
// process-wide cache; later calls draw the cached image.
void drawBrushedBackground(juce::Graphics& g, int seed);

// One rendering of the brushed background.
struct BackgroundCacheEntry
{
    int seed;
    float scale; // physical pixels per page pixel, at least 1
    juce::Image image;
};

// The texture of `seed` rendered at `scale` (raised to 1 when below): an opaque image of
// roundToInt(760 x scale) by roundToInt(420 x scale) pixels. Not cached.
juce::Image renderBrushedBackground(int seed, float scale);

// A cleared opaque image for a page's static layer: width x height component pixels at `scale` physical
// pixels each. Opaque, so copying it into the window is a plain copy rather than a blend.
juce::Image makeStaticLayerImage(int width, int height, float scale);

// What every page's static layer starts with: its brushed background and its engraved title.
void drawPageBase(juce::Graphics& g, int seed, const juce::String& title);

// How many renderings the background cache holds.
std::size_t brushedBackgroundCacheSize();
} // namespace kx::ui
