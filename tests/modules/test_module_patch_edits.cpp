// The patch page's edits as a host sees them through the built VST3 and LV2 modules, with the real
// editor window driven by the X server's pointer: CLEAR and UNDO tell the host that the plug-in's
// state changed (VST3: the component handler's setDirty; LV2: the plug-in's state-changed notice), a
// state the host restores goes unannounced, and every parameter the page sets is one whole gesture.
#include "EditorHost.h"
#include "ModuleHost.h"

#include "tests/support/X11Pointer.h"
#include "tests/support/X11Screenshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

using kxtest::Format;

namespace
{
// Where the pages' buttons sit in the 760 x 420 window.
const juce::Point<int> toPatchPage{571, 41}, defaultButton{105, 81}, clearButton{105, 111},
    undoButton{105, 141};

// What the host hears from the loaded module: notices of a state change outside the parameters, and
// gesture begins, values and ends by parameter name ("begin Comp", "Comp", "end Comp").
class HostRecord : private juce::AudioProcessorListener
{
  public:
    explicit HostRecord(juce::AudioPluginInstance& i) : instance(i) { instance.addListener(this); }
    ~HostRecord() override { instance.removeListener(this); }

    int notices = 0;
    std::vector<std::string> log;

  private:
    std::string nameOf(int index) const { return instance.getParameters()[index]->getName(64).toStdString(); }
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override
    {
        log.push_back(nameOf(index));
    }
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        log.push_back("begin " + nameOf(index));
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        log.push_back("end " + nameOf(index));
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged)
            ++notices;
    }

    juce::AudioPluginInstance& instance;
};

// The first value in the record outside an open gesture of its own parameter, or a gesture left open;
// empty when every change is part of a whole gesture.
std::string gestureFault(const std::vector<std::string>& log)
{
    std::map<std::string, bool> open;
    for (const auto& e : log)
    {
        if (e.rfind("begin ", 0) == 0)
            open[e.substr(6)] = true;
        else if (e.rfind("end ", 0) == 0)
            open[e.substr(4)] = false;
        else if (!open[e])
            return "outside a gesture: " + e;
    }
    for (const auto& [name, isOpen] : open)
        if (isOpen)
            return "left open: " + name;
    return {};
}

class ModulePatchEditsTest : public ::testing::TestWithParam<Format>
{
  protected:
    void SetUp() override
    {
        if (!kxtest::X11Display::displayIsSet())
            GTEST_SKIP() << "no X display (tools/test.sh runs the tests under Xvfb)";
        ASSERT_TRUE(x11.open()) << "DISPLAY is set but the X server cannot be reached";
        ASSERT_TRUE(pointer.available()) << "the X server lacks XTest";
        juce::String error;
        instance = kxtest::load(GetParam(), 48000.0, blockSize, error);
        ASSERT_NE(instance, nullptr) << error;
        instance->prepareToPlay(48000.0, blockSize);
    }

    void TearDown() override
    {
        if (instance != nullptr)
            instance->releaseResources();
    }

    // The host's message loop with its audio running: an LV2 plug-in's notices reach the host in the
    // output of its next block.
    void runHost()
    {
        kxtest::pumpFor(10);
        juce::AudioBuffer<float> buffer(instance->getTotalNumInputChannels(), blockSize);
        buffer.clear();
        juce::MidiBuffer midi;
        instance->processBlock(buffer, midi);
    }

    bool runHostUntil(const std::function<bool()>& done)
    {
        const auto end =
            juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(kxtest::openTimeoutMs);
        while (!done())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            runHost();
        }
        return true;
    }

    void runHostFor(int ms)
    {
        const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(ms);
        runHostUntil([end] { return juce::Time::getMillisecondCounter() > end; });
    }

    juce::MemoryBlock savedState()
    {
        juce::MemoryBlock state;
        instance->getStateInformation(state);
        return state;
    }

    juce::AudioProcessorParameter* parameterNamed(const juce::String& name)
    {
        for (auto* p : instance->getParameters())
            if (p->getName(64) == name)
                return p;
        return nullptr;
    }

    static constexpr int blockSize = 256;
    kxtest::X11Display x11;
    kxtest::X11Pointer pointer{[this] { runHostFor(40); }};
    std::unique_ptr<juce::AudioPluginInstance> instance;
};
} // namespace

TEST_P(ModulePatchEditsTest, ClearAndUndoTellTheHostAndARestoreDoesNot)
{
    auto* comp = parameterNamed("Comp");
    ASSERT_NE(comp, nullptr);
    comp->setValueNotifyingHost(0.3f); // 30 %: DEFAULT has something to reset
    runHostFor(100);

    // In the screen's lower right corner (1280 x 1024 under tools/test.sh), clear of the windows the
    // other editor tests open at its top left: the pointer's clicks must land on this one.
    kxtest::HostWindow window(*instance, x11, {500, 590});
    unsigned long pluginWindow = 0;
    ASSERT_TRUE(kxtest::pumpUntil([&] { return (pluginWindow = kxtest::findPluginWindow(x11, window)) != 0; },
                                  kxtest::openTimeoutMs));
    runHostFor(300);
    ASSERT_TRUE(pointer.click(pluginWindow, toPatchPage.x, toPatchPage.y))
        << "another window covers the editor";
    runHostFor(300);

    HostRecord host(*instance);
    const auto initial = savedState();

    ASSERT_TRUE(pointer.click(pluginWindow, clearButton.x, clearButton.y));
    ASSERT_TRUE(runHostUntil([&] { return savedState() != initial; })) << "CLEAR did not reach the plug-in";
    EXPECT_TRUE(runHostUntil([&] { return host.notices == 1; })) << "the host heard nothing of CLEAR";
    const auto cleared = savedState();

    ASSERT_TRUE(pointer.click(pluginWindow, undoButton.x, undoButton.y));
    ASSERT_TRUE(runHostUntil([&] { return savedState() == initial; })) << "UNDO did not reach the plug-in";
    EXPECT_TRUE(runHostUntil([&] { return host.notices == 2; })) << "the host heard nothing of UNDO";

    ASSERT_TRUE(pointer.click(pluginWindow, defaultButton.x, defaultButton.y));
    EXPECT_TRUE(runHostUntil([&] { return std::abs(comp->getValue() - 0.29f) < 1e-4f; }))
        << "DEFAULT did not reach the host";
    runHostFor(200);
    EXPECT_EQ(host.notices, 2)
        << "DEFAULT with the routing at its default changes no state outside the parameters";

    // Every parameter the page set is one whole gesture (the VST3 host records every edit and gesture
    // of the editor).
    if (GetParam() == Format::VST3)
    {
        EXPECT_EQ(gestureFault(host.log), "");
        EXPECT_NE(std::find(host.log.begin(), host.log.end(), "begin Comp"), host.log.end());
    }

    // The host's own restore (of the cleared routing) is no news to the host.
    const auto notices = host.notices;
    instance->setStateInformation(cleared.getData(), static_cast<int>(cleared.getSize()));
    EXPECT_TRUE(runHostUntil([&] { return savedState() == cleared; })) << "the restore did not take";
    runHostFor(500); // the page has followed the restore many times over
    EXPECT_EQ(host.notices, notices) << "a restore was announced as a change";
}

INSTANTIATE_TEST_SUITE_P(Formats, ModulePatchEditsTest, ::testing::Values(Format::VST3, Format::LV2),
                         [](const auto& info) { return std::string(kxtest::formatName(info.param)); });
