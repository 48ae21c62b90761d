// The patch page's undo history, DEFAULT, CLEAR, navigation, and its synchronisation with the processor.
#include "PatchTestSupport.h"

namespace kx::test
{
namespace
{
constexpr float compKnobX = 128, compRow = 228; // COMP in slot 1 of the default order

// The state an undo step must bring back, compared exactly, with the parameters held as normalised
// values.
struct Snapshot
{
    std::uint32_t routeMask;
    std::uint32_t order;
    std::vector<float> values;
    bool operator==(const Snapshot& o) const
    {
        return routeMask == o.routeMask && order == o.order && values == o.values;
    }
};

// Its order matches scramble's value table and the view's step-index slots: 0 COMP, 1 ATTACK, 2
// RELEASE, 7 xo3, 8 xo4.
const char* const patchIds[] = {kx::ids::comp,    kx::ids::attack,   kx::ids::release,
                                kx::ids::lofiamt, kx::ids::scamount, kx::ids::xo1,
                                kx::ids::xo2,     kx::ids::xo3,      kx::ids::xo4};
} // namespace

class PatchHistory : public PatchPage
{
  protected:
    Snapshot snapshot()
    {
        Snapshot s{processor.routeMask.load(), processor.moduleOrder.load(), {}};
        for (const auto* id : patchIds)
            s.values.push_back(parameter(id).getValue());
        return s;
    }
    // The values are plain parameter values in patchIds' order; for the xo entries they are choice
    // indices.
    void scramble()
    {
        processor.routeMask = 0x12345u;
        processor.moduleOrder = identityModuleOrder;
        const float values[] = {80, 1, 1000, 10, 20, 8, 5, 4, 2};
        for (int i = 0; i < 9; ++i)
            hostSets(patchIds[i], values[i]);
    }
    // A press and release in place on COMP's knob adds one undo step without changing a value.
    void clickCompKnob() { drag({compKnobX, compRow}, {compKnobX, compRow}); }
};

// The history holds 64 steps. The 65th snapshot pushes out the oldest one, comp = 0, so walking
// back all the way stops at comp = 1.
TEST_F(PatchHistory, KeepsTheLast64Steps)
{
    EXPECT_FALSE(Access::undoEnabled(view));
    for (int i = 0; i <= 64; ++i) // 65 snapshots of comp = 0 ... 64
    {
        // Set through the host first, so each click's snapshot records i.
        hostSets(kx::ids::comp, static_cast<float>(i));
        clickCompKnob();
        EXPECT_TRUE(Access::undoEnabled(view));
    }
    EXPECT_EQ(Access::undoDepth(view), 64u);

    // Moved away from 64 so that the first undo shows a visible change.
    hostSets(kx::ids::comp, 90.0f);
    for (int i = 0; i < 64; ++i)
        click(undoButton);
    EXPECT_NEAR(value(kx::ids::comp), 1.0f, 1e-4f); // the oldest kept step: right after the first edit
    EXPECT_FALSE(Access::undoEnabled(view));
    click(undoButton); // nothing left: nothing happens
    EXPECT_NEAR(value(kx::ids::comp), 1.0f, 1e-4f);
}

// DEFAULT rewrites routing, order and every patch parameter as a single step, which one undo
// reverts in full.
TEST_F(PatchHistory, DefaultThenUndo)
{
    scramble();
    const auto before = snapshot();
    click(defaultButton);

    EXPECT_EQ(processor.routeMask.load(), 0x3C7FFFu);
    EXPECT_EQ(processor.moduleOrder.load(), 0x43102u);
    const std::pair<const char*, float> defaults[] = {{kx::ids::comp, 29},
                                                      {kx::ids::attack, 15},
                                                      {kx::ids::release, 270},
                                                      {kx::ids::lofiamt, 63},
                                                      {kx::ids::scamount, 100}};
    for (const auto& [id, v] : defaults)
        EXPECT_NEAR(value(id), v, v * 1e-5f) << id;
    const float splits[] = {50, 300, 2500, 14000};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(processor.crossoverFrequency(k), splits[k]);
    EXPECT_EQ(Access::routeMaskView(view), 0x3C7FFFu); // the page follows at once
    // Slot 1 is ATTACK: its default of 15 ms sits on step 6.
    EXPECT_EQ(Access::stepIndex(view, 1), 6);

    click(undoButton);
    EXPECT_TRUE(snapshot() == before);
    EXPECT_EQ(Access::orderView(view), (OrderSlots{0, 1, 2, 3, 4}));
}

// CLEAR empties the routing but keeps the module order, and records a step even when nothing
// changes.
TEST_F(PatchHistory, ClearThenUndo)
{
    scramble();
    const auto before = snapshot();
    click(clearButton);
    EXPECT_EQ(processor.routeMask.load(), 0u);
    EXPECT_EQ(processor.moduleOrder.load(), before.order);
    click(clearButton); // already empty: still one more step
    EXPECT_EQ(Access::undoDepth(view), 2u);

    click(undoButton);
    click(undoButton);
    EXPECT_TRUE(snapshot() == before);
}

TEST_F(PatchHistory, HostChangesShowWithinOneTick)
{
    // The tick first brings the view into step with the defaults, so the later check proves that
    // nothing moves until the next tick.
    view.timerCallback();
    // A state restored by the host with other routing and order.
    {
        // A second processor supplies a saved state with different routing and order, which is
        // then loaded into the fixture's processor as a host restore would.
        KX1Processor other;
        other.routeMask = 0x1Fu;
        other.setOrder({4, 3, 2, 1, 0});
        juce::MemoryBlock state;
        other.getStateInformation(state);
        processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    }
    hostSets(kx::ids::attack, 15.0f);
    hostSets(kx::ids::comp, 27.5f); // between 25 and 30: the lower step
    hostSets(kx::ids::xo3, 1);
    EXPECT_EQ(Access::routeMaskView(view), defaultRouteMask); // not before the tick

    view.timerCallback();
    EXPECT_EQ(Access::routeMaskView(view), 0x1Fu);
    EXPECT_EQ(Access::orderView(view), (OrderSlots{4, 3, 2, 1, 0}));
    // Slot 0 is COMP (27.5 goes to step 5), slot 1 is ATTACK and slot 7 is xo3 at choice 1.
    EXPECT_EQ(Access::stepIndex(view, 0), 5);
    EXPECT_EQ(Access::stepIndex(view, 1), 6);
    EXPECT_EQ(Access::stepIndex(view, 7), 1);
}

// The timer runs only while the page is visible. Showing the page syncs it at once, and from then
// on the timer polls every 50 ms.
TEST_F(PatchHistory, PollsOnlyWhileShown)
{
    EXPECT_FALSE(view.isVisible());
    EXPECT_FALSE(view.isTimerRunning());
    hostSets(kx::ids::release, 2000.0f);
    // RELEASE at 2000 ms belongs to step 8 once followed; the hidden page still shows the step for
    // 20 ms.
    EXPECT_EQ(Access::stepIndex(view, 2), 0); // hidden: not followed

    view.setVisible(true);
    EXPECT_TRUE(view.isTimerRunning());
    EXPECT_EQ(view.getTimerInterval(), 50);
    EXPECT_EQ(Access::stepIndex(view, 2), 8); // in step as soon as it shows

    view.setVisible(false);
    EXPECT_FALSE(view.isTimerRunning());
}

TEST_F(PatchHistory, NavigationCallsTheEditorWhenItIsSet)
{
    // With no callback set, the buttons must do nothing rather than call through an empty
    // function.
    click(panelButton); // nothing set yet: nothing happens
    click(tricksButton);
    juce::StringArray calls;
    view.onShowPanel = [&] { calls.add("panel"); };
    view.onShowTricks = [&] { calls.add("tricks"); };
    click(panelButton);
    click(tricksButton);
    EXPECT_EQ(calls, juce::StringArray({"panel", "tricks"}));
}
} // namespace kx::test
