// A row of equal segments bound to one choice or boolean parameter; the selected one is a raised
// metal cap. Segment i stands for the parameter's real value i (a choice index, or 0 = off, 1 = on).
#pragma once

#include "ui/PixelLayer.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kx::ui
{
class Segmented : public juce::Component
{
  public:
    // `items` must not be empty. Shows the parameter's current value when the constructor returns.
    Segmented(juce::RangedAudioParameter& parameter, juce::StringArray items);
    ~Segmented() override;

    // Called after every value delivered from the parameter, whoever changed it.
    std::function<void()> onChange;

    // The parameter's current choice index, as last delivered by the parameter.
    int selectedIndex() const noexcept { return selected; }

    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;

  private:
    void attachmentChanged(float value);
    juce::Rectangle<float> segmentBounds(int index) const;
    void paintSegments(juce::Graphics& g) const;

    juce::StringArray items;
    int selected = 0;
    juce::ParameterAttachment attachment;

    // The selector as last drawn, kept at the display's pixel scale until the selection changes.
    PixelLayer layer;
    int layerSelected = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Segmented)
};
} // namespace kx::ui
