// A text push button drawn as a recessed well; owners react through juce::Button::onClick.
#pragma once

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
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RecessButton)
};
} // namespace kx::ui
