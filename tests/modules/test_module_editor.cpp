// The editor of the built VST3 and LV2 modules as a host opens it: a real X11 window of 760 x 420
// inside the host's window, showing the main page as it paints offscreen, that the host cannot
// resize, and that opens and closes cleanly again and again while the audio thread runs.
#include "EditorHost.h"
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

using kxtest::Format;

namespace
{
using namespace kxtest;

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
