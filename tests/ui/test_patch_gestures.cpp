// The patch page's mouse: cables, row drags, knob steps, crossover handles, double clicks, cursors.
#include "PatchTestSupport.h"

namespace kx::test
{
namespace
{
// Row centres of the default order {RELEASE, COMP, ATTACK, LOFI, SIDECHAIN}.
constexpr float releaseRow = 180, compRow = 228, attackRow = 276, lofiRow = 324;
// X of each row's output jack; a press there on a row's centre starts a cable from that row.
constexpr float outputJack = 162;
// Every row's knob shares this x, so a row centre alone picks which module's knob is pressed.
constexpr float knob = 128;
// Band jacks sit 110 px apart from x = 241, in the order of the Band enumerators; for example,
// enumerator value 2 gives 241 + 220 = 461.
float bandJack(Band b)
{
    return 241.0f + 110.0f * static_cast<float>(b);
}
// One-bit mask for the route of a module to a band, so a case can set or clear exactly that route
// in the expected mask.
std::uint32_t bit(ModuleId m, Band b)
{
    return 1u << routeBit(m, b);
}
} // namespace

using PatchGestures = PatchPage;

// A drag from an output jack toggles that module's route to the band it lands on. A drag from a
// band jack first lifts that cable, and then re-plugs it only if the drop is on an empty jack of
// the same row. Dropping on a jack that already holds the cable, on empty space or on another
// row's jack leaves the route removed.
TEST_F(PatchGestures, CableDropsEditOneRouteBitAsOneUndoStep)
{
    const auto initial = defaultRouteMask;
    const struct
    {
        const char* what;
        juce::Point<float> from, to;
        std::uint32_t expected;
    } cases[] = {
        {"existing COMP cable taken off from the output",
         {outputJack, compRow},
         {bandJack(Band::MID), compRow},
         initial & ~bit(ModuleId::COMP, Band::MID)},
        {"new LOFI cable to MID",
         {outputJack, lofiRow},
         {bandJack(Band::MID), lofiRow},
         initial | bit(ModuleId::LOFI, Band::MID)},
        {"LOFI cable moved from HIGH to MID",
         {bandJack(Band::HIGH), lofiRow},
         {bandJack(Band::MID), lofiRow},
         (initial & ~bit(ModuleId::LOFI, Band::HIGH)) | bit(ModuleId::LOFI, Band::MID)},
        {"LOFI cable moved onto AIR, which holds one",
         {bandJack(Band::HIGH), lofiRow},
         {bandJack(Band::AIR), lofiRow},
         initial & ~bit(ModuleId::LOFI, Band::HIGH)},
        {"LOFI cable pulled out into empty space",
         {bandJack(Band::HIGH), lofiRow},
         {700, 40},
         initial & ~bit(ModuleId::LOFI, Band::HIGH)},
        {"LOFI cable dropped on another row's jack",
         {bandJack(Band::HIGH), lofiRow},
         {bandJack(Band::HIGH), compRow},
         initial & ~bit(ModuleId::LOFI, Band::HIGH)},
    };
    // Every case must change the mask, so each one is expected to add exactly one undo step.
    for (const auto& c : cases)
    {
        // Restored per case because the previous drag left its own edit in the mask.
        processor.routeMask = initial;
        // The view only picks up processor changes on a tick, so without it the drag would start
        // from the previous case's routing.
        view.timerCallback();
        // The history keeps growing across cases, so the depth is read before each drag.
        const auto depth = Access::undoDepth(view);
        drag(c.from, c.to);
        EXPECT_EQ(processor.routeMask.load(), c.expected) << c.what;
        EXPECT_EQ(Access::routeMaskView(view), c.expected) << c.what; // resynchronised at once
        EXPECT_EQ(Access::undoDepth(view), depth + 1) << c.what;
    }
}

// A drop whose result equals the current mask adds no undo step, unlike clicks on grips or knobs,
// which do. Because nothing changes, the cases need no reset between them.
TEST_F(PatchGestures, DropsThatChangeNothingTakeNoSnapshot)
{
    const struct
    {
        const char* what;
        juce::Point<float> from, to;
    } cases[] = {
        {"new COMP cable onto ATTACK's jack", {outputJack, compRow}, {bandJack(Band::MID), attackRow}},
        {"new COMP cable into the air", {outputJack, compRow}, {400, 60}},
        {"new COMP cable onto an output jack", {outputJack, compRow}, {outputJack, lofiRow}},
        {"LOFI cable back onto its own jack",
         {bandJack(Band::HIGH), lofiRow},
         {bandJack(Band::HIGH), lofiRow}},
        {"press on an empty band jack", {bandJack(Band::SUB), lofiRow}, {bandJack(Band::LOW), lofiRow}},
    };
    // The undo depth must still be 0 after every case, so no case here may leave a step behind.
    for (const auto& c : cases)
    {
        drag(c.from, c.to);
        EXPECT_EQ(processor.routeMask.load(), defaultRouteMask) << c.what;
        EXPECT_EQ(Access::undoDepth(view), 0u) << c.what;
    }
}

// Rows are 48 px apart, and the order is written to the processor while the row is still moving,
// not only on release.
TEST_F(PatchGestures, RowDragsReorderTheModulesLive)
{
    press(40, releaseRow); // RELEASE's grip, slot 0
    // 50 px is about 1.04 row pitches, which is enough to swap RELEASE with COMP mid-drag.
    dragTo(40, releaseRow + 50);
    EXPECT_EQ(processor.moduleOrder.load(), 0x43120u); // one slot down already while dragging
    EXPECT_EQ(Access::rowCentreY(view, static_cast<int>(ModuleId::RELEASE)), releaseRow + 50); // at the mouse
    EXPECT_EQ(Access::rowCentreY(view, static_cast<int>(ModuleId::COMP)), releaseRow);         // took slot 0
    // From here, each further step of the mouse moves RELEASE past another row.
    dragTo(40, releaseRow + 100);                                                              // 2.08 slots
    EXPECT_EQ(processor.moduleOrder.load(), 0x43210u);
    release(40, releaseRow + 100);
    // The view's own order table is only checked after the release has settled the dragged row.
    EXPECT_EQ(Access::orderView(view), (OrderSlots{0, 1, 2, 3, 4}));

    drag({40, attackRow}, {40, attackRow - 100}); // RELEASE now sits in slot 2
    // Moving RELEASE two slots up gives the same order value that DEFAULT writes in the history
    // tests.
    EXPECT_EQ(processor.moduleOrder.load(), 0x43102u);
    // A drag passes through several reorders but still records only one step.
    EXPECT_EQ(Access::undoDepth(view), 2u); // one step per drag

    drag({40, compRow}, {40, compRow}); // a click on a grip: a snapshot, no change
    EXPECT_EQ(processor.moduleOrder.load(), 0x43102u);
    EXPECT_EQ(Access::undoDepth(view), 3u);
}

// The step at the press is the one nearest to the value at that moment, and each 8 px of vertical
// travel adds one step. Drags past either end clamp to ATTACK's first or last step: 400 px is 50
// steps, but the value stops at 100 ms.
TEST_F(PatchGestures, KnobDragsStepEightPixelsPerStep)
{
    // ATTACK at its default 15 ms starts from step 6 (20 ms).
    const std::pair<float, float> cases[] = {
        {1, 20},            // the first drag event already writes a step value
        {4, 20},            // half a step rounds to the even neighbour: none
        {8, 30},  {12, 50}, // 1.5 steps round to 2
        {20, 50},           // 2.5 steps round to 2
        {-8, 10}, {400, 100}, {-400, 0.1f},
    };
    for (const auto& [up, ms] : cases)
    {
        // Reset before each case, because the previous drag moved ATTACK and the press reads its
        // start step from this value.
        hostSets(kx::ids::attack, 15.0f);
        press(knob, attackRow);
        dragTo(knob, attackRow - up);
        release(knob, attackRow - up);
        // The tolerance is relative, so 0.1 ms and 100 ms are checked equally tightly.
        EXPECT_NEAR(value(kx::ids::attack), ms, ms * 1e-4f) << up;
    }
}

TEST_F(PatchGestures, KnobDragIsOneHostGestureAndOneUndoStep)
{
    hostSets(kx::ids::release, 20.0f);
    // Stored as the normalised value, so that the undo can be checked for an exact restore.
    const float atPress = parameter(kx::ids::release).getValue();
    // The recorder is created after the setup write, so its log holds only the drag's calls.
    testing::HostRecorder host(processor);
    press(knob, releaseRow);
    dragTo(knob, releaseRow - 4);
    dragTo(knob, releaseRow - 8);
    release(knob, releaseRow - 8);
    // The 4 px event writes the unchanged 20, and 8 px reaches step 1 (50). One begin/end pair
    // brackets all the writes.
    EXPECT_EQ(host.log(),
              (std::vector<std::string>{"begin release", "release=20", "release=50", "end release"}));
    EXPECT_NEAR(value(kx::ids::release), 50.0f, 1e-3f);
    EXPECT_EQ(Access::stepIndex(view, static_cast<int>(ModuleId::RELEASE)), 1);

    click(undoButton);
    EXPECT_EQ(parameter(kx::ids::release).getValue(), atPress);

    host.clear();
    // After the undo above emptied the history, this click leaves exactly one step.
    drag({knob, compRow}, {knob, compRow}); // a click: a snapshot, no value
    EXPECT_EQ(host.log(), (std::vector<std::string>{"begin comp", "end comp"}));
    EXPECT_EQ(Access::undoDepth(view), 1u);
}

// If the page is destroyed between the press and the release, the host must still receive the end
// of the gesture.
TEST_F(PatchGestures, ClosingMidDragEndsTheHostGesture)
{
    const std::pair<juce::Point<float>, std::string> cases[] = {
        {{knob, attackRow}, kx::ids::attack},
        {{Access::axisX(view, 3, 2500.0f), 132}, kx::ids::xo3},
    };
    for (const auto& [at, id] : cases)
    {
        // The recorder outlives the page, so it also logs whatever the page's destruction sends.
        testing::HostRecorder host(processor);
        {
            // The page is scoped so that its destructor runs while the mouse is still held down.
            ui::PatchView page(processor);
            // The page is given bounds so the press point lands on the knob or handle.
            page.setBounds(0, 0, 760, 420);
            page.mouseDown(testing::mouseEventOn(page, at));
        }
        EXPECT_EQ(host.log(), (std::vector<std::string>{"begin " + id, "end " + id}));
    }
}

TEST_F(PatchGestures, CrossoverHandlesKeepClearOfTheirNeighbours)
{
    const struct
    {
        const char* what;
        float xo1, xo2; // choice indices
        int split, column;
        float toX;
        float expectedHz;
    } cases[] = {
        // xo1 180 Hz lifts xo2 to 216 Hz; the far left of MID targets 150 Hz, bounded to 250 Hz.
        {"xo2 dragged left in MID", 10, 0, 1, 2, 300, 250},
        // xo1 50, xo2 150: the far right of SUB targets 180 Hz, bounded below 150 / 1.2 to 120 Hz.
        {"xo1 dragged right in SUB", 2, 0, 0, 0, 320, 120},
        // The same split grabbed in its upper column maps x on that column's axis.
        {"xo1 dragged in LOW", 2, 7, 0, 1, 312 + 19.5f, 70},
    };
    for (const auto& c : cases)
    {
        hostSets(kx::ids::xo1, c.xo1);
        hostSets(kx::ids::xo2, c.xo2);
        // Split 0 maps to "xo1", and so on.
        const auto id = "xo" + std::to_string(c.split + 1);
        // The grab point is the handle's current frequency on the chosen column's axis, so one
        // split can be grabbed in either of the two columns it borders.
        const float grab = Access::axisX(view, c.column, processor.crossoverFrequency(c.split));
        testing::HostRecorder host(processor);
        drag({grab, 132}, {c.toX, 132});
        // Exact equality holds because the result lands on one of the parameter's choices.
        EXPECT_EQ(processor.crossoverFrequency(c.split), c.expectedHz) << c.what;
        EXPECT_EQ(host.log().front(), "begin " + id) << c.what;
        EXPECT_EQ(host.log().back(), "end " + id) << c.what;
    }
}

TEST_F(PatchGestures, DoubleClicksRestoreDefaults)
{
    hostSets(kx::ids::release, 1200.0f);
    hostSets(kx::ids::xo4, 0);
    // Read after xo4 is set, because the handle sits at its current frequency.
    const float xo4Handle = Access::axisX(view, 4, processor.crossoverFrequency(3));
    testing::doubleClick(view, {knob, releaseRow});
    testing::doubleClick(view, {xo4Handle, 132});
    EXPECT_NEAR(value(kx::ids::release), 270.0f, 1e-3f);
    EXPECT_EQ(processor.crossoverFrequency(3), 14000.0f);
    // In the step table's order (as in the history tests), slot 8 follows xo4.
    EXPECT_EQ(Access::stepIndex(view, 8), 6);

    // Each press took a snapshot; one UNDO returns to the value before the double click.
    EXPECT_EQ(Access::undoDepth(view), 4u);
    click(undoButton);
    EXPECT_EQ(processor.crossoverFrequency(3), 5000.0f);
    // This undo pops the first press on the xo4 handle, whose snapshot already had RELEASE at 270;
    // the next one brings back 1200.
    click(undoButton);
    click(undoButton);
    EXPECT_NEAR(value(kx::ids::release), 1200.0f, 1e-2f);
}

// The cursor shows a vertical drag for knobs, a horizontal drag for crossover handles, and a hand
// for grips, output jacks and jacks with a cable. An empty band jack shows the normal cursor,
// matching the press on it that does nothing.
TEST_F(PatchGestures, CursorSaysWhatCanBeDragged)
{
    const struct
    {
        juce::Point<float> at;
        juce::MouseCursor::StandardCursorType cursor;
    } cases[] = {
        {{knob, compRow}, juce::MouseCursor::UpDownResizeCursor},
        {{Access::axisX(view, 0, 50.0f), 132}, juce::MouseCursor::LeftRightResizeCursor},
        {{40, lofiRow}, juce::MouseCursor::DraggingHandCursor},
        {{outputJack, lofiRow}, juce::MouseCursor::DraggingHandCursor},
        {{bandJack(Band::HIGH), lofiRow}, juce::MouseCursor::DraggingHandCursor}, // holds a cable
        {{bandJack(Band::SUB), lofiRow}, juce::MouseCursor::NormalCursor},        // empty
        {{700, 20}, juce::MouseCursor::NormalCursor},
    };
    for (const auto& c : cases)
    {
        testing::moveMouse(view, c.at);
        EXPECT_TRUE(view.getMouseCursor() == c.cursor) << c.at.toString();
    }
}
} // namespace kx::test
