#pragma once

// Reading whole audio files, for the tools and the tests.

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>

namespace brivet::audiofile
{
struct Audio
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
};

// Every channel and sample of a WAV, AIFF or FLAC file; nothing when the file cannot be read.
std::optional<Audio> read (const juce::File& file);
} // namespace brivet::audiofile
