// The CLAP module's editor as a host embeds it: the test host creates the gui, hands it a real X11
// window of its own as the parent, shows it and runs its main loop (the plug-in's fds, timers and
// main-thread callbacks); the plug-in's window must be 760 x 420, show the main page as it paints
// offscreen, refuse other sizes, and go away cleanly, ten times over while audio runs.
#include "ClapHost.h"

#include "tests/support/X11Pointer.h"
#include "tests/support/X11Screenshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

using namespace kxtest;

namespace
{
// The editor's only size: open() refuses any other size from get_size, and pluginWindow() looks
// for a viewable child of exactly 760 x 420.
constexpr uint32_t editorWidth = 760;
constexpr uint32_t editorHeight = 420;
// Upper bound in milliseconds for each main-loop wait here, so an editor that never appears,
// matches or goes away fails after ten seconds instead of hanging.
constexpr int openTimeoutMs = 10000;

// The main page painted offscreen by a JUCE helper, under the same display.
const RgbImage& mainPageReference()
{
    // A function-local static, so the helper runs once per process on first use and every test
    // compares against the same rendering. The command is the helper path followed by the size,
    // for example "<helper> 760 420", and the image is read from its standard output.
    static const RgbImage image = []
    {
        std::string bytes;
        const std::string command = std::string(KX1_MAIN_PAGE_IMAGE) + " " + std::to_string(editorWidth) +
                                    " " + std::to_string(editorHeight);
        // When popen fails nothing is read; EmbedsAFixedX11WindowShowingTheMainPage asserts that
        // the reference image is not empty and names the helper.
        if (FILE* pipe = popen(command.c_str(), "r"))
        {
            char chunk[65536];
            // Reads 64 KiB chunks until fread returns 0, at end of output or on error, so output
            // of any length is collected.
            for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
                bytes.append(chunk, n);
            pclose(pipe);
        }
        return readPpm(bytes);
    }();
    return image;
}

bool looksLikeMainPage(const RgbImage& shot)
{
    // Both limits must hold: a mean channel difference below 1.5 and under 0.5% of pixels off; on
    // 760 x 420 = 319200 pixels that allows at most 1595 pixels off.
    const auto diff = compareImages(shot, mainPageReference(), 24);
    return diff.meanChannelDifference < 1.5 && diff.fractionOfPixelsOff < 0.005;
}

class ClapGui : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // With no display the test is skipped rather than failed; with one set, an unreachable
        // server, an uninitialised plug-in or a missing gui extension stops the test.
        if (!X11Display::displayIsSet())
            GTEST_SKIP() << "no X display (tools/test.sh runs the tests under Xvfb)";
        ASSERT_TRUE(x11.open()) << "DISPLAY is set but the X server cannot be reached";
        ASSERT_TRUE(kx.initialised);
        gui = static_cast<const clap_plugin_gui_t*>(kx.plugin->get_extension(kx.plugin, CLAP_EXT_GUI));
        ASSERT_NE(gui, nullptr) << "the plug-in offers no gui";
    }

    void TearDown() override
    {
        // parent stays 0 until open() has made a host window, so tests that never open one destroy
        // nothing.
        if (parent != 0)
            x11.destroyWindow(parent);
    }

    // create, set_parent on a fresh host window, show: as a host opens a plug-in's editor.
    bool open()
    {
        // Each step short-circuits: a refused create, a failed get_size or any size other than 760
        // x 420 returns false before a host window is made or parented.
        if (!gui->create(kx.plugin, CLAP_WINDOW_API_X11, false))
            return false;
        uint32_t width = 0, height = 0;
        if (!gui->get_size(kx.plugin, &width, &height) || width != editorWidth || height != editorHeight)
            return false;
        // The host window is made once and reused, so the ten-cycle test re-embeds into the same
        // parent and TearDown destroys it once.
        if (parent == 0)
            parent = x11.createWindow(static_cast<int>(width), static_cast<int>(height));
        clap_window_t window{};
        window.api = CLAP_WINDOW_API_X11;
        window.x11 = parent;
        return gui->set_parent(kx.plugin, &window) && gui->show(kx.plugin);
    }

    // Returns the first viewable descendant of the host window that is exactly 760 x 420, or 0
    // when there is none; main-loop predicates poll it to see the editor appear and disappear.
    unsigned long pluginWindow()
    {
        const auto found = x11.viewableDescendantsOfSize(parent, editorWidth, editorHeight);
        return found.empty() ? 0 : found.front();
    }

    X11Display x11;
    TestHost host;
    // Declared after host, so host is constructed first and is destroyed after the plug-in
    // instance that holds a reference to it.
    PluginInstance kx{host};
    const clap_plugin_gui_t* gui = nullptr;
    unsigned long parent = 0;
};
} // namespace

