// The editor of the built VST3 and LV2 modules as a host opens it: a real X11 window of 760 x 420
// inside the host's window, showing the main page as it paints offscreen, that the host cannot
// resize, and that opens and closes cleanly again and again while the audio thread runs.
#include "ModuleHost.h"

#include "tests/support/MainPageImage.h"
#include "tests/support/X11Screenshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <dirent.h>
#include <functional>
#include <memory>
#include <thread>
#include <unistd.h>

namespace juce
{
// JUCE's Linux message loop step (juce_events): dispatches one pending message or X11 event.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

using kxtest::Format;

namespace
{
constexpr int editorWidth = 760;
constexpr int editorHeight = 420;
constexpr int openTimeoutMs = 10000;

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

int openFileDescriptors()
{
    int count = 0;
    if (auto* dir = opendir("/proc/self/fd"))
    {
        while (readdir(dir) != nullptr)
            ++count;
        closedir(dir);
    }
    return count;
}

const kxtest::RgbImage& mainPageReference()
{
    static const auto image = kxtest::renderMainPage(editorWidth, editorHeight);
    return image;
}

// JUCE 7.0.5's XEmbedComponent answers a ConfigureNotify of the window it embeds, when it does not let
// that window resize it, with MessageManager::callAsync holding a raw pointer to itself
// (juce_gui_extra/native/juce_linux_XEmbedComponent.cpp, handleX11Event); the LV2 host's editor
// embeds its inner window that way and the VST3 host's editor the plug-in's. A call still queued
// when the editor is deleted runs on freed memory. So a host window closes only once the windows in
// it have stopped changing and every call posted until then has run; closing right after that
// dispatches nothing in between.
void settleBeforeClose(kxtest::X11Display& x11, unsigned long hostWindow)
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

// A host's window around the plug-in's editor: a top-level JUCE window on the X display.
class HostWindow
{
  public:
    HostWindow(juce::AudioPluginInstance& instance, kxtest::X11Display& display)
        : x11(display), editor(instance.createEditorIfNeeded())
    {
        if (editor == nullptr)
            return;
        frame.addAndMakeVisible(*editor);
        frame.setSize(editor->getWidth(), editor->getHeight());
        frame.addToDesktop(juce::ComponentPeer::windowIsTemporary);
        frame.setVisible(true);
    }

    ~HostWindow()
    {
        if (editor != nullptr)
            settleBeforeClose(x11, nativeWindow());
        // As hosts do: the editor goes first, then the window that held it.
        if (editor != nullptr)
            frame.removeChildComponent(editor.get());
        editor.reset();
        frame.removeFromDesktop();
    }

    unsigned long nativeWindow() const
    {
        auto* peer = frame.getPeer();
        return peer != nullptr ? reinterpret_cast<unsigned long>(peer->getNativeHandle()) : 0;
    }

    juce::AudioProcessorEditor* hostEditor() const { return editor.get(); }

    // What a host does when its user drags the window's corner: the window and the editor in it.
    void resize(int width, int height)
    {
        frame.setSize(width, height);
        editor->setSize(width, height);
    }

  private:
    struct Frame final : juce::Component
    {
        Frame() { setOpaque(true); }
        void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::black); }
    };

    kxtest::X11Display& x11;
    Frame frame;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

// The plug-in's own window: the deepest viewable 760 x 420 window in the host window's tree.
// JUCE 7.0.5's LV2 host on Linux leaves the window it hands to the plug-in as parent at 1 x 1 until
// its own editor is resized, so the plug-in's window would be clipped away; it is grown to fit, as
// a host's embedding window is.
unsigned long findPluginWindow(kxtest::X11Display& x11, const HostWindow& window)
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

// Keeps a picture of a window that did not look as expected, for a person to look at.
std::string saveForInspection(const kxtest::RgbImage& shot, const std::string& name)
{
    const auto file = juce::File::getSpecialLocation(juce::File::tempDirectory)
                          .getChildFile("kx1-editor-" + juce::String(name) + ".ppm");
    const auto ppm = kxtest::toPpm(shot);
    file.replaceWithData(ppm.data(), ppm.size());
    return file.getFullPathName().toStdString();
}

bool looksLikeMainPage(const kxtest::RgbImage& shot)
{
    const auto diff = kxtest::compareImages(shot, mainPageReference(), 24);
    return diff.meanChannelDifference < 1.5 && diff.fractionOfPixelsOff < 0.005;
}

class ModuleEditorTest : public ::testing::TestWithParam<Format>
{
  protected:
    void SetUp() override
    {
        if (!kxtest::X11Display::displayIsSet())
            GTEST_SKIP() << "no X display (tools/test.sh runs the tests under Xvfb)";
        ASSERT_TRUE(x11.open()) << "DISPLAY is set but the X server cannot be reached";

        juce::String error;
        instance = kxtest::load(GetParam(), 48000.0, 512, error);
        ASSERT_NE(instance, nullptr) << error;
        instance->prepareToPlay(48000.0, 512);
    }

    void TearDown() override
    {
        if (instance != nullptr)
            instance->releaseResources();
    }

    kxtest::X11Display x11;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};
} // namespace

