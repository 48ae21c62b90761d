// The patch page on a fresh processor, and access to the page's own copies and history.
#pragma once

#include "UiTestSupport.h"
#include "ui/PatchView.h"

#include <gtest/gtest.h>

namespace kx::ui
{
struct PatchViewTestAccess
{
    static std::uint32_t routeMaskView(const PatchView& v) { return v.routeMaskView; }
    static OrderSlots orderView(const PatchView& v) { return v.orderView; }
    static int stepIndex(const PatchView& v, int i) { return v.stepIndex[i]; }
    static std::size_t undoDepth(const PatchView& v) { return v.undoHistory.size(); }
    static bool undoEnabled(const PatchView& v) { return v.undoButton.isEnabled(); }
    static juce::Button& button(PatchView& v, int i)
    {
        juce::Button* buttons[] = {&v.defaultButton, &v.clearButton, &v.undoButton, &v.panelButton,
                                   &v.tricksButton};
        return *buttons[i];
    }
    static const juce::Image& backgroundCache(const PatchView& v) { return v.backgroundCache; }
    static float axisX(const PatchView& v, int column, float hz) { return v.axisX(column, hz); }
    static float rowCentreY(const PatchView& v, int module) { return v.rowCentreY(module); }
};
} // namespace kx::ui

namespace kx::test
{
using Access = ui::PatchViewTestAccess;
enum PatchButton
{
    defaultButton,
    clearButton,
    undoButton,
    panelButton,
    tricksButton
};

// The page on a fresh processor, laid out at the window's size, hidden as the editor creates it.
class PatchPage : public ::testing::Test, protected testing::UiFixture
{
  protected:
    PatchPage() { view.setBounds(0, 0, 760, 420); }

    juce::MouseEvent mouse(float x, float y, int clicks = 1)
    {
        return testing::mouseEventOn(view, {x, y}, clicks);
    }
    void press(float x, float y) { view.mouseDown(mouse(x, y)); }
    void dragTo(float x, float y) { view.mouseDrag(testing::mouseEventOn(view, {x, y}, 1, true)); }
    void release(float x, float y) { view.mouseUp(mouse(x, y)); }
    // Press, drag to the end point (when it differs) and release there.
    void drag(juce::Point<float> from, juce::Point<float> to)
    {
        testing::pressDragRelease(view, from,
                                  to == from ? std::vector<juce::Point<float>>{} : std::vector{to});
    }
    void click(PatchButton b) { Access::button(view, b).onClick(); }

    ui::PatchView view{processor};
};
} // namespace kx::test
