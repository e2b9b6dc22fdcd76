#pragma once

// The plug-in's saved state, the bytes a host stores with a session: the parameter values as XML
// ("PARAMS" with one "PARAM" per parameter, in parameter order) inside JUCE's binary wrapper, and
// what the spectral reference model has learnt as one more element, "MODEL": a versioned binary
// record, quantised and checked by a CRC-32, in base64. Reading trusts nothing: the data may be
// damaged, foreign or hostile.
//
// Threading: whichever thread the host saves and loads state on; nothing here touches audio.

#include "LearntModel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace brivet
{
// Replaces dest with the state of these parameters, the program (factory preset) last chosen, and
// this model.
void writeState (juce::AudioProcessorValueTreeState& apvts, int program, const LearntModel& model, juce::MemoryBlock& dest);

struct LoadedState
{
    // Each parameter of ours that the state names once with a finite value, and nothing foreign.
    juce::ValueTree parameters;
    int program = 0; // the program it was saved at; 0 ("Init") when it names none of ours

    enum class ModelPart
    {
        none,    // a state saved before models were saved: what was learnt stays as it is
        damaged, // damaged, foreign, oversized or not of this plug-in's frames: nothing learnt
        model    // `model` holds it
    } modelPart = ModelPart::none;
    LearntModel model;
};

// The state to load. Nothing when the data is not a readable state, holds a non-finite value, or
// names no parameter of ours. A state saved before "refModel" or "blindModel" existed selects the
// adaptive or the classic model it was made with. Models are accepted only of frames of `fftSize` samples every `hopSize`.
[[nodiscard]] std::optional<LoadedState> readState (const void* data, int sizeInBytes, const juce::AudioProcessorValueTreeState& apvts,
                                                    int fftSize, int hopSize);

// Larger data is not a state of ours, and would cost the host's thread dearly to parse; a larger
// model part is not one of ours either (the largest, at 8 kHz, takes about 80 KiB).
inline constexpr int maxStateBytes = 1 << 19;
inline constexpr int maxModelTextBytes = 1 << 18;

// The model part on its own: the binary record, and a model from one (nothing when it is not a
// sound record of such frames).
[[nodiscard]] juce::MemoryBlock encodeModel (const LearntModel& model);
[[nodiscard]] std::optional<LearntModel> decodeModel (const void* data, size_t size, int fftSize, int hopSize);
} // namespace brivet
