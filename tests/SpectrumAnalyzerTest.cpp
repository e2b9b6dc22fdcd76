#include "AnalyzerSignals.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using brivet::SpectrumAnalyzer;
using testing_support::bin3Points;
using testing_support::bin4Points;
using testing_support::bin5Points;
using testing_support::binSine;
using testing_support::noise;
constexpr int numPoints = SpectrumAnalyzer::numPoints;
constexpr int hop = SpectrumAnalyzer::hopSize;

std::vector<float> constant (int numSamples, float value)
{
    return std::vector<float> (static_cast<size_t> (numSamples), value);
}

class SpectrumAnalyzerTest : public ::testing::Test
{
protected:
    void SetUp() override { analyzer.prepare (48000.0); }

    // Feeds the same number of samples to both streams in blocks of the given sizes, cycling.
    void run (const std::vector<float>& in, const std::vector<float>& out, const std::vector<int>& blockSizes)
    {
        const int total = static_cast<int> (in.size());
        for (int start = 0, b = 0; start < total; ++b)
        {
            const int n = std::min (blockSizes[static_cast<size_t> (b) % blockSizes.size()], total - start);
            analyzer.pushInput (in.data() + start, n);
            analyzer.pushOutput (out.data() + start, n);
            start += n;
        }
    }

    void runBoth (const std::vector<float>& signal) { run (signal, signal, { 512 }); }

    std::vector<float> published() const
    {
        std::vector<float> values;
        for (int i = 0; i < numPoints; ++i)
            values.push_back (analyzer.outputDb[static_cast<size_t> (i)].load());
        for (int i = 0; i < numPoints; ++i)
            values.push_back (analyzer.reductionDb[static_cast<size_t> (i)].load());
        return values;
    }

    void expectEverywhere (float outputDb, float reductionDb) const
    {
        for (size_t i = 0; i < numPoints; ++i)
        {
            ASSERT_EQ (analyzer.outputDb[i].load(), outputDb) << "point " << i;
            ASSERT_EQ (analyzer.reductionDb[i].load(), reductionDb) << "point " << i;
        }
    }

    template <size_t N>
    void expectOutputDb (const int (&points)[N], float expected, float tolerance) const
    {
        for (int i : points)
            EXPECT_NEAR (analyzer.outputDb[static_cast<size_t> (i)].load(), expected, tolerance) << "point " << i;
    }

    juce::ScopedNoDenormals noDenormals;
    SpectrumAnalyzer analyzer;
};

// The point frequencies are there from construction and no prepare writes them again, so the
// editor can read them while a host prepares the processor.
TEST_F (SpectrumAnalyzerTest, PublishesResetValuesUntilTheFirstOutputAnalysis)
{
    SpectrumAnalyzer unprepared;
    const auto loud = constant (4 * hop, 1.0f);
    unprepared.pushInput (loud.data(), 4 * hop);
    unprepared.pushOutput (loud.data(), 4 * hop);
    const auto frequencies = unprepared.pointFreqHz;
    EXPECT_FLOAT_EQ (frequencies.front(), 20.0f);
    EXPECT_FLOAT_EQ (frequencies.back(), 20000.0f);
    for (size_t i = 0; i < numPoints; ++i)
    {
        EXPECT_EQ (unprepared.outputDb[i].load(), -100.0f);
        EXPECT_EQ (unprepared.reductionDb[i].load(), 0.0f);
    }
    for (const double rate : { 44100.0, 96000.0 })
    {
        unprepared.prepare (rate);
        EXPECT_EQ (unprepared.pointFreqHz, frequencies) << rate;
    }

    expectEverywhere (-100.0f, 0.0f);
    runBoth (constant (hop - 1, 0.5f));
    expectEverywhere (-100.0f, 0.0f);
    runBoth (constant (1, 0.5f));
    EXPECT_NE (analyzer.outputDb[100].load(), -100.0f);

    analyzer.reset();
    expectEverywhere (-100.0f, 0.0f);
}

TEST_F (SpectrumAnalyzerTest, SilenceReadsTheFloorWithNoReduction)
{
    runBoth (constant (3 * hop, 0.0f));
    expectEverywhere (-114.0f, 0.0f);
}

TEST_F (SpectrumAnalyzerTest, ReductionIsClampedToItsRange)
{
    const auto sine = binSine (50, 40 * hop);
    run (sine, constant (40 * hop, 0.0f), { hop });
    EXPECT_EQ (analyzer.reductionDb[129].load(), -36.0f); // band [49, 51) around 1170 Hz

    analyzer.reset();
    run (binSine (50, 40 * hop, 0.1f), sine, { hop });
    EXPECT_EQ (analyzer.reductionDb[129].load(), 3.0f);
}

TEST_F (SpectrumAnalyzerTest, SineOnBinFourSettlesAtFullScaleWithAQuarterInEachNeighbour)
{
    runBoth (binSine (4, 60 * hop));
    expectOutputDb (bin4Points, -0.0206f, 0.005f);
    expectOutputDb (bin3Points, -6.0412f, 0.005f);
    expectOutputDb (bin5Points, -6.0412f, 0.005f);
    for (int i : bin4Points)
        EXPECT_NEAR (analyzer.reductionDb[static_cast<size_t> (i)].load(), 0.0f, 1.0e-4f);
}

