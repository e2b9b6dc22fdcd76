#include "DrumScenes.h"
#include "ProcessorHarness.h"
#include "SpectralFrames.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>

namespace
{
using testing_support::bleedReductionDb;
using testing_support::drumScene;
using testing_support::LayoutSpec;
using testing_support::ProcessorHarness;
using testing_support::secondsToSamples;

constexpr int hostBlock = 512;
const char* const mainKit = "Millo_MultiLayered2"; // its long samples keep bleed in the overheads nearly always

using Settings = std::vector<std::pair<const char*, float>>;

// The host buffer for a layout: the overheads on the main bus (left only when mono) and each
// close microphone on its sidechain. A stereo sidechain carries twice the close microphone on
// its left channel and nothing on its right, so only the channel average gives it back exactly.
juce::AudioBuffer<float> hostInput (const drumkit::Multitrack& scene, const LayoutSpec& layout)
{
    const auto overheads = scene.overheads();
    const int n = overheads.getNumSamples();
    int total = layout.mainChannels;
    for (int c : layout.sidechains)
        total += c;

    juce::AudioBuffer<float> input (total, n);
    input.clear();
    for (int ch = 0; ch < layout.mainChannels; ++ch)
        input.copyFrom (ch, 0, overheads, ch, 0, n);

    int ch = layout.mainChannels;
    const juce::AudioBuffer<float>* closeMics[] = { &scene.kick, &scene.snare, &scene.toms };
    for (size_t i = 0; i < 3; ++i)
    {
        if (layout.sidechains[i] > 0)
            input.addFrom (ch, 0, *closeMics[i], 0, 0, n, layout.sidechains[i] == 2 ? 2.0f : 1.0f);
        ch += layout.sidechains[i];
    }
    return input;
}

// What the processor's work buffer should hold for that host input: two overheads (the right
// one silent on a mono bus), then the kick, snare and toms references (silent when absent).
juce::AudioBuffer<float> expectedWork (const drumkit::Multitrack& scene, const LayoutSpec& layout)
{
    auto work = scene.busChannels();
    if (layout.mainChannels == 1)
        work.clear (1, 0, work.getNumSamples());
    for (size_t i = 0; i < 3; ++i)
        if (layout.sidechains[i] == 0)
            work.clear (2 + static_cast<int> (i), 0, work.getNumSamples());
    return work;
}

struct EngineRecords
{
    std::optional<brivet::BlindParams> blind;
    std::optional<brivet::ReferenceParams> reference;
    brivet::ReferenceModel model = brivet::ReferenceModel::Spectral; // which reference engine gets the record
    bool blindFirst = false;
    brivet::BlindModel blindModel = brivet::BlindModel::Spectral; // which blind engine gets its record
};

// The two engines driven by a Fourier engine of their own with fixed records, in a chosen order.
juce::AudioBuffer<float> runEngines (juce::AudioBuffer<float> work, const EngineRecords& records)
{
    juce::ScopedNoDenormals noDenormals;
    struct Engines
    {
        brivet::BlindSuppressor blind;
        brivet::SpectralBlind spectralBlind;
        brivet::ReferenceDebleed adaptive;
        brivet::SpectralDebleed spectral;
        const EngineRecords* records;
    } engines { {}, {}, {}, {}, &records };

    brivet::StftProcessor stft;
    stft.prepare (brivet::fftOrder, 4, 5, work.getNumSamples(), 2);
    engines.blind.prepare (48000.0, brivet::latencySamples, brivet::latencySamples / 4, 2);
    engines.spectralBlind.prepare (48000.0, brivet::latencySamples, brivet::latencySamples / 4, 2);
    engines.adaptive.prepare (48000.0, brivet::latencySamples, brivet::latencySamples / 4, 2, 3);
    engines.spectral.prepare (48000.0, brivet::latencySamples, brivet::latencySamples / 4, 2, 3);
    if (records.blind)
    {
        engines.blind.setParams (*records.blind);
        engines.spectralBlind.setParams (*records.blind);
    }
    if (records.reference)
    {
        engines.adaptive.setParams (*records.reference);
        engines.spectral.setParams (*records.reference);
    }

    auto* e = &engines;
    stft.process (work,
                  [e] (std::complex<float>* const* spectra, int, int numBins)
                  {
                      const auto runReference = [&]
                      {
                          if (e->records->reference && e->records->model == brivet::ReferenceModel::Adaptive)
                              e->adaptive.process (spectra, 2, 2, 3, numBins);
                          if (e->records->reference && e->records->model == brivet::ReferenceModel::Spectral)
                              e->spectral.process (spectra, 2, 2, 3, numBins);
                      };
                      if (! e->records->blindFirst)
                          runReference();
                      if (e->records->blind && e->records->blindModel == brivet::BlindModel::Classic)
                          e->blind.process (spectra, 2, numBins);
                      if (e->records->blind && e->records->blindModel == brivet::BlindModel::Spectral)
                          e->spectralBlind.process (spectra, 2, numBins);
                      if (e->records->blindFirst)
                          runReference();
                  });
    return work;
}

juce::AudioBuffer<float> slice (const juce::AudioBuffer<float>& buffer, int from, int to)
{
    juce::AudioBuffer<float> part (buffer.getNumChannels(), to - from);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        part.copyFrom (ch, 0, buffer, ch, from, to - from);
    return part;
}

// Runs the harness over consecutive parts of the input; each part starts with its own changes.
struct Phase
{
    double untilSeconds;
    std::function<void (ProcessorHarness&)> atStart;
};

juce::AudioBuffer<float> runPhases (ProcessorHarness& harness, const juce::AudioBuffer<float>& input, const std::vector<Phase>& phases)
{
    juce::AudioBuffer<float> output (harness.layoutSpec.mainChannels, input.getNumSamples());
    int start = 0;
    for (const auto& phase : phases)
    {
        const int end = std::min (input.getNumSamples(), secondsToSamples (phase.untilSeconds) / hostBlock * hostBlock);
        phase.atStart (harness);
        const auto part = harness.run (slice (input, start, end), { hostBlock });
        for (int ch = 0; ch < output.getNumChannels(); ++ch)
            output.copyFrom (ch, start, part, ch, 0, end - start);
        start = end;
    }
    return output;
}

float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int numChannels)
{
    float worst = 0.0f;
    for (int ch = 0; ch < numChannels; ++ch)
        for (int n = 0; n < a.getNumSamples(); ++n)
            worst = std::max (worst, std::abs (a.getSample (ch, n) - b.getSample (ch, n)));
    return worst;
}

