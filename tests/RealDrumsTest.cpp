// The reference engine on a real multi-microphone drum recording with known cymbal and bleed
// parts (tests/data/realdrums): figures that guard the spectral model against regressions, held
// a little under what it reaches.

#include "ProcessorHarness.h"
#include "Quality.h"
#include "ShadowRender.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>

namespace
{
using testing_support::ProcessorHarness;

const drumkit::Multitrack& recording()
{
    static const auto r = brivet::quality::readRecording (juce::File { TRESSEL_REALDRUMS_DIR });
    EXPECT_TRUE (r.has_value());
    return *r;
}

// The quality report's figures for the recording through the preset (and the settings after it).
brivet::quality::Figures measure (const char* preset, const std::vector<std::pair<const char*, float>>& settings = {})
{
    brivet::quality::RenderSetup setup { preset, {}, brivet::quality::Session::fresh, {} };
    for (const auto& [id, value] : settings)
        setup.settings.push_back ({ id, juce::String (value) });
    const auto result = brivet::quality::renderWithShadows (recording(), setup);
    return brivet::quality::measure (recording(), result.output, result.cymbals, result.bleed);
}

// Measured 8.0 dB, 9.4 dB below 1 kHz, -23.9 dB of cymbal damage, 9.6 dB of the bleed alone.
TEST (RealDrums, SpectralModelRemovesTheBleedAndSparesTheCymbals)
{
    const auto figures = measure ("Reference - Full Kit");
    EXPECT_GT (figures.bleedReductionDb, 7.7);
    EXPECT_GT (figures.bleedReductionBelow1kDb, 8.9);
    EXPECT_LT (figures.cymbalDamageDb, -22.5);
    EXPECT_GT (figures.bleedRemovedDb, 9.0);
}

// The blind engine's spectral model helps real overheads and spares their cymbals; the classic
// one, at the same settings, takes more from them. Measured 3.7 dB at -30.4 dB against 1.5 dB at
// -23.5 dB; every preset that uses the blind engine leaves less bleed than the recording had.
TEST (RealDrums, SpectralBlindModelRemovesBleedWhereTheClassicOneTakesCymbals)
{
    const auto spectral = measure ("Init");
    const auto classic = measure ("Init", { { "blindModel", 0.0f } });
    EXPECT_GT (spectral.bleedReductionDb, 3.4);
    EXPECT_LT (spectral.cymbalDamageDb, -28.0);
    EXPECT_GT (spectral.bleedReductionDb, classic.bleedReductionDb + 1.5);
    for (const char* preset : { "Blind - Gentle", "Blind - Strong" })
    {
        SCOPED_TRACE (preset);
        EXPECT_GT (measure (preset).bleedReductionDb, 2.0);
    }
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
// "Cymbal Protect" moves where the spectral model's removal ends: lower, less cymbal is touched.
TEST (RealDrums, CymbalProtectTradesCymbalDamageForBleedReduction)
{
    const auto low = measure ("Reference - Full Kit", { { "blindProtectHz", 2000.0f } });
    const auto high = measure ("Reference - Full Kit", { { "blindProtectHz", 12000.0f } });
    EXPECT_LT (low.cymbalDamageDb, high.cymbalDamageDb - 3.0); // measured -30.7 and -25.4 dB
}

// The host buffer for the recording's overheads and close microphones, then a latency of silence.
juce::AudioBuffer<float> hostInput()
{
    auto input = recording().busChannels();
    input.setSize (5, input.getNumSamples() + brivet::latencySamples, true, true);
    return input;
}

// Runs the processor over `input` in 512-sample blocks, calling `before` ahead of every block with
// the block's first sample: it changes parameters as a host's automation does.
juce::AudioBuffer<float> run (ProcessorHarness& harness, const juce::AudioBuffer<float>& input,
                              const std::function<void (int sample)>& before)
{
    juce::AudioBuffer<float> output (2, input.getNumSamples()), block (5, 512);
    juce::MidiBuffer midi;
    for (int start = 0; start + 512 <= input.getNumSamples(); start += 512)
    {
        before (start);
        for (int ch = 0; ch < 5; ++ch)
            block.copyFrom (ch, 0, input, ch, start, 512);
        harness.processor.processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, start, block, ch, 0, 512);
    }
    return output;
}

// Energy of the second difference (the highest frequencies, where a click shows) over [from, to).
double clickEnergy (const juce::AudioBuffer<float>& signal, int from, int to)
{
    double sum = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int n = from; n < to; ++n)
            sum += juce::square (static_cast<double> (signal.getSample (ch, n)) - 2.0 * signal.getSample (ch, n - 1)
                                 + signal.getSample (ch, n - 2));
    return sum;
}

