// The "KX.TRICKS" page: layout, labels and value texts, dimming, and the link of the about block.
#include "ui/SettingsView.h"
#include "engine/ParameterChoices.h"
#include "engine/ParameterIds.h"
#include "ui/Look.h"

#include <algorithm>
#include <cmath>

namespace kx::ui
{
namespace
{
constexpr int controlWidth = 152;
constexpr int controlHeight = 26;
constexpr int columnX[] = {28, 212, 396, 580};
constexpr int rowY[] = {112, 176, 239, 302, 366};
constexpr float rowLabelTops[] = {94.0f, 157.5f, 221.0f, 284.5f, 348.0f}; // baseline = top + 10
constexpr float dimmedAlpha = 0.35f;
constexpr int pageSeed = 23;

// The link line of the about block, half-open: 580 <= x < 732, 383 <= y < 395.
const juce::Rectangle<float> linkArea{580.0f, 383.0f, 152.0f, 12.0f};
const juce::Rectangle<int> linkRepaintArea{578, 381, 156, 16}; // the link area grown by 2 px

juce::RangedAudioParameter& parameterOf(juce::AudioProcessorValueTreeState& state, const char* id)
{
    auto* parameter = state.getParameter(id);
    jassert(parameter != nullptr); // every id used here is one of the plug-in's parameters
    return *parameter;
}

// A choice parameter's segments show its own choice texts.
juce::StringArray choiceTexts(juce::AudioProcessorValueTreeState& state, const char* id)
{
    auto* choice = dynamic_cast<juce::AudioParameterChoice*>(&parameterOf(state, id));
    jassert(choice != nullptr);
    return choice != nullptr ? choice->choices : juce::StringArray{"?"};
}

const juce::StringArray offOn{"OFF", "ON"};

// The about block's lines; the last one is the link to the maker's page.
juce::StringArray aboutLines()
{
    const auto host = juce::URL(makerWebAddress).getDomain().toUpperCase();
    return {"KX.1 VERSION 1.1", "DESIGNED & PROGRAMMED", "BY MAREK TOLLAN.",
            host + juce::String(juce::CharPointer_UTF8(" \xe2\x86\x97"))};
}
} // namespace

juce::String formatValueText(ValueText style, float value)
{
    const int n = juce::roundToInt(value);
    const auto number = juce::String(n);
    switch (style)
    {
    case ValueText::none:
        return {};
    case ValueText::percent:
        return number + " %";
    case ValueText::dynamic:
        return n == 0 ? "LINEAR" : n == 100 ? "ADAPTIVE" : "ADAPT " + number + " %";
    case ValueText::upward:
        return n == 0 ? "OFF" : number + " %";
    case ValueText::hertz:
        return number + " HZ";
    }
    return {};
}

// One control of the grid with its label; controls that depend on a mode switch are dimmed with it.
struct SettingsView::GridCell
{
    enum class Dependency
    {
        none,
        lofiMode,
        analogPhase,
    };

