// Support for the editor's tests: a processor to bind widgets and pages to, a recorder of what a
// host sees (gestures and values), synthetic mouse events, and pixel helpers for painted images.
#pragma once

#include "engine/KX1Processor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iomanip>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kx::testing
{
// A processor whose parameters the widgets and pages bind to; changes made here arrive as a host's do.
struct UiFixture
{
    KX1Processor processor;

    juce::RangedAudioParameter& parameter(const char* id)
    {
        auto* p = processor.apvts.getParameter(id);
        jassert(p != nullptr);
        return *p;
    }

    // Sets a parameter in its own units, as host automation does.
    void hostSets(const char* id, float value)
    {
        auto& p = parameter(id);
        p.setValueNotifyingHost(p.convertTo0to1(value));
    }

    // A parameter's current value in its own units.
    float value(const char* id) { return parameter(id).convertFrom0to1(parameter(id).getValue()); }
};

// What a host records from the processor: gesture begins and ends and value changes, in order, as
// "begin mix", "mix=42", "end mix" (values in the parameter's own units).
class HostRecorder : private juce::AudioProcessorListener
{
  public:
    explicit HostRecorder(juce::AudioProcessor& p) : processor(p) { processor.addListener(this); }
    ~HostRecorder() override { processor.removeListener(this); }

    const std::vector<std::string>& log() const { return events; }
    void clear() { events.clear(); }

  private:
    std::string idOf(int index) const
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*>(processor.getParameters()[index]);
        return p != nullptr ? p->getParameterID().toStdString() : std::to_string(index);
    }

    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float normalised) override
    {
        std::ostringstream text;
        text << idOf(index) << '=' << std::setprecision(6);
        if (auto* p = dynamic_cast<juce::RangedAudioParameter*>(processor.getParameters()[index]))
            text << p->convertFrom0to1(normalised);
        else
            text << normalised;
        events.push_back(text.str());
    }

    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        events.push_back("begin " + idOf(index));
    }

    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        events.push_back("end " + idOf(index));
    }

    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}

    juce::AudioProcessor& processor;
    std::vector<std::string> events;
};

// A mouse event on `c` at `position` (component pixels), as JUCE delivers it to the component's
// mouse callbacks. `pressedAt` is where the button went down; `dragged` whether it moved since.
inline juce::MouseEvent mouseEventOn(juce::Component& c, juce::Point<float> position, int clicks = 1,
                                     bool dragged = false, std::optional<juce::Point<float>> pressedAt = {})
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(
        juce::Desktop::getInstance().getMainMouseSource(), position,
        juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), juce::MouseInputSource::defaultPressure,
        juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
        juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &c, &c, now,
        pressedAt.value_or(position), now, clicks, dragged);
}

// Press, drag to each point, release there.
inline void pressDragRelease(juce::Component& c, juce::Point<float> from,
                             const std::vector<juce::Point<float>>& path)
{
    c.mouseDown(mouseEventOn(c, from));
    auto at = from;
    for (auto p : path)
    {
        at = p;
        c.mouseDrag(mouseEventOn(c, at, 1, true, from));
    }
    c.mouseUp(mouseEventOn(c, at, 1, !path.empty(), from));
}

// A plain click: press and release at one point.
inline void click(juce::Component& c, juce::Point<float> at)
{
    pressDragRelease(c, at, {});
}

// A double-click in JUCE's order: press, release, second press, second release, then the double-click.
inline void doubleClick(juce::Component& c, juce::Point<float> at)
{
    click(c, at);
    c.mouseDown(mouseEventOn(c, at, 2));
    c.mouseUp(mouseEventOn(c, at, 2));
    c.mouseDoubleClick(mouseEventOn(c, at, 2));
}

// A mouse move (no button down) over `c`.
inline void moveMouse(juce::Component& c, juce::Point<float> at)
{
    const auto now = juce::Time::getCurrentTime();
    c.mouseMove(
        juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys(),
                         juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                         juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                         juce::MouseInputSource::defaultTiltY, &c, &c, now, at, now, 0, false));
}

// The areas a component asks to repaint while this object lives (its children's requests included, in
// its own coordinates). The component must be visible: a hidden one asks for nothing. Painting the
// component while this object lives draws nothing.
class RepaintLog
{
  public:
    explicit RepaintLog(juce::Component& c) : component(c)
    {
        component.setCachedComponentImage(new Spy(*this));
        requested.clear(); // installing the spy repaints the whole component
    }
    ~RepaintLog() { component.setCachedComponentImage(nullptr); } // deletes the spy

    const std::vector<juce::Rectangle<int>>& areas() const { return requested; }
    void clear() { requested.clear(); }

  private:
    // JUCE hands every repaint request of a component to its cached image first.
    struct Spy : juce::CachedComponentImage
    {
        explicit Spy(RepaintLog& l) : log(l) {}
        void paint(juce::Graphics&) override {}
        bool invalidateAll() override
        {
            log.requested.push_back(log.component.getLocalBounds());
            return false;
        }
        bool invalidate(const juce::Rectangle<int>& area) override
        {
            log.requested.push_back(area);
            return false;
        }
        void releaseResources() override {}
        RepaintLog& log;
    };

    juce::Component& component;
    std::vector<juce::Rectangle<int>> requested;
};

// The component and its children painted as on screen, at `scale` physical pixels per pixel.
inline juce::Image paintComponent(juce::Component& c, float scale = 1.0f)
{
    return c.createComponentSnapshot(c.getLocalBounds(), true, scale);
}

// Mean of the red, green and blue bytes, 0 to 255.
inline float brightness(juce::Colour c)
{
    return (static_cast<float>(c.getRed()) + static_cast<float>(c.getGreen()) +
            static_cast<float>(c.getBlue())) /
           3.0f;
}

inline float brightnessAt(const juce::Image& image, int x, int y)
{
    return brightness(image.getPixelAt(x, y));
}

// Number of pixels in `area` whose colours differ between two images of the same size.
inline int countDifferingPixels(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                ++count;
    return count;
}

inline bool sameImage(const juce::Image& a, const juce::Image& b)
{
    return a.getBounds() == b.getBounds() && a.getFormat() == b.getFormat() &&
           countDifferingPixels(a, b, a.getBounds()) == 0;
}

// The centre (mean x) of the pixels on row y, between x0 and x1, brighter than `threshold`; -1 if none.
inline float centreOfBrightPixels(const juce::Image& image, int y, int x0, int x1, float threshold)
{
    float sum = 0.0f;
    int count = 0;
    for (int x = x0; x < x1; ++x)
        if (brightnessAt(image, x, y) > threshold)
        {
            sum += static_cast<float>(x);
            ++count;
        }
    return count > 0 ? sum / static_cast<float>(count) : -1.0f;
}
} // namespace kx::testing
