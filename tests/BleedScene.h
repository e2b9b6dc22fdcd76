#pragma once

// A scene for the reference engines' tests: kick-like hits on the kick's close microphone and,
// delayed and scaled, in the overheads, as the Fourier engine hands them out frame by frame.

#include "ReferenceDebleed.h"
#include "SpectralFrames.h"

#include <cmath>
#include <vector>

namespace testing_support
{
constexpr double bleedSceneRate = 48000.0;

// A reference engine (ReferenceDebleed or SpectralDebleed) prepared for the scene's frames:
// two overheads, then three references.
template <typename Engine>
struct EngineFixture
{
    explicit EngineFixture (const brivet::ReferenceParams& params = {})
    {
        engine.setParams (params);
        engine.prepare (bleedSceneRate, frameSize, frameHop, 2, 3);
    }

    void process (Frame& frame)
    {
        auto spectra = frame.pointers();
        engine.process (spectra.data(), 2, 2, 3, frameBins);
    }

    // Processes copies of the frames and returns what the engine made of them.
    std::vector<Frame> run (std::vector<Frame> frames)
    {
        for (auto& frame : frames)
            process (frame);
        return frames;
    }

    juce::ScopedNoDenormals noDenormals;
    Engine engine;
};

// Kick-like hits at irregular times: a decaying low sine with a short noise click.
inline std::vector<float> kickTrack (int numSamples, int seed)
{
    juce::Random random (seed);
    std::vector<float> track (static_cast<size_t> (numSamples), 0.0f);
    for (int start = 2400; start < numSamples; start += 16000 + random.nextInt (12000))
    {
        const float level = 0.3f + 0.6f * random.nextFloat();
        for (int n = 0; start + n < numSamples && n < 24000; ++n)
        {
            const float t = static_cast<float> (n) / static_cast<float> (bleedSceneRate);
            const float body =
                std::sin (2.0f * juce::MathConstants<float>::pi * (50.0f + 40.0f * std::exp (-t * 30.0f)) * t) * std::exp (-t * 12.0f);
            const float click = (random.nextFloat() * 2.0f - 1.0f) * std::exp (-t * 300.0f);
            track[static_cast<size_t> (start + n)] = level * (body + 0.5f * click);
        }
    }
    return track;
}

// Channels 0 and 1: the kick delayed and scaled (bleed), plus `cymbals` times white noise
// above 5 kHz in each; 2: the kick; 3 and 4 silent.
inline std::vector<Frame> bleedScene (double delayMs, double seconds, float cymbals = 0.0f)
{
    const int numSamples = static_cast<int> (seconds * bleedSceneRate);
    const auto kick = kickTrack (numSamples, 7);
    const int delays[] = { static_cast<int> (delayMs * 48.0), static_cast<int> ((delayMs + 1.5) * 48.0) };
    const float gains[] = { 0.5f, 0.35f };

    juce::AudioBuffer<float> scene (5, numSamples);
    scene.clear();
    for (int n = 0; n < numSamples; ++n)
    {
        scene.setSample (2, n, kick[static_cast<size_t> (n)]);
        for (int ch = 0; ch < 2; ++ch)
            if (n >= delays[ch])
                scene.setSample (ch, n, gains[ch] * kick[static_cast<size_t> (n - delays[ch])]);
    }
    if (cymbals > 0.0f)
    {
        juce::Random random (11);
        for (int ch = 0; ch < 2; ++ch)
        {
            juce::IIRFilter highPass;
            highPass.setCoefficients (juce::IIRCoefficients::makeHighPass (bleedSceneRate, 5000.0, 2.0));
            std::vector<float> noise (static_cast<size_t> (numSamples));
            for (auto& x : noise)
                x = cymbals * (random.nextFloat() * 2.0f - 1.0f);
            highPass.processSamples (noise.data(), numSamples);
            scene.addFrom (ch, 0, noise.data(), numSamples);
        }
    }
    return analyse (scene);
}

// Overhead energy in against out over frames [first, last).
inline double reductionDb (const std::vector<Frame>& in, const std::vector<Frame>& out, size_t first, size_t last)
{
    double energyIn = 0.0, energyOut = 0.0;
    for (size_t i = first; i < last; ++i)
        for (size_t ch = 0; ch < 2; ++ch)
        {
            energyIn += energy (in[i].channels[ch]);
            energyOut += energy (out[i].channels[ch]);
        }
    return decibels (energyIn / energyOut);
}

inline bool overheadsEqual (const Frame& a, const Frame& b)
{
    return a.channels[0] == b.channels[0] && a.channels[1] == b.channels[1];
}
} // namespace testing_support
