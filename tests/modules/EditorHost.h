// A host's window around a loaded module's editor on the X display, and the host's message loop that
// drives the plug-in's: for the tests that open the modules' editors as a host does.
#pragma once

#include "tests/support/X11Screenshot.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace kxtest
{
constexpr int editorWidth = 760;
constexpr int editorHeight = 420;
constexpr int openTimeoutMs = 10000;

// Runs the host's message loop (which also drives the plug-in's, through the format's run loop or
// idle calls) until `done` holds or the time is up.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs);
void pumpFor(int ms);

// A host's window around the plug-in's editor: a top-level JUCE window on the X display. It closes
// only once the windows in it have stopped changing (see EditorHost.cpp).
class HostWindow
{
  public:
    // `topLeft`: where the window shows on the screen.
    HostWindow(juce::AudioPluginInstance& instance, X11Display& display, juce::Point<int> topLeft = {});
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    unsigned long nativeWindow() const;
    juce::AudioProcessorEditor* hostEditor() const { return editor.get(); }

    // What a host does when its user drags the window's corner: the window and the editor in it.
    void resize(int width, int height);

  private:
    struct Frame final : juce::Component
    {
        Frame() { setOpaque(true); }
        void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::black); }
    };

    X11Display& x11;
    Frame frame;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

// The plug-in's own window: the deepest viewable 760 x 420 window in the host window's tree.
// JUCE 7.0.5's LV2 host on Linux leaves the window it hands to the plug-in as parent at 1 x 1 until
// its own editor is resized, so the plug-in's window would be clipped away; it is grown to fit, as
// a host's embedding window is.
unsigned long findPluginWindow(X11Display& x11, const HostWindow& window);
} // namespace kxtest
