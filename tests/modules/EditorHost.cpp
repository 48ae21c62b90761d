// The host's window and message loop of the module editor tests.
#include "EditorHost.h"

#include <gtest/gtest.h>

namespace juce
{
// JUCE's Linux message loop step (juce_events): dispatches one pending message or X11 event.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace kxtest
{
// Runs the host's message loop (which also drives the plug-in's, through the format's run loop or
// idle calls) until `done` holds or the time is up.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(2);
    }
    return true;
}

void pumpFor(int ms)
{
    pumpUntil([] { return false; }, ms);
}

namespace
{
// JUCE 7.0.5's XEmbedComponent answers a ConfigureNotify of the window it embeds, when it does not let
// that window resize it, with MessageManager::callAsync holding a raw pointer to itself
// (juce_gui_extra/native/juce_linux_XEmbedComponent.cpp, handleX11Event); the LV2 host's editor
// embeds its inner window that way and the VST3 host's editor the plug-in's. A call still queued
// when the editor is deleted runs on freed memory. So a host window closes only once the windows in
// it have stopped changing and every call posted until then has run; closing right after that
// dispatches nothing in between.
void settleBeforeClose(X11Display& x11, unsigned long hostWindow)
{
    constexpr int stillMs = 50;
    x11.takeStructureChanges(); // what happened before now (an earlier window's going) is past
    x11.watchStructure(hostWindow);
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(openTimeoutMs);
    while (juce::Time::getMillisecondCounter() < end)
    {
        // Still for a while: every change the server made before it has reached the message loop.
        pumpFor(stillMs);
        if (x11.takeStructureChanges() != 0)
            continue;
        // The queue is first in, first out: once this runs, so has every call posted before it.
        auto drained = std::make_shared<bool>(false);
        juce::MessageManager::callAsync([drained] { *drained = true; });
        if (pumpUntil([drained] { return *drained; }, openTimeoutMs) && x11.takeStructureChanges() == 0)
            return;
    }
    ADD_FAILURE() << "the host's window kept changing";
}
} // namespace

HostWindow::HostWindow(juce::AudioPluginInstance& instance, X11Display& display, juce::Point<int> topLeft)
    : x11(display), editor(instance.createEditorIfNeeded())
{
    if (editor == nullptr)
        return;
    frame.addAndMakeVisible(*editor);
    frame.setBounds(topLeft.x, topLeft.y, editor->getWidth(), editor->getHeight());
    frame.addToDesktop(juce::ComponentPeer::windowIsTemporary);
    frame.setVisible(true);
}

HostWindow::~HostWindow()
{
    if (editor != nullptr)
        settleBeforeClose(x11, nativeWindow());
    // As hosts do: the editor goes first, then the window that held it.
    if (editor != nullptr)
        frame.removeChildComponent(editor.get());
    editor.reset();
    frame.removeFromDesktop();
}

unsigned long HostWindow::nativeWindow() const
{
    auto* peer = frame.getPeer();
    return peer != nullptr ? reinterpret_cast<unsigned long>(peer->getNativeHandle()) : 0;
}

void HostWindow::resize(int width, int height)
{
    frame.setSize(width, height);
    editor->setSize(width, height);
}

unsigned long findPluginWindow(X11Display& x11, const HostWindow& window)
{
    const auto host = window.nativeWindow();
    if (host == 0)
        return 0;
    const auto found = x11.viewableDescendantsOfSize(host, editorWidth, editorHeight);
    if (found.empty())
        return 0;
    x11.growParentToFit(found.front());
    return found.front();
}
} // namespace kxtest
