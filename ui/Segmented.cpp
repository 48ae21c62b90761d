// Segmented selector: equal segments in a recessed well, a click selects by equal division of the width.
#include "ui/Segmented.h"
#include "ui/Look.h"
#include "ui/RecessCache.h"

#include <algorithm>

namespace kx::ui
{
namespace
{
constexpr float border = 3.0f; // inside the well, around the segments
constexpr float gap = 3.0f;    // between segments
} // namespace

Segmented::Segmented(juce::RangedAudioParameter& parameter, juce::StringArray itemTexts)
    : items(std::move(itemTexts)), attachment(
                                       parameter, [this](float v) { attachmentChanged(v); }, nullptr)
{
    jassert(!items.isEmpty());
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
    attachment.sendInitialUpdate();
}

Segmented::~Segmented() = default;

void Segmented::attachmentChanged(float value)
{
    selected = juce::roundToInt(value);
    repaint();
    if (onChange)
        onChange();
}

juce::Rectangle<float> Segmented::segmentBounds(int index) const
{
    const float n = static_cast<float>(items.size());
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    const float segmentHeight = std::max(h - 2.0f * border, 0.0f);
    const float segmentWidth = (std::max(w - 2.0f * border, 0.0f) - gap * (n - 1.0f)) / n;
    return {border + static_cast<float>(index) * (segmentWidth + gap), border, segmentWidth, segmentHeight};
}

void Segmented::paint(juce::Graphics& g)
{
    paintWellWidget(g, *this, layer, true, selected != layerSelected,
                    [this](juce::Graphics& lg) { paintSegments(lg); });
    layerSelected = selected;
}

// The segments over the well: the selected one as a raised cap, every text.
void Segmented::paintSegments(juce::Graphics& g) const
{
    g.setFont(makeFont(9.0f, 0.5f));

    for (int i = 0; i < items.size(); ++i)
    {
        const auto segment = segmentBounds(i);
        if (i == selected)
        {
            drawMetalCap(g, segment, 3, 2);
            g.setColour(Palette::inkOnMetal);
        }
        else
        {
            g.setColour(Palette::labelLight);
        }
        g.drawText(items[i], segment.translated(0.5f, 0.0f), juce::Justification::centred, false);
    }
}

void Segmented::mouseDown(const juce::MouseEvent& e)
{
    // Equal division of the whole width: a click on the border or in a gap counts for the nearest
    // division, not for the drawn rectangles.
    const int n = items.size();
    if (n == 0 || getWidth() <= 0)
        return;
    const float fraction = static_cast<float>(e.x) / static_cast<float>(getWidth());
    const int index = std::clamp(static_cast<int>(fraction * static_cast<float>(n)), 0, n - 1);
    // Sends nothing when the segment is already selected; the new value comes back through the attachment.
    attachment.setValueAsCompleteGesture(static_cast<float>(index));
}
} // namespace kx::ui
