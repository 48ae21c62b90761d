// Test runner for the module tests: JUCE's message manager must exist before any plug-in is loaded.
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Hosts also look in the user's plug-in folders; an installed copy must not stand in for the
    // modules of this build tree, so the tests run with an empty home folder.
    char home[] = "/tmp/kx1-module-tests-XXXXXX";
    if (mkdtemp(home) != nullptr)
        setenv("HOME", home, 1);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
