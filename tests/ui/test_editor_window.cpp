// The editor window: three pages stacked at full size, switched by their navigation buttons so that
// at most one page ever covers the main panel; a fixed size the host cannot change; safe teardown.
#include "ui/KX1Editor.h"
#include "UiTestSupport.h"
#include "tests/support/X11Screenshot.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace kx::testing;

namespace juce
{
// JUCE's Linux message loop step (juce_events): dispatches one pending message or X11 event.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
enum class Page
{
    panel,
    tricks,
    patch
};

struct Pages
{
    kx::ui::PanelView* panel = nullptr;
    kx::ui::SettingsView* tricks = nullptr;
    kx::ui::PatchView* patch = nullptr;
};

// The editor's children, back to front, as their own types: the stacking order is part of the check.
Pages pagesOf(KX1Editor& editor)
{
    Pages pages;
    if (editor.getNumChildComponents() != 3)
        return pages;
    pages.panel = dynamic_cast<kx::ui::PanelView*>(editor.getChildComponent(0));
    pages.tricks = dynamic_cast<kx::ui::SettingsView*>(editor.getChildComponent(1));
    pages.patch = dynamic_cast<kx::ui::PatchView*>(editor.getChildComponent(2));
    return pages;
}

juce::Component& pageComponent(const Pages& pages, Page page)
{
    switch (page)
    {
    case Page::tricks:
        return *pages.tricks;
    case Page::patch:
        return *pages.patch;
    case Page::panel:
        break;
    }
    return *pages.panel;
}

// The page's own navigation button with this text (buttons of nested components included).
juce::Button* findButton(juce::Component& root, const juce::String& text)
{
    for (auto* child : root.getChildren())
    {
        if (auto* button = dynamic_cast<juce::Button*>(child);
            button != nullptr && button->getButtonText() == text)
            return button;
        if (auto* found = findButton(*child, text))
            return found;
    }
    return nullptr;
}

// What the window shows: "panel", "tricks" or "patch" (the page on top), or what is wrong.
std::string shown(const Pages& pages)
{
    if (!pages.panel->isVisible())
        return "panel hidden";
    if (pages.tricks->isVisible() && pages.patch->isVisible())
        return "tricks and patch both visible";
    if (pages.tricks->isVisible())
        return "tricks";
    return pages.patch->isVisible() ? "patch" : "panel";
}

struct Step
{
    Page on;
    const char* button;
    const char* expected;
};

struct Sequence
{
    const char* name;
    std::vector<Step> steps;
};

class EditorWindow : public ::testing::Test
{
  protected:
    UiFixture fixture;
    std::unique_ptr<KX1Editor> editor = std::make_unique<KX1Editor>(fixture.processor);
};
} // namespace

TEST_F(EditorWindow, OpensOnTheMainPageWithEveryPageAtFullSize)
{
    const auto pages = pagesOf(*editor);
    ASSERT_NE(pages.panel, nullptr) << "back: the main panel";
    ASSERT_NE(pages.tricks, nullptr) << "middle: KX.TRICKS";
    ASSERT_NE(pages.patch, nullptr) << "front: KX.TCH";

    EXPECT_EQ(editor->getWidth(), 760);
    EXPECT_EQ(editor->getHeight(), 420);
    for (auto* page : editor->getChildren())
        EXPECT_EQ(page->getBounds(), juce::Rectangle<int>(0, 0, 760, 420)) << page->getName();
    EXPECT_EQ(shown(pages), "panel");
    EXPECT_FALSE(pages.patch->isTimerRunning()) << "KX.TCH syncs only while shown";
}

