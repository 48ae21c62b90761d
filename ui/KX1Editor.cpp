// The editor window: builds, stacks and switches the three pages.
#include "ui/KX1Editor.h"

#include "engine/KX1Processor.h"

namespace
{
constexpr int editorWidth = 760;
constexpr int editorHeight = 420;
} // namespace

KX1Editor::KX1Editor(KX1Processor& processor)
    : juce::AudioProcessorEditor(processor), panelView(processor.apvts), settingsView(processor.apvts),
      patchView(processor)
{
    // Both upper pages start hidden: a new window always opens on the main page.
    addAndMakeVisible(panelView);
    addChildComponent(settingsView);
    addChildComponent(patchView);

    panelView.onShowTricks = [this] { showTricksFromPanel(); };
    panelView.onShowPatch = [this] { showPatchFromPanel(); };
    settingsView.onShowPanel = [this] { closeSettingsPage(); };
    settingsView.onShowPatch = [this] { showPatchFromTricks(); };
    patchView.onShowPanel = [this] { showPanelPage(); };
    patchView.onShowTricks = [this] { showTricksFromPatch(); };

    setSize(editorWidth, editorHeight);
    fixedSize.setSizeLimits(editorWidth, editorHeight, editorWidth, editorHeight);
    setConstrainer(&fixedSize);
}

KX1Editor::~KX1Editor() = default;

void KX1Editor::resized()
{
    const auto width = getWidth();
    const auto height = getHeight();
    panelView.setBounds(0, 0, width, height);
    settingsView.setBounds(0, 0, width, height);
    patchView.setBounds(0, 0, width, height);
}

// Each switch hides before it shows, so two covering pages are never visible together. The main
// panel stays visible underneath: going back to it means hiding the page on top.
void KX1Editor::showTricksFromPanel()
{
    patchView.setVisible(false);
    settingsView.setVisible(true);
}

void KX1Editor::showPatchFromPanel()
{
    settingsView.setVisible(false);
    patchView.setVisible(true);
}

void KX1Editor::closeSettingsPage()
{
    settingsView.setVisible(false);
}

void KX1Editor::showPatchFromTricks()
{
    settingsView.setVisible(false);
    patchView.setVisible(true);
}

void KX1Editor::showPanelPage()
{
    patchView.setVisible(false);
}

void KX1Editor::showTricksFromPatch()
{
    patchView.setVisible(false);
    settingsView.setVisible(true);
}