    juce::Component* control;
    int column;
    int row;
    const char* label;
    const WellFader* fader; // whose value is printed; null for selectors
    ValueText valueText;
    Dependency dependency;
};

SettingsView::SettingsView(juce::AudioProcessorValueTreeState& state)
    : lofiModeSelector(parameterOf(state, kx::ids::lofimode), choiceTexts(state, kx::ids::lofimode)),
      ditherSelector(parameterOf(state, kx::ids::dither), choiceTexts(state, kx::ids::dither)),
      autoGainSelector(parameterOf(state, kx::ids::autogain), {"MAN", "AUTO"}),
      stereoSelector(parameterOf(state, kx::ids::stereo), choiceTexts(state, kx::ids::stereo)),
      oversampleSelector(parameterOf(state, kx::ids::oversample), choiceTexts(state, kx::ids::oversample)),
      autoSubSelector(parameterOf(state, kx::ids::autosub), offOn),
      loudSelector(parameterOf(state, kx::ids::loud), offOn),
      maskSelector(parameterOf(state, kx::ids::mask), offOn),
      kneeSelector(parameterOf(state, kx::ids::knee), choiceTexts(state, kx::ids::knee)),
      analogPhaseSelector(parameterOf(state, kx::ids::aphase), offOn),
      phaseShiftSelector(parameterOf(state, kx::ids::ashift), choiceTexts(state, kx::ids::ashift)),
      lowCutSelector(parameterOf(state, kx::ids::lowcut), choiceTexts(state, kx::ids::lowcut)),
      lofiFader(parameterOf(state, kx::ids::lofiamt)), mixFader(parameterOf(state, kx::ids::mix)),
      phaseFreqFader(parameterOf(state, kx::ids::afreq)), upwardFader(parameterOf(state, kx::ids::upward)),
      dynamicFader(parameterOf(state, kx::ids::dynamic))
{
    patchButton.onClick = [this] { showPatchClicked(); };
    panelButton.onClick = [this] { showPanelClicked(); };
    addAndMakeVisible(patchButton);
    addAndMakeVisible(panelButton);
    for (auto& cell : gridCells())
        addAndMakeVisible(cell.control);

    lofiModeSelector.onChange = [this] { updateDependentControls(); };
    analogPhaseSelector.onChange = [this] { updateDependentControls(); };
    for (auto* fader : {&lofiFader, &mixFader, &phaseFreqFader, &upwardFader, &dynamicFader})
        fader->onChange = [this] { faderChanged(); };

    setOpaque(true); // the brushed background covers the whole page

    // The widgets took their initial values before any onChange was set.
    updateDependentControls();
}

SettingsView::~SettingsView() = default;

std::array<SettingsView::GridCell, 17> SettingsView::gridCells()
{
    using D = GridCell::Dependency;
    // Column by column from the left, each from the top row down.
    return {{
        {&lofiModeSelector, 0, 0, "LOFI MODE", nullptr, ValueText::none, D::none},
        {&lofiFader, 0, 1, "LOFI", &lofiFader, ValueText::percent, D::lofiMode},
        {&ditherSelector, 0, 2, "DITHER BIT", nullptr, ValueText::none, D::none},
        {&autoGainSelector, 0, 3, "GAIN", nullptr, ValueText::none, D::none},
        {&mixFader, 0, 4, "MIX", &mixFader, ValueText::percent, D::none},
        {&stereoSelector, 1, 0, "STEREO", nullptr, ValueText::none, D::none},
        {&oversampleSelector, 1, 1, "OVERSAMPLE", nullptr, ValueText::none, D::none},
        {&kneeSelector, 1, 2, "KNEE", nullptr, ValueText::none, D::none},
        {&dynamicFader, 1, 3, "DYNAMIC", &dynamicFader, ValueText::dynamic, D::none},
        {&upwardFader, 1, 4, "UPWARD", &upwardFader, ValueText::upward, D::none},
        {&autoSubSelector, 2, 0, "AUTOMATIC SUB", nullptr, ValueText::none, D::none},
        {&lowCutSelector, 2, 1, "LOW CUT HZ", nullptr, ValueText::none, D::none},
        {&analogPhaseSelector, 2, 2, "PHASE", nullptr, ValueText::none, D::none},
        {&phaseFreqFader, 2, 3, "FREQ", &phaseFreqFader, ValueText::hertz, D::analogPhase},
        {&phaseShiftSelector, 2, 4, "SHIFT", nullptr, ValueText::none, D::analogPhase},
        {&loudSelector, 3, 2, "LOUD", nullptr, ValueText::none, D::none},
        {&maskSelector, 3, 3, "MASK", nullptr, ValueText::none, D::none},
    }};
}

void SettingsView::showPatchClicked()
{
    if (onShowPatch)
        onShowPatch();
}

void SettingsView::showPanelClicked()
{
    if (onShowPanel)
        onShowPanel();
}

bool SettingsView::lofiActive() const
{
    return lofiModeSelector.selectedIndex() != static_cast<int>(kx::LofiMode::off);
}

bool SettingsView::phaseActive() const
{
    return analogPhaseSelector.selectedIndex() != 0;
}

void SettingsView::updateDependentControls()
{
    // Dimmed controls stay enabled: they still answer the mouse and change their parameters.
    lofiFader.setAlpha(lofiActive() ? 1.0f : dimmedAlpha);
    const float phaseAlpha = phaseActive() ? 1.0f : dimmedAlpha;
    phaseFreqFader.setAlpha(phaseAlpha);
    phaseShiftSelector.setAlpha(phaseAlpha);
    repaint(); // the labels dim with their controls
}

void SettingsView::faderChanged()
{
    repaint(); // the value texts belong to the page
}

void SettingsView::resized()
{
    panelButton.setBounds(520, 28, 102, 26);
    patchButton.setBounds(630, 28, 102, 26);
    for (auto& cell : gridCells())
        cell.control->setBounds(columnX[cell.column], rowY[cell.row], controlWidth, controlHeight);
    staticLayer = {};
}

float SettingsView::labelAlpha(const GridCell& cell) const
{
    const bool dimmed = (cell.dependency == GridCell::Dependency::lofiMode && !lofiActive()) ||
                        (cell.dependency == GridCell::Dependency::analogPhase && !phaseActive());
    return dimmed ? dimmedAlpha : 1.0f;
}

void SettingsView::renderStaticLayer(float scale)
{
    staticScale = scale;
    staticLofiActive = lofiActive();
    staticPhaseActive = phaseActive();
    staticLinkHover = linkHover;
    staticLayer = makeStaticLayerImage(getWidth(), getHeight(), scale);
    juce::Graphics g(staticLayer);
    g.addTransform(juce::AffineTransform::scale(scale));

    drawPageBase(g, pageSeed, "KX.TRICKS");

    for (auto& cell : gridCells())
        drawRowLabel(g, cell.row, cell.label, static_cast<float>(columnX[cell.column]), labelAlpha(cell));

    drawAboutBlock(g);
}

void SettingsView::paint(juce::Graphics& g)
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return;
    const float scale = std::max(1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    if (staticLayer.isNull() || std::abs(scale - staticScale) > 0.01f || staticLofiActive != lofiActive() ||
        staticPhaseActive != phaseActive() || staticLinkHover != linkHover)
        renderStaticLayer(scale);
    g.drawImageTransformed(staticLayer, juce::AffineTransform::scale(1.0f / staticScale));

    // The value texts follow the faders, so they are drawn live over the layer.
    for (auto& cell : gridCells())
        if (cell.fader != nullptr)
            drawValueText(g, cell.row, formatValueText(cell.valueText, cell.fader->faderValue()),
                          static_cast<float>(columnX[cell.column] + controlWidth), labelAlpha(cell));
}

void SettingsView::drawRowLabel(juce::Graphics& g, int row, const juce::String& label, float x, float alpha)
{
    g.setFont(makeFont(10.0f, 2.0f));
    drawEngravedText(g, label, x, rowLabelTops[row] + 10.0f, alpha, juce::Justification::left);
}

// A fader's value, ending at valueRight on its label's baseline, at 0.7 x the label's alpha.
void SettingsView::drawValueText(juce::Graphics& g, int row, const juce::String& value, float valueRight,
                                 float alpha)
{
    g.setFont(makeFont(9.0f, 1.0f));
    drawEngravedText(g, value, valueRight, rowLabelTops[row] + 10.0f, 0.7f * alpha,
                     juce::Justification::right);
}

void SettingsView::drawAboutBlock(juce::Graphics& g)
{
    const auto font = makeFont(9.0f, 0.0f);
    g.setFont(font);
    const float mWidth = font.getStringWidthFloat("M");
    const auto lines = aboutLines();

    // Every line is spread over the same 152 px: equal steps between character origins, from x = 580
    // to x = 732 - the width of "M", whatever the widths of the glyphs.
    for (int i = 0; i < lines.size(); ++i)
    {
        const auto& line = lines[i];
        const int count = line.length(); // characters, not bytes
        const float spacing =
            (static_cast<float>(controlWidth) - mWidth) / static_cast<float>(std::max(count - 1, 1));
        const float baseline = 354.48f + 12.506663f * static_cast<float>(i);
        const bool isLink = i == lines.size() - 1;
        const float alpha = isLink && linkHover ? 1.0f : 0.8f;
        for (int k = 0; k < count; ++k)
            drawEngravedText(g, juce::String::charToString(line[k]), 580.0f + static_cast<float>(k) * spacing,
                             baseline, alpha, juce::Justification::left);
    }
}

void SettingsView::setLinkHover(bool hover)
{
    if (linkHover == hover)
        return;
    linkHover = hover;
    repaint(linkRepaintArea);
}

void SettingsView::mouseMove(const juce::MouseEvent& e)
{
    const bool inside = linkArea.contains(e.position);
    setLinkHover(inside);
    setMouseCursor(inside ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor());
}

void SettingsView::mouseExit(const juce::MouseEvent&)
{
    setLinkHover(false);
}

void SettingsView::mouseUp(const juce::MouseEvent& e)
{
    // A press dragged before its release is not a click on the link. Whether a browser starts is
    // the desktop's affair: the page shows nothing either way.
    if (linkArea.contains(e.position) && e.mouseWasClicked() && openWebPage)
        openWebPage(juce::URL(makerWebAddress));
}
} // namespace kx::ui