juce::AudioBuffer<float> runProcessor (const LayoutSpec& layout, const Settings& settings, const juce::AudioBuffer<float>& input)
{
    ProcessorHarness harness (layout, 48000.0, hostBlock);
    for (const auto& [id, value] : settings)
        harness.set (id, value);
    return harness.run (input, { hostBlock });
}

brivet::ReferenceParams referenceRecord (float kick, float snare, float toms, float impulseMs, float floorDb, float cleanup,
                                         float protectHz = 5000.0f)
{
    brivet::ReferenceParams record;
    record.protectHz = protectHz;
    record.kickAmount = kick;
    record.snareAmount = snare;
    record.tomsAmount = toms;
    record.impulseMs = impulseMs;
    record.floorDb = floorDb;
    record.cleanup = cleanup;
    return record;
}

//==============================================================================
struct RoutingCase
{
    const char* name;
    LayoutSpec layout;
    Settings settings;
    EngineRecords records; // what the engines must receive, in the order they must run
};

TEST (EngineRouting, EachModeHandsItsEnginesTheirRecordsAndReferencesInOrder)
{
    auto tomsOff = referenceRecord (0.5f, 0.2f, 0.5f, 40.0f, -18.0f, 0.0f);
    tomsOff.tomsEnabled = false;
    const brivet::BlindParams polish { 0.45f, 0.4f, 6500.0f, 140.0f, true };

    constexpr auto adaptive = brivet::ReferenceModel::Adaptive;
    constexpr auto spectral = brivet::ReferenceModel::Spectral;
    const RoutingCase cases[] = {
        { "Blind",
          { 2, { 0, 0, 0 } },
          { { "engineMode", 1 },
            { "strength", 100 },
            { "blindAmount", 80 },
            { "blindSensitivity", 65 },
            { "blindProtectHz", 4500 },
            { "blindRelease", 100 } },
          { brivet::BlindParams { 0.8f, 0.65f, 4500.0f, 100.0f, true }, std::nullopt } },
        { "Blind, classic model",
          { 2, { 0, 0, 0 } },
          { { "engineMode", 1 }, { "blindModel", 0 }, { "strength", 100 }, { "blindAmount", 80 }, { "blindSensitivity", 65 } },
          { brivet::BlindParams { 0.8f, 0.65f, 5000.0f, 120.0f, true }, std::nullopt, brivet::ReferenceModel::Spectral, false,
            brivet::BlindModel::Classic } },
        { "Reference, stereo kick bus",
          { 2, { 2, 1, 1 } },
          { { "engineMode", 2 },
            { "refModel", 0 },
            { "strength", 50 },
            { "refCleanup", 15 },
            { "refImpulseMs", 50 },
            { "refFloorDb", -20 } },
          { std::nullopt, referenceRecord (0.5f, 0.5f, 0.5f, 50.0f, -20.0f, 0.15f), adaptive } },
        { "Reference, toms off",
          { 2, { 1, 1, 1 } },
          { { "engineMode", 2 }, { "refModel", 0 }, { "strength", 100 }, { "refAmount", 50 }, { "snareAmount", 40 }, { "tomsEnable", 0 } },
          { std::nullopt, tomsOff, adaptive } },
        { "Reference, no toms bus",
          { 2, { 1, 1, 0 } },
          { { "engineMode", 2 }, { "refModel", 0 } },
          { std::nullopt, referenceRecord (0.65f, 0.65f, 0.65f, 40.0f, -18.0f, 0.0f), adaptive } },
        { "Reference + Blind",
          { 2, { 1, 1, 1 } },
          { { "engineMode", 3 },
            { "refModel", 0 },
            { "strength", 100 },
            { "refImpulseMs", 48 },
            { "refFloorDb", -22 },
            { "refCleanup", 20 },
            { "blindAmount", 45 },
            { "blindSensitivity", 40 },
            { "blindProtectHz", 6500 },
            { "blindRelease", 140 } },
          { polish, referenceRecord (1.0f, 1.0f, 1.0f, 48.0f, -22.0f, 0.2f, 6500.0f), adaptive } },
        { "Reference + Blind, mono overhead",
          { 1, { 1, 1, 1 } },
          { { "engineMode", 3 }, { "refModel", 0 } },
          { brivet::BlindParams { 0.65f, 0.5f, 5000.0f, 120.0f, true }, referenceRecord (0.65f, 0.65f, 0.65f, 40.0f, -18.0f, 0.0f),
            adaptive } },
        { "Reference, spectral model, toms off",
          { 2, { 1, 1, 1 } },
          { { "engineMode", 2 }, { "strength", 100 }, { "refAmount", 50 }, { "snareAmount", 40 }, { "tomsEnable", 0 } },
          { std::nullopt, tomsOff, spectral } },
        { "Reference + Blind, spectral model",
          { 2, { 1, 1, 1 } },
          { { "engineMode", 3 },
            { "strength", 100 },
            { "refImpulseMs", 48 },
            { "refFloorDb", -22 },
            { "refCleanup", 20 },
            { "blindAmount", 45 },
            { "blindSensitivity", 40 },
            { "blindProtectHz", 6500 },
            { "blindRelease", 140 } },
          { polish, referenceRecord (1.0f, 1.0f, 1.0f, 48.0f, -22.0f, 0.2f, 6500.0f), spectral } },
    };

    const auto* scene = drumScene (mainKit);
    ASSERT_NE (scene, nullptr);

    for (const auto& row : cases)
    {
        SCOPED_TRACE (row.name);
        const auto output = runProcessor (row.layout, row.settings, hostInput (*scene, row.layout));
        const auto work = expectedWork (*scene, row.layout);
        const auto expected = runEngines (work, row.records);
        EXPECT_LT (maxDifference (output, expected, row.layout.mainChannels), 1e-5f);

        if (row.records.blind && row.records.reference)
        {
            auto swapped = row.records;
            swapped.blindFirst = true;
            EXPECT_GT (maxDifference (output, runEngines (work, swapped), row.layout.mainChannels), 1e-3f)
                << "the order of the engines shows in the output";
        }
    }
}

