#include "AllocationCounter.h"
#include "AnalyzerSignals.h"
#include "BusLayoutCases.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using testing_support::LayoutSpec;
using testing_support::noise;
using testing_support::ProcessorHarness;

constexpr int latency = brivet::latencySamples;

TEST (PluginIdentity, ReportsNameLatencyAndNoMidi)
{
    BrivetAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Tressel");
    EXPECT_EQ (processor.getLatencySamples(), latency);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (processor.getBypassParameter(), processor.apvts.getParameter ("bypass"));

    const char* busNames[] = { "Input", "Kick", "Snare", "Toms" };
    ASSERT_EQ (processor.getBusCount (true), 4);
    for (int bus = 0; bus < 4; ++bus)
    {
        EXPECT_EQ (processor.getBus (true, bus)->getName(), busNames[bus]);
        EXPECT_EQ (processor.getBus (true, bus)->isEnabledByDefault(), bus == 0);
    }
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
}

//==============================================================================
TEST (BusLayout, AcceptsOnlyEqualMonoOrStereoMainAndMonoStereoOrOffSidechains)
{
    BrivetAudioProcessor processor;
    for (const auto& c : testing_support::busLayoutCases())
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (processor.checkBusesLayoutSupported (c.layout()), c.accepted);
    }
}

//==============================================================================
void expectDelayedBy (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, float gain, float tolerance,
                      int from = 0)
{
    for (int ch = 0; ch < output.getNumChannels(); ++ch)
        for (int i = from; i < output.getNumSamples(); ++i)
        {
            const float expected = i < latency ? 0.0f : input.getSample (ch, i - latency) * gain;
            ASSERT_NEAR (output.getSample (ch, i), expected, tolerance) << "channel " << ch << " sample " << i;
        }
}

TEST (SignalPath, ModeOffOutputsTheInputDelayedAndTrimmed)
{
    ProcessorHarness harness;
    harness.set ("engineMode", 0);
    harness.set ("outputTrim", -6.0f);
    harness.processor.prepareToPlay (48000.0, 1024); // the trim starts at its target

    const auto input = noise (2, 3 * latency);
    expectDelayedBy (input, harness.run (input, { 512 }), exp10f (-0.3f), 0.0f);
}

TEST (SignalPath, DelayIsExactWhateverTheBlockSizes)
{
    for (const std::vector<int>& sizes : { std::vector<int> { 1 }, { 17 }, { 1000 }, { 3000 }, { 8192 } })
    {
        ProcessorHarness harness ({}, 48000.0, 1024);
        harness.set ("engineMode", 0);
        const auto input = noise (2, 3 * latency + 77);
        expectDelayedBy (input, harness.run (input, sizes), 1.0f, 0.0f);
    }
}

// "Blind" at an amount of 0 changes no bin: what comes out is the resynthesis alone.
TEST (SignalPath, EngineModeWithEmptyCallbackResynthesisesTheDelayedInput)
{
    ProcessorHarness harness;
    harness.set ("blindAmount", 0.0f);
    const auto input = noise (2, 4 * latency);
    expectDelayedBy (input, harness.run (input, { 512 }), 1.0f, 2.0e-6f);
}

TEST (SignalPath, BypassRampsTheTrimToUnityAndBack)
{
    ProcessorHarness harness;
    harness.set ("engineMode", 0);
    harness.set ("outputTrim", 6.0f);
    harness.processor.prepareToPlay (48000.0, 1024);
    const float trim = exp10f (0.3f);

    juce::AudioBuffer<float> ones (2, 2 * latency);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (ones.getWritePointer (ch), 1.0f, ones.getNumSamples());
    harness.run (ones, { 512 }); // fill the delay line with ones

    harness.set ("bypass", 1.0f);
    const auto engaged = harness.run (ones, { 2048 });
    for (int k : { 0, 479, 959 })
        EXPECT_NEAR (engaged.getSample (0, k), trim + (1.0f - trim) * static_cast<float> (k + 1) / 960.0f, 1.0e-4f) << k;
    EXPECT_EQ (engaged.getSample (1, 960), 1.0f);
    EXPECT_EQ (engaged.getSample (0, 2047), 1.0f);

    harness.set ("bypass", 0.0f);
    const auto released = harness.run (ones, { 2048 });
    EXPECT_NEAR (released.getSample (0, 479), 1.0f + (trim - 1.0f) * 0.5f, 1.0e-4f);
    EXPECT_NEAR (released.getSample (0, 2047), trim, 1.0e-6f);
}

TEST (SignalPath, MixZeroGivesTheExactDelayedDryAndFullMixTheProcessedSignal)
{
    ProcessorHarness dryOnly;
    dryOnly.set ("mix", 0.0f);
    dryOnly.processor.prepareToPlay (48000.0, 1024);
    const auto input = noise (2, 3 * latency);
    expectDelayedBy (input, dryOnly.run (input, { 512 }), 1.0f, 0.0f);

    ProcessorHarness wetOnly;
    wetOnly.set ("blindAmount", 0.0f);
    const auto wet = wetOnly.run (input, { 512 });
    expectDelayedBy (input, wet, 1.0f, 2.0e-6f);
}

