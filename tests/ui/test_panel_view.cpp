// The main page: caps painted where their values put them, presses, drags and double-clicks as a host
// records them, value texts, and the navigation buttons.
#include "tests/ui/UiTestSupport.h"
#include "ui/PanelView.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using juce::Point;
using kx::testing::brightnessAt;
using kx::testing::HostRecorder;
using kx::testing::mouseEventOn;
using Log = std::vector<std::string>;

struct PanelViewTest : ::testing::Test
{
    PanelViewTest() { panel.setBounds(0, 0, 760, 420); }

    kx::testing::UiFixture fixture;
    kx::ui::PanelView panel{fixture.processor.apvts};
    HostRecorder host{fixture.processor};

    void press(Point<float> at) { panel.mouseDown(mouseEventOn(panel, at)); }
    void dragTo(Point<float> at, Point<float> from)
    {
        panel.mouseDrag(mouseEventOn(panel, at, 1, true, from));
    }
    void release(Point<float> at) { panel.mouseUp(mouseEventOn(panel, at)); }
};

// Cap centres in pixels, worked out by hand from the tracks (pixel = design / 4 + (63, 92)), and the
// cap's own axes on screen: x along its grip lines, y across them (along the track).
struct CapCase
{
    const char* id;
    float value; // in the parameter's units
    float norm;  // its normalised position
    int control;
    Point<float> centre;
    Point<float> xAxis, yAxis;
    float inward; // cap y of the slot 16 px towards the track's middle
};

const Point<float> uprightX{1.0f, 0.0f}, uprightY{0.0f, 1.0f};
const Point<float> sidechainX{0.838671f, 0.544639f}, sidechainY{-0.544639f, 0.838671f}; // turned 33 degrees
const Point<float> lofiX{0.548729f, -0.844969f}, lofiY{0.898794f, 0.438371f}; // sheared 7, turned -64

const CapCase capCases[] = {
    {kx::ids::comp, 0.0f, 0.0f, 0, {84.375f, 318.0f}, uprightX, uprightY, -16.0f},
    {kx::ids::comp, 100.0f, 1.0f, 0, {84.375f, 109.5f}, uprightX, uprightY, 16.0f},
    {kx::ids::release, 10.0f, 0.0f, 1, {184.625f, 196.25f}, uprightX, uprightY, -16.0f},
    {kx::ids::attack, 100.0f, 1.0f, 2, {280.625f, 109.5f}, uprightX, uprightY, 16.0f},
    {kx::ids::scfreq, 20.0f, 0.0f, 3, {311.7f, 309.175f}, sidechainX, sidechainY, -16.0f},
    {kx::ids::scfreq, 20000.0f, 1.0f, 3, {435.65f, 118.325f}, sidechainX, sidechainY, 16.0f},
    {kx::ids::lofiamt, 0.0f, 0.0f, 4, {465.0f, 210.0f}, lofiX, lofiY, 16.0f},
    {kx::ids::lofiamt, 50.0f, 0.5f, 4, {567.275f, 259.8875f}, lofiX, lofiY, 16.0f},
};

TEST_F(PanelViewTest, CapSitsWhereTheHostPutsItsValue)
{
    for (const float scale : {1.0f, 2.0f})
        for (const auto& c : capCases)
        {
            SCOPED_TRACE(std::string(c.id) + " = " + std::to_string(c.value) + " at scale " +
                         std::to_string(scale));
            fixture.hostSets(c.id, c.value);
            EXPECT_NEAR(fixture.parameter(c.id).getValue(), c.norm, 1e-4f);
            const auto thumb = panel.getThumbPosition(c.control);
            EXPECT_NEAR(thumb.x, c.centre.x, 0.01f);
            EXPECT_NEAR(thumb.y, c.centre.y, 0.01f);

            const auto image = kx::testing::paintComponent(panel, scale);
            auto brightness = [&](float x, float y)
            {
                const auto p = c.centre + c.xAxis * x + c.yAxis * y;
                return brightnessAt(image, static_cast<int>(p.x * scale), static_cast<int>(p.y * scale));
            };
            // The dark centre line between lit metal, metal out to the cap's ends beyond the grip lines,
            // and the empty slot just past the cap towards the middle of the track.
            EXPECT_LT(brightness(0.0f, 0.0f), 60.0f);
            EXPECT_GT(brightness(0.0f, 4.5f), 120.0f);
            EXPECT_GT(brightness(0.0f, -4.5f), 120.0f);
            EXPECT_GT(brightness(15.0f, 4.5f), 120.0f);
            EXPECT_GT(brightness(-15.0f, -4.5f), 120.0f);
            EXPECT_LT(brightness(0.0f, c.inward), 40.0f);
        }
}