TEST (EngineRouting, ZeroStrengthLeavesTheOverheadsUntouched)
{
    const auto* scene = drumScene (mainKit);
    ASSERT_NE (scene, nullptr);
    const LayoutSpec layout { 2, { 1, 1, 1 } };
    const auto input = hostInput (*scene, layout);

    const auto output = runProcessor (layout, { { "engineMode", 3 }, { "strength", 0 } }, input);
    const auto dry = runProcessor (layout, { { "engineMode", 0 } }, input);
    EXPECT_LT (maxDifference (output, dry, 2), 1e-6f);
}

TEST (EngineRouting, AdaptiveSubtractionLowersRealDrumBleedAfterThreeSeconds)
{
    for (const auto& kit : drumkit::supportedKits())
    {
        SCOPED_TRACE (kit);
        const auto* scene = drumScene (kit);
        ASSERT_NE (scene, nullptr);
        const LayoutSpec layout { 2, { 1, 1, 1 } };

        ProcessorHarness harness (layout, 48000.0, hostBlock);
        harness.processor.applyPreset (brivet::findFactoryPreset ("Reference - Full Kit").value());
        harness.set ("refModel", 0); // the adaptive subtraction
        const auto output = harness.run (hostInput (*scene, layout), { hostBlock });

        const double learning = bleedReductionDb (output, *scene, 0.1, 0.6);
        const double learnt = bleedReductionDb (output, *scene, 3.0, testing_support::drumSceneSeconds);
        EXPECT_GT (learnt, 6.0);
        EXPECT_GT (learnt, learning + 2.0) << "the bleed paths are learnt, not guessed";
    }
}

