#pragma once

// The plug-in's saved state, the bytes a host stores with a session: the parameter values as XML
// ("PARAMS" with one "PARAM" per parameter, in parameter order) inside JUCE's binary wrapper.
// Reading trusts nothing: the data may be damaged, foreign or hostile.
//
// Threading: whichever thread the host saves and loads state on; nothing here touches audio.

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace brivet
{
// Replaces dest with the state of these parameters.
void writeState (juce::AudioProcessorValueTreeState& apvts, juce::MemoryBlock& dest);

// The parameter tree to load from a saved state: each parameter of ours that the state names
// once with a finite value, and nothing foreign. Nothing when the data is not a readable state,
// holds a non-finite value, or names no parameter of ours. A state saved before "refModel"
// existed selects the adaptive model it was made with.
[[nodiscard]] std::optional<juce::ValueTree> readState (const void* data, int sizeInBytes,
                                                        const juce::AudioProcessorValueTreeState& apvts);

// Larger data is not a state of ours, and would cost the host's thread dearly to parse.
inline constexpr int maxStateBytes = 1 << 16;
} // namespace brivet