TEST_F(PanelViewTest, CapLeavesNothingBehindWhenTheHostMovesIt)
{
    for (const float scale : {1.0f, 2.0f})
    {
        fixture.hostSets(kx::ids::comp, 0.0f);
        EXPECT_GT(brightnessAt(kx::testing::paintComponent(panel, scale), static_cast<int>(84 * scale),
                               static_cast<int>(313 * scale)),
                  120.0f); // metal of the cap at 0
        fixture.hostSets(kx::ids::comp, 100.0f);
        const auto moved = kx::testing::paintComponent(panel, scale);
        EXPECT_LT(brightnessAt(moved, static_cast<int>(84 * scale), static_cast<int>(313 * scale)), 40.0f);

        // Exactly what a page built at the new value shows: nothing of the old cap or its shadow stays.
        kx::ui::PanelView fresh{fixture.processor.apvts};
        fresh.setBounds(panel.getBounds());
        EXPECT_TRUE(kx::testing::sameImage(moved, kx::testing::paintComponent(fresh, scale))) << scale;
    }
}

// A press, drags and the release, with what the host records.
struct GestureCase
{
    const char* name;
    Point<float> pressAt;
    std::vector<Point<float>> dragTo;
    Log expected;
};

TEST_F(PanelViewTest, PressesAndDragsAsTheHostRecordsThem)
{
    // Defaults: comp 29 (cap at y 257.535), release 270 (cap near y 158.7).
    const GestureCase cases[] = {
        // In the well away from the cap: the value jumps to the projection of the press.
        {"press in well", {84.375f, 150.0f}, {}, {"begin comp", "comp=80.6", "end comp"}},
        // 7.5 px below the cap centre: no jump; 41.7 px of travel up is 0.2 of the track.
        {"grab cap off-centre",
         {84.375f, 265.0f},
         {{84.375f, 223.3f}},
         {"begin comp", "comp=49", "end comp"}},
        // Sideways on an upright track moves nothing.
        {"drag sideways", {84.375f, 265.0f}, {{110.0f, 265.0f}, {60.0f, 265.0f}}, {"begin comp", "end comp"}},
        // Past either end holds the extreme.
        {"drag past the ends",
         {84.375f, 262.0f},
         {{84.375f, 20.0f}, {84.375f, 400.0f}},
         {"begin comp", "comp=100", "comp=0", "end comp"}},
        {"press on title", {40.0f, 40.0f}, {{84.375f, 150.0f}}, {}},
        {"press on a rail", {53.0f, 200.0f}, {{84.375f, 150.0f}}, {}},
        {"press on empty panel", {700.0f, 150.0f}, {{84.375f, 150.0f}}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fixture.hostSets(kx::ids::comp, 29.0f);
        host.clear();
        press(c.pressAt);
        auto at = c.pressAt;
        for (auto p : c.dragTo)
            dragTo(at = p, c.pressAt);
        release(at);
        EXPECT_EQ(host.log(), c.expected);
    }
}

TEST_F(PanelViewTest, ClosingThePageMidDragClosesTheHostGesture)
{
    {
        kx::ui::PanelView closing{fixture.processor.apvts};
        closing.setBounds(0, 0, 760, 420);
        closing.mouseDown(mouseEventOn(closing, closing.getThumbPosition(2)));
        closing.mouseDrag(mouseEventOn(closing, {280.625f, 120.0f}, 1, true, closing.getThumbPosition(2)));
    }
    const auto& log = host.log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.front(), "begin attack");
    EXPECT_EQ(log.back(), "end attack");
}

TEST_F(PanelViewTest, GrabbingASlantedCapMovesItByTheProjectedTravelOnly)
{
    // SIDECHAIN: 1.0 of travel is (495.8, -763.4) design units, i.e. (123.95, -190.85) px.
    auto& param = fixture.parameter(kx::ids::scfreq);
    fixture.hostSets(kx::ids::scfreq, 632.0f); // the centre of the range
    const float before = param.getValue();
    const auto cap = panel.getThumbPosition(3);
    const Point<float> grab = cap + Point<float>(5.0f, 5.0f);
    const Point<float> travel = Point<float>(123.95f, -190.85f) * 0.1f;
    const Point<float> across = Point<float>(190.85f, 123.95f) * 0.05f; // perpendicular to the track

    press(grab);
    EXPECT_NEAR(param.getValue(), before, 1e-5f) << "no jump at the press";
    dragTo(grab + travel + across, grab);
    release(grab + travel + across);
    EXPECT_NEAR(param.getValue(), before + 0.1f, 1e-4f);
}

