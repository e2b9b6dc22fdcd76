#include "StftProcessor.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using testing_support::noise;

constexpr int fftOrder = 12;
constexpr int fftSize = 1 << fftOrder;
constexpr int maxBlock = 1024;

struct StftFixture : ::testing::Test
{
    juce::ScopedNoDenormals noDenormals;
    brivet::StftProcessor stft;
    brivet::FrameCallback onFrame;

    StftFixture() { stft.prepare (fftOrder, 4, 5, maxBlock, 2); }

    juce::AudioBuffer<float> run (const juce::AudioBuffer<float>& input, const std::vector<int>& blockSizes)
    {
        juce::AudioBuffer<float> output (input);
        juce::AudioBuffer<float> block;
        for (int start = 0, b = 0; start < output.getNumSamples(); ++b)
        {
            const int n = std::min (blockSizes[static_cast<size_t> (b) % blockSizes.size()], output.getNumSamples() - start);
            block.setDataToReferTo (output.getArrayOfWritePointers(), output.getNumChannels(), start, n);
            stft.process (block, onFrame);
            start += n;
        }
        return output;
    }
};

void expectDelayed (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, int channels, int delay)
{
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < output.getNumSamples(); ++i)
        {
            // The first hop is exactly silent; the rest of the first frame carries the zero
            // history, silent up to transform rounding.
            if (i < delay)
                ASSERT_NEAR (output.getSample (ch, i), 0.0f, i < delay / 4 ? 0.0f : 1.0e-6f) << "channel " << ch << " sample " << i;
            else
                ASSERT_NEAR (output.getSample (ch, i), input.getSample (ch, i - delay), 2.0e-6f) << "channel " << ch << " sample " << i;
        }
}

TEST_F (StftFixture, EmptyCallbackDelaysOutputChannelsByExactlyTheFrameLength)
{
    const auto input = noise (5, 6 * fftSize);
    const auto output = run (input, { 1024 });

    expectDelayed (input, output, 2, fftSize);

    for (int ch = 2; ch < 5; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (ch, i), input.getSample (ch, i)) << "reference channel " << ch << " was written";
}

struct BlockCase
{
    const char* name;
    std::vector<int> sizes;
};

void PrintTo (const BlockCase& c, std::ostream* os)
{
    *os << c.name;
}

class StftBlockSizes : public StftFixture, public ::testing::WithParamInterface<BlockCase>
{
};

TEST_P (StftBlockSizes, OutputDoesNotDependOnBlockSizes)
{
    const auto input = noise (5, 5 * fftSize + 333);
    const auto reference = run (input, { 1024 });

    stft.prepare (fftOrder, 4, 5, maxBlock, 2);
    const auto output = run (input, GetParam().sizes);

    for (int ch = 0; ch < 5; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (ch, i), reference.getSample (ch, i)) << "channel " << ch << " sample " << i;
}