struct BandCase
{
    double sampleRate;
    int point, lo, hi;
};

TEST (SpectrumAnalyzerBands, PointTablesFollowTheSampleRate)
{
    const BandCase cases[] = {
        { 48000.0, 0, 1, 2 },       { 48000.0, 50, 4, 5 },    { 48000.0, 100, 19, 21 },   { 48000.0, 150, 95, 99 },
        { 48000.0, 219, 839, 854 }, { 44100.0, 100, 21, 23 }, { 44100.0, 219, 914, 929 }, { 96000.0, 219, 419, 427 },
    };

    SpectrumAnalyzer analyzer;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.sampleRate << " Hz, point " << c.point);
        analyzer.prepare (c.sampleRate);
        EXPECT_EQ (analyzer.pointBinLo[static_cast<size_t> (c.point)], c.lo);
        EXPECT_EQ (analyzer.pointBinHi[static_cast<size_t> (c.point)], c.hi);
    }

    for (double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        analyzer.prepare (rate);
        EXPECT_FLOAT_EQ (analyzer.pointFreqHz[0], 20.0f);
        EXPECT_FLOAT_EQ (analyzer.pointFreqHz[numPoints - 1], 20000.0f);
        int oneBinBands = 0;
        for (size_t i = 0; i < numPoints; ++i)
        {
            const int lo = analyzer.pointBinLo[i], hi = analyzer.pointBinHi[i];
            EXPECT_TRUE (lo >= 1 && lo < hi && hi <= SpectrumAnalyzer::numBins) << i;
            if (i > 0)
            {
                EXPECT_LT (analyzer.pointFreqHz[i - 1], analyzer.pointFreqHz[i]) << i;
            }
            oneBinBands += hi - lo == 1 ? 1 : 0;
        }
        if (rate == 48000.0)
        {
            EXPECT_EQ (oneBinBands, 85);
        }
        if (rate == 22050.0)
        {
            EXPECT_EQ (analyzer.pointBinLo[numPoints - 1], 1024);
        }
    }
}

TEST_F (SpectrumAnalyzerTest, PreparingAgainRebuildsTheBandsAndClearsThePoints)
{
    runBoth (binSine (4, 10 * hop));
    analyzer.prepare (96000.0);
    expectEverywhere (-100.0f, 0.0f);
    EXPECT_EQ (analyzer.pointBinLo[numPoints - 1], 419);

    runBoth (constant (hop, 0.0f));
    expectEverywhere (-114.0f, 0.0f); // the history went with the old rate
}

TEST_F (SpectrumAnalyzerTest, AnalysesFallEvery1024SamplesWhateverTheBlockSizes)
{
    const auto in = noise (1, 12 * hop, 0.5f, 3);
    const auto out = noise (1, 12 * hop, 0.3f, 4);
    const std::vector<float> inSamples (in.getReadPointer (0), in.getReadPointer (0) + in.getNumSamples());
    const std::vector<float> outSamples (out.getReadPointer (0), out.getReadPointer (0) + out.getNumSamples());

    run (inSamples, outSamples, { hop });
    const auto reference = published();

    for (const std::vector<int>& sizes : { std::vector<int> { 2048 }, { 100 }, { 1, 4000, 17 }, { 4096 } })
    {
        analyzer.reset();
        run (inSamples, outSamples, sizes);
        EXPECT_EQ (published(), reference) << "first block " << sizes[0];
    }

    // In blocks of 100 the first publish comes with the block that completes sample 1024.
    analyzer.reset();
    const auto hundred = constant (100, 0.25f);
    for (int block = 1; block <= 11; ++block)
    {
        EXPECT_EQ (analyzer.outputDb[0].load(), -100.0f) << block;
        run (hundred, hundred, { 100 });
    }
    EXPECT_NE (analyzer.outputDb[0].load(), -100.0f);
}

TEST_F (SpectrumAnalyzerTest, NonFiniteBurstLeavesThePointsFiniteAndTheyTrackTheSignalAgain)
{
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        SCOPED_TRACE (bad);
        analyzer.reset();
        runBoth (binSine (4, 40 * hop));

        // A 10 ms burst, then the sine at half the amplitude: every publish stays finite.
        auto signal = binSine (4, 60 * hop, 0.5f);
        std::fill (signal.begin() + 300, signal.begin() + 780, bad);
        for (int start = 0; start < static_cast<int> (signal.size()); start += hop)
        {
            const std::vector<float> block (signal.begin() + start, signal.begin() + start + hop);
            runBoth (block);
            for (float value : published())
                ASSERT_TRUE (std::isfinite (value)) << "block from " << start;
        }
        expectOutputDb (bin4Points, -6.0412f, 0.01f);
    }
}

} // namespace