// Bypass, delta and processing on and off cross-fade in the output stage; a switch between engines
// or models fades through the overlapping frames. Around each switch, placed just after a kick's
// hit reaches the output (where the spectral model removes most), the highest frequencies hold no
// more than they do in either render that does not switch.
TEST (RealDrums, SwitchingBypassDeltaProcessingEnginesOrModelsMakesNoClick)
{
    const auto input = hostInput();
    const auto settle = [] (ProcessorHarness& harness, const char* id, float value) { harness.set (id, value); };
    const auto render = [&] (const std::function<void (ProcessorHarness&, int)>& automate)
    {
        ProcessorHarness harness ({ 2, { 1, 1, 1 } }, recording().sampleRate, 512);
        harness.processor.applyPreset (brivet::findFactoryPreset ("Reference - Full Kit").value());
        return run (harness, input, [&] (int sample) { automate (harness, sample); });
    };

    struct Switch
    {
        const char* name;
        const char* id;
        float from, to;
    };
    const Switch switches[] = { { "bypass on", "bypass", 0, 1 },
                                { "bypass off", "bypass", 1, 0 },
                                { "delta on", "delta", 0, 1 },
                                { "processing off", "engineMode", 2, 0 },
                                { "processing on", "engineMode", 0, 2 },
                                { "blind engine instead", "engineMode", 2, 1 },
                                { "adaptive model instead", "refModel", 1, 0 } };
    const auto kicks = brivet::quality::hitTimes (juce::File { TRESSEL_REALDRUMS_DIR }, "kick");
    for (size_t i = 0; i < std::size (switches); ++i)
    {
        const auto& sw = switches[i];
        SCOPED_TRACE (sw.name);
        const double hit = kicks[8 + 2 * i]; // after the model has learnt the kick; seven switches fit in the file
        const int at = (static_cast<int> ((hit + 0.01) * recording().sampleRate) + brivet::latencySamples) / 512 * 512;
        const auto before = render ([&] (auto& h, int) { settle (h, sw.id, sw.from); });
        const auto after = render ([&] (auto& h, int) { settle (h, sw.id, sw.to); });
        const auto switched = render ([&] (auto& h, int sample) { settle (h, sw.id, sample < at ? sw.from : sw.to); });
        const int span = static_cast<int> (0.001 * recording().sampleRate); // a click is shorter
        const int from = at - span / 2, to = at + span / 2;
        EXPECT_LE (clickEnergy (switched, from, to), 1.1 * std::max (clickEnergy (before, from, to), clickEnergy (after, from, to)));
    }
}

// The analyser compares the output with the input it came from: in "Off" no point shows a
// reduction; with the spectral model it shows the removal below 1 kHz and none high up.
TEST (RealDrums, TheAnalyserShowsWhatWasRemovedWhereItWasRemoved)
{
    const auto input = hostInput();
    for (const float mode : { 0.0f, 2.0f })
    {
        SCOPED_TRACE (mode);
        ProcessorHarness harness ({ 2, { 1, 1, 1 } }, recording().sampleRate, 512);
        harness.processor.applyPreset (brivet::findFactoryPreset ("Reference - Full Kit").value());
        harness.set ("engineMode", mode);
        const auto& analyzer = harness.processor.analyzer;
        std::array<double, brivet::SpectrumAnalyzer::numPoints> sum {};
        int snapshots = 0;
        float largest = 0.0f;
        run (harness, input,
             [&] (int sample)
             {
                 if (sample < static_cast<int> (3.0 * recording().sampleRate) || sample % 2048 != 0)
                     return;
                 for (size_t p = 0; p < sum.size(); ++p)
                 {
                     sum[p] += analyzer.reductionDb[p].load();
                     largest = std::max (largest, std::abs (analyzer.reductionDb[p].load()));
                 }
                 ++snapshots;
             });

        double low = 0.0, high = 0.0;
        int lowPoints = 0, highPoints = 0;
        for (size_t p = 0; p < sum.size(); ++p)
        {
            const double meanDb = sum[p] / snapshots, hz = analyzer.pointFreqHz[p];
            if (hz > 40.0 && hz < 1000.0)
                low += meanDb, ++lowPoints;
            if (hz > 10000.0)
                high += meanDb, ++highPoints;
        }
        if (mode == 0.0f)
        {
            EXPECT_LT (largest, 1.0e-4f);
        }
        else
        {
            EXPECT_LT (low / lowPoints, -3.0);
            EXPECT_GT (high / highPoints, -0.5);
        }
    }
}
} // namespace
