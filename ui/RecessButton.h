// A text push button drawn as a recessed well; owners react through juce::Button::onClick.
#pragma once

#include "ui/PixelLayer.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kx::ui
{
class RecessButton : public juce::Button
{
  public:
    explicit RecessButton(const juce::String& text);
    ~RecessButton() override;

  protected:
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

  private:
    // The button as last drawn, kept at the display's pixel scale until its text or state changes.
    PixelLayer layer;
    juce::String layerText;
    bool layerHighlighted = false;
    bool layerDown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RecessButton)
};
} // namespace kx::ui
