#pragma once

// Deterministic test signals.

#include <juce_audio_basics/juce_audio_basics.h>

namespace testing_support
{
// Deterministic white noise in [-amplitude, amplitude].
inline juce::AudioBuffer<float> noise (int channels, int samples, float amplitude = 0.5f, int seed = 1)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * amplitude);
    return buffer;
}
} // namespace testing_support
