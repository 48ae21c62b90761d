// The main page as a newly opened editor shows it (a new processor, every parameter at its default),
// painted offscreen into an image: what the editor tests expect to see in a plug-in's window.
// Needs JUCE's GUI initialised; the page paints at the display's scale, so it is rendered under the
// same display as the window it is compared with.
#pragma once

#include "engine/KX1Processor.h"
#include "tests/support/X11Screenshot.h"
#include "ui/PanelView.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kxtest
{

inline RgbImage toRgbImage(const juce::Image& source)
{
    RgbImage image;
    image.width = source.getWidth();
    image.height = source.getHeight();
    image.pixels.reserve(static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
    const juce::Image::BitmapData data(source, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
        {
            const auto c = data.getPixelColour(x, y);
            image.pixels.push_back((uint32_t{c.getRed()} << 16) | (uint32_t{c.getGreen()} << 8) |
                                   c.getBlue());
        }
    return image;
}

inline RgbImage renderMainPage(int width, int height)
{
    KX1Processor processor;
    kx::ui::PanelView page(processor.apvts);
    page.setSize(width, height);
    return toRgbImage(page.createComponentSnapshot(page.getLocalBounds(), true, 1.0f));
}

} // namespace kxtest
