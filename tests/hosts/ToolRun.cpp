#include "ToolRun.h"

namespace testing_support
{
ToolRun runTool (const juce::StringArray& command, int timeLimitSeconds)
{
    juce::StringArray limited { "timeout", "--kill-after=10", juce::String (timeLimitSeconds) };
    limited.addArray (command);

    juce::ChildProcess process;
    if (! process.start (limited, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return { -1, "could not start " + command.joinIntoString (" ") };

    // Reading ends when the program closes its output, at the latest when timeout kills it.
    ToolRun run;
    run.output = process.readAllProcessOutput();
    if (process.waitForProcessToFinish (20000))
        run.exitCode = static_cast<int> (process.getExitCode());
    return run;
}
} // namespace testing_support
