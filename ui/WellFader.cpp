// Well fader: a metal thumb on a dark track; the normalised value maps linearly onto the track.
#include "ui/WellFader.h"
#include "ui/Look.h"
#include "ui/RecessCache.h"

#include <algorithm>

namespace kx::ui
{
namespace
{
constexpr float trackInset = 10.0f; // the track runs from x = 10 to x = width - 10
constexpr float thumbWidth = 12.0f;
constexpr float thumbHeight = 20.0f;
constexpr float trackY = 12.0f; // centred for the 26 px height every fader has
} // namespace

WellFader::WellFader(juce::RangedAudioParameter& p)
    : parameter(&p), attachment(std::make_unique<juce::ParameterAttachment>(
                         p, [this](float v) { attachmentChanged(v); }, nullptr))
{
    attachment->sendInitialUpdate();
    setMouseCursor(juce::MouseCursor::LeftRightResizeCursor);
}

WellFader::~WellFader()
{
    // Closed in the middle of a drag (the editor closed under the mouse): the host's gesture still ends.
    if (dragging)
        attachment->endGesture();
}

void WellFader::attachmentChanged(float newValue)
{
    value = newValue;
    repaint();
    if (onChange)
        onChange();
}

void WellFader::paint(juce::Graphics& g)
{
    paintWellWidget(g, *this, layer, true, value != layerValue,
                    [this](juce::Graphics& lg) { paintTrackAndThumb(lg); });
    layerValue = value;
}

// The track and the thumb over the well.
void WellFader::paintTrackAndThumb(juce::Graphics& g) const
{
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());

    g.setColour(Palette::slotBlack);
    g.fillRoundedRectangle(trackInset, trackY, w - 2.0f * trackInset, 2.0f, 1.0f);

    const float position = parameter->convertTo0to1(value);
    const float thumbX = (w - 2.0f * trackInset) * position + trackInset - 0.5f * thumbWidth;
    const float thumbY = h / 2.0f - 0.5f * thumbHeight;
    drawMetalCap(g, {thumbX, thumbY, thumbWidth, thumbHeight}, 4, 3);
}

void WellFader::mouseDown(const juce::MouseEvent& e)
{
    dragging = true;
    attachment->beginGesture();
    mouseDrag(e); // the thumb jumps to the press
}

void WellFader::mouseDrag(const juce::MouseEvent& e)
{
    if (!dragging)
        return;
    const float travel = static_cast<float>(getWidth()) - 2.0f * trackInset;
    if (travel <= 0.0f)
        return;
    const float position = std::clamp((e.position.x - trackInset) / travel, 0.0f, 1.0f);
    attachment->setValueAsPartOfGesture(parameter->convertFrom0to1(position));
}

void WellFader::mouseUp(const juce::MouseEvent&)
{
    if (dragging)
        attachment->endGesture();
    dragging = false;
}

void WellFader::mouseDoubleClick(const juce::MouseEvent&)
{
    attachment->setValueAsCompleteGesture(parameter->convertFrom0to1(parameter->getDefaultValue()));
}
} // namespace kx::ui
