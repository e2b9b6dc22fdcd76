#pragma once

// A private X display for the tests that open windows: an Xvfb server on a display number it
// picks itself, started with the object and stopped with it, and never resetting while it runs.
// A server that exits or refuses connections as it starts is replaced by a new one, a few times
// at most.

#include "ChildProgram.h"

#include <memory>

namespace testing_support
{
class VirtualDisplay
{
public:
    VirtualDisplay();
    ~VirtualDisplay();

    juce::String name; // ":N", or empty when no Xvfb could be started

    // For failure messages: the display, whether its server still runs, and everything each
    // Xvfb started for it printed.
    juce::String report();

    // The display a test program's main started for all of its tests, if it did.
    static VirtualDisplay* shared;

private:
    std::unique_ptr<ChildProgram> server;
    juce::String earlierAttempts; // what each Xvfb that failed printed
};
} // namespace testing_support
