#include "OutputStage.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using testing_support::noise;

constexpr double sampleRate = 48000.0;
constexpr int maxBlock = 512;
constexpr int latency = 4096;

// An output stage fed a dry input and, as the processed signal, another one, in blocks.
struct OutputStageFixture
{
    brivet::OutputStage stage;
    juce::AudioBuffer<float> dry = noise (2, 3 * latency, 0.5f, 1);
    juce::AudioBuffer<float> processed = noise (2, 3 * latency, 0.5f, 2);

    explicit OutputStageFixture (int numChannels = 2)
    {
        dry.setSize (numChannels, dry.getNumSamples(), true);
        processed.setSize (numChannels, processed.getNumSamples(), true);
        stage.prepare (sampleRate, maxBlock, latency);
    }

    juce::AudioBuffer<float> run (const brivet::OutputSettings& settings, const std::vector<int>& blockSizes = { maxBlock })
    {
        const int total = dry.getNumSamples(), numChannels = dry.getNumChannels();
        juce::AudioBuffer<float> output (numChannels, total), block;
        for (int start = 0, b = 0; start < total; ++b)
        {
            const int n = std::min (blockSizes[static_cast<size_t> (b) % blockSizes.size()], total - start);
            block.setSize (numChannels, n, false, false, true);
            for (int ch = 0; ch < numChannels; ++ch)
                block.copyFrom (ch, 0, dry, ch, start, n);
            stage.captureDry (block);
            for (int ch = 0; ch < numChannels; ++ch)
                block.copyFrom (ch, 0, processed, ch, start, n);
            stage.process (block, settings);
            for (int ch = 0; ch < numChannels; ++ch)
                output.copyFrom (ch, start, block, ch, 0, n);
            start += n;
        }
        return output;
    }

    float delayedDry (int ch, int i) const { return i >= latency ? dry.getSample (ch, i - latency) : 0.0f; }
};

TEST (OutputStage, PassThroughIsTheInputDelayedExactlyWhateverTheBlockSizes)
{
    for (const auto& sizes : std::vector<std::vector<int>> { { 1 }, { 17, 512, 3 }, { maxBlock }, { 5000 } })
    {
        SCOPED_TRACE (sizes.front());
        OutputStageFixture fixture;
        const auto out = fixture.run ({ .passThrough = true }, sizes);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_EQ (out.getSample (ch, i), fixture.delayedDry (ch, i)) << ch << " " << i;
    }
}

TEST (OutputStage, MixAndDeltaCombineTheProcessedAndTheDelayedDrySignal)
{
    struct Case
    {
        const char* name;
        brivet::OutputSettings settings;
        float processedGain, dryGain;
    };
    const Case cases[] = {
        { "mix 0 %", { .mix = 0.0f }, 0.0f, 1.0f },
        { "mix 100 %", { .mix = 1.0f }, 1.0f, 0.0f },
        { "mix 25 %", { .mix = 0.25f }, 0.25f, 0.75f },
        { "delta, whatever the mix", { .delta = true, .mix = 0.25f }, 1.0f, -1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        OutputStageFixture fixture;
        const auto out = fixture.run (c.settings);
        constexpr int afterRamp = 1024; // the mix starts at 100 % and ramps over 960 samples
        for (int ch = 0; ch < 2; ++ch)
            for (int i = afterRamp; i < out.getNumSamples(); i += 7)
                ASSERT_NEAR (out.getSample (ch, i),
                             c.processedGain * fixture.processed.getSample (ch, i) + c.dryGain * fixture.delayedDry (ch, i), 1.0e-6f)
                    << i;
    }
}

TEST (OutputStage, TrimRampsOverTwentyMillisecondsIsSilentAtMinusOneHundredAndUnityWhenBypassed)
{
    OutputStageFixture fixture;
    fixture.processed = juce::AudioBuffer<float> (2, 2048);
    fixture.dry = juce::AudioBuffer<float> (2, 2048);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (fixture.processed.getWritePointer (ch), 1.0f, 2048);

    const float half = std::pow (10.0f, -6.0f / 20.0f);
    auto out = fixture.run ({ .trimDb = -6.0f });
    EXPECT_NEAR (out.getSample (0, 479), 1.0f + (half - 1.0f) * 480.0f / 960.0f, 1.0e-4f); // linear over 960 samples
    EXPECT_NEAR (out.getSample (1, 2047), half, 1.0e-6f);

    out = fixture.run ({ .bypassed = true, .trimDb = -6.0f });
    EXPECT_NEAR (out.getSample (0, 2047), 1.0f, 1.0e-6f);

    out = fixture.run ({ .trimDb = -100.0f });
    EXPECT_EQ (out.getSample (0, 2047), 0.0f);
}

TEST (OutputStage, PeaksFollowTheOutputAndDecayEachBlockAndAMonoBusMovesOnlyTheFirst)
{
    OutputStageFixture fixture (1);
    fixture.processed.clear();
    fixture.processed.setSample (0, 100, 0.75f);
    fixture.run ({}, { 512 });
    const auto blocksAfterPeak = fixture.processed.getNumSamples() / 512 - 1;
    EXPECT_NEAR (fixture.stage.peaks[0].load(), 0.75f * std::pow (0.8f, static_cast<float> (blocksAfterPeak)), 1.0e-7f);
    EXPECT_EQ (fixture.stage.peaks[1].load(), 0.0f);

    fixture.stage.prepare (sampleRate, maxBlock, latency);
    EXPECT_EQ (fixture.stage.peaks[0].load(), 0.0f);
}
} // namespace