TEST (EngineRouting, BlindLeavesBinsAboveCymbalProtectUntouchedOnRealDrums)
{
    constexpr float protectHz = 4500.0f;
    const int protectBin = static_cast<int> (std::lround (protectHz / (48000.0 / brivet::latencySamples)));

    for (const auto& kit : drumkit::supportedKits())
    {
        SCOPED_TRACE (kit);
        const auto* scene = drumScene (kit);
        ASSERT_NE (scene, nullptr);

        brivet::BlindSuppressor blind;
        blind.setParams ({ 1.0f, 0.65f, protectHz, 100.0f, true });
        blind.prepare (48000.0, brivet::latencySamples, brivet::latencySamples / 4, 2);

        float deepestShellGain = 1.0f;
        for (auto frame : testing_support::analyse (scene->overheads()))
        {
            const auto in = frame;
            auto spectra = frame.pointers();
            blind.process (spectra.data(), 2, testing_support::frameBins);

            for (size_t ch = 0; ch < 2; ++ch)
            {
                const auto& binsIn = in.channels[ch];
                const auto& binsOut = frame.channels[ch];
                if (std::abs (binsIn[20]) > 0.0f)
                    deepestShellGain = std::min (deepestShellGain, std::abs (binsOut[20]) / std::abs (binsIn[20]));
                ASSERT_NEAR (std::abs (binsOut[static_cast<size_t> (protectBin)]), std::abs (binsIn[static_cast<size_t> (protectBin)]),
                             1e-5f * std::abs (binsIn[static_cast<size_t> (protectBin)]));
                for (size_t k = static_cast<size_t> (protectBin) + 1; k < binsIn.size(); ++k)
                    ASSERT_EQ (binsOut[k], binsIn[k]) << "bin " << k;
            }
        }
        EXPECT_LT (deepestShellGain, 0.5f) << "drum hits were detected and attenuated below the protect frequency";
    }
}

