#pragma once

// Reproducible drum multitracks built from the sampled kits of Debian's hydrogen-drumkits
// package: close microphones on kick, snare and toms playing a seeded groove, and stereo
// overheads made of the cymbals plus the drums as the overheads pick them up (each drum delayed
// by 2 to 9 ms, attenuated, low-passed, with early reflections, different left and right).
//
// The overheads' cymbal part and drum-bleed part are kept apart, so a quality measure can
// compare a processed overhead with the cymbals alone, and a render can leave the bleed out.
// One gain scales every track so that the loudest peaks at 0.9.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <optional>

namespace drumkit
{
struct Options
{
    double sampleRate = 48000.0;
    double seconds = 8.0;
    std::int64_t seed = 1; // the same seed and kit give the same multitrack, sample for sample

    // Each close microphone also hears the other drums and the cymbals, faintly, as real ones
    // do, so no reference track is ever silent while the kit plays. The overheads and the
    // groove do not change with it.
    bool closeMicSpill = false;
};

struct Multitrack
{
    double sampleRate = 0.0;
    juce::AudioBuffer<float> kick; // close microphones, one channel each
    juce::AudioBuffer<float> snare;
    juce::AudioBuffer<float> toms;
    juce::AudioBuffer<float> cymbals; // overheads, two channels: hats, ride and crash only
    juce::AudioBuffer<float> bleed;   // overheads, two channels: kick, snare and toms only

    // The two overhead channels as recorded: cymbals plus bleed.
    juce::AudioBuffer<float> overheads() const;

    // Five channels in the plug-in's bus order with mono sidechains: overhead left and right,
    // kick, snare, toms. Without bleed the overheads hold only the cymbals while the close
    // microphones still play.
    juce::AudioBuffer<float> busChannels (bool withBleed = true) const;
};

// The kits whose instruments this library knows.
const juce::StringArray& supportedKits();

// Renders a multitrack of one of the supported kits; nothing when the kit is unknown or its
// samples cannot be read (the hydrogen-drumkits package is missing).
std::optional<Multitrack> render (const juce::String& kitName, const Options& options = {});
} // namespace drumkit
