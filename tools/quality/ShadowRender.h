#pragma once

// Renders a multitrack through the processor as a host would (stereo overheads, the three close
// microphones on mono sidechains, 512-sample blocks), and applies each processed frame's change of
// every overhead bin (its output over its input) to the overheads' cymbal part and bleed part,
// each through a Fourier engine of its own on the same frames: what the engines did to the cymbals
// and to the bleed, apart. The parts come out aligned with the output; their sum is the output.
//
// Single-threaded: call from the thread that owns JUCE's message manager.

#include "DrumKit.h"
#include "RenderOptions.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace brivet::quality
{
// How a render comes about: from nothing; after the file played once and the processor was
// re-activated, as a host does before a bounce (tressel-render --learn-first); or in a new
// instance that loaded the state saved after that first pass, as a reopened session does.
enum class Session
{
    fresh,
    playedOnce,
    reopened
};

struct RenderSetup
{
    juce::String preset;                            // a factory preset's name; empty for none
    std::vector<render::ParameterSetting> settings; // after the preset
    Session session = Session::fresh;
    juce::MemoryBlock startState; // a saved state to start from; empty for none
};

struct ShadowRender
{
    juce::AudioBuffer<float> output;  // the overheads as processed
    juce::AudioBuffer<float> cymbals; // their cymbal part as the engines changed it
    juce::AudioBuffer<float> bleed;   // their bleed part as the engines changed it
    juce::MemoryBlock state;          // the processor's saved state after the render
};

ShadowRender renderWithShadows (const drumkit::Multitrack& multitrack, const RenderSetup& setup);
} // namespace brivet::quality
