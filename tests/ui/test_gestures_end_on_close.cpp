// Every widget that opens a host gesture closes it when destroyed in the middle of a drag (the editor
// closed under the mouse): a host must never be left with a gesture open.
#include "ui/SettingsView.h"
#include "ui/WellFader.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace kx::testing;

namespace
{
// The first well fader among the component's children (the component itself when it is one).
kx::ui::WellFader* firstFader(juce::Component& c)
{
    if (auto* fader = dynamic_cast<kx::ui::WellFader*>(&c))
        return fader;
    for (auto* child : c.getChildren())
        if (auto* fader = firstFader(*child))
            return fader;
    return nullptr;
}
} // namespace

TEST(ClosedMidDrag, WidgetsEndTheGestureTheyOpened)
{
    const struct
    {
        const char* what;
        std::function<std::unique_ptr<juce::Component>(UiFixture&)> make;
    } cases[] = {
        {"a fader on its own",
         [](UiFixture& fx) { return std::make_unique<kx::ui::WellFader>(fx.parameter(kx::ids::mix)); }},
        {"the settings page with a fader held",
         [](UiFixture& fx) { return std::make_unique<kx::ui::SettingsView>(fx.processor.apvts); }},
    };
    for (const auto& c : cases)
    {
        UiFixture fx;
        HostRecorder host(fx.processor);
        {
            auto widget = c.make(fx);
            widget->setBounds(0, 0, 760, 420);
            auto* fader = firstFader(*widget);
            ASSERT_NE(fader, nullptr) << c.what;
            const auto centre = fader->getLocalBounds().getCentre().toFloat();
            fader->mouseDown(mouseEventOn(*fader, centre));
            fader->mouseDrag(mouseEventOn(*fader, centre + juce::Point{20.0f, 0.0f}, 1, true, centre));
        }
        ASSERT_GE(host.log().size(), 2u) << c.what;
        const auto& opened = host.log().front();
        ASSERT_EQ(opened.rfind("begin ", 0), 0u) << c.what;
        EXPECT_EQ(host.log().back(), "end " + opened.substr(6)) << c.what;
    }
}