TEST_F(ClapGui, EmbedsAFixedX11WindowShowingTheMainPage)
{
    // The plug-in embeds only into an X11 parent: floating windows and Wayland are refused.
    EXPECT_TRUE(gui->is_api_supported(kx.plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_FALSE(gui->is_api_supported(kx.plugin, CLAP_WINDOW_API_X11, true)) << "embedded only";
    EXPECT_FALSE(gui->is_api_supported(kx.plugin, CLAP_WINDOW_API_WAYLAND, false));
    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE(gui->get_preferred_api(kx.plugin, &api, &floating));
    EXPECT_STREQ(api, CLAP_WINDOW_API_X11);
    EXPECT_FALSE(floating);

    // Counted before opening, so the checks after destroy can require every timer and fd the
    // editor registered to have been unregistered.
    const auto timersBefore = host.timers.size();
    const auto fdsBefore = host.fds.size();
    ASSERT_TRUE(open());
    EXPECT_GT(host.timers.size(), timersBefore) << "the message loop needs the host's timer";
    EXPECT_GT(host.fds.size(), fdsBefore) << "JUCE's fds go to the host's reactor";

    // Fixed size: the host can neither resize nor pick another size.
    EXPECT_FALSE(gui->can_resize(kx.plugin));
    // 860 x 480 is refused; only the exact 760 x 420 is accepted.
    EXPECT_FALSE(gui->set_size(kx.plugin, editorWidth + 100, editorHeight + 60));
    EXPECT_TRUE(gui->set_size(kx.plugin, editorWidth, editorHeight));
    // The hints start all true with a 1:1 ratio, so the expectations below show that
    // get_resize_hints actually cleared them.
    clap_gui_resize_hints_t hints{true, true, true, 1, 1};
    EXPECT_TRUE(gui->get_resize_hints(kx.plugin, &hints));
    EXPECT_FALSE(hints.can_resize_horizontally);
    EXPECT_FALSE(hints.can_resize_vertically);
    EXPECT_FALSE(hints.preserve_aspect_ratio);

    unsigned long window = 0;
    RgbImage shot;
    // Each round captures the window and stops once it matches the reference; window and shot keep
    // the last attempt, so the assertions below report why a timeout happened.
    const bool shown = host.runMainLoopUntil(
        kx.plugin,
        [&]
        {
            window = pluginWindow();
            shot = window != 0 ? x11.capture(window) : RgbImage{};
            return !shot.empty() && looksLikeMainPage(shot);
        },
        openTimeoutMs);

    ASSERT_FALSE(mainPageReference().empty()) << "no offscreen rendering from " << KX1_MAIN_PAGE_IMAGE;
    ASSERT_NE(window, 0u) << "no viewable 760 x 420 window inside the host's window";
    ASSERT_EQ(shot.width, static_cast<int>(editorWidth));
    ASSERT_EQ(shot.height, static_cast<int>(editorHeight));
    // A check separate from the reference match, so a blank window fails with its own message.
    EXPECT_GT(countDistinctColours(shot, 64), 32) << "the window is blank";
    // Recomputed only to put the figures into the failure message of the next expectation.
    const auto diff = compareImages(shot, mainPageReference(), 24);
    EXPECT_TRUE(shown) << "window differs from the offscreen main page: mean channel difference "
                       << diff.meanChannelDifference << ", " << 100.0 * diff.fractionOfPixelsOff
                       << "% of pixels off, worst " << diff.worstChannelDifference;
    EXPECT_EQ(host.guiResizeRequests.load(), 0);

    // pluginWindow() sees only viewable windows, so after hide it must return 0 even though the
    // window still exists until destroy.
    EXPECT_TRUE(gui->hide(kx.plugin));
    EXPECT_TRUE(host.runMainLoopUntil(
        kx.plugin, [&] { return pluginWindow() == 0; }, openTimeoutMs))
        << "hide left the window showing";
    gui->destroy(kx.plugin);
    // 100 ms of main loop after destroy lets pending callbacks and X events run before leftovers
    // are counted.
    host.runMainLoopFor(kx.plugin, 100);

    EXPECT_EQ(x11.countDescendants(parent), 0) << "windows left in the host's window";
    EXPECT_EQ(host.timers.size(), timersBefore) << "timers left registered";
    EXPECT_EQ(host.fds.size(), fdsBefore) << "fds left registered";
    EXPECT_EQ(host.guiClosed.load(), 0) << "the plug-in closed on its own";
}

TEST_F(ClapGui, RefusesASecondGuiAndCallsWithoutOne)
{
    uint32_t width = 0, height = 0;
    EXPECT_FALSE(gui->get_size(kx.plugin, &width, &height)) << "no size before create";
    EXPECT_FALSE(gui->show(kx.plugin));
    ASSERT_TRUE(gui->create(kx.plugin, CLAP_WINDOW_API_X11, false));
    // A second create while one gui exists is refused.
    EXPECT_FALSE(gui->create(kx.plugin, CLAP_WINDOW_API_X11, false)) << "one gui at a time";
    clap_window_t wayland{};
    wayland.api = CLAP_WINDOW_API_WAYLAND;
    // A Wayland parent is refused even while a gui exists.
    EXPECT_FALSE(gui->set_parent(kx.plugin, &wayland));
    gui->destroy(kx.plugin);
    gui->destroy(kx.plugin); // a second destroy is harmless
    EXPECT_FALSE(gui->show(kx.plugin));
}

TEST_F(ClapGui, OpensAndClosesTenTimesWhileAudioRuns)
{
    // Activated so that process calls run on another thread throughout each opening and closing.
    ASSERT_TRUE(kx.activate(48000.0, 512));
    const auto timersBefore = host.timers.size();
    const auto fdsBefore = host.fds.size();

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::atomic<int> errors{0};
    std::thread audio(
        [&]
        {
            // Recorded in the host for the duration of the run and cleared again after join.
            host.audioThread = std::this_thread::get_id();
            AudioBlock block(512);
            // A 0.25-amplitude sine advancing 0.05 radians per sample, the same in both channels,
            // filled once and reused for every block.
            for (uint32_t i = 0; i < block.frames; ++i)
                block.input[0][i] = block.input[1][i] = 0.25f * std::sin(0.05f * static_cast<float>(i));
            while (!stop.load())
            {
                const auto process = block.process();
                if (kx.plugin->process(kx.plugin, &process) == CLAP_PROCESS_ERROR)
                    ++errors;
                ++blocks;
                // Sleeping 2 ms between 512-frame blocks keeps the thread from spinning while it
                // still runs many blocks during the cycles.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });

    for (int cycle = 0; cycle < 10; ++cycle)
    {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        ASSERT_TRUE(open());
        EXPECT_TRUE(host.runMainLoopUntil(
            kx.plugin,
            [&]
            {
                const auto window = pluginWindow();
                return window != 0 && countDistinctColours(x11.capture(window), 64) > 32;
            },
            openTimeoutMs))
            << "the editor did not show";
        // Destroyed without hide, as some hosts close an editor.
        gui->destroy(kx.plugin);
        host.runMainLoopFor(kx.plugin, 20);
        EXPECT_EQ(x11.countDescendants(parent), 0) << "windows left in the host's window";
    }

    stop = true;
    audio.join();
    host.audioThread = std::thread::id{};
    // More than 10 blocks over all ten cycles shows process kept running while the editor opened
    // and closed.
    EXPECT_GT(blocks.load(), 10) << "the audio thread was held up";
    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(host.timers.size(), timersBefore);
    EXPECT_EQ(host.fds.size(), fdsBefore);
}

// The patch page's routing edits are state outside the parameters: each tells the host through its
// state extension, from its main thread; a state the host restores marks nothing.
TEST_F(ClapGui, PatchEditsMarkTheHostsStateDirty)
{
    // X11Pointer is given a callback that runs 40 ms of the host's main loop.
    X11Pointer pointer{[this] { host.runMainLoopFor(kx.plugin, 40); }};
    ASSERT_TRUE(pointer.available()) << "the X server lacks XTest";
    ASSERT_TRUE(open());
    unsigned long window = 0;
    ASSERT_TRUE(host.runMainLoopUntil(
        kx.plugin,
        [&]
        {
            window = pluginWindow();
            return window != 0 && looksLikeMainPage(x11.capture(window));
        },
        openTimeoutMs));
    // Coordinates are relative to the editor window; turning to the patch page alone must leave
    // the dirty count at 0.
    ASSERT_TRUE(pointer.click(window, 571, 41)) << "another window covers the editor"; // to the patch page
    host.runMainLoopFor(kx.plugin, 100);
    EXPECT_EQ(host.dirtyMarks.load(), 0) << "turning the page changes no state";

    struct Step
    {
        const char* what;
        int x, y;
        int marks; // in all, after the step
    };
    // Each step's expected running total: CLEAR makes the first mark and UNDO the second, so each
    // edit marks exactly once.
    const Step steps[] = {{"CLEAR", 105, 111, 1}, {"UNDO", 105, 141, 2}};
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(pointer.click(window, step.x, step.y));
        // Waits for the mark without asserting on timeout, then runs 50 ms more, so a duplicate
        // mark would show in the exact count below.
        host.runMainLoopUntil(
            kx.plugin, [&] { return host.dirtyMarks.load() >= step.marks; }, openTimeoutMs);
        host.runMainLoopFor(kx.plugin, 50);
        EXPECT_EQ(host.dirtyMarks.load(), step.marks);
    }

    const auto* state =
        static_cast<const clap_plugin_state_t*>(kx.plugin->get_extension(kx.plugin, CLAP_EXT_STATE));
    MemoryOutStream saved;
    ASSERT_TRUE(state->save(kx.plugin, saved.stream()));
    // Loads back the very bytes just saved.
    MemoryInStream restored(saved.data);
    ASSERT_TRUE(state->load(kx.plugin, restored.stream()));
    // 200 ms of main loop gives any mark the load might post time to arrive before the count is
    // checked.
    host.runMainLoopFor(kx.plugin, 200);
    EXPECT_EQ(host.dirtyMarks.load(), 2) << "a restore is the host's own change";
    EXPECT_EQ(host.dirtyMarksOffMainThread.load(), 0);
    gui->destroy(kx.plugin);
}

// Some hosts ask what a plug-in can show on a throwaway instance given a host with no extensions, and
// keep the answer for every instance: the answers are the plug-in's own. Only create looks at the host,
// and refuses one that cannot drive the editor's message loop, saying why where the host has a log.
TEST(ClapGuiHostSupport, AnswersForThePlugInAloneAndCreateChecksTheHost)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> offered;
        bool logsWhy;
    };
    // Every case lacks timer support, so create must fail in each; only the hosts that offer a log
    // can say why.
    const Case cases[] = {
        {"no extensions", {}, false},
        {"a log only", {CLAP_EXT_LOG}, true},
        {"everything but timers",
         {CLAP_EXT_LOG, CLAP_EXT_THREAD_CHECK, CLAP_EXT_POSIX_FD_SUPPORT, CLAP_EXT_GUI, CLAP_EXT_PARAMS},
         true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestHost host;
        // Set before PluginInstance creates the plug-in, since offered only applies when set
        // before creation.
        host.offered = c.offered;
        PluginInstance kx(host);
        ASSERT_TRUE(kx.initialised);
        const auto* gui =
            static_cast<const clap_plugin_gui_t*>(kx.plugin->get_extension(kx.plugin, CLAP_EXT_GUI));
        ASSERT_NE(gui, nullptr);

        // The same answers as a full host gets, whatever this host offers.
        EXPECT_TRUE(gui->is_api_supported(kx.plugin, CLAP_WINDOW_API_X11, false));
        EXPECT_FALSE(gui->is_api_supported(kx.plugin, CLAP_WINDOW_API_X11, true));
        EXPECT_FALSE(gui->is_api_supported(kx.plugin, CLAP_WINDOW_API_WAYLAND, false));
        EXPECT_FALSE(gui->is_api_supported(kx.plugin, CLAP_WINDOW_API_WAYLAND, true));
        const char* api = nullptr;
        bool floating = true;
        ASSERT_TRUE(gui->get_preferred_api(kx.plugin, &api, &floating));
        EXPECT_STREQ(api, CLAP_WINDOW_API_X11);
        EXPECT_FALSE(floating);

        EXPECT_FALSE(gui->create(kx.plugin, CLAP_WINDOW_API_X11, false));
        uint32_t width = 0, height = 0;
        EXPECT_FALSE(gui->get_size(kx.plugin, &width, &height)) << "no gui after a refused create";
        const auto logged = host.logged();
        // The reason counts as given when one logged message mentions both "editor" and "timer".
        const bool saidWhy = std::any_of(logged.begin(), logged.end(),
                                         [](const std::string& m) {
                                             return m.find("editor") != std::string::npos &&
                                                    m.find("timer") != std::string::npos;
                                         });
        EXPECT_EQ(saidWhy, c.logsWhy);
        // Called after the refused create, as a host would when closing.
        gui->destroy(kx.plugin);
    }
}
