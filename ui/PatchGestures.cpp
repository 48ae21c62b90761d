// The patch page's mouse: knob steps, crossover handles, row drags that reorder the modules, and
// cables between a row's output jack and its band jacks. Each gesture is one undo step.
#include "ui/PatchView.h"

#include "ui/AtomicEdit.h"

#include "engine/KX1Processor.h"
#include "engine/Parameters.h"

#include <cmath>

namespace kx::ui
{
namespace
{
constexpr float knobRadius = 16.0f;
constexpr float handleHalfWidth = 8.0f;
constexpr float handleHalfHeight = 12.0f;
constexpr float gripRight = 110.0f;
constexpr float outputJackRadius = 15.0f;
constexpr float bandJackRadius = 14.0f;
// Vertical mouse travel per knob step: 24 px of upward travel from the press moves three steps up.
constexpr float pixelsPerKnobStep = 8.0f;

// One bit of the routing word per module-band pair, at the position routeBit gives; a set bit is a
// cable from that module's row to that band.
std::uint32_t routeBitMask(int module, int band) noexcept
{
    return 1u << routeBit(static_cast<ModuleId>(module), static_cast<Band>(band));
}

float distance(juce::Point<float> p, float x, float y) noexcept
{
    return std::hypot(p.x - x, p.y - y);
}
} // namespace

//======================================================================================================
// Geometry and hit tests. Rows are tried in ModuleId order; a dragged row is hit where it is drawn.

float PatchView::axisX(int column, float hz) const
{
    return patch::axisX(column, hz);
}

// Slot the module holds in the cached order; a module absent from orderView falls back to slot 0.
int PatchView::slotOf(int module) const
{
    for (int slot = 0; slot < numModules; ++slot)
        if (orderView[static_cast<size_t>(slot)] == module)
            return slot;
    return 0;
}

// While a row is dragged, its centre comes from its start slot plus the mouse's vertical travel,
// not from its current slot: start slot 1 and 30 px down give 180 + 48 + 30 = 258.
float PatchView::rowCentreY(int module) const
{
    if (module == rowDrag.module) // follows the mouse exactly
        return patch::slotCentreY(static_cast<float>(rowDrag.startSlot)) + (mousePos.y - rowDrag.startY);
    return patch::slotCentreY(static_cast<float>(slotOf(module)));
}

// The first row in ModuleId order whose knob circle holds p wins; -1 when none does.
int PatchView::knobAt(juce::Point<float> p) const
{
    for (int m = 0; m < numModules; ++m)
        if (distance(p, patch::knobX, rowCentreY(m)) < knobRadius)
            return m;
    return -1;
}

// The grip area runs from rowLeft to gripRight across and 20 px above and below the row centre;
// with a 48 px row pitch, the areas of resting rows do not overlap.
int PatchView::gripAt(juce::Point<float> p) const
{
    for (int m = 0; m < numModules; ++m)
        if (p.x >= patch::rowLeft && p.x <= gripRight && std::abs(p.y - rowCentreY(m)) < 20.0f)
            return m;
    return -1;
}

// Each split is drawn as a handle on two axes, the band below it (column split) and the band above
// it (column split + 1), each axis with its own range. The returned column tells a drag which axis
// to read x on. Lower splits are tried first, and within a split the lower column.
PatchView::HandleHit PatchView::hitTestCrossoverHandle(juce::Point<float> p) const
{
    if (std::abs(p.y - patch::handleCentreY) > handleHalfHeight)
        return {};
    for (int split = 0; split < 4; ++split)
    {
        const float hz = processorRef.crossoverFrequency(split);
        if (std::abs(p.x - axisX(split, hz)) < handleHalfWidth)
            return {split, split};
        if (std::abs(p.x - axisX(split + 1, hz)) < handleHalfWidth)
            return {split, split + 1};
    }
    return {};
}

// A row's output jack is tested before its band jacks; a hit on the output jack carries band -1.
PatchView::JackHit PatchView::hitTestJack(juce::Point<float> p) const
{
    for (int m = 0; m < numModules; ++m)
    {
        const float c = rowCentreY(m);
        if (distance(p, patch::outputJackX, c) < outputJackRadius)
            return {true, m, -1};
        for (int b = 0; b < numBands; ++b)
            if (distance(p, patch::bandJackX(b), c) < bandJackRadius)
                return {false, m, b};
    }
    return {};
}

//======================================================================================================
// Mouse.

void PatchView::mouseMove(const juce::MouseEvent& e)
{
    const auto p = e.position;
    auto cursor = juce::MouseCursor::NormalCursor;
    // The cursor priority follows mouseDown's: knob, handle, grip, then a jack. An empty band jack
    // gets no drag cursor, because a cable cannot start there.
    if (knobAt(p) >= 0)
        cursor = juce::MouseCursor::UpDownResizeCursor;
    else if (hitTestCrossoverHandle(p).index >= 0)
        cursor = juce::MouseCursor::LeftRightResizeCursor;
    else if (gripAt(p) >= 0)
        cursor = juce::MouseCursor::DraggingHandCursor;
    else if (const auto jack = hitTestJack(p);
             jack.module >= 0 &&
             (jack.isOutput || (routeMaskView & routeBitMask(jack.module, jack.band)) != 0))
        cursor = juce::MouseCursor::DraggingHandCursor;
    setMouseCursor(cursor);
}

void PatchView::mouseDown(const juce::MouseEvent& e)
{
    mousePos = e.position;

    // Knobs are tried first, so a press on a knob never starts another gesture.
    if (const int m = knobAt(e.position); m >= 0)
    {
        knobDrag.module = m;
        knobDrag.startY = e.position.y;
        knobDrag.startStep = nearestStepIndex(m);
        // The snapshot is taken before beginChangeGesture, so undo returns to the value the knob
        // had at the press.
        pushUndo();
        patchParams[m]->beginChangeGesture();
        return;
    }
    // Resetting this lets mouseDrag and mouseUp fall through to the other gestures.
    knobDrag.module = -1;

    // When no handle is hit, crossoverDrag holds index -1, which mouseDrag and mouseUp test.
    crossoverDrag = hitTestCrossoverHandle(e.position);
    if (crossoverDrag.index >= 0)
    {
        pushUndo();
        patchParams[numModules + crossoverDrag.index]->beginChangeGesture();
        return;
    }

    // A row drag opens no host gesture: the order is not a parameter, and dragRow stores it and
    // sends the host notice as it goes.
    if (const int m = gripAt(e.position); m >= 0)
    {
        pushUndo();
        rowDrag.module = m;
        rowDrag.startSlot = slotOf(m);
        rowDrag.startY = e.position.y;
        repaint();
        return;
    }

    // A cable starts at any output jack, or at a band jack that holds one; no snapshot until the drop.
    const auto jack = hitTestJack(e.position);
    if (jack.module < 0 || (!jack.isOutput && (routeMaskView & routeBitMask(jack.module, jack.band)) == 0))
        return;
    // Nothing in the processor changes until mouseUp drops the cable.
    cableDrag.active = true;
    cableDrag.fromOutput = jack.isOutput;
    cableDrag.module = jack.module;
    cableDrag.band = jack.band;
    repaint();
}

void PatchView::mouseDrag(const juce::MouseEvent& e)
{
    mousePos = e.position;

    // Only one gesture is active, and these tests follow the same priority in which mouseDown set
    // it up.
    if (knobDrag.module >= 0)
    {
        const int m = knobDrag.module;
        const auto& table = moduleStepTables[m];
        // The step is counted from the step nearest the value at the press, rising with upward
        // travel, and clamped to the table. On ATTACK, from step 3, 40 px up gives step 8, which
        // is 50 ms.
        const int step = juce::jlimit(
            0, table.count - 1,
            knobDrag.startStep + juce::roundToInt((knobDrag.startY - e.position.y) / pixelsPerKnobStep));
        // Table values are in the parameter's own units, so each is converted to the normalised
        // value the host is given.
        patchParams[m]->setValueNotifyingHost(patchParams[m]->convertTo0to1(table.values[step]));
        // Refreshes the cached steps and printed values now rather than at the next 50 ms tick.
        timerCallback();
    }
    else if (crossoverDrag.index >= 0)
    {
        dragCrossover(e.position.x);
        repaint();
    }
    else if (rowDrag.module >= 0)
    {
        dragRow(e.position.y);
    }
    else if (cableDrag.active)
    {
        repaint();
    }
}

void PatchView::dragCrossover(float x)
{
    const int split = crossoverDrag.index;
    // x is read on the axis of the column the handle was grabbed in, so the same x gives different
    // frequencies on a split's two axes.
    const float target = patch::axisFrequency(crossoverDrag.column, x);
    const auto& choices = crossoverChoices[split];
    const int n = choices.count;

    // h becomes the choice nearest the target by ratio: with choices of 100, 200 and 400 Hz, a
    // target of 150 Hz is 0.41 from 100 and 0.29 from 200, so 200 wins. With fewer than two
    // choices the loop is skipped and h stays 0.
    int h = 0;
    float best = 1.0e9f;
    for (int i = 0; i < n && n >= 2; ++i)
    {
        const float d = std::abs(std::log(choices.values[i] / target));
        if (d < best) // strictly closer: a tie keeps the lower choice
        {
            best = d;
            h = i;
        }
    }

    // Keep the split 1.2 times clear of its neighbours' effective frequencies; the upper bound wins.
    const float lower = split >= 1 ? 1.2f * processorRef.crossoverFrequency(split - 1) : 0.0f;
    const float upper = split <= 2 ? processorRef.crossoverFrequency(split + 1) / 1.2f : 1.0e9f;
    // A choice at or under the lower bound is raised to the first choice above it, stopping at the
    // last choice; the downward pass that follows can lower it again.
    if (choices.values[h] <= lower && h < n - 1)
    {
        int above = h + 1;
        while (above < n - 1 && choices.values[above] <= lower)
            ++above;
        h = above;
    }
    while (h > 0 && choices.values[h] >= upper)
        --h;

    auto* parameter = patchParams[numModules + split];
    // The parameter's plain value is the choice index, so it is written only when the index
    // differs; moves that keep the same choice write nothing.
    if (h != juce::roundToInt(parameter->convertFrom0to1(parameter->getValue())))
        parameter->setValueNotifyingHost(parameter->convertTo0to1(static_cast<float>(h)));
}

void PatchView::dragRow(float y)
{
    const int m = rowDrag.module;
    // The target slot is the vertical travel in row pitches added to the start slot, rounded and
    // clamped: start slot 1 and 70 px down give 1 + 1.46, so slot 2.
    const int target = juce::jlimit(
        0, numModules - 1,
        juce::roundToInt((y - rowDrag.startY) / patch::rowPitch + static_cast<float>(rowDrag.startSlot)));

    // The other four keep their relative order (as the word holds it: a host may have restored
    // another since the press); m goes in at the target slot.
    const auto moved = [m, target](std::uint32_t word)
    {
        const auto current = decodeOrder(word);
        if (current[static_cast<size_t>(target)] == m)
            return packOrder(current);
        // Example: order 0 1 2 3 4 with m = 1 and target 3 gives 0 2 3 1 4. Every slot but the
        // target takes the remaining modules in turn, skipping m.
        OrderSlots next{};
        size_t from = 0;
        for (size_t slot = 0; slot < next.size(); ++slot)
        {
            if (static_cast<int>(slot) == target)
            {
                next[slot] = static_cast<std::uint8_t>(m);
                continue;
            }
            if (current[from] == m)
                ++from;
            next[slot] = current[from++];
        }
        return packOrder(next);
    };

    auto& order = processorRef.moduleOrder;
    const auto word = order.load();
    // Because moved returns the same word when m already sits at the target, a drag within one
    // slot stores nothing and sends no host notice.
    if (moved(word) != word)
    {
        // The routing word passed is the current one, so the host notice depends only on whether
        // the order changed.
        const auto change = applyToWord(order, word, moved);
        tellHostIfRoutingChanged(processorRef.routeMask.load(), change.before);
        // The view takes the stored order at once, while the dragged row's drawn position still
        // follows its start slot and the mouse.
        orderView = decodeOrder(change.after);
    }
    repaint();
}

void PatchView::mouseUp(const juce::MouseEvent& e)
{
    if (knobDrag.module >= 0)
    {
        // Closes the host gesture opened in mouseDown; the values were already set during the
        // drag.
        patchParams[knobDrag.module]->endChangeGesture();
        knobDrag.module = -1;
    }
    else if (crossoverDrag.index >= 0)
    {
        patchParams[numModules + crossoverDrag.index]->endChangeGesture();
        crossoverDrag = {};
        repaint();
    }
    else if (rowDrag.module >= 0)
    {
        rowDrag.module = -1; // the order was stored while dragging
        repaint();
    }
    else if (cableDrag.active)
    {
        cableDrag.active = false;
        dropCable(e.position);
        // Brings routeMaskView in line with the word the drop stored before the repaint.
        timerCallback();
        repaint();
    }
}

void PatchView::dropCable(juce::Point<float> p)
{
    const auto jack = hitTestJack(p);
    const int m = cableDrag.module;
    // Only a band jack of the cable's own row accepts a drop.
    const bool onOwnBandJack = jack.module == m && !jack.isOutput;
    auto& routeMask = processorRef.routeMask;

    // From an output jack, a drop anywhere but on one of the row's band jacks changes nothing and
    // takes no undo snapshot.
    if (cableDrag.fromOutput)
    {
        // A new cable, or the existing one on that jack taken off: one exclusive-or either way.
        if (onOwnBandJack)
        {
            pushUndo();
            // fetch_xor returns the word before the toggle, which the host notice compares with
            // the stored word.
            const auto before = routeMask.fetch_xor(routeBitMask(m, jack.band));
            tellHostIfRoutingChanged(before, processorRef.moduleOrder.load());
        }
        return;
    }

    // An existing cable's band end: moved to another band jack of its row, or pulled out.
    const int from = cableDrag.band;
    // Dropped back on the band jack it came from: no change and no snapshot.
    if (onOwnBandJack && jack.band == from)
        return;
    const auto moved = [&](std::uint32_t word)
    {
        // Clears the old band's bit, and sets the new band's bit only for a drop on the row's own
        // band jack; anywhere else the cable is pulled out. A drop on a band jack that already
        // carries this row's cable leaves a single cable there.
        auto next = word & ~routeBitMask(m, from);
        if (onOwnBandJack)
            next |= routeBitMask(m, jack.band);
        return next & routeMaskBits;
    };
    const auto word = routeMask.load();
    // An edit that leaves the word as it is takes no undo snapshot.
    if (moved(word) == word)
        return;
    pushUndo();
    const auto change = applyToWord(routeMask, word, moved);
    // The undo step returns to the word the edit replaced, whatever a host thread wrote meanwhile.
    undoHistory.back().routeMask = change.before;
    tellHostIfRoutingChanged(change.before, processorRef.moduleOrder.load());
}

void PatchView::mouseDoubleClick(const juce::MouseEvent& e)
{
    juce::RangedAudioParameter* parameter = nullptr;
    // A knob wins over a handle; rows and jacks ignore a double click.
    if (const int m = knobAt(e.position); m >= 0)
        parameter = patchParams[m];
    else if (const auto handle = hitTestCrossoverHandle(e.position); handle.index >= 0)
        parameter = patchParams[numModules + handle.index];
    if (parameter == nullptr)
        return;
    // The press of the double click already took the undo snapshot.
    setAsCompleteGesture(*parameter, parameter->getDefaultValue());
    timerCallback();
}
} // namespace kx::ui