struct ResumeCase
{
    const char* name;
    std::function<void (ProcessorHarness&)> beforeThreeSeconds; // at the start
    std::function<void (ProcessorHarness&)> atThreeSeconds;     // between the blocks
};

TEST (EngineRouting, LearntBleedPathsSurviveHostResetAndOtherModes)
{
    const auto* scene = drumScene (mainKit);
    ASSERT_NE (scene, nullptr);
    const LayoutSpec layout { 2, { 1, 1, 1 } };
    const auto input = hostInput (*scene, layout);
    const auto reference = [] (ProcessorHarness& h)
    {
        h.set ("engineMode", 2);
        h.set ("bypass", 0);
        h.set ("refModel", 0);
    };
    const auto nothing = [] (ProcessorHarness&) {};

    const ResumeCase cases[] = {
        { "host reset", reference, [] (ProcessorHarness& h) { h.processor.reset(); } },
        { "a second of Blind", reference, [] (ProcessorHarness& h) { h.set ("engineMode", 1); } },
        { "a second bypassed", reference, [] (ProcessorHarness& h) { h.set ("bypass", 1); } },
        { "never ran before", [] (ProcessorHarness& h) { h.set ("engineMode", 0); }, nothing },
    };

    std::vector<double> resumed;
    for (const auto& row : cases)
    {
        SCOPED_TRACE (row.name);
        ProcessorHarness harness (layout, 48000.0, hostBlock);
        harness.processor.applyPreset (brivet::findFactoryPreset ("Reference - Full Kit").value());
        const auto output =
            runPhases (harness, input, { { 3.0, row.beforeThreeSeconds }, { 4.0, row.atThreeSeconds }, { 6.0, reference } });
        resumed.push_back (bleedReductionDb (output, *scene, 4.1, 4.4)); // the first frames after the resume
    }

    for (size_t i = 0; i + 1 < resumed.size(); ++i)
        EXPECT_GT (resumed[i], resumed.back() + 6.0) << cases[i].name << " resumes with the learnt paths";
}

// The processor as a host runs it with a factory preset applied, over the whole input.
juce::AudioBuffer<float> runWithPreset (const LayoutSpec& layout, const char* preset, const juce::AudioBuffer<float>& input)
{
    ProcessorHarness harness (layout, 48000.0, hostBlock);
    harness.processor.applyPreset (brivet::findFactoryPreset (preset).value());
    return harness.run (input, { hostBlock });
}

struct BurstCase
{
    const char* name;
    int channel; // host channel: 0 and 1 overheads, 2 kick, 3 snare
    float value; // every sample's value, or the amplitude of a noise burst
    const char* preset;
};