INSTANTIATE_TEST_SUITE_P (Blocks, StftBlockSizes,
                          ::testing::Values (BlockCase { "one", { 1 } }, BlockCase { "seventeen", { 17 } },
                                             BlockCase { "thousand", { 1000 } }, BlockCase { "threeThousand", { 3000 } },
                                             BlockCase { "longerThanPrepared", { 8192 } },
                                             BlockCase { "mixed", { 1, 17, 1000, 1024, 3000, 8192 } }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (StftFixture, ResetSilencesTheNextFrameLengthAndRestartsTheDelay)
{
    const auto warmUp = noise (5, 3 * fftSize, 0.5f, 7);
    run (warmUp, { 512 });
    stft.reset();

    const auto input = noise (5, 4 * fftSize, 0.5f, 8);
    expectDelayed (input, run (input, { 700 }), 2, fftSize);
}

TEST_F (StftFixture, CallbackSeesAnalysedChannelsAndBinCount)
{
    struct
    {
        int calls = 0, channels = -1, bins = -1;
    } seen;
    onFrame = [&seen] (std::complex<float>* const*, int numChannels, int numBins)
    {
        ++seen.calls;
        seen.channels = numChannels;
        seen.bins = numBins;
    };

    run (noise (3, 4096), { 1000 });

    EXPECT_EQ (seen.calls, 4);
    EXPECT_EQ (seen.channels, 3);
    EXPECT_EQ (seen.bins, fftSize / 2 + 1);
}

TEST_F (StftFixture, ZeroedSpectraSilenceOnlyResynthesisedChannels)
{
    onFrame = [] (std::complex<float>* const* spectra, int numChannels, int numBins)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            std::fill (spectra[ch], spectra[ch] + numBins, std::complex<float> {});
    };

    const auto input = noise (5, 3 * fftSize);
    const auto output = run (input, { 512 });

    EXPECT_EQ (output.getMagnitude (0, 0, output.getNumSamples()), 0.0f);
    EXPECT_EQ (output.getMagnitude (1, 0, output.getNumSamples()), 0.0f);
    EXPECT_EQ (output.getMagnitude (4, 0, output.getNumSamples()), input.getMagnitude (4, 0, input.getNumSamples()));
}

// A channel that is only analysed gets, in every frame, the spectrum a resynthesised channel with
// the same signal gets, whether it is silent, carries a burst (one starting at a frame's last sample),
// or a NaN, which must reach the callback.
TEST_F (StftFixture, AnalysedOnlyChannelsGetTheSpectraOfTheirSignalWhenMostlySilent)
{
    juce::AudioBuffer<float> input (5, 12 * fftSize);
    input.clear();
    const auto burst = noise (1, 300, 0.5f, 3);
    for (const int at : { fftSize + 700, 3 * fftSize - 1, 6 * fftSize - 300 })
        for (int ch : { 0, 3 })
            input.copyFrom (ch, at, burst, 0, 0, std::min (300, input.getNumSamples() - at));
    for (int ch : { 0, 3 })
        input.setSample (ch, 9 * fftSize, std::numeric_limits<float>::quiet_NaN());

    struct
    {
        int frames = 0, mismatches = 0, nonZeroFrames = 0;
    } seen;
    onFrame = [&seen] (std::complex<float>* const* spectra, int, int numBins)
    {
        ++seen.frames;
        bool nonZero = false;
        for (int k = 0; k < numBins; ++k)
        {
            const auto a = spectra[0][k], b = spectra[3][k];
            const bool same = (a == b) || (std::isnan (a.real()) && std::isnan (b.real()));
            seen.mismatches += same ? 0 : 1;
            nonZero = nonZero || b != std::complex<float>();
        }
        seen.nonZeroFrames += nonZero ? 1 : 0;
    };

    run (input, { 333, 64, 1024 });

    EXPECT_EQ (seen.frames, 48);
    EXPECT_EQ (seen.mismatches, 0);
    EXPECT_EQ (seen.nonZeroFrames, 4 + 5 + 4 + 4); // the frames whose window overlaps each burst and the NaN
}

struct PrepareCase
{
    const char* name;
    int numChannels, maxBlockSize, numOutputs;
    int bufferChannels;
    int expectedAnalysed, expectedOutputs;
};

void PrintTo (const PrepareCase& c, std::ostream* os)
{
    *os << c.name;
}

class StftPrepareArguments : public StftFixture, public ::testing::WithParamInterface<PrepareCase>
{
};

TEST_P (StftPrepareArguments, NormalisesChannelCounts)
{
    const auto& c = GetParam();
    stft.prepare (fftOrder, 4, c.numChannels, c.maxBlockSize, c.numOutputs);

    int analysed = -1;
    onFrame = [&analysed] (std::complex<float>* const*, int numChannels, int) { analysed = numChannels; };

    const auto input = noise (c.bufferChannels, 3 * fftSize);
    const auto output = run (input, { 999 });

    EXPECT_EQ (analysed, c.expectedAnalysed);
    expectDelayed (input, output, c.expectedOutputs, fftSize);
    for (int ch = c.expectedOutputs; ch < c.bufferChannels; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (ch, i), input.getSample (ch, i)) << "channel " << ch << " was written";
}

INSTANTIATE_TEST_SUITE_P (Prepare, StftPrepareArguments,
                          ::testing::Values (PrepareCase { "zeroOutputsGivesOne", 3, 512, 0, 3, 3, 1 },
                                             PrepareCase { "negativeOutputsGivesAll", 3, 512, -1, 3, 3, 3 },
                                             PrepareCase { "outputsCappedAtChannels", 2, 512, 5, 2, 2, 2 },
                                             PrepareCase { "zeroChannelsGivesOne", 0, 512, 1, 2, 1, 1 },
                                             PrepareCase { "negativeMaxBlock", 2, -5, 2, 2, 2, 2 }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (StftFixture, NonFiniteBurstLeavesNoTraceOnceOutOfTheWindow)
{
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        stft.prepare (fftOrder, 4, 5, maxBlock, 2);
        auto input = noise (5, 8 * fftSize);
        for (int i = 2000; i < 2480; ++i) // 10 ms at 48 kHz
            input.setSample (0, i, bad);

        const auto output = run (input, { 512 });

        // The burst reaches the output at 2000 + N; frames containing it end at 2480 + N + N.
        const int clean = 2480 + 2 * fftSize;
        for (int i = clean; i < output.getNumSamples(); ++i)
        {
            ASSERT_TRUE (std::isfinite (output.getSample (0, i))) << "sample " << i;
            ASSERT_NEAR (output.getSample (0, i), input.getSample (0, i - fftSize), 2.0e-6f) << "sample " << i;
        }
    }
}

} // namespace
