// The plug-in's window: a fixed 760 x 420 editor holding the three pages stacked at full size, the
// main panel at the back and always visible, "KX.TRICKS" and "KX.TCH" above it and hidden until one
// of them is shown. The editor draws nothing itself; it only shows and hides pages when their
// navigation buttons ask. Message thread only.
#pragma once

#include "ui/PanelView.h"
#include "ui/PatchView.h"
#include "ui/SettingsView.h"

#include <juce_audio_processors/juce_audio_processors.h>

class KX1Processor;

class KX1Editor final : public juce::AudioProcessorEditor
{
  public:
    explicit KX1Editor(KX1Processor& processor);
    ~KX1Editor() override;

    void resized() override;

  private:
    void showTricksFromPanel();
    void showPatchFromPanel();
    void closeSettingsPage();
    void showPatchFromTricks();
    void showPanelPage();
    void showTricksFromPatch();

    // Holds the window at its one size when a wrapper passes on a host's resize request (JUCE's LV2
    // wrapper always offers hosts its resize extension); min = max, so hosts see it as not resizable.
    juce::ComponentBoundsConstrainer fixedSize;

    // Declaration order is stacking order, back to front; destruction runs front to back.
    kx::ui::PanelView panelView;
    kx::ui::SettingsView settingsView;
    kx::ui::PatchView patchView;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KX1Editor)
};