TEST (SignalPath, DeltaIsSilentWhenNothingIsRemoved)
{
    ProcessorHarness harness;
    harness.set ("blindAmount", 0.0f);
    harness.set ("delta", 1.0f);
    harness.set ("mix", 30.0f);
    const auto output = harness.run (noise (2, 4 * latency), { 512 });
    EXPECT_LT (output.getMagnitude (0, output.getNumSamples()), 2.0e-6f);
}

TEST (SignalPath, MonoBusDelaysItsChannelAndMovesOnlyTheFirstPeak)
{
    ProcessorHarness harness ({ 1, {} });
    harness.set ("engineMode", 0);
    const auto input = noise (1, 3 * latency);
    const auto output = harness.run (input, { 512 });

    expectDelayedBy (input, output, 1.0f, 0.0f);
    EXPECT_GT (harness.processor.outPeak[0].load(), 0.1f);
    EXPECT_EQ (harness.processor.outPeak[1].load(), 0.0f);
}

TEST (Metering, SidechainPresenceLevelsAndDecay)
{
    ProcessorHarness harness ({ 2, { 1, 2, 0 } });
    const int n = 512;
    juce::AudioBuffer<float> input (harness.totalChannels(), n);
    input.clear();
    for (int i = 0; i < n; ++i)
        input.setSample (harness.sidechainChannel (0), i, std::sin (static_cast<float> (i) * 0.1f));
    input.setSample (harness.sidechainChannel (1) + 1, 100, -0.25f);

    harness.run (input, { n });
    auto& p = harness.processor;
    EXPECT_TRUE (p.srcPresent[0].load());
    EXPECT_TRUE (p.srcPresent[1].load());
    EXPECT_FALSE (p.srcPresent[2].load());
    EXPECT_NEAR (p.srcLevel[0].load(), 1.0f, 1.0e-3f);
    EXPECT_EQ (p.srcLevel[1].load(), 0.25f);
    EXPECT_EQ (p.srcLevel[2].load(), 0.0f);

    input.clear();
    harness.run (input, { n });
    EXPECT_EQ (p.srcLevel[1].load(), 0.25f * 0.8f);
    harness.run (input, { n });
    EXPECT_EQ (p.srcLevel[1].load(), 0.25f * 0.8f * 0.8f);

    p.prepareToPlay (48000.0, 1024);
    EXPECT_EQ (p.srcLevel[0].load(), 0.0f);
    EXPECT_FALSE (p.srcPresent[0].load());
}

TEST (Metering, OutputPeaksFollowTheFinalOutputAndDecay)
{
    ProcessorHarness harness;
    harness.set ("engineMode", 0);
    juce::AudioBuffer<float> input (2, latency + 512);
    input.clear();
    input.setSample (0, 10, 0.5f);
    input.setSample (1, 20, -0.75f);

    harness.run (input, { latency + 512 }); // the impulses come out at 4106 and 4116
    EXPECT_EQ (harness.processor.outPeak[0].load(), 0.5f);
    EXPECT_EQ (harness.processor.outPeak[1].load(), 0.75f);

    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    harness.run (silence, { 512 });
    EXPECT_EQ (harness.processor.outPeak[0].load(), 0.5f * 0.8f);
}

TEST (SignalPath, SidechainChannelsAreClearedFromTheHostBuffer)
{
    ProcessorHarness harness ({ 2, { 2, 1, 1 } });
    auto input = noise (harness.totalChannels(), 512);
    harness.block.makeCopyOf (input);
    juce::MidiBuffer midi;
    harness.processor.processBlock (harness.block, midi);
    for (int ch = 2; ch < harness.totalChannels(); ++ch)
        EXPECT_EQ (harness.block.getMagnitude (ch, 0, 512), 0.0f) << ch;
}

// One sample that is not finite, in an overhead or a reference, is processed as silence: at a mix of
// 100 % no output sample is left that is not finite, in any engine mode or with delta; at a lower
// mix, or with processing off, at most that sample itself comes through the dry path.
TEST (SignalPath, ANonFiniteSampleStaysOneSample)
{
    struct Case
    {
        const char* name;
        int channel; // 0 and 1 the overheads, 2 to 4 the references
        float value;
    };
    const Case cases[] = { { "NaN, left overhead", 0, std::numeric_limits<float>::quiet_NaN() },
                           { "+Inf, right overhead", 1, std::numeric_limits<float>::infinity() },
                           { "-Inf, kick", 2, -std::numeric_limits<float>::infinity() },
                           { "NaN, snare", 3, std::numeric_limits<float>::quiet_NaN() },
                           { "+Inf, toms", 4, std::numeric_limits<float>::infinity() } };
    struct Settings
    {
        float mode, mix, delta;
        int mostNonFinite; // output samples
    };
    const Settings settings[] = {
        { 1, 100, 0, 0 }, { 2, 100, 0, 0 }, { 3, 100, 0, 0 }, { 3, 100, 1, 0 }, { 3, 50, 0, 1 }, { 0, 100, 0, 1 }
    };

    for (const auto& c : cases)
        for (const auto& s : settings)
        {
            SCOPED_TRACE (testing::Message() << c.name << ", mode " << s.mode << ", mix " << s.mix << ", delta " << s.delta);
            ProcessorHarness harness ({ 2, { 1, 1, 1 } });
            harness.set ("engineMode", s.mode);
            harness.set ("mix", s.mix);
            harness.set ("delta", s.delta);
            harness.processor.prepareToPlay (48000.0, 1024); // the mix starts at its target
            auto input = noise (5, 6 * latency, 0.3f);
            input.setSample (c.channel, 3 * latency + 100, c.value);

            const auto output = harness.run (input, { 512 });
            int nonFinite = 0;
            for (int ch = 0; ch < 2; ++ch)
                for (int n = 0; n < output.getNumSamples(); ++n)
                    nonFinite += std::isfinite (output.getSample (ch, n)) ? 0 : 1;
            EXPECT_LE (nonFinite, c.channel < 2 ? s.mostNonFinite : 0);
        }
}

