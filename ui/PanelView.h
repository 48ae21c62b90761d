// The editor's main page "KX.1": five metal-capped faders in dark wells (COMP, RELEASE, ATTACK,
// SIDECHAIN, LOFI) and the buttons to the other two pages.
//
// Message thread only. The page touches the engine only through its five parameters, each through a
// juce::ParameterAttachment (which also brings host automation over to the message thread).
#pragma once

#include "ui/PanelGeometry.h"
#include "ui/RecessButton.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace kx::ui
{
// The text a dragged control shows in place of its name, for the parameter's real value.
juce::String panelValueText(int control, float value);

class PanelView : public juce::Component
{
  public:
    explicit PanelView(juce::AudioProcessorValueTreeState& state);
    ~PanelView() override;

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    // Cap centre of control i in pixels.
    juce::Point<float> getThumbPosition(int i) const;

    // The control under a position in pixels (a cap wins over a neighbouring well), or -1.
    int hitTestControl(juce::Point<float> p) const;

    // Set by the editor; the page's buttons call them when set.
    std::function<void()> onShowTricks;
    std::function<void()> onShowPatch;

  private:
    void attachmentChanged(int i, float value);
    void showTricksClicked();
    void showPatchClicked();
    void renderStaticLayer(float scale);
    struct CapShapes;
    void paintCap(juce::Graphics& g, int i, const CapShapes& shapes, float scale);

    juce::RangedAudioParameter* panelParams[numPanelControls] = {};
    std::unique_ptr<juce::ParameterAttachment> panelAttachments[numPanelControls];
    float normValues[numPanelControls] = {}; // normalised position each control shows
    int activeControl = -1;                  // control being dragged, -1 when none
    float grabOffset = 0.0f;                 // normalised cap-to-mouse offset fixed at the press

    RecessButton patchButton{"KX.TCH"};
    RecessButton tricksButton{"KX.TRICKS"};

    juce::Image backgroundCache; // static layer at the physical pixel scale; null until painted
    float backgroundScale = 0.0f;

    // A cap's drop shadow as drawn at the physical pixel scale, reused while the cap stays put.
    struct CapShadow
    {
        juce::Point<float> centre; // cap centre it was drawn for, pixels
        float scale = 0.0f;
        juce::Point<int> origin; // top left in physical pixels
        juce::Image image;
    };
    CapShadow capShadows[numPanelControls];

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PanelView)
};
} // namespace kx::ui
