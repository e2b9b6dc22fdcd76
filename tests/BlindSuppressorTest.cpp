#include "BlindSuppressor.h"
#include "SpectralFrames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace
{
using testing_support::Frame;
using testing_support::frameBins;
using testing_support::frameHop;
using testing_support::frameSize;

constexpr double sampleRate = 48000.0;
constexpr double binHz = sampleRate / frameSize;
constexpr int shellBin = 50;          // about 590 Hz, inside the detection band
constexpr int protectBin = 427;       // nearest bin to the default 5000 Hz
constexpr float hitRelease = 0.8371f; // exp (-1024 / (0.12 x 48000))

// Stereo frame: quiet everywhere, with the given magnitudes below 1200 Hz and above 5000 Hz.
Frame makeFrame (float lowMag, float highMag)
{
    auto frame = testing_support::constantFrame (2, { 0.01f, 0.0f });
    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < frameBins; ++k)
        {
            const double f = k * binHz;
            const float sign = (k + ch) % 2 == 0 ? 1.0f : -1.0f; // some phase variety, same magnitudes
            if (f >= 30.0 && f <= 1200.0)
                frame.channels[static_cast<size_t> (ch)][static_cast<size_t> (k)] = { sign * lowMag, 0.5f * lowMag };
            else if (f >= 5000.0 && highMag > 0.0f)
                frame.channels[static_cast<size_t> (ch)][static_cast<size_t> (k)] = { 0.5f * highMag, sign * highMag };
        }
    return frame;
}

std::vector<Frame> quietThenHit (float highRise)
{
    std::vector<Frame> frames (5, makeFrame (0.01f, 0.01f));
    frames.push_back (makeFrame (1.0f, 0.01f + highRise));
    return frames;
}

struct BlindFixture
{
    BlindFixture (const brivet::BlindParams& params = {})
    {
        engine.setParams (params);
        engine.prepare (sampleRate, frameSize, frameHop, 2);
    }

    // Processes copies of the frames and returns what the engine made of them.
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
    brivet::BlindSuppressor engine;
};

//==============================================================================
struct PassCase
{
    const char* name;
    brivet::BlindParams params;
    std::vector<Frame> frames;
};

TEST (BlindSuppressor, FramesPassUnchangedWhenNothingIsDetectedOrAttenuated)
{
    brivet::BlindParams noAmount;
    noAmount.amount = 0.0f;
    brivet::BlindParams noRelease;
    noRelease.releaseMs = 0.0f;
    brivet::BlindParams disabled;
    disabled.enabled = false;

    const PassCase cases[] = {
        { "warm-up frames", {}, { makeFrame (0.01f, 0.01f), makeFrame (1.0f, 0.01f) } },
        { "steady magnitudes", {}, std::vector<Frame> (8, makeFrame (1.0f, 0.5f)) },
        { "amount 0", noAmount, quietThenHit (0.0f) },
        { "release 0", noRelease, quietThenHit (0.0f) },
        { "disabled", disabled, quietThenHit (0.0f) },
    };

    for (const auto& row : cases)
    {
        SCOPED_TRACE (row.name);
        BlindFixture fixture (row.params);
        const auto out = fixture.run (row.frames);
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ (out[i].channels, row.frames[i].channels) << "frame " << i;
    }
}

struct HitCase
{
    const char* name;
    float highRise;
    bool isHit;
};

