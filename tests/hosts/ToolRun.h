#pragma once

// Runs an external program to completion under an overall time limit, for tests that drive
// real hosts. The limit is enforced by coreutils' timeout, so a hung program ends the wait.

#include <juce_core/juce_core.h>

namespace testing_support
{
struct ToolRun
{
    int exitCode = -1; // 124 when the time limit ended the program
    juce::String output; // standard output and standard error, interleaved
};

ToolRun runTool (const juce::StringArray& command, int timeLimitSeconds);
} // namespace testing_support