TEST (EngineRouting, NonFiniteBurstsPassAndBleedReductionResumes)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    const BurstCase cases[] = {
        { "NaN in an overhead, Reference", 0, nan, "Reference - Full Kit" },
        { "infinity in an overhead, Reference + Blind", 1, inf, "De-bleed + Polish (Both)" },
        { "NaN in the kick reference, Reference + Blind", 2, nan, "De-bleed + Polish (Both)" },
        { "infinity in the kick reference, Reference", 2, -inf, "Reference - Full Kit" },
    };

    const auto* scene = drumScene (mainKit);
    ASSERT_NE (scene, nullptr);
    const LayoutSpec layout { 2, { 1, 1, 1 } };
    const auto clean = hostInput (*scene, layout);
    const int burstStart = secondsToSamples (4.0), burstEnd = burstStart + secondsToSamples (0.01);
    const int clearFrom = burstEnd + 2 * brivet::latencySamples; // through the analysis window and the latency

    for (const auto& row : cases)
    {
        SCOPED_TRACE (row.name);
        const auto run = [&] (const juce::AudioBuffer<float>& input) { return runWithPreset (layout, row.preset, input); };
        auto burst = clean;
        for (int n = burstStart; n < burstEnd; ++n)
            burst.setSample (row.channel, n, row.value);

        const auto expected = run (clean);
        const auto output = run (burst);

        const bool inOverhead = row.channel < 2;
        for (int ch = 0; ch < 2; ++ch)
            for (int n = inOverhead ? clearFrom : 0; n < output.getNumSamples(); ++n)
                ASSERT_TRUE (std::isfinite (output.getSample (ch, n))) << "channel " << ch << " sample " << n;

        const double after = bleedReductionDb (output, *scene, clearFrom / 48000.0 + 0.5, testing_support::drumSceneSeconds);
        EXPECT_NEAR (after, bleedReductionDb (expected, *scene, clearFrom / 48000.0 + 0.5, testing_support::drumSceneSeconds), 0.5);
    }
}

// Preparing again at another rate starts the engines from the settings of the moment, not from
// those of the earlier session: the output is exactly that of an instance that only ever had them.
// At 192 kHz the engines' 30 ms of smoothing span five frames.
TEST (EngineRouting, PreparingAtAnotherRateStartsTheEnginesFromTheCurrentSettings)
{
    const auto* scene = drumScene (mainKit);
    ASSERT_NE (scene, nullptr);
    const LayoutSpec layout { 2, { 1, 1, 1 } };
    const auto whole = hostInput (*scene, layout);
    const int start = secondsToSamples (2.0); // the drums play from the first frame on
    juce::AudioBuffer<float> input (whole.getNumChannels(), whole.getNumSamples() - start);
    for (int ch = 0; ch < input.getNumChannels(); ++ch)
        input.copyFrom (ch, 0, whole, ch, start, input.getNumSamples());
    const auto preparedWith = [&] (ProcessorHarness& harness, const char* preset, double rate)
    {
        harness.processor.applyPreset (brivet::findFactoryPreset (preset).value());
        harness.processor.prepareToPlay (rate, hostBlock);
        return harness.run (input, { hostBlock });
    };

    ProcessorHarness earlier (layout, 96000.0, hostBlock);
    preparedWith (earlier, "Reference - Aggressive", 96000.0);
    ProcessorHarness fresh (layout, 192000.0, hostBlock);
    const auto output = preparedWith (earlier, "De-bleed + Polish (Both)", 192000.0);
    const auto expected = preparedWith (fresh, "De-bleed + Polish (Both)", 192000.0);
    for (int ch = 0; ch < 2; ++ch)
        for (int n = 0; n < output.getNumSamples(); ++n)
            ASSERT_EQ (output.getSample (ch, n), expected.getSample (ch, n)) << "channel " << ch << " sample " << n;
}

bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (! std::equal (a.getReadPointer (ch), a.getReadPointer (ch) + a.getNumSamples(), b.getReadPointer (ch)))
            return false;
    return a.getNumChannels() == b.getNumChannels() && a.getNumSamples() == b.getNumSamples();
}

