// The "KX.TRICKS" page: twelve selectors and five faders on a grid, their labels and value texts,
// dimming of the controls that have no effect, and the about block with the link to the maker's page.
#pragma once

#include "ui/RecessButton.h"
#include "ui/Segmented.h"
#include "ui/WellFader.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

namespace kx::ui
{
// The maker's web page, opened by the last line of the about block.
inline constexpr const char* makerWebAddress = "https://marektollan.example";

// How a fader's value is printed above it.
enum class ValueText
{
    none,    // selectors
    percent, // "62 %"
    dynamic, // "LINEAR" at 0, "ADAPTIVE" at 100, else "ADAPT 21 %"
    upward,  // "OFF" at 0, else "31 %"
    hertz,   // "80 HZ"
};

// The value rounded to a whole number (an exact half to the even neighbour), in the given style.
juce::String formatValueText(ValueText style, float value);

class SettingsView : public juce::Component
{
  public:
    explicit SettingsView(juce::AudioProcessorValueTreeState& state);
    ~SettingsView() override;

    std::function<void()> onShowPanel; // "KX.1"; set by the editor
    std::function<void()> onShowPatch; // "KX.TCH"; set by the editor

    // Opens a web page in the desktop's browser; replaceable so that tests start no browser.
    std::function<void(const juce::URL&)> openWebPage = [](const juce::URL& url)
    { url.launchInDefaultBrowser(); };

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

  private:
    struct GridCell;

    void showPatchClicked();
    void showPanelClicked();
    void updateDependentControls();
    void faderChanged();
    bool lofiActive() const;
    bool phaseActive() const;
    void setLinkHover(bool hover);
    void renderStaticLayer(float scale);
    void drawRowLabel(juce::Graphics& g, int row, const juce::String& label, float x, float alpha);
    void drawValueText(juce::Graphics& g, int row, const juce::String& value, float valueRight, float alpha);
    void drawAboutBlock(juce::Graphics& g);
    std::array<GridCell, 17> gridCells();
    float labelAlpha(const GridCell& cell) const;

    RecessButton patchButton{"KX.TCH"};
    RecessButton panelButton{"KX.1"};
    Segmented lofiModeSelector;
    Segmented ditherSelector;
    Segmented autoGainSelector;
    Segmented stereoSelector;
    Segmented oversampleSelector;
    Segmented autoSubSelector;
    Segmented loudSelector;
    Segmented maskSelector;
    Segmented kneeSelector;
    Segmented analogPhaseSelector;
    Segmented phaseShiftSelector;
    Segmented lowCutSelector;
    WellFader lofiFader;
    WellFader mixFader;
    WellFader phaseFreqFader;
    WellFader upwardFader;
    WellFader dynamicFader;
    bool linkHover = false;

    // Everything of the page but its children and the value texts, at the display's physical pixel scale;
    // redrawn when the scale, the dimming or the link's hover changes.
    juce::Image staticLayer;
    float staticScale = 0.0f;
    bool staticLofiActive = false;
    bool staticPhaseActive = false;
    bool staticLinkHover = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SettingsView)
};
} // namespace kx::ui
