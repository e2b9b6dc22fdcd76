#include "SpectralBlind.h"
#include "BleedScene.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
using testing_support::bleedScene;
using testing_support::Frame;
using testing_support::frameBins;
using testing_support::frameHop;
using testing_support::frameSize;

constexpr double sampleRate = testing_support::bleedSceneRate;

// The spectral blind model prepared for the scene's two overheads.
struct SpectralBlindFixture
{
    explicit SpectralBlindFixture (const brivet::BlindParams& params = {})
    {
        engine.setParams (params);
        engine.prepare (sampleRate, frameSize, frameHop, 2);
    }

    std::vector<Frame> run (std::vector<Frame> frames)
    {
        for (auto& frame : frames)
        {
            auto spectra = frame.pointers();
            engine.process (spectra.data(), 2, frameBins);
        }
        return frames;
    }

    juce::ScopedNoDenormals noDenormals;
    brivet::SpectralBlind engine;
};

int binOf (double hz)
{
    return static_cast<int> (hz * frameSize / sampleRate);
}

// Low-band energy of the overheads over all frames.
double lowEnergy (const std::vector<Frame>& frames)
{
    double sum = 0.0;
    for (const auto& frame : frames)
        for (size_t ch = 0; ch < 2; ++ch)
            for (int k = 1; k < binOf (300.0); ++k)
                sum += std::norm (std::complex<double> (frame.channels[ch][static_cast<size_t> (k)]));
    return sum;
}

// After each kick, what rises above the cymbals' share of the low bins goes, never below -30 dB;
// from the top of its band (0.08 times Cymbal Protect) up, every bin passes exactly.
TEST (SpectralBlind, TakesTheBleedAfterLowHitsAndLeavesEverythingAboveItsTopAlone)
{
    const auto frames = bleedScene (10.0, 8.0, 0.05f);
    for (const float protectHz : { 5000.0f, 10000.0f })
    {
        SCOPED_TRACE (protectHz);
        brivet::BlindParams params;
        params.amount = 1.0f;
        params.protectHz = protectHz;
        SpectralBlindFixture fixture (params);
        const auto out = fixture.run (frames);

        EXPECT_GT (10.0 * std::log10 (lowEnergy (frames) / lowEnergy (out)), 6.0);
        for (size_t i = 0; i < frames.size(); ++i)
            for (size_t ch = 0; ch < 2; ++ch)
                for (int k = 0; k < frameBins; ++k)
                {
                    const auto in = frames[i].channels[ch][static_cast<size_t> (k)];
                    const auto o = out[i].channels[ch][static_cast<size_t> (k)];
                    if (k * sampleRate / frameSize >= 0.08 * protectHz)
                    {
                        ASSERT_EQ (o, in) << "frame " << i << " bin " << k;
                    }
                    ASSERT_GE (std::abs (o), std::abs (in) * 0.0316f * 0.999f) << "frame " << i << " bin " << k;
                }
    }
}

// Cymbals alone have no low onset, and at an amount of 0 nothing is taken: every frame passes.
TEST (SpectralBlind, NoOnsetOrNoAmountLeavesEveryFrameAsItWas)
{
    struct Case
    {
        const char* name;
        bool withKicks;
        float amount;
    };
    for (const auto& c : { Case { "cymbals alone", false, 1.0f }, Case { "amount 0", true, 0.0f } })
    {
        SCOPED_TRACE (c.name);
        auto frames = bleedScene (10.0, 4.0, 0.05f);
        for (auto& frame : frames)
            for (size_t ch = 0; ch < 2 && ! c.withKicks; ++ch)
                std::fill_n (frame.channels[ch].begin(), binOf (1000.0), std::complex<float> {});
        brivet::BlindParams params;
        params.amount = c.amount;
        SpectralBlindFixture fixture (params);
        const auto out = fixture.run (frames);
        for (size_t i = 0; i < frames.size(); ++i)
            ASSERT_TRUE (testing_support::overheadsEqual (out[i], frames[i])) << "frame " << i;
    }
}

// A frame that is not audio passes as it is, and what follows comes out as if it had not been.
TEST (SpectralBlind, FramesThatAreNotAudioLeaveNoTrace)
{
    brivet::BlindParams params;
    params.amount = 1.0f;
    const auto frames = bleedScene (10.0, 6.0, 0.05f);
    auto withGlitch = frames;
    const size_t glitch = 100;
    auto bad = withGlitch[glitch];
    bad.channels[0][5] = { std::numeric_limits<float>::quiet_NaN(), 0.0f };
    withGlitch.insert (withGlitch.begin() + static_cast<std::ptrdiff_t> (glitch), bad);

    SpectralBlindFixture plain (params), glitched (params);
    const auto expected = plain.run (frames);
    const auto out = glitched.run (withGlitch);
    EXPECT_TRUE (testing_support::overheadsEqual (out[glitch], bad) || std::isnan (out[glitch].channels[0][5].real()));
    for (size_t i = glitch; i < frames.size(); ++i)
        ASSERT_TRUE (testing_support::overheadsEqual (out[i + 1], expected[i])) << "frame " << i;
}
} // namespace
