// The three widgets: what they show of their parameters, and what a host records from their gestures.
#include "ui/RecessButton.h"
#include "ui/Segmented.h"
#include "ui/WellFader.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <tuple>

using namespace kx::testing;
using Log = std::vector<std::string>;

namespace
{
constexpr float metalThreshold = 100.0f; // metal caps are light grey, wells nearly black

// Which segment shows the metal cap, judged from the pixels of a row above the texts; -1 for none.
int segmentWithCap(kx::ui::Segmented& s, int segments)
{
    const auto image = paintComponent(s);
    int found = -1;
    for (int i = 0; i < segments; ++i)
    {
        const int centreX = (image.getWidth() * (2 * i + 1)) / (2 * segments);
        if (brightnessAt(image, centreX, 5) > metalThreshold)
        {
            if (found >= 0)
                return -2; // two caps
            found = i;
        }
    }
    return found;
}

// The x centre of the fader's thumb, from a row of pixels above the track.
float thumbCentre(kx::ui::WellFader& f)
{
    const auto image = paintComponent(f);
    return centreOfBrightPixels(image, 6, 0, image.getWidth(), metalThreshold);
}
} // namespace

TEST(Segmented, ShowsTheParameterAndFollowsTheHost)
{
    UiFixture fx;
    fx.hostSets(kx::ids::dither, 1.0f);
    kx::ui::Segmented selector(fx.parameter(kx::ids::dither), {"12", "16", "24"});
    selector.setBounds(0, 0, 152, 26);
    int changes = 0;
    selector.onChange = [&] { ++changes; };

    EXPECT_EQ(selector.selectedIndex(), 1) << "current value at construction";
    EXPECT_EQ(segmentWithCap(selector, 3), 1);

    fx.hostSets(kx::ids::dither, 2.0f);
    EXPECT_EQ(selector.selectedIndex(), 2);
    EXPECT_EQ(segmentWithCap(selector, 3), 2);
    fx.hostSets(kx::ids::dither, 0.0f);
    EXPECT_EQ(segmentWithCap(selector, 3), 0);
    EXPECT_EQ(changes, 2);
}

TEST(Segmented, SegmentsOfATwoItemSelector)
{
    UiFixture fx;
    fx.hostSets(kx::ids::autogain, 0.0f);
    kx::ui::Segmented selector(fx.parameter(kx::ids::autogain), {"MAN", "AUTO"});
    selector.setBounds(0, 0, 152, 26);

    // 71.5 px segments at x = 3 and 77.5, with a 3 px gap between them.
    auto image = paintComponent(selector);
    EXPECT_GT(brightnessAt(image, 4, 5), metalThreshold);
    EXPECT_GT(brightnessAt(image, 73, 5), metalThreshold);
    EXPECT_LT(brightnessAt(image, 76, 5), metalThreshold);
    EXPECT_LT(brightnessAt(image, 100, 5), metalThreshold);

    fx.hostSets(kx::ids::autogain, 1.0f);
    image = paintComponent(selector);
    EXPECT_LT(brightnessAt(image, 75, 5), metalThreshold);
    EXPECT_GT(brightnessAt(image, 79, 5), metalThreshold);
    EXPECT_GT(brightnessAt(image, 147, 5), metalThreshold);
}

TEST(Segmented, ClicksMapTheWholeWidthEquallyAndSendOneGestureEach)
{
    UiFixture fx;
    fx.hostSets(kx::ids::autogain, 1.0f);
    kx::ui::Segmented selector(fx.parameter(kx::ids::autogain), {"MAN", "AUTO"});
    selector.setBounds(0, 0, 152, 26);
    HostRecorder host(fx.processor);

    const struct
    {
        float x;
        Log expected;
    } clicks[] = {
        {75.0f, {"begin autogain", "autogain=0", "end autogain"}}, // in the gap: first half of the width
        {1.0f, {}},                                                // in the border; already selected
        {76.0f, {"begin autogain", "autogain=1", "end autogain"}},
        {151.0f, {}},
        {1.0f, {"begin autogain", "autogain=0", "end autogain"}},
    };
    for (const auto& c : clicks)
    {
        host.clear();
        click(selector, {c.x, 13.0f});
        EXPECT_EQ(host.log(), c.expected) << "click at x = " << c.x;
        EXPECT_EQ(selector.selectedIndex(), fx.value(kx::ids::autogain) > 0.5f ? 1 : 0);
    }
}

TEST(WellFader, ThumbFollowsTheParameterOnANormalisedScale)
{
    UiFixture fx;
    fx.hostSets(kx::ids::mix, 0.0f);
    kx::ui::WellFader fader(fx.parameter(kx::ids::mix));
    fader.setBounds(0, 0, 152, 26);
    int changes = 0;
    fader.onChange = [&] { ++changes; };

    EXPECT_FLOAT_EQ(fader.faderValue(), 0.0f) << "current value at construction";
    EXPECT_NEAR(thumbCentre(fader), 10.0f, 1.0f);
    fx.hostSets(kx::ids::mix, 50.0f);
    EXPECT_FLOAT_EQ(fader.faderValue(), 50.0f);
    EXPECT_NEAR(thumbCentre(fader), 76.0f, 1.0f);
    fx.hostSets(kx::ids::mix, 100.0f);
    EXPECT_NEAR(thumbCentre(fader), 142.0f, 1.0f);
    EXPECT_EQ(changes, 2);

    // A skewed range: the middle of the track is the range's centre (141 Hz), not its midpoint.
    kx::ui::WellFader freq(fx.parameter(kx::ids::afreq));
    freq.setBounds(0, 0, 152, 26);
    fx.hostSets(kx::ids::afreq, fx.parameter(kx::ids::afreq).convertFrom0to1(0.5f));
    EXPECT_NEAR(thumbCentre(freq), 76.0f, 1.0f);
}

