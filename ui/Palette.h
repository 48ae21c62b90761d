// The editor's thirteen greys, shared by every page and widget.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace kx::ui
{
struct Palette
{
    static inline const juce::Colour slotBlack{0xff050505};   // fader slots and tracks, patch-page axes
    static inline const juce::Colour faderInner{0xff1c1c1c};  // inside of the main page's fader wells
    static inline const juce::Colour faderFrame{0xff8c8c8c};  // frame of the main page's fader wells
    static inline const juce::Colour ink{0xff222222};         // dark text and marks on the brushed metal
    static inline const juce::Colour capGrip{0xff5a5a5a};     // grip lines of the main page's fader caps
    static inline const juce::Colour capOutline{0xff6a6a6a};  // outline of the main page's fader caps
    static inline const juce::Colour inkOnMetal{0xff222222};  // text and marks on metal caps
    static inline const juce::Colour metalTop{0xffd4d4d4};    // metal-cap gradient, top
    static inline const juce::Colour metalMid{0xffbbbbbb};    // metal-cap gradient, middle stop
    static inline const juce::Colour metalBottom{0xff8e8e8e}; // metal-cap gradient, bottom
    static inline const juce::Colour labelLight{0xffbbbbbb};  // light text on dark wells and buttons
    static inline const juce::Colour labelShadow{0xff0a0a0a}; // shadow under light text on the patch page
    static inline const juce::Colour recessFill{0xff161616};  // fill of every recessed well
};
} // namespace kx::ui
