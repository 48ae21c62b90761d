// The patch page on a fresh processor, with access to the page's own copies and history.
#pragma once

#include "engine/KX1Processor.h"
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

// What the host hears of the page's writes: gesture brackets and value changes, by parameter id.
struct HostLog : juce::AudioProcessorListener
{
    explicit HostLog(juce::AudioProcessor& p) : processor(p) { processor.addListener(this); }
    ~HostLog() override { processor.removeListener(this); }

    juce::String id(int index) const
    {
        auto* parameter = dynamic_cast<juce::HostedAudioProcessorParameter*>(processor.getParameters()[index]);
        return parameter != nullptr ? parameter->getParameterID() : juce::String(index);
    }
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override
    {
        events.add("set " + id(index));
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        events.add("begin " + id(index));
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        events.add("end " + id(index));
    }

    juce::AudioProcessor& processor;
    juce::StringArray events;
};

class PatchPage : public ::testing::Test
{
protected:
    PatchPage() { view.setBounds(0, 0, 760, 420); }

    juce::RangedAudioParameter& param(const char* id) { return *processor.apvts.getParameter(id); }
    float value(const char* id) { return param(id).convertFrom0to1(param(id).getValue()); }
    // A value in the parameter's own units (a choice's index), set as the host would.
    void set(const char* id, float v) { param(id).setValueNotifyingHost(param(id).convertTo0to1(v)); }

    juce::MouseEvent mouse(float x, float y, int clicks = 1)
    {
        const juce::Point<float> p{x, y};
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, juce::ModifierKeys(),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                juce::MouseInputSource::defaultTiltY, &view, &view, now, p, now, clicks, false);
    }
    void press(float x, float y) { view.mouseDown(mouse(x, y)); }
    void dragTo(float x, float y) { view.mouseDrag(mouse(x, y)); }
    void release(float x, float y) { view.mouseUp(mouse(x, y)); }
    // Press, drag to the end point (when it differs) and release there.
    void drag(juce::Point<float> from, juce::Point<float> to)
    {
        press(from.x, from.y);
        if (to != from)
            dragTo(to.x, to.y);
        release(to.x, to.y);
    }
    void click(PatchButton b) { Access::button(view, b).onClick(); }

    juce::ScopedJuceInitialiser_GUI gui;
    KX1Processor processor;
    ui::PatchView view{processor};
};
} // namespace kx::test