TEST (SignalPath, NonFiniteBurstLeavesTheOutputFiniteAndCorrectAfterwards)
{
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        ProcessorHarness harness;
        auto input = noise (2, 6 * latency);
        for (int i = 5000; i < 5480; ++i)
            input.setSample (1, i, bad);

        const auto output = harness.run (input, { 512 });
        expectDelayedBy (input, output, 1.0f, 2.0e-6f, 5480 + 3 * latency);
    }
}
} // namespace

namespace
{
// A host that widens the layout from mono to stereo without preparing again: both channels come
// out delayed by the latency, and nothing allocates.
TEST (SignalPath, LayoutWidenedWithoutPreparingAgainDelaysBothChannelsWithoutAllocating)
{
    ProcessorHarness harness ({ 1, {} });
    harness.set ("engineMode", 0);
    ASSERT_TRUE (harness.processor.setBusesLayout (testing_support::makeLayout ({ 2, {} })));
    harness.layoutSpec.mainChannels = 2;

    const auto input = noise (2, 2 * latency);
    juce::AudioBuffer<float> output (2, input.getNumSamples()), block (2, 512);
    juce::MidiBuffer midi;
    std::size_t allocations = 0;
    for (int start = 0; start < input.getNumSamples(); start += block.getNumSamples())
    {
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, input, ch, start, block.getNumSamples());
        testing_support::AllocationCounter counter;
        harness.processor.processBlock (block, midi);
        allocations += counter.count();
        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, start, block, ch, 0, block.getNumSamples());
    }
    EXPECT_EQ (allocations, 0u);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = latency; i < output.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (ch, i), input.getSample (ch, i - latency)) << "channel " << ch << " sample " << i;
}
//==============================================================================
struct FoldCase
{
    const char* name;
    int mainChannels;
    float left, right;
    bool bypass;
    float trimDb;
    float outputDb, reductionDb;
};

// The processor feeds its main bus to the analyser before and after processing, in any mode.
TEST (ProcessorAnalyzerFeeds, InputAndOutputFoldsOfTheMainBus)
{
    const FoldCase cases[] = {
        { "monoFullScale", 1, 1.0f, 0.0f, false, 0.0f, -0.0206f, 0.0f },
        { "stereoBothSides", 2, 1.0f, 1.0f, false, 0.0f, -0.0206f, 0.0f },
        { "stereoLeftOnlyIsHalved", 2, 1.0f, 0.0f, false, 0.0f, -6.0412f, 0.0f },
        { "stereoOppositeCancels", 2, 1.0f, -1.0f, false, 0.0f, -114.0f, 0.0f },
        { "trimIsInTheOutputOnly", 2, 1.0f, 1.0f, false, -12.0f, -12.0206f, -12.0f },
        { "bypassedStillFeeds", 2, 1.0f, 1.0f, true, -12.0f, -0.0206f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        testing_support::ProcessorHarness harness ({ c.mainChannels, {} });
        harness.set ("engineMode", 0);
        harness.set ("bypass", c.bypass ? 1.0f : 0.0f);
        harness.set ("outputTrim", c.trimDb);
        harness.processor.prepareToPlay (48000.0, 1024); // the trim starts at its target

        const auto sine = testing_support::binSine (4, latency + 60 * brivet::SpectrumAnalyzer::hopSize);
        juce::AudioBuffer<float> input (c.mainChannels, static_cast<int> (sine.size()));
        for (int ch = 0; ch < c.mainChannels; ++ch)
            juce::FloatVectorOperations::copyWithMultiply (input.getWritePointer (ch), sine.data(), ch == 0 ? c.left : c.right,
                                                           input.getNumSamples());
        harness.run (input, { 512 });

        for (int i : testing_support::bin4Points)
        {
            EXPECT_NEAR (harness.processor.analyzer.outputDb[static_cast<size_t> (i)].load(), c.outputDb, 0.005f) << i;
            EXPECT_NEAR (harness.processor.analyzer.reductionDb[static_cast<size_t> (i)].load(), c.reductionDb, 0.005f) << i;
        }
    }
}
} // namespace
