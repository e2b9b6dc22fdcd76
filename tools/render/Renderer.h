#pragma once

// Runs the plug-in's processor over audio files as a host would: the overhead on the main bus,
// each given close-microphone file on its sidechain bus, blocks of a fixed size, and the
// latency removed by feeding silence after the end. The result is written to a temporary
// file beside the target and renamed over it only once complete.
//
// Single-threaded: call from the thread that owns JUCE's message manager.

#include "RenderOptions.h"

#include <functional>

class BrivetAudioProcessor;

namespace brivet::render
{
struct RenderSummary
{
    double durationSeconds = 0.0; // of the overhead, which is also the output's length
    double realTimeFactor = 0.0;  // audio duration over the wall-clock time the render took
    double removedDb = 0.0;       // 10 log10 of input energy over the aligned output's energy
};

struct RenderCallbacks
{
    std::function<void (const juce::String& message)> warning;
    std::function<void (double fractionDone, double realTimeFactor)> progress; // after every block
};

// Applies the preset (a name or an index) when one is given, then each setting in order.
// Throws RenderError for an unknown preset, an unknown parameter ID or a value out of range.
void applyPresetAndSettings (BrivetAudioProcessor& processor, const juce::String& preset, const std::vector<ParameterSetting>& settings);

// Throws RenderError, naming the file and the problem, when an input cannot be used or the
// output cannot be written; the target files are then left exactly as they were.
RenderSummary render (const RenderOptions& options, const RenderCallbacks& callbacks);
} // namespace brivet::render
