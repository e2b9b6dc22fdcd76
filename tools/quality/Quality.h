#pragma once

// The quality report: how much drum bleed each engine mode removes from the overheads of a
// known multitrack, and how much it changes cymbals that should pass untouched. Every render
// goes through tressel-render's own render loop, so the figures are what users get.

#include "DrumKit.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>
#include <vector>

namespace brivet::quality
{
inline constexpr double learnSeconds = 3.0; // the reference engine's learning time, left out of the reduction
inline constexpr double lowBandHz = 1000.0;

struct Figures
{
    double bleedReductionDb = 0.0;      // 10 log10 (E[bleed] / E[output - cymbals]) after learnSeconds
    double bleedReductionBelow1kDb = 0.0; // the same below 1 kHz
    double cymbalDamageDb = 0.0;        // 10 log10 (E[output' - cymbals] / E[cymbals]), cymbal-only overheads
    bool damagesMoreThanItRemoves = false; // after learnSeconds, E[output' - cymbals] >= E[bleed] - E[output - cymbals]
};

struct Row
{
    juce::String kit;
    juce::String mode;
    Figures figures;
};

// Energy of every channel from sample `from` on; below `cutoffHz` when given (by the spectrum
// of the whole stretch, so the band edge is sharp).
double energy (const juce::AudioBuffer<float>& signal, int from, std::optional<double> belowHz = {}, double sampleRate = 0.0);

// `output` renders the overheads as recorded, `outputOfCymbals` the cymbal-only overheads, both
// aligned with the multitrack and with the close microphones as references.
Figures measure (const drumkit::Multitrack& multitrack, const juce::AudioBuffer<float>& output,
                 const juce::AudioBuffer<float>& outputOfCymbals);

// The real multi-microphone recording in `folder` (tests/data/realdrums): close microphones,
// the overheads' cymbals, and the sum of the drums' bleed in them. Nothing when unreadable.
std::optional<drumkit::Multitrack> readRecording (const juce::File& folder);

// The README section: how the figures were made, then one table row per recording and setting.
juce::String markdownTable (const std::vector<Row>& rows, double seconds, std::int64_t seed);

// `document` with everything between the quality-table markers replaced by `table`; nothing
// when either marker is missing or out of order.
std::optional<juce::String> replaceTable (const juce::String& document, const juce::String& table);
} // namespace brivet::quality