TEST_F(PanelViewTest, DoubleClickRestoresTheDefaultAsOneCompleteGesture)
{
    struct DefaultCase
    {
        const char* id;
        int control;
        float away;
        Log lastThree;
    };
    const DefaultCase cases[] = {
        {kx::ids::comp, 0, 80.0f, {"begin comp", "comp=29", "end comp"}},
        {kx::ids::release, 1, 1500.0f, {"begin release", "release=270", "end release"}},
        {kx::ids::attack, 2, 2.5f, {"begin attack", "attack=15", "end attack"}},
        {kx::ids::scfreq, 3, 5000.0f, {"begin scfreq", "scfreq=32", "end scfreq"}},
        {kx::ids::lofiamt, 4, 10.0f, {"begin lofiamt", "lofiamt=63", "end lofiamt"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        fixture.hostSets(c.id, c.away);
        host.clear();
        kx::testing::doubleClick(panel, panel.getThumbPosition(c.control));
        auto& param = fixture.parameter(c.id);
        EXPECT_NEAR(param.getValue(), param.getDefaultValue(), 1e-6f);
        const auto& log = host.log();
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(Log(log.end() - 3, log.end()), c.lastThree);
        // Every gesture the clicks opened was closed, none inside another.
        int open = 0;
        for (const auto& event : log)
        {
            open += event.rfind("begin ", 0) == 0 ? 1 : event.rfind("end ", 0) == 0 ? -1 : 0;
            EXPECT_TRUE(open == 0 || open == 1) << event;
        }
        EXPECT_EQ(open, 0);
    }

    host.clear();
    kx::testing::doubleClick(panel, {700.0f, 150.0f});
    EXPECT_TRUE(host.log().empty());
}

TEST(PanelValueText, ReadsAsTheFaderLabel)
{
    struct TextCase
    {
        int control;
        float value;
        const char* text;
    };
    const TextCase cases[] = {
        {0, 29.0f, "29 %"},    {0, 28.5f, "28 %"},      {0, 29.5f, "30 %"}, // halves to the even neighbour
        {1, 270.0f, "270MS"},  {1, 999.6f, "1000MS"},   {1, 1000.0f, "1.00S"},   {1, 1500.0f, "1.50S"},
        {1, 1125.0f, "1.12S"}, {1, 2000.0f, "2.00S"},   {2, 9.96f, "10.0MS"},    {2, 10.0f, "10MS"},
        {2, 2.5f, "2.5MS"},    {2, 0.1f, "0.1MS"},      {2, 15.0f, "15MS"},      {3, 32.0f, "32 HZ"},
        {3, 999.4f, "999 HZ"}, {3, 1000.0f, "1.0K HZ"}, {3, 1500.0f, "1.5K HZ"}, {3, 20000.0f, "20.0K HZ"},
        {4, 63.0f, "63 %"},    {4, 0.5f, "0 %"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kx::ui::panelValueText(c.control, c.value), c.text) << c.control << " at " << c.value;
}

TEST_F(PanelViewTest, DraggedControlShowsItsValueInPlaceOfItsName)
{
    const juce::Rectangle<int> releaseLabel{140, 222, 90, 16}; // centred on (186, 234)
    const auto idle = kx::testing::paintComponent(panel);
    const auto cap = panel.getThumbPosition(1);
    press(cap);
    const auto dragging = kx::testing::paintComponent(panel);
    release(cap);
    const auto after = kx::testing::paintComponent(panel);
    EXPECT_GT(kx::testing::countDifferingPixels(idle, dragging, releaseLabel), 20);
    EXPECT_EQ(kx::testing::countDifferingPixels(idle, after, releaseLabel), 0);
}

TEST_F(PanelViewTest, HitTestingAndCursor)
{
    struct HitCase
    {
        const char* name;
        Point<float> at;
        int control;
    };
    const HitCase cases[] = {
        {"COMP cap", {84.375f, 257.5f}, 0},
        {"COMP well", {84.375f, 120.0f}, 0},
        {"RELEASE well", {184.0f, 120.0f}, 1},
        {"ATTACK well", {280.0f, 200.0f}, 2},
        {"SIDECHAIN well, leaning", {420.0f, 140.0f}, 3},
        {"LOFI well, falling", {640.0f, 300.0f}, 4},
        {"rail beside COMP", {53.0f, 200.0f}, -1},
        {"title", {40.0f, 40.0f}, -1},
        {"label", {86.0f, 352.0f}, -1},
        {"empty panel", {700.0f, 150.0f}, -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(panel.hitTestControl(c.at), c.control);
        kx::testing::moveMouse(panel, c.at);
        EXPECT_EQ(panel.getMouseCursor(), c.control >= 0
                                              ? juce::MouseCursor(juce::MouseCursor::DraggingHandCursor)
                                              : juce::MouseCursor());
    }
}

TEST_F(PanelViewTest, NavigationButtonsCallTheirCallbacksWhenSet)
{
    auto button = [this](const char* text)
    {
        for (auto* child : panel.getChildren())
            if (auto* b = dynamic_cast<juce::Button*>(child); b != nullptr && b->getButtonText() == text)
                return b;
        return static_cast<juce::Button*>(nullptr);
    };
    auto* tricks = button("KX.TRICKS");
    auto* patch = button("KX.TCH");
    ASSERT_NE(tricks, nullptr);
    ASSERT_NE(patch, nullptr);
    EXPECT_EQ(patch->getBounds(), juce::Rectangle<int>(520, 28, 102, 26));
    EXPECT_EQ(tricks->getBounds(), juce::Rectangle<int>(630, 28, 102, 26));

    tricks->onClick(); // unset callbacks: nothing happens
    patch->onClick();

    Log calls;
    panel.onShowTricks = [&] { calls.push_back("tricks"); };
    panel.onShowPatch = [&] { calls.push_back("patch"); };
    tricks->onClick();
    patch->onClick();
    EXPECT_EQ(calls, (Log{"tricks", "patch"}));
}
} // namespace
