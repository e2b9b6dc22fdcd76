#include "ReferenceDebleed.h"
#include "BleedScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace
{
using testing_support::bleedScene;
using testing_support::decibels;
using testing_support::energy;
using testing_support::Frame;
using testing_support::frameBins;
using testing_support::frameHop;
using testing_support::frameSize;
using testing_support::overheadsEqual;
using testing_support::reductionDb;

constexpr int framesPerSecond = 47;

using ReferenceFixture = testing_support::EngineFixture<brivet::ReferenceDebleed>;

//==============================================================================
// Every bin of every channel carries the same value: kick reference r, overheads g x r. The
// paths stay flat (an impulse at lag 0), so one scalar recursion predicts every output bin.
struct FlatCase
{
    const char* name;
    float adaptRate;
    std::vector<std::pair<int, float>> levels; // runs of (frames, reference level)
};

class FlatModel
{
public:
    explicit FlatModel (float adaptRateToUse) : adaptRate (adaptRateToUse) {}

    // Returns the overhead bin the engine should output for this frame.
    double next (double r, double g)
    {
        const double p = r * r + 1e-12;
        const double total = p * frameBins;
        if (statsReady || total <= 1e-6)
            avg = 0.9 * avg + 0.1 * p;
        else
        {
            avg = p;
            statsReady = true;
        }

        double mu = adaptRate * 0.48 + 0.02;
        if (adaptRate < 0.0f)
        {
            if (energyAvg > 1e-6 && total > 3.0 * energyAvg)
                framesSinceOnset = 0;
            energyAvg += (total - energyAvg) * 0.02;
            framesSinceOnset = std::min (framesSinceOnset + 1, 94);
            mu = 0.15 + 0.2 * std::exp (-3.0 * framesSinceOnset / 94.0);
        }

        if (statsReady && additions < 24)
            ++additions;
        const double ramp = std::min (1.0, additions / 23.0);

        const double x = g * r;
        const double out = x - ramp * h * r;
        h = 0.998 * h + mu / (std::max (avg, p) + p * 0.001 + 1e-12) * (x - h * r) * r;
        return out;
    }

private:
    float adaptRate;
    double avg = 0.0, energyAvg = 0.0, h = 0.0;
    bool statsReady = false;
    int framesSinceOnset = 0, additions = 0;
};

TEST (ReferenceDebleed, FlatPathsFollowTheNormalisedUpdateWithFadeIn)
{
    constexpr double bleedGain = 0.5;
    const FlatCase cases[] = {
        { "steady, fixed step", 1.0f, { { 40, 1.0f } } },
        { "onset, fixed step", 1.0f, { { 20, 0.1f }, { 20, 1.0f } } },
        { "onset, automatic step", -1.0f, { { 20, 0.1f }, { 20, 1.0f }, { 10, 0.3f }, { 10, 1.0f } } },
        { "too quiet to subtract, then loud", -1.0f, { { 6, 0.000001f }, { 30, 1.0f } } },
    };

    for (const auto& row : cases)
    {
        SCOPED_TRACE (row.name);
        brivet::ReferenceParams params;
        params.adaptRate = row.adaptRate;
        params.floorDb = -100.0f;
        ReferenceFixture fixture (params);
        FlatModel model (row.adaptRate);

        int index = 0;
        for (const auto& [count, level] : row.levels)
            for (int i = 0; i < count; ++i, ++index)
            {
                auto frame = testing_support::constantFrame (5);
                for (int ch = 0; ch < 2; ++ch)
                    std::fill (frame.channels[static_cast<size_t> (ch)].begin(), frame.channels[static_cast<size_t> (ch)].end(),
                               std::complex<float> (static_cast<float> (bleedGain) * level, 0.0f));
                std::fill (frame.channels[2].begin(), frame.channels[2].end(), std::complex<float> (level, 0.0f));
                const auto in = frame;
                fixture.process (frame);

                const double expected = model.next (level, bleedGain);
                for (int ch = 0; ch < 2; ++ch)
                    for (int k : { 0, 700, frameBins - 1 })
                        ASSERT_NEAR (frame.channels[static_cast<size_t> (ch)][static_cast<size_t> (k)].real(), expected,
                                     1e-4 * bleedGain * level)
                            << "frame " << index << " channel " << ch << " bin " << k;
                if (level < 0.001f)
                {
                    ASSERT_TRUE (overheadsEqual (frame, in)) << "nothing is subtracted before the statistics are seeded";
                }
            }
    }
}

struct PathLengthCase
{
    const char* name;
    double delayMs;
    float impulseMs;
    double minDb, maxDb; // reduction over seconds 2 to 4
};

TEST (ReferenceDebleed, DelayedBleedIsRemovedWhenThePathLengthCoversItAndNeverBelowTheFloor)
{
    const PathLengthCase cases[] = {
        { "path covers the delay", 4.0, 40.0f, 10.0, 18.0 },
        { "path shorter than the delay", 20.0, 10.0f, 0.0, 2.0 },
    };

    for (const auto& row : cases)
    {
        SCOPED_TRACE (row.name);
        brivet::ReferenceParams params;
        params.impulseMs = row.impulseMs;
        ReferenceFixture fixture (params);
        const auto in = bleedScene (row.delayMs, 4.0);
        const auto out = fixture.run (in);

        const double early = reductionDb (in, out, 0, framesPerSecond / 2);
        const double late = reductionDb (in, out, 2 * framesPerSecond, in.size());
        EXPECT_GE (late, row.minDb);
        EXPECT_LE (late, row.maxDb);
        if (row.minDb > 0.0)
        {
            EXPECT_GT (late, early + 3.0) << "the reduction grows while the paths learn";
        }

        const float floorGain = std::pow (10.0f, -18.0f / 20.0f);
        for (size_t i = 0; i < in.size(); ++i)
            for (size_t ch = 0; ch < 2; ++ch)
                for (size_t k = 0; k < frameBins; ++k)
                {
                    const float absIn = std::abs (in[i].channels[ch][k]);
                    const float absOut = std::abs (out[i].channels[ch][k]);
                    ASSERT_TRUE (absOut >= floorGain * absIn * 0.9999f || absOut <= 1e-20f)
                        << "frame " << i << " channel " << ch << " bin " << k;
                }
    }
}

struct PauseCase
{
    const char* name;
    std::function<void (brivet::ReferenceParams&)> pause;
};

TEST (ReferenceDebleed, PausedKickSubtractsNothingAndResumesWithWhatItLearnt)
{
    const PauseCase cases[] = {
        { "kick disabled", [] (auto& p) { p.kickEnabled = false; } },
        { "kick amount 0", [] (auto& p) { p.kickAmount = 0.0f; } },
    };
    const auto in = bleedScene (4.0, 5.0);
    const size_t pauseStart = 3 * framesPerSecond, pauseEnd = 4 * framesPerSecond;

    for (const auto& row : cases)
    {
        SCOPED_TRACE (row.name);
        ReferenceFixture fixture;
        auto out = in;
        brivet::ReferenceParams paused;
        row.pause (paused);

        for (size_t i = 0; i < out.size(); ++i)
        {
            if (i == pauseStart)
                fixture.engine.setParams (paused);
            if (i == pauseEnd)
                fixture.engine.setParams ({});
            fixture.process (out[i]);

            if (i > pauseStart && i < pauseEnd) // the amount reaches 0 after one frame of ramp
            {
                ASSERT_TRUE (overheadsEqual (out[i], in[i])) << "frame " << i;
            }
        }

        EXPECT_GT (reductionDb (in, out, pauseEnd + 1, pauseEnd + framesPerSecond / 2), 10.0);
    }
}

struct Interruption
{
    const char* name;
    std::function<void (ReferenceFixture&, Frame&)> apply; // processes the frame in its own way
};

TEST (ReferenceDebleed, FramesThatMustNotMoveStateLeaveLaterFramesAsWithoutThem)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    const auto processPoisoned = [] (size_t ch, size_t bin, std::complex<float> value)
    {
        return [=] (ReferenceFixture& fixture, Frame& frame)
        {
            frame.channels[ch][bin] = value;
            fixture.process (frame);
        };
    };

    const Interruption cases[] = {
        { "NaN in an overhead", processPoisoned (1, 40, { nan, 0.0f }) },
        { "infinity in the kick reference", processPoisoned (2, 12, { inf, 0.0f }) },
        { "disabled",
          [] (ReferenceFixture& fixture, Frame& frame)
          {
              brivet::ReferenceParams off;
              off.enabled = false;
              fixture.engine.setParams (off);
              fixture.process (frame);
              fixture.engine.setParams ({});
          } },
    };

    const auto frames = bleedScene (4.0, 3.0);
    ReferenceFixture plain;
    const auto expected = plain.run (frames);

    for (const auto& row : cases)
    {
        SCOPED_TRACE (row.name);
        for (size_t at : { size_t { 3 }, size_t { 60 } }) // fading in, learnt
        {
            ReferenceFixture fixture;
            auto before = fixture.run ({ frames.begin(), frames.begin() + static_cast<long> (at) });
            auto extra = frames[at + 5];
            const auto extraIn = extra;
            row.apply (fixture, extra);
            auto after = fixture.run ({ frames.begin() + static_cast<long> (at), frames.end() });

            for (size_t ch = 0; ch < 2; ++ch)
                for (size_t k = 0; k < frameBins; ++k)
                    if (std::isfinite (extra.channels[ch][k].real()) && std::isfinite (extra.channels[ch][k].imag()))
                    {
                        ASSERT_EQ (extra.channels[ch][k], extraIn.channels[ch][k]) << "frame passes unchanged at " << at;
                    }

            before.insert (before.end(), after.begin(), after.end());
            for (size_t i = 0; i < expected.size(); ++i)
                ASSERT_TRUE (overheadsEqual (before[i], expected[i])) << "inserted at " << at << ", frame " << i;
        }
    }
}

TEST (ReferenceDebleed, DisabledReferenceIsNeverRead)
{
    brivet::ReferenceParams noKick;
    noKick.kickEnabled = false;
    ReferenceFixture clean (noKick), poisoned (noKick);

    for (auto& frame : bleedScene (4.0, 1.0))
    {
        frame.channels[3] = frame.channels[2]; // the snare reference carries the bleed source
        auto other = frame;
        other.channels[2][5] = { std::numeric_limits<float>::quiet_NaN(), 0.0f };
        clean.process (frame);
        poisoned.process (other);
        ASSERT_TRUE (overheadsEqual (frame, other));
    }
}
} // namespace
