// The patch page's printed values: every row prints its module's exact value, so the page repaints when
// that text changes, within one tick when the host changed it and at once when the page's own gesture did.
#include "PatchTestSupport.h"

#include <functional>

namespace kx::test
{
namespace
{
namespace patch = ui::patch;

// Whether a repaint request covers the point.
bool covers(const std::vector<juce::Rectangle<int>>& areas, juce::Point<float> p)
{
    for (const auto& a : areas)
        if (a.toFloat().contains(p))
            return true;
    return false;
}
} // namespace

class PatchPrintedValues : public PatchPage
{
  protected:
    PatchPrintedValues() { view.setVisible(true); } // a hidden page asks for no repaints

    juce::Point<float> knobOf(ModuleId m) { return {patch::knobX, Access::rowCentreY(view, index(m))}; }
    // A point inside the row's value text (drawn from x = textX at baseline centre + 9).
    juce::Point<float> valueTextOf(ModuleId m)
    {
        return {patch::textX + 4.0f, Access::rowCentreY(view, index(m)) + 6.0f};
    }
    static int index(ModuleId m) { return static_cast<int>(m); }
};

TEST_F(PatchPrintedValues, FollowTheValueWithinOneTickAndAtOnceAfterTheirOwnGesture)
{
    const struct
    {
        const char* what;
        ModuleId module;
        const char* id;
        float from;
        std::function<void()> change;
        bool pageGesture; // the page's own change: shown without waiting for a tick
        const char* printed;
    } cases[] = {
        {"COMP double-clicked at 30 %", ModuleId::COMP, kx::ids::comp, 30.0f,
         [&] { testing::doubleClick(view, knobOf(ModuleId::COMP)); }, true, "29 %"},
        {"RELEASE double-clicked at 300 ms", ModuleId::RELEASE, kx::ids::release, 300.0f,
         [&] { testing::doubleClick(view, knobOf(ModuleId::RELEASE)); }, true, "270 MS"},
        {"ATTACK double-clicked at 20 ms", ModuleId::ATTACK, kx::ids::attack, 20.0f,
         [&] { testing::doubleClick(view, knobOf(ModuleId::ATTACK)); }, true, "15 MS"},
        {"LOFI double-clicked at 65 %", ModuleId::LOFI, kx::ids::lofiamt, 65.0f,
         [&] { testing::doubleClick(view, knobOf(ModuleId::LOFI)); }, true, "63 %"},
        {"ATTACK at 15 ms nudged by 2 pixels", ModuleId::ATTACK, kx::ids::attack, 15.0f,
         [&] {
             drag(knobOf(ModuleId::ATTACK), knobOf(ModuleId::ATTACK) - juce::Point<float>{0.0f, 2.0f});
         },
         true, "20 MS"},
        {"COMP automated within one step", ModuleId::COMP, kx::ids::comp, 30.0f,
         [&] { hostSets(kx::ids::comp, 31.0f); }, false, "31 %"},
        {"RELEASE automated within one step", ModuleId::RELEASE, kx::ids::release, 300.0f,
         [&] { hostSets(kx::ids::release, 310.0f); }, false, "310 MS"},
        {"DEFAULT from COMP at 30 %", ModuleId::COMP, kx::ids::comp, 30.0f, [&] { click(defaultButton); },
         true, "29 %"},
        {"DEFAULT from LOFI at 65 %", ModuleId::LOFI, kx::ids::lofiamt, 65.0f, [&] { click(defaultButton); },
         true, "63 %"},
    };
    for (const auto& c : cases)
    {
        hostSets(c.id, c.from);
        view.timerCallback(); // the page in step with the value it starts from
        testing::RepaintLog log(view);
        c.change();
        if (!c.pageGesture)
            view.timerCallback();
        EXPECT_EQ(ui::moduleValueText(index(c.module), value(c.id)), c.printed) << c.what;
        EXPECT_TRUE(covers(log.areas(), valueTextOf(c.module)))
            << c.what << ": the printed value stays stale";
    }

    // Nothing changed since: a tick asks for no repaint.
    view.timerCallback();
    testing::RepaintLog log(view);
    view.timerCallback();
    EXPECT_TRUE(log.areas().empty());
}
} // namespace kx::test