TEST_P(ModuleEditorTest, OpensAFixedWindowShowingTheMainPage)
{
    ASSERT_TRUE(instance->hasEditor());
    unsigned long pluginWindow = 0;
    {
        HostWindow window(*instance, x11);
        auto* editor = window.hostEditor();
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(x11.keepContentsWhenCovered(window.nativeWindow())) << "the X server lacks Composite";
        EXPECT_EQ(editor->getWidth(), editorWidth);
        EXPECT_EQ(editor->getHeight(), editorHeight);
        EXPECT_FALSE(editor->isResizable()) << "the host must see a fixed-size editor";

        kxtest::RgbImage shot;
        const bool shown = pumpUntil(
            [&]
            {
                pluginWindow = findPluginWindow(x11, window);
                shot = pluginWindow != 0 ? x11.capture(pluginWindow) : kxtest::RgbImage{};
                return !shot.empty() && looksLikeMainPage(shot);
            },
            openTimeoutMs);

        ASSERT_NE(pluginWindow, 0u) << "no viewable 760 x 420 window in the host's window";
        ASSERT_EQ(shot.width, editorWidth);
        ASSERT_EQ(shot.height, editorHeight);
        EXPECT_GT(kxtest::countDistinctColours(shot, 64), 32) << "the window is blank";
        const auto diff = kxtest::compareImages(shot, mainPageReference(), 24);
        EXPECT_TRUE(shown) << "window differs from the offscreen main page: mean channel difference "
                           << diff.meanChannelDifference << ", " << 100.0 * diff.fractionOfPixelsOff
                           << "% of pixels off, worst " << diff.worstChannelDifference << "; window in "
                           << saveForInspection(shot, kxtest::formatName(GetParam()));

        // A host that resizes its window anyway cannot stretch the editor: the host's window keeps
        // showing the main page at its own size in its top-left corner, where the plug-in sits.
        window.resize(editorWidth + 140, editorHeight + 80);
        pumpFor(300);
        const auto after = x11.capture(window.nativeWindow());
        ASSERT_GE(after.width, editorWidth);
        ASSERT_GE(after.height, editorHeight);
        kxtest::RgbImage corner;
        corner.width = editorWidth;
        corner.height = editorHeight;
        for (int y = 0; y < editorHeight; ++y)
            for (int x = 0; x < editorWidth; ++x)
                corner.pixels.push_back(after.at(x, y));
        EXPECT_TRUE(looksLikeMainPage(corner)) << "the host's resize changed the editor; window in "
                                               << saveForInspection(after, kxtest::formatName(GetParam()));
        // Beyond the editor's size the host's window shows its own plain background, not a page
        // stretched to the new size.
        kxtest::RgbImage beyond;
        for (int y = 0; y < after.height; ++y)
            for (int x = 0; x < after.width; ++x)
                if (x >= editorWidth || y >= editorHeight)
                    beyond.pixels.push_back(after.at(x, y));
        EXPECT_LE(kxtest::countDistinctColours(beyond, 8), 2)
            << "the editor grew with the host's window; window in "
            << saveForInspection(after, kxtest::formatName(GetParam()));
    }

    // Closing takes the plug-in's window away.
    EXPECT_TRUE(pumpUntil([&] { return !x11.isViewable(pluginWindow); }, openTimeoutMs))
        << "the plug-in's window outlived its editor";
}

TEST_P(ModuleEditorTest, OpensAndClosesTenTimesWhileAudioRuns)
{
    // One cycle first, so whatever the first editor sets up for good (fonts, the display
    // connection, caches) is not counted as left behind.
    {
        HostWindow window(*instance, x11);
        ASSERT_TRUE(pumpUntil([&] { return findPluginWindow(x11, window) != 0; }, openTimeoutMs));
    }
    pumpFor(200);
    // This process's windows only: other tests may show windows on the same display meanwhile.
    const auto ownWindows = [&]
    { return x11.countWindowsOfProcess(x11.rootWindow(), static_cast<long>(getpid())); };
    const int windowsBefore = ownWindows();
    const int fdsBefore = openFileDescriptors();

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(instance->getTotalNumInputChannels(), 512);
            const auto music = kxtest::musicLikeSignal(2, 512, 48000.0);
            juce::MidiBuffer midi;
            while (!stop.load())
            {
                for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                    buffer.copyFrom(ch, 0, music, ch % 2, 0, 512);
                instance->processBlock(buffer, midi);
                ++blocks;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });

    for (int cycle = 0; cycle < 10; ++cycle)
    {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        HostWindow window(*instance, x11);
        // Not ASSERT: leaving the test with the audio thread running would end the process.
        if (window.hostEditor() == nullptr)
        {
            ADD_FAILURE() << "no editor";
            break;
        }
        x11.keepContentsWhenCovered(window.nativeWindow());
        unsigned long pluginWindow = 0;
        EXPECT_TRUE(pumpUntil(
            [&]
            {
                pluginWindow = findPluginWindow(x11, window);
                return pluginWindow != 0 && kxtest::countDistinctColours(x11.capture(pluginWindow), 64) > 32;
            },
            openTimeoutMs))
            << "the editor did not show";
        if (cycle == 0)
            EXPECT_GT(ownWindows(), windowsBefore) << "an open editor's windows count as this process's";
    }

    pumpFor(200);
    stop = true;
    audio.join();
    EXPECT_GT(blocks.load(), 10) << "the audio thread was held up";

    EXPECT_TRUE(pumpUntil([&] { return ownWindows() <= windowsBefore; }, openTimeoutMs))
        << ownWindows() - windowsBefore << " windows left behind";
    EXPECT_LE(openFileDescriptors(), fdsBefore) << "file descriptors left open";
}

INSTANTIATE_TEST_SUITE_P(Formats, ModuleEditorTest, ::testing::Values(Format::VST3, Format::LV2),
                         [](const auto& info) { return std::string(kxtest::formatName(info.param)); });