TEST(WellFader, PressAndDragSetTheValueWithinOneGesture)
{
    UiFixture fx;
    kx::ui::WellFader fader(fx.parameter(kx::ids::mix));
    fader.setBounds(0, 0, 152, 26);
    HostRecorder host(fx.processor);

    // The press jumps to x = 5 (before the track: the minimum); dragging past either end keeps the extreme.
    pressDragRelease(fader, {5.0f, 13.0f},
                     {{-40.0f, 13.0f}, {150.0f, 13.0f}, {400.0f, 13.0f}, {76.0f, 13.0f}});
    EXPECT_EQ(host.log(), (Log{"begin mix", "mix=0", "mix=100", "mix=50", "end mix"}));
    EXPECT_FLOAT_EQ(fader.faderValue(), 50.0f);

    // The value follows the normalised position: the middle of a skewed range is its centre.
    kx::ui::WellFader freq(fx.parameter(kx::ids::afreq));
    freq.setBounds(0, 0, 152, 26);
    host.clear();
    click(freq, {76.0f, 13.0f});
    EXPECT_NEAR(fx.value(kx::ids::afreq), fx.parameter(kx::ids::afreq).convertFrom0to1(0.5f), 1e-3f);
    ASSERT_EQ(host.log().size(), 3u);
    EXPECT_EQ(host.log().front(), "begin afreq");
    EXPECT_EQ(host.log().back(), "end afreq");
}

TEST(WellFader, DoubleClickRestoresTheDefaultAsOneCompleteGesture)
{
    UiFixture fx;
    kx::ui::WellFader fader(fx.parameter(kx::ids::mix)); // default 100
    fader.setBounds(0, 0, 152, 26);
    HostRecorder host(fx.processor);

    doubleClick(fader, {76.0f, 13.0f});
    EXPECT_EQ(host.log(), (Log{"begin mix", "mix=50", "end mix", // first press and release
                               "begin mix", "end mix",           // second press: same place, same value
                               "begin mix", "mix=100", "end mix"}));
    EXPECT_FLOAT_EQ(fader.faderValue(), 100.0f);

    // At the default already, the double-click itself sends nothing.
    host.clear();
    fader.mouseDoubleClick(mouseEventOn(fader, {76.0f, 13.0f}, 2));
    EXPECT_TRUE(host.log().empty());
}

TEST(RecessButton, PressFlattensTheWellAndHoverLightsTheText)
{
    kx::ui::RecessButton button("KX.TCH");
    button.setBounds(0, 0, 102, 26);
    int clicks = 0;
    button.onClick = [&] { ++clicks; };
    EXPECT_EQ(button.getButtonText(), "KX.TCH");

    const auto idle = paintComponent(button);
    button.setState(juce::Button::buttonOver);
    const auto hovered = paintComponent(button);
    button.setState(juce::Button::buttonDown);
    const auto pressed = paintComponent(button);
    button.setState(juce::Button::buttonNormal);

    // Inside the top edge: a pressed well's shadow is lighter.
    EXPECT_LT(brightnessAt(idle, 50, 4), brightnessAt(pressed, 50, 4));
    // Hovered text is brighter than idle text.
    float idleText = 0.0f, hoveredText = 0.0f;
    for (int y = 0; y < 26; ++y)
        for (int x = 20; x < 82; ++x)
        {
            idleText = std::max(idleText, brightnessAt(idle, x, y));
            hoveredText = std::max(hoveredText, brightnessAt(hovered, x, y));
        }
    EXPECT_GT(hoveredText, idleText + 20.0f);

    button.setVisible(true); // a hidden button ignores the mouse
    click(button, {50.0f, 13.0f});
    EXPECT_EQ(clicks, 1);
}

// Widgets keep their drawing at the display's pixel scale: one drawn again after the scale or its size
// changed must look exactly like a newly built one.
TEST(Widgets, RedrawnAtANewScaleOrSizeLikeNewOnes)
{
    UiFixture fx;
    fx.hostSets(kx::ids::mix, 30.0f);
    const auto check = [](const char* name, auto makeWidget)
    {
        auto reused = makeWidget();
        reused->setBounds(0, 0, 152, 26);
        paintComponent(*reused, 1.0f);
        for (const auto& [scale, width, height] : {std::tuple{2.0f, 152, 26}, std::tuple{1.5f, 152, 26},
                                                   std::tuple{1.5f, 120, 30}, std::tuple{1.0f, 120, 30}})
        {
            reused->setSize(width, height);
            auto fresh = makeWidget();
            fresh->setBounds(0, 0, width, height);
            EXPECT_TRUE(sameImage(paintComponent(*reused, scale), paintComponent(*fresh, scale)))
                << name << " at scale " << scale << ", " << width << " x " << height;
        }
    };
    check("selector",
          [&]
          {
              return std::make_unique<kx::ui::Segmented>(fx.parameter(kx::ids::dither),
                                                         juce::StringArray{"12", "16", "24"});
          });
    check("fader", [&] { return std::make_unique<kx::ui::WellFader>(fx.parameter(kx::ids::mix)); });
    check("button", [] { return std::make_unique<kx::ui::RecessButton>("KX.TCH"); });
}
