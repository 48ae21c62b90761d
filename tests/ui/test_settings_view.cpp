// The "KX.TRICKS" page: layout, value texts, dimming, navigation and the link of the about block.
#include "ui/Look.h"
#include "ui/SettingsView.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

using namespace kx::testing;

namespace
{
// A page at its window size, with the web opener replaced by a recorder.
struct SettingsPage
{
    explicit SettingsPage(UiFixture& fx) : page(fx.processor.apvts)
    {
        page.openWebPage = [this](const juce::URL& url) { opened.push_back(url.toString(false)); };
        page.setBounds(0, 0, 760, 420);
        page.setVisible(true); // the editor shows it; hidden components take no mouse and ask no repaints
    }

    // The page's control (or button) whose top left corner is (x, y).
    juce::Component& controlAt(int x, int y)
    {
        auto* c = page.getComponentAt(x + 5, y + 5);
        EXPECT_TRUE(c != nullptr && c != &page) << "no control at " << x << ", " << y;
        return c != nullptr ? *c : page;
    }

    kx::ui::SettingsView page;
    std::vector<juce::String> opened;
};

// The darkest brightness in an area: the ink of a text drawn there (lower is stronger).
float darkestIn(const juce::Image& image, juce::Rectangle<int> area)
{
    float darkest = 255.0f;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            darkest = std::min(darkest, brightnessAt(image, x, y));
    return darkest;
}

// Label lines of the grid (text tops 94, 157.5, 221, 284.5, 348): the label at the left of a
// column, the value text at its right.
juce::Rectangle<int> labelBox(int column, int row)
{
    const int x[] = {28, 212, 396, 580};
    const int top[] = {94, 157, 221, 284, 348};
    return {x[column], top[row], 60, 14};
}

juce::Rectangle<int> valueBox(int column, int row)
{
    return labelBox(column, row).withX(labelBox(column, row).getX() + 90).withWidth(62);
}

const juce::Rectangle<int> linkLine{580, 383, 152, 12};
} // namespace

TEST(SettingsView, ControlsSitOnTheGridAndDriveTheirParameters)
{
    UiFixture fx;
    SettingsPage p(fx);
    EXPECT_EQ(p.page.getNumChildComponents(), 19);

    // A click on the left and the right end of each selector chooses its first and last choice.
    const struct
    {
        int x, y;
        const char* id;
        float first, last;
    } selectors[] = {
        {28, 112, kx::ids::lofimode, 0, 2},    {28, 239, kx::ids::dither, 0, 2},
        {28, 302, kx::ids::autogain, 0, 1},    {212, 112, kx::ids::stereo, 0, 2},
        {212, 176, kx::ids::oversample, 0, 2}, {212, 239, kx::ids::knee, 0, 1},
        {396, 112, kx::ids::autosub, 0, 1},    {396, 176, kx::ids::lowcut, 0, 3},
        {396, 239, kx::ids::aphase, 0, 1},     {396, 366, kx::ids::ashift, 0, 2},
        {580, 239, kx::ids::loud, 0, 1},       {580, 302, kx::ids::mask, 0, 1},
    };
    for (const auto& s : selectors)
    {
        auto& selector = p.controlAt(s.x, s.y);
        EXPECT_EQ(selector.getBounds(), juce::Rectangle<int>(s.x, s.y, 152, 26)) << s.id;
        click(selector, {150.0f, 13.0f});
        EXPECT_EQ(fx.value(s.id), s.last) << s.id;
        click(selector, {2.0f, 13.0f});
        EXPECT_EQ(fx.value(s.id), s.first) << s.id;
    }

    // A press at the right end of each fader sets its maximum.
    const struct
    {
        int x, y;
        const char* id;
        float maximum;
    } faders[] = {{28, 176, kx::ids::lofiamt, 100},
                  {28, 366, kx::ids::mix, 100},
                  {212, 302, kx::ids::dynamic, 100},
                  {212, 366, kx::ids::upward, 100},
                  {396, 302, kx::ids::afreq, 1000}};
    for (const auto& f : faders)
    {
        auto& fader = p.controlAt(f.x, f.y);
        EXPECT_EQ(fader.getBounds(), juce::Rectangle<int>(f.x, f.y, 152, 26)) << f.id;
        click(fader, {151.0f, 13.0f});
        EXPECT_EQ(fx.value(f.id), f.maximum) << f.id;
    }

    // Rows 0 and 1 of the last column hold nothing: no control, no label, only the background.
    EXPECT_EQ(p.page.getComponentAt(650, 130), &p.page);
    EXPECT_EQ(p.page.getComponentAt(650, 190), &p.page);
    const auto image = paintComponent(p.page);
    const auto background = kx::ui::renderBrushedBackground(23, 1.0f);
    EXPECT_EQ(countDifferingPixels(image, background, {580, 90, 152, 112}), 0);
}