// A host re-activates a plug-in before a bounce, on a block-size change, or when it is switched
// off and on: at the same rate and layout that forgets only the signal, as a host reset does, and
// both reference models keep what they learnt. Another layout starts them afresh.
TEST (EngineRouting, PreparingAgainAtTheSameRateAndLayoutKeepsWhatWasLearnt)
{
    const auto* scene = drumScene (mainKit);
    ASSERT_NE (scene, nullptr);
    const LayoutSpec layout { 2, { 1, 1, 1 } };
    const auto input = hostInput (*scene, layout);

    for (const char* model : { "Spectral", "Adaptive" })
    {
        SCOPED_TRACE (model);
        const auto secondPass = [&] (const std::function<void (BrivetAudioProcessor&)>& between)
        {
            ProcessorHarness harness (layout, 48000.0, hostBlock);
            harness.processor.applyPreset (brivet::findFactoryPreset ("Reference - Full Kit").value());
            harness.set ("refModel", model == std::string ("Spectral") ? 1.0f : 0.0f);
            harness.run (input, { hostBlock });
            between (harness.processor);
            return harness.run (input, { hostBlock });
        };

        const auto afterReset = secondPass ([] (auto& p) { p.reset(); });
        const auto afterPreparing = secondPass ([] (auto& p) { p.prepareToPlay (48000.0, 2 * hostBlock); });
        const auto afterForgetting = secondPass (
            [] (auto& p)
            {
                p.setBusesLayout (brivet::busesLayout (2, { 1, 1, 0 }));
                p.prepareToPlay (48000.0, hostBlock);
                p.setBusesLayout (brivet::busesLayout (2, { 1, 1, 1 }));
                p.prepareToPlay (48000.0, hostBlock);
            });
        ProcessorHarness fresh (layout, 48000.0, hostBlock);
        fresh.processor.applyPreset (brivet::findFactoryPreset ("Reference - Full Kit").value());
        fresh.set ("refModel", model == std::string ("Spectral") ? 1.0f : 0.0f);
        const auto unlearnt = fresh.run (input, { hostBlock });

        EXPECT_TRUE (sameSamples (afterPreparing, afterReset));
        EXPECT_FALSE (sameSamples (afterPreparing, unlearnt));
        EXPECT_TRUE (sameSamples (afterForgetting, unlearnt));
    }
}

// Peak of both channels over samples [from, to).
float peak (const juce::AudioBuffer<float>& signal, int from, int to)
{
    return std::max (signal.getMagnitude (0, from, to - from), signal.getMagnitude (1, from, to - from));
}

// Energy of a - b against the energy of b, in dB, over samples [from, to).
double differenceDb (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from, int to)
{
    double difference = 0.0, energy = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int n = from; n < to; ++n)
        {
            const double x = b.getSample (ch, n), d = a.getSample (ch, n) - x;
            difference += d * d;
            energy += x * x;
        }
    return 10.0 * std::log10 (difference / energy);
}

