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

// Every figure over the same span: after learnSeconds.
struct Figures
{
    double bleedReductionDb = 0.0;         // 10 log10 (E[bleed] / E[output - cymbals]): counts the cymbals taken away too
    double bleedReductionBelow1kDb = 0.0;  // the same below 1 kHz
    double cymbalDamageDb = 0.0;           // 10 log10 (E[cymbals' - cymbals] / E[cymbals]), cymbals' the cymbal part as processed
    double bleedRemovedDb = 0.0;           // 10 log10 (E[bleed] / E[bleed']), bleed' the bleed part as processed
    bool damagesMoreThanItRemoves = false; // E[cymbals' - cymbals] >= E[bleed] - E[output - cymbals]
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

// `output` is the overheads as processed, `cymbals` and `bleed` their cymbal and bleed parts as
// the same processing changed them (ShadowRender), all aligned with the multitrack.
Figures measure (const drumkit::Multitrack& multitrack, const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& cymbals,
                 const juce::AudioBuffer<float>& bleed);

// The real multi-microphone recording in `folder` (tests/data/realdrums): close microphones,
// the overheads' cymbals, and the sum of the bleed of the named drums ("kick", "snare", "toms")
// in them, all three unless named; with `pair` ("room"), the microphone pair in that subfolder in
// place of the overheads. Nothing when unreadable.
std::optional<drumkit::Multitrack> readRecording (const juce::File& folder, const juce::String& pair = {},
                                                  const juce::StringArray& drums = { "kick", "snare", "toms" });

// The times, in seconds, of the hits of one class ("kick", "snare", "toms" or "cymbals") in the
// recording's events.csv; empty when it cannot be read.
std::vector<double> hitTimes (const juce::File& folder, const juce::String& drumClass);

// The part of a multitrack from `start` for `length` samples.
drumkit::Multitrack excerpt (const drumkit::Multitrack& multitrack, int start, int length);

// The bleed's energy and the energy of what is left of it (output minus cymbals) in the `seconds`
// after each hit.
struct HitEnergies
{
    double bleed = 0.0;
    double left = 0.0;
};
std::vector<HitEnergies> energiesAfterHits (const drumkit::Multitrack& multitrack, const juce::AudioBuffer<float>& output,
                                            const std::vector<double>& hits, double seconds);

// How many hits it takes until the bleed reduction over every run of `span` hits from then on is
// at least `share` of what the same hits get from a model learnt beforehand; nothing when it
// never gets there.
std::optional<size_t> hitsUntilSettled (const std::vector<HitEnergies>& fresh, const std::vector<HitEnergies>& learnt, double share,
                                        size_t span);

// The README section: how the figures were made, then one table row per recording and setting.
juce::String markdownTable (const std::vector<Row>& rows, double seconds, std::int64_t seed);

// How long each drum's model takes to learn on the recording, as a README section.
struct LearningTime
{
    juce::String drum;
    int hits = 0; // of its own hits in the recording
    std::optional<size_t> hitsToSettle;
    double secondsToSettle = 0.0;
};
juce::String learningTable (const std::vector<LearningTime>& times, double share, double windowSeconds, size_t span);

// `document` with everything between the `name` markers ("quality-table", "learning-table")
// replaced by `table`; nothing when either marker is missing or out of order.
std::optional<juce::String> replaceTable (const juce::String& document, const juce::String& table,
                                          const juce::String& name = "quality-table");
} // namespace brivet::quality
