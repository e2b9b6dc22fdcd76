#include <cstdlib>
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The processor's parameter state and the editor need JUCE's message manager.
int main (int argc, char** argv)
{
    // With no DISPLAY, JUCE (here and in a loaded bundle) opens ":0.0". The window tests' private
    // Xvfb servers may hold :0 and quit while this runs, which would end this process; these tests
    // draw offscreen, so they name a display that cannot exist and JUCE runs without one.
    if (const char* display = std::getenv ("DISPLAY"); display == nullptr || *display == '\0')
        setenv ("DISPLAY", "none", 1);

    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
