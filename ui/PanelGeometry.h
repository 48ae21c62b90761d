// The main page's fader geometry: five wells, tracks, rails and labels written in design units (four
// per pixel) and the one transform that maps them onto the page's pixels.
#pragma once

#include "engine/ParameterIds.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

namespace kx::ui
{
constexpr int numPanelControls = 5;

// Pixel x = 0.25 x + 63, pixel y = 0.25 y + 92 for a design point (x, y).
inline const juce::AffineTransform designTransform{0.25f, 0.0f, 63.0f, 0.0f, 0.25f, 92.0f};

// Parameter bound to each control, in control order.
inline constexpr const char* panelParamIds[numPanelControls] = {
    kx::ids::comp, kx::ids::release, kx::ids::attack, kx::ids::scfreq, kx::ids::lofiamt};

// One fader of the main page, in design units.
struct FaderGeometry
{
    std::vector<juce::Point<float>> outline; // the well's frame, four corners in path order
    std::vector<juce::Point<float>> inner;   // the well's inner face, four corners
    juce::Point<float> trackStart;           // cap centre at normalised value 0
    juce::Point<float> trackEnd;             // cap centre at normalised value 1
    float capAngle;                          // degrees, clockwise on screen
    juce::Line<float> railA, railB;          // the two scale rails beside the well
    juce::Point<float> labelPos;             // label centre and baseline
    const char* name;                        // label text
    float capShear;                          // degrees, vertical shear of the cap before its rotation
};

using FaderGeometryTable = std::array<FaderGeometry, numPanelControls>;

// The five faders (COMP, RELEASE, ATTACK, SIDECHAIN, LOFI), built on first use and immutable after.
const FaderGeometryTable& getFaderGeometry();

// Frees the point vectors of a table; runs for the shared table when the module unloads.
void destroyFaderGeometry(FaderGeometryTable& faders) noexcept;

// A closed path through design points, mapped to pixels.
juce::Path makeDesignPath(const std::vector<juce::Point<float>>& points);
} // namespace kx::ui
