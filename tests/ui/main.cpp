// Test runner for the editor's tests: components need JUCE's GUI side initialised.
#include "tests/support/X11Screenshot.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Opened before JUCE looks at the display: it interns the atoms a desktop's window manager
    // would have, so the tests that put an editor on a real window (under Xvfb) see what a user's
    // desktop gives them. Without a display it does nothing.
    const kxtest::X11Display display;
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