TEST_F(EditorWindow, NavigationNeverShowsTwoCoveringPages)
{
    const std::vector<Sequence> sequences = {
        {"KX.TCH, then KX.TRICKS, then KX.1",
         {{Page::panel, "KX.TCH", "patch"},
          {Page::patch, "KX.TRICKS", "tricks"},
          {Page::tricks, "KX.1", "panel"}}},
        {"KX.TRICKS, then KX.TCH, then KX.1",
         {{Page::panel, "KX.TRICKS", "tricks"},
          {Page::tricks, "KX.TCH", "patch"},
          {Page::patch, "KX.1", "panel"}}},
        {"KX.1 on KX.TRICKS leaves KX.TCH hidden",
         {{Page::panel, "KX.TRICKS", "tricks"}, {Page::tricks, "KX.1", "panel"}}},
        {"back and forth between the two upper pages",
         {{Page::panel, "KX.TCH", "patch"},
          {Page::patch, "KX.TRICKS", "tricks"},
          {Page::tricks, "KX.TCH", "patch"},
          {Page::patch, "KX.TRICKS", "tricks"},
          {Page::tricks, "KX.1", "panel"},
          {Page::panel, "KX.TCH", "patch"},
          {Page::patch, "KX.1", "panel"}}},
    };

    for (const auto& sequence : sequences)
    {
        SCOPED_TRACE(sequence.name);
        editor = std::make_unique<KX1Editor>(fixture.processor); // every window opens on the main page
        const auto pages = pagesOf(*editor);
        ASSERT_NE(pages.patch, nullptr);
        ASSERT_EQ(shown(pages), "panel");

        for (const auto& step : sequence.steps)
        {
            auto* button = findButton(pageComponent(pages, step.on), step.button);
            ASSERT_NE(button, nullptr) << step.button;
            click(*button, button->getLocalBounds().getCentre().toFloat());
            ASSERT_EQ(shown(pages), step.expected) << "after " << step.button;
            for (auto* page : editor->getChildren())
                EXPECT_EQ(page->getBounds(), editor->getLocalBounds()) << "after " << step.button;
            // The patch page's sync runs exactly while it is shown.
            EXPECT_EQ(pages.patch->isTimerRunning(), std::string(step.expected) == "patch")
                << "after " << step.button;
        }
    }
}

TEST_F(EditorWindow, HostCannotResizeTheWindow)
{
    EXPECT_FALSE(editor->isResizable());

    // What a wrapper does with a host's resize request (JUCE's LV2 and VST3 wrappers alike).
    editor->setBoundsConstrained({0, 0, 1000, 600});
    EXPECT_EQ(editor->getWidth(), 760);
    EXPECT_EQ(editor->getHeight(), 420);
    editor->setBoundsConstrained({0, 0, 400, 200});
    EXPECT_EQ(editor->getLocalBounds(), juce::Rectangle<int>(0, 0, 760, 420));
    for (auto* page : editor->getChildren())
        EXPECT_EQ(page->getBounds(), juce::Rectangle<int>(0, 0, 760, 420));
}

TEST_F(EditorWindow, ClosingWhileThePatchPageShowsStopsItsSync)
{
    const auto pages = pagesOf(*editor);
    ASSERT_NE(pages.patch, nullptr);
    auto* button = findButton(*pages.panel, "KX.TCH");
    ASSERT_NE(button, nullptr);
    click(*button, button->getLocalBounds().getCentre().toFloat());
    ASSERT_TRUE(pages.patch->isTimerRunning());

    // On a real window, as a host shows it, when there is a display (tools/test.sh provides one).
    kxtest::X11Display x11;
    if (kxtest::X11Display::displayIsSet())
    {
        ASSERT_TRUE(x11.open()) << "DISPLAY is set but the X server cannot be reached";
        editor->addToDesktop(0);
        editor->setVisible(true);
        ASSERT_TRUE(editor->isOnDesktop());
    }
    // Let a few sync periods fire while it shows, then close it.
    auto end = juce::Time::getMillisecondCounter() + 120;
    while (juce::Time::getMillisecondCounter() < end)
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(2);
    editor.reset();

    // Run the message loop past a few more periods: nothing of the closed window may still run (a
    // timer left behind would call into a deleted page).
    end = juce::Time::getMillisecondCounter() + 200;
    while (juce::Time::getMillisecondCounter() < end)
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(2);
    EXPECT_EQ(juce::Desktop::getInstance().getNumComponents(), 0) << "a window outlived the editor";
}
