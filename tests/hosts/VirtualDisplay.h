#pragma once

// A private X display for the tests that open windows: an Xvfb server on a display number it
// picks itself, started with the object and stopped with it.

#include "ChildProgram.h"

namespace testing_support
{
class VirtualDisplay
{
public:
    VirtualDisplay();
    ~VirtualDisplay();

    juce::String name; // ":N", or empty when Xvfb did not start
    const juce::String& log() const { return server.output(); }

private:
    ChildProgram server;
};
} // namespace testing_support