TEST (BlindSuppressor, LowHitAttenuatesBelowTheProtectFrequencyOnly)
{
    const HitCase cases[] = {
        { "low rise alone", 0.0f, true },
        { "small rise above protect", 0.02f, true },
        { "larger rise above protect", 1.0f, false },
    };

    for (const auto& row : cases)
    {
        SCOPED_TRACE (row.name);
        brivet::BlindParams params;
        params.amount = 1.0f;
        BlindFixture fixture (params);
        const auto in = quietThenHit (row.highRise);
        const auto out = fixture.run (in);
        const auto& hitIn = in.back().channels;
        const auto& hitOut = out.back().channels;

        // A full envelope released once, -20 dB x r, reached to 85 % in the hit's own frame.
        const float expectedGain = 1.0f + (std::pow (10.0f, -hitRelease) - 1.0f) * 0.85f;
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& binsIn = hitIn[static_cast<size_t> (ch)];
            const auto& binsOut = hitOut[static_cast<size_t> (ch)];
            const float gain = std::abs (binsOut[shellBin]) / std::abs (binsIn[shellBin]);
            EXPECT_NEAR (gain, row.isHit ? expectedGain : 1.0f, 1e-4f);

            // The 3-bin smoothing reaches the protect bin with a trace of its neighbour's gain.
            EXPECT_NEAR (std::abs (binsOut[protectBin]) / std::abs (binsIn[protectBin]), 1.0f, 1e-5f);
            for (int k = protectBin + 1; k < frameBins; ++k)
                ASSERT_EQ (binsOut[static_cast<size_t> (k)], binsIn[static_cast<size_t> (k)]) << "bin " << k;
        }
    }
}

struct Interruption
{
    const char* name;
    std::function<void (brivet::BlindSuppressor&, Frame&)> apply; // processes the frame in its own way
};

TEST (BlindSuppressor, FramesThatMustNotMoveStateLeaveLaterFramesAsWithoutThem)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    const auto processPoisoned = [] (int ch, int bin, std::complex<float> value)
    {
        return [=] (brivet::BlindSuppressor& engine, Frame& frame)
        {
            frame.channels[static_cast<size_t> (ch)][static_cast<size_t> (bin)] = value;
            auto spectra = frame.pointers();
            engine.process (spectra.data(), 2, frameBins);
        };
    };

    const Interruption cases[] = {
        { "NaN bin", processPoisoned (0, shellBin, { nan, 0.0f }) },
        { "infinite bin", processPoisoned (1, 1500, { 0.0f, -inf }) },
        { "no channels",
          [] (brivet::BlindSuppressor& engine, Frame& frame)
          {
              auto spectra = frame.pointers();
              engine.process (spectra.data(), 0, frameBins);
          } },
        { "disabled",
          [] (brivet::BlindSuppressor& engine, Frame& frame)
          {
              brivet::BlindParams off;
              off.enabled = false;
              engine.setParams (off);
              auto spectra = frame.pointers();
              engine.process (spectra.data(), 2, frameBins);
              engine.setParams ({});
          } },
    };

    // Hits of different strength among quiet frames keep the envelope and the averages moving.
    std::vector<Frame> frames;
    for (int i = 0; i < 24; ++i)
        frames.push_back (makeFrame (i % 5 == 4 ? 0.2f * static_cast<float> (i % 3 + 1) : 0.01f, 0.01f));

    BlindFixture plain;
    const auto expected = plain.run (frames);

    for (const auto& row : cases)
    {
        SCOPED_TRACE (row.name);
        for (size_t at : { size_t { 1 }, size_t { 9 }, size_t { 14 } }) // warm-up, hit, release
        {
            BlindFixture fixture;
            auto before = fixture.run ({ frames.begin(), frames.begin() + static_cast<long> (at) });
            auto extra = makeFrame (0.7f, 0.01f);
            const auto extraIn = extra;
            row.apply (fixture.engine, extra);
            auto after = fixture.run ({ frames.begin() + static_cast<long> (at), frames.end() });

            for (int ch = 0; ch < 2; ++ch)
                for (int k = 0; k < frameBins; ++k)
                {
                    const auto in = extraIn.channels[static_cast<size_t> (ch)][static_cast<size_t> (k)];
                    const auto out = extra.channels[static_cast<size_t> (ch)][static_cast<size_t> (k)];
                    if (std::isfinite (out.real()) && std::isfinite (out.imag()))
                    {
                        ASSERT_EQ (out, in) << "frame passes unchanged at " << at;
                    }
                }

            before.insert (before.end(), after.begin(), after.end());
            for (size_t i = 0; i < expected.size(); ++i)
                ASSERT_EQ (before[i].channels, expected[i].channels) << "inserted at " << at << ", frame " << i;
        }
    }
}
} // namespace