TEST(SettingsView, NavigationButtonsCallTheEditorsCallbacks)
{
    UiFixture fx;
    SettingsPage p(fx);
    auto& panel = p.controlAt(520, 28);
    auto& patch = p.controlAt(630, 28);
    EXPECT_EQ(dynamic_cast<juce::Button&>(panel).getButtonText(), "KX.1");
    EXPECT_EQ(dynamic_cast<juce::Button&>(patch).getButtonText(), "KX.TCH");

    // Before the editor sets the callbacks the buttons do nothing.
    click(panel, {50.0f, 13.0f});
    click(patch, {50.0f, 13.0f});

    int panels = 0, patches = 0;
    p.page.onShowPanel = [&] { ++panels; };
    p.page.onShowPatch = [&] { ++patches; };
    click(panel, {50.0f, 13.0f});
    EXPECT_EQ(panels, 1);
    EXPECT_EQ(patches, 0);
    click(patch, {50.0f, 13.0f});
    EXPECT_EQ(panels, 1);
    EXPECT_EQ(patches, 1);
}

TEST(SettingsView, ValueTexts)
{
    using kx::ui::ValueText;
    const struct
    {
        ValueText style;
        float value;
        const char* text;
    } cases[] = {
        {ValueText::dynamic, 0.0f, "LINEAR"},      {ValueText::dynamic, 0.4f, "LINEAR"},
        {ValueText::dynamic, 100.0f, "ADAPTIVE"},  {ValueText::dynamic, 99.5f, "ADAPTIVE"},
        {ValueText::dynamic, 21.0f, "ADAPT 21 %"}, {ValueText::dynamic, 98.5f, "ADAPT 98 %"},
        {ValueText::upward, 0.0f, "OFF"},          {ValueText::upward, 31.0f, "31 %"},
        {ValueText::upward, 0.5f, "OFF"},          {ValueText::upward, 1.5f, "2 %"},
        {ValueText::percent, 0.0f, "0 %"},         {ValueText::percent, 62.5f, "62 %"},
        {ValueText::percent, 63.5f, "64 %"},       {ValueText::percent, 100.0f, "100 %"},
        {ValueText::hertz, 80.0f, "80 HZ"},        {ValueText::hertz, 1000.0f, "1000 HZ"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kx::ui::formatValueText(c.style, c.value), c.text) << c.value;
}

TEST(SettingsView, PrintedValuesFollowTheHostWithHalvesToEven)
{
    UiFixture fx;
    SettingsPage p(fx);
    const auto lofiValue = valueBox(0, 1);

    const auto paintWithLofi = [&](float value)
    {
        fx.hostSets(kx::ids::lofiamt, value);
        return paintComponent(p.page);
    };
    const auto at62 = paintWithLofi(62.0f);
    const auto at62half = paintWithLofi(62.5f);
    const auto at63half = paintWithLofi(63.5f);
    const auto at64 = paintWithLofi(64.0f);
    EXPECT_EQ(countDifferingPixels(at62, at62half, lofiValue), 0) << "62.5 prints 62";
    EXPECT_EQ(countDifferingPixels(at64, at63half, lofiValue), 0) << "63.5 prints 64";
    EXPECT_GT(countDifferingPixels(at62half, at63half, lofiValue), 0);

    // Host automation of mix: the page asks for a repaint and prints the new value.
    const auto before = paintComponent(p.page);
    {
        RepaintLog log(p.page);
        fx.hostSets(kx::ids::mix, 37.0f);
        const auto& areas = log.areas();
        EXPECT_NE(std::find(areas.begin(), areas.end(), p.page.getLocalBounds()), areas.end());
    }
    const auto after = paintComponent(p.page);
    EXPECT_GT(countDifferingPixels(before, after, valueBox(0, 4)), 0);
    EXPECT_EQ(countDifferingPixels(before, after, labelBox(0, 4)), 0);
}

TEST(SettingsView, DimsLofiAmountWhileLofiIsOff)
{
    UiFixture fx;
    fx.hostSets(kx::ids::lofimode, 0.0f); // as after restoring a state with LOFI off
    SettingsPage p(fx);
    auto& fader = p.controlAt(28, 176);
    auto& modeSelector = p.controlAt(28, 112);

    // Components keep their alpha in a byte: 0.35 reads back as 89 / 255.
    EXPECT_NEAR(fader.getAlpha(), 0.35f, 0.002f) << "dimmed from the start";
    EXPECT_FLOAT_EQ(modeSelector.getAlpha(), 1.0f);
    const auto dimmed = paintComponent(p.page);

    fx.hostSets(kx::ids::lofimode, 2.0f); // TAPE
    EXPECT_FLOAT_EQ(fader.getAlpha(), 1.0f);
    const auto active = paintComponent(p.page);
    // Label and value text are lighter while dimmed; the mode selector's label never dims.
    EXPECT_GT(darkestIn(dimmed, labelBox(0, 1)), darkestIn(active, labelBox(0, 1)) + 30.0f);
    EXPECT_GT(darkestIn(dimmed, valueBox(0, 1)), darkestIn(active, valueBox(0, 1)) + 20.0f);
    EXPECT_EQ(countDifferingPixels(dimmed, active, labelBox(0, 0)), 0);

    // The page's own selector dims it again; the dimmed fader still works.
    click(modeSelector, {2.0f, 13.0f});
    EXPECT_EQ(fx.value(kx::ids::lofimode), 0.0f);
    EXPECT_NEAR(fader.getAlpha(), 0.35f, 0.002f);
    click(fader, {10.0f, 13.0f});
    EXPECT_EQ(fx.value(kx::ids::lofiamt), 0.0f);
}

TEST(SettingsView, DimsPhaseFrequencyAndShiftWhileAnalogPhaseIsOff)
{
    UiFixture fx;
    fx.hostSets(kx::ids::aphase, 1.0f);
    SettingsPage p(fx);
    auto& freq = p.controlAt(396, 302);
    auto& shift = p.controlAt(396, 366);
    auto& phase = p.controlAt(396, 239);
    EXPECT_FLOAT_EQ(freq.getAlpha(), 1.0f);
    EXPECT_FLOAT_EQ(shift.getAlpha(), 1.0f);
    const auto active = paintComponent(p.page);

    click(phase, {2.0f, 13.0f}); // OFF
    EXPECT_EQ(fx.value(kx::ids::aphase), 0.0f);
    EXPECT_NEAR(freq.getAlpha(), 0.35f, 0.002f);
    EXPECT_NEAR(shift.getAlpha(), 0.35f, 0.002f);
    EXPECT_FLOAT_EQ(phase.getAlpha(), 1.0f);
    const auto dimmed = paintComponent(p.page);
    EXPECT_GT(darkestIn(dimmed, labelBox(2, 3)), darkestIn(active, labelBox(2, 3)) + 30.0f); // FREQ
    EXPECT_GT(darkestIn(dimmed, valueBox(2, 3)), darkestIn(active, valueBox(2, 3)) + 20.0f);
    EXPECT_GT(darkestIn(dimmed, labelBox(2, 4)), darkestIn(active, labelBox(2, 4)) + 30.0f); // SHIFT
    EXPECT_EQ(countDifferingPixels(dimmed, active, labelBox(2, 2)), 0);                      // PHASE

    // Dimmed controls still change their parameters.
    pressDragRelease(freq, {76.0f, 13.0f}, {{151.0f, 13.0f}});
    EXPECT_EQ(fx.value(kx::ids::afreq), 1000.0f);
    click(shift, {150.0f, 13.0f});
    EXPECT_EQ(fx.value(kx::ids::ashift), 2.0f);
}

TEST(SettingsView, LinkHighlightsOnHoverAndRepaintsOnlyItsLine)
{
    UiFixture fx;
    SettingsPage p(fx);
    const auto idle = paintComponent(p.page);
    const juce::Rectangle<int> linkRepaint{578, 381, 156, 16};

    const struct
    {
        juce::Point<float> at;
        bool repaints;
    } moves[] = {
        {{600.0f, 395.0f}, false}, // just below the line
        {{732.0f, 390.0f}, false}, // just right of it
        {{580.0f, 383.0f}, true},  // its top left corner: entering
        {{700.0f, 394.5f}, false}, // moving within
        {{579.5f, 390.0f}, true},  // leaving
        {{731.9f, 390.0f}, true},  // entering again
    };
    for (const auto& m : moves)
    {
        RepaintLog log(p.page);
        moveMouse(p.page, m.at);
        EXPECT_EQ(log.areas(), m.repaints ? std::vector<juce::Rectangle<int>>{linkRepaint}
                                          : std::vector<juce::Rectangle<int>>{})
            << m.at.toString();
    }

    // Hovered, the link line is drawn darker (alpha 1 against 0.8), and nothing else changes.
    const auto hovered = paintComponent(p.page);
    EXPECT_LT(darkestIn(hovered, linkLine), darkestIn(idle, linkLine));
    EXPECT_EQ(countDifferingPixels(idle, hovered, p.page.getLocalBounds()),
              countDifferingPixels(idle, hovered, linkRepaint));

    {
        RepaintLog log(p.page);
        p.page.mouseExit(mouseEventOn(p.page, {800.0f, 390.0f}));
        EXPECT_EQ(log.areas(), std::vector<juce::Rectangle<int>>{linkRepaint});
    }
    EXPECT_TRUE(sameImage(paintComponent(p.page), idle));
}

TEST(SettingsView, PlainClickOnTheLinkOpensTheMakersPage)
{
    UiFixture fx;
    SettingsPage p(fx);

    click(p.page, {600.0f, 390.0f});
    EXPECT_EQ(p.opened, std::vector<juce::String>{"https://marektollan.example"});

    // A dragged press, a click beside the line and a release outside it open nothing.
    pressDragRelease(p.page, {600.0f, 390.0f}, {{640.0f, 391.0f}});
    click(p.page, {732.0f, 390.0f});
    click(p.page, {600.0f, 395.0f});
    pressDragRelease(p.page, {600.0f, 390.0f}, {{600.0f, 300.0f}});
    EXPECT_EQ(p.opened.size(), 1u);

    click(p.page, {580.0f, 383.0f});
    EXPECT_EQ(p.opened.size(), 2u);
}
