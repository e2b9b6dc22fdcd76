#pragma once

// A drum multitrack as WAV files in one folder: the close microphones, the overheads as
// recorded, and the overheads' cymbal and bleed parts apart. The demo and the quality report
// render these files with tressel-render.

#include "DrumKit.h"

#include <juce_core/juce_core.h>

namespace brivet::stems
{
struct StemFiles
{
    juce::File kick, snare, toms; // mono close microphones
    juce::File overheads;         // stereo: cymbals plus bleed
    juce::File cymbals;           // stereo: the overheads without the drums
    juce::File bleed;             // stereo: the drums as the overheads pick them up
};

StemFiles stemFiles (const juce::File& folder);

// Writes every stem as a 32-bit float WAV at the multitrack's sample rate, creating the folder
// if needed. Returns an error message, empty on success.
juce::String writeStems (const drumkit::Multitrack& multitrack, const juce::File& folder);
} // namespace brivet::stems
