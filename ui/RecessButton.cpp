// Recessed push button: the well flattens while pressed, the text lights up while hovered.
#include "ui/RecessButton.h"
#include "ui/Look.h"

namespace kx::ui
{
RecessButton::RecessButton(const juce::String& text) : juce::Button(text)
{
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

RecessButton::~RecessButton() = default;

void RecessButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const auto bounds = getLocalBounds().toFloat();
    drawRecess(g, bounds, ! down);

    // Long texts ("KX.TRICKS") get tighter tracking so that they fit the same button width.
    const auto& text = getButtonText();
    g.setFont(makeFont(11.0f, text.length() > 8 ? 1.5f : 3.0f));
    g.setColour(highlighted ? juce::Colours::white.withAlpha(static_cast<juce::uint8>(0xe6)) : Palette::labelLight);
    // Nudged 1.5 px right and 0.5 px down from the true centre.
    g.drawText(text, bounds.translated(1.5f, 0.5f), juce::Justification::centred, false);
}
} // namespace kx::ui
