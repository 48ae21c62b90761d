// Recessed push button: the well flattens while pressed, the text lights up while hovered.
#include "ui/RecessButton.h"
#include "ui/Look.h"
#include "ui/RecessCache.h"

namespace kx::ui
{
RecessButton::RecessButton(const juce::String& text) : juce::Button(text)
{
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

RecessButton::~RecessButton() = default;

void RecessButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const auto& text = getButtonText();
    const bool changed = text != layerText || highlighted != layerHighlighted || down != layerDown;
    // A pressed button's well is the flatter one.
    paintWellWidget(g, *this, layer, !down, changed,
                    [&](juce::Graphics& lg)
                    {
                        // Long texts ("KX.TRICKS") get tighter tracking so that they fit the same button
                        // width.
                        lg.setFont(makeFont(11.0f, text.length() > 8 ? 1.5f : 3.0f));
                        lg.setColour(highlighted
                                         ? juce::Colours::white.withAlpha(static_cast<juce::uint8>(0xe6))
                                         : Palette::labelLight);
                        // Nudged 1.5 px right and 0.5 px down from the true centre.
                        lg.drawText(text, getLocalBounds().toFloat().translated(1.5f, 0.5f),
                                    juce::Justification::centred, false);
                    });
    layerText = text;
    layerHighlighted = highlighted;
    layerDown = down;
}
} // namespace kx::ui