// A glitch upstream can deliver a tenth of a second of any finite level on any input. Once it has
// left the analysis window the output stays within a few dB of what it would have been, and a
// second later it is at least as close to that as an instance started after the burst.
TEST (EngineRouting, LoudBurstsOnAnyInputLeaveNoLastingTrace)
{
    const BurstCase cases[] = {
        { "+40 dB in an overhead, Reference + Blind", 0, 100.0f, "De-bleed + Polish (Both)" },
        { "+120 dB in an overhead, Reference", 1, 1.0e6f, "Reference - Full Kit" },
        { "+600 dB in an overhead, Reference + Blind", 0, 1.0e30f, "De-bleed + Polish (Both)" },
        { "+40 dB in the kick reference, Reference", 2, 100.0f, "Reference - Full Kit" },
        { "+120 dB in the snare reference, Reference + Blind", 3, 1.0e6f, "De-bleed + Polish (Both)" },
        { "+600 dB in the kick reference, Reference + Blind", 2, 1.0e30f, "De-bleed + Polish (Both)" },
        { "+120 dB in an overhead, Blind", 0, 1.0e6f, "Blind - Strong" },
        { "+600 dB in an overhead, Blind", 1, 1.0e30f, "Blind - Strong" },
    };

    const auto* scene = drumScene (mainKit);
    ASSERT_NE (scene, nullptr);
    const LayoutSpec layout { 2, { 1, 1, 1 } };
    const auto clean = hostInput (*scene, layout);
    const int burstStart = secondsToSamples (3.0), burstEnd = burstStart + secondsToSamples (0.1);
    const int clearFrom = burstEnd + 2 * brivet::latencySamples; // through the analysis window and the latency
    const int settledFrom = clearFrom + secondsToSamples (1.0);
    const int end = clean.getNumSamples();

    auto startedAfterTheBurst = clean;
    for (int ch = 0; ch < startedAfterTheBurst.getNumChannels(); ++ch)
        startedAfterTheBurst.clear (ch, 0, burstEnd);

    for (const auto& row : cases)
    {
        SCOPED_TRACE (row.name);
        const auto run = [&] (const juce::AudioBuffer<float>& input) { return runWithPreset (layout, row.preset, input); };
        auto burst = clean;
        juce::Random random (3);
        for (int n = burstStart; n < burstEnd; ++n)
            burst.setSample (row.channel, n, row.value * (2.0f * random.nextFloat() - 1.0f));

        const auto expected = run (clean);
        const auto fresh = run (startedAfterTheBurst);
        const auto output = run (burst);

        EXPECT_LT (peak (output, clearFrom, end), peak (expected, clearFrom, end) * 1.5f); // +3.5 dB
        EXPECT_LT (differenceDb (output, expected, settledFrom, end), differenceDb (fresh, expected, settledFrom, end));
    }
}

TEST (EngineRouting, MixRampReachesItsTargetLinearlyAfter960SamplesAt48kHz)
{
    const auto* scene = drumScene (mainKit);
    ASSERT_NE (scene, nullptr);
    const LayoutSpec layout { 2, { 1, 1, 1 } };
    const auto input = hostInput (*scene, layout);
    const auto fullKit = [] (ProcessorHarness& h) { h.processor.applyPreset (brivet::findFactoryPreset ("Reference - Full Kit").value()); };
    const auto dry = [&] (int ch, int n) { return input.getSample (ch, n - brivet::latencySamples); };

    ProcessorHarness wetHarness (layout, 48000.0, hostBlock);
    const auto wet = runPhases (wetHarness, input, { { 4.0, fullKit } });

    // The mix changes at the block boundary just before the engine's largest change after 3 s.
    int loudest = secondsToSamples (3.0);
    for (int n = loudest; n < secondsToSamples (3.9); ++n)
        if (std::abs (wet.getSample (0, n) - dry (0, n)) > std::abs (wet.getSample (0, loudest) - dry (0, loudest)))
            loudest = n;
    const int change = loudest / hostBlock * hostBlock;

    ProcessorHarness mixedHarness (layout, 48000.0, hostBlock);
    const auto mixed =
        runPhases (mixedHarness, input, { { change / 48000.0, fullKit }, { 4.0, [] (ProcessorHarness& h) { h.set ("mix", 0); } } });

    constexpr int rampSamples = 960;
    int checked = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < rampSamples + 2000; ++k)
        {
            const int n = change + k;
            if (k >= rampSamples)
            {
                ASSERT_EQ (mixed.getSample (ch, n), dry (ch, n)) << "sample " << k << " after the change";
                continue;
            }
            const float removed = wet.getSample (ch, n) - dry (ch, n);
            if (std::abs (removed) < 0.001f)
                continue;
            const float m = (mixed.getSample (ch, n) - dry (ch, n)) / removed;
            ASSERT_NEAR (m, 1.0f - static_cast<float> (k + 1) / rampSamples, 1e-3f) << "sample " << k << " after the change";
            ++checked;
        }
    EXPECT_GT (checked, 100) << "the engine changed the signal while the mix ramped";
}
} // namespace
