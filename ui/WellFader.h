// A horizontal fader in a recessed well, bound to one continuous parameter. A press opens the host
// gesture and jumps to the click, dragging sets values within it, the release closes it; a
// double-click restores the default as one complete gesture. A fader destroyed mid-drag ends its gesture.
#pragma once

#include "ui/PixelLayer.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace kx::ui
{
class WellFader : public juce::Component
{
  public:
    // Shows the parameter's current value when the constructor returns.
    explicit WellFader(juce::RangedAudioParameter& parameter);
    ~WellFader() override;

    // Called after every value delivered from the parameter, whoever changed it.
    std::function<void()> onChange;

    // The parameter's current value in its own units, as last delivered by the parameter.
    float faderValue() const noexcept { return value; }

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;

  private:
    void attachmentChanged(float newValue);
    void paintTrackAndThumb(juce::Graphics& g) const;

    juce::RangedAudioParameter* parameter;
    std::unique_ptr<juce::ParameterAttachment> attachment;
    float value = 0.0f;
    bool dragging = false; // a change gesture is open

    // The fader as last drawn, kept at the display's pixel scale until the value changes.
    PixelLayer layer;
    float layerValue = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WellFader)
};
} // namespace kx::ui
