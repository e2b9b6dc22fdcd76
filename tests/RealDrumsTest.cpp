// The reference engine on a real multi-microphone drum recording with known cymbal and bleed
// parts (tests/data/realdrums): figures that guard the spectral model against regressions, held
// a little under what it reaches.

#include "ProcessorHarness.h"
#include "Quality.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using testing_support::ProcessorHarness;

const drumkit::Multitrack& recording()
{
    static const auto r = brivet::quality::readRecording (juce::File { TRESSEL_REALDRUMS_DIR });
    EXPECT_TRUE (r.has_value());
    return *r;
}

// Renders the five host channels through a processor with the preset (and the settings after
// it), as a host at the recording's rate does, and returns the output aligned with the input.
juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& busChannels, const char* preset,
                                 const std::vector<std::pair<const char*, float>>& settings)
{
    ProcessorHarness harness ({ 2, { 1, 1, 1 } }, recording().sampleRate, 512);
    harness.processor.applyPreset (brivet::findFactoryPreset (preset).value());
    for (const auto& [id, value] : settings)
        harness.set (id, value);
    juce::AudioBuffer<float> input (busChannels);
    const int length = input.getNumSamples();
    input.setSize (5, length + brivet::latencySamples, true, true);
    const auto output = harness.run (input, { 512 });
    juce::AudioBuffer<float> aligned (2, length);
    for (int ch = 0; ch < 2; ++ch)
        aligned.copyFrom (ch, 0, output, ch, brivet::latencySamples, length);
    return aligned;
}

// The quality report's figures for the recording through the preset.
brivet::quality::Figures measure (const char* preset, const std::vector<std::pair<const char*, float>>& settings = {})
{
    const auto& r = recording();
    return brivet::quality::measure (r, render (r.busChannels(), preset, settings), render (r.busChannels (false), preset, settings));
}

// Measured 8.0 dB, 9.4 dB below 1 kHz, -28.2 dB of cymbal damage.
TEST (RealDrums, SpectralModelRemovesTheBleedAndSparesTheCymbals)
{
    const auto figures = measure ("Reference - Full Kit");
    EXPECT_GT (figures.bleedReductionDb, 7.7);
    EXPECT_GT (figures.bleedReductionBelow1kDb, 8.9);
    EXPECT_LT (figures.cymbalDamageDb, -26.0);
}

// No preset that uses the reference engine leaves more bleed than the recording had.
TEST (RealDrums, EveryReferencePresetRemovesBleed)
{
    for (const char* preset : { "Reference - Kick + Snare", "Reference - Aggressive", "De-bleed + Polish (Both)" })
    {
        SCOPED_TRACE (preset);
        EXPECT_GT (measure (preset).bleedReductionDb, 1.0);
    }
}
} // namespace
