#pragma once

// Real drum multitracks for tests, rendered once per kit and test process, and the bleed
// measure on the processor's output: the bleed energy against the energy of what is left of
// the overheads once the cymbals are taken away, both aligned with the plug-in's latency.

#include "DrumKit.h"
#include "PluginProcessor.h"

#include <cmath>
#include <map>

namespace testing_support
{
constexpr double drumSceneSeconds = 8.0;

// Nullptr when the kit's samples cannot be read.
inline const drumkit::Multitrack* drumScene (const juce::String& kit)
{
    // Made after the first audio buffer, so that at exit it goes before the buffers' leak counter,
    // which reports whatever buffer is still alive when it goes.
    static std::map<juce::String, std::optional<drumkit::Multitrack>> scenes = []
    {
        const juce::AudioBuffer<float> first;
        return std::map<juce::String, std::optional<drumkit::Multitrack>> {};
    }();
    auto it = scenes.find (kit);
    if (it == scenes.end())
        it = scenes.emplace (kit, drumkit::render (kit, { 48000.0, drumSceneSeconds, 1 })).first;
    return it->second ? &*it->second : nullptr;
}

inline int secondsToSamples (double seconds)
{
    return static_cast<int> (std::lround (seconds * 48000.0));
}

// Reduction of the overhead bleed in dB over output seconds [from, to).
inline double bleedReductionDb (const juce::AudioBuffer<float>& output, const drumkit::Multitrack& scene, double from, double to)
{
    double bleedEnergy = 0.0, residualEnergy = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int n = secondsToSamples (from); n < secondsToSamples (to); ++n)
        {
            const int source = n - brivet::latencySamples;
            const double bleed = scene.bleed.getSample (ch, source);
            const double residual = output.getSample (ch, n) - static_cast<double> (scene.cymbals.getSample (ch, source));
            bleedEnergy += bleed * bleed;
            residualEnergy += residual * residual;
        }
    return 10.0 * std::log10 (bleedEnergy / residualEnergy);
}

} // namespace testing_support
