#pragma once

// The renderer's command line: what to read, what to write and how to set up the processor.
// Parsing checks only the form of the arguments; files, parameter IDs, values and presets are
// checked against the processor and the file system by the renderer itself.

#include <juce_core/juce_core.h>

#include <array>
#include <optional>
#include <stdexcept>
#include <vector>

namespace brivet::render
{
// A failure the user can fix: the message names the file, option or value and the problem.
// The command reports it and exits with status 2.
struct RenderError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// One --set ID=VALUE, kept as text until the processor can say what the ID and value mean.
struct ParameterSetting
{
    juce::String id;
    juce::String value;
};

struct RenderOptions
{
    juce::File overhead;
    std::array<juce::File, 3> sidechains; // kick, snare, toms; a default File when not given
    juce::File output;
    juce::String preset; // a name or an index; empty for none
    std::vector<ParameterSetting> settings;
    int blockSize = 512;
    bool keepLatency = false;
    bool learnFirst = false;          // run the file once to learn, then again to write
    std::optional<int> bitsPerSample; // nothing: the output format's default
    juce::File report;                // a default File when no report is wanted
    juce::File loadState;             // a saved state to start from; a default File for none
    juce::File saveState;             // where to save the state after the render; a default File for none
    bool quiet = false;
    juce::File jobs;  // a list of renders to run in place of the files above; a default File for none
    int parallel = 0; // with jobs: how many run at once; 0 for as many as there are cores
};

inline constexpr int maxBlockSize = 65536;
inline constexpr int maxParallelJobs = 256;

// The usage text printed by --help and after an argument error.
juce::String usage();

// Parses the arguments that follow the program name, resolving paths against `workingDirectory`.
// Returns no options when help was asked for; throws RenderError on a malformed command line,
// including an output format that cannot hold the bit depth asked for.
std::optional<RenderOptions> parseArguments (const juce::StringArray& args, const juce::File& workingDirectory);
} // namespace brivet::render
