#pragma once

// External programs for the tests that drive real hosts: started with their standard output and
// error on one pipe, read and awaited on events (pipe data, process exit) until a deadline, never
// by sleeping. A program still running when its ChildProgram goes away is killed.

#include <juce_core/juce_core.h>

#include <chrono>
#include <functional>
#include <optional>

namespace testing_support
{
using Deadline = std::chrono::steady_clock::time_point;

inline Deadline secondsFromNow (int seconds)
{
    return std::chrono::steady_clock::now() + std::chrono::seconds (seconds);
}

class ChildProgram
{
public:
    // Starts command[0] (looked up on PATH) with the remaining arguments.
    explicit ChildProgram (const juce::StringArray& command);
    ~ChildProgram();

    bool started() const { return pid > 0; }

    // Reads output until `done` holds for everything read so far, the program closes its output,
    // or the deadline passes; returns whether `done` held.
    bool readUntil (const std::function<bool (const juce::String&)>& done, Deadline deadline);
    const juce::String& output() const { return text; }

    // The exit code (128 + signal number for a program ended by a signal), or nothing if the
    // program is still running at the deadline.
    std::optional<int> waitForExit (Deadline deadline);

    void sendSignal (int signalNumber);

private:
    int pid = -1;
    int outputFd = -1;
    int pidFd = -1;
    bool reaped = false;
    int exitStatus = -1;
    juce::String text;

    JUCE_DECLARE_NON_COPYABLE (ChildProgram)
};

struct ToolRun
{
    std::optional<int> exitCode; // nothing when the time limit ended the program
    juce::String output;
};

// Runs a program to completion, killing it at the time limit.
ToolRun runTool (const juce::StringArray& command, int timeLimitSeconds);
} // namespace testing_support
