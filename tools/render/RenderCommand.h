#pragma once

// The whole tressel-render command as a function, so tests can run it in-process: parses the
// arguments, renders, shows progress and prints the summary line or the error.

#include <juce_core/juce_core.h>

#include <ostream>

namespace brivet::render
{
inline constexpr int exitSuccess = 0;
inline constexpr int exitBadInput = 2;          // any error the user can fix: arguments, inputs, output path, job list
inline constexpr int maxFailedJobsStatus = 100; // with --jobs: the status counts the failed jobs up to this

struct CommandStreams
{
    std::ostream& out;  // the summary line and --help
    std::ostream& err;  // errors, warnings and the progress bar
    bool errIsTerminal; // the progress bar is drawn only on a terminal
};

// `args` excludes the program name; `renderer` is the tressel-render executable, which runs each
// job of a --jobs list. Returns the process exit status.
int runRenderCommand (const juce::StringArray& args, const juce::File& workingDirectory, const juce::File& renderer,
                      CommandStreams streams);
} // namespace brivet::render
