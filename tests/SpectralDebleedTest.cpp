#include "SpectralDebleed.h"
#include "BleedScene.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace
{
using testing_support::bleedScene;
using testing_support::Frame;
using testing_support::frameBins;
using testing_support::frameHop;
using testing_support::frameSize;
using testing_support::overheadsEqual;

constexpr double sampleRate = testing_support::bleedSceneRate;
constexpr int framesPerSecond = 47;

using SpectralFixture = testing_support::EngineFixture<brivet::SpectralDebleed>;

int binOf (double hz)
{
    return static_cast<int> (hz * frameSize / sampleRate);
}

// Energy of the overheads' bins [first, last) over frames [from, to).
double bandEnergy (const std::vector<Frame>& frames, size_t from, size_t to, int first, int last)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        for (size_t ch = 0; ch < 2; ++ch)
            for (int k = first; k < last; ++k)
                sum += std::norm (std::complex<double> (frames[i].channels[ch][static_cast<size_t> (k)]));
    return sum;
}

// The kick's bleed is learnt from its own hits and taken away below 1 kHz, more and more up to
// 4 kHz, and not at all above, where the cymbals are; no bin drops below the floor.
TEST (SpectralDebleed, RemovesLearntBleedBelowFourKilohertzAndNeverBelowTheFloor)
{
    brivet::ReferenceParams params;
    params.floorDb = -30.0f;
    const auto frames = bleedScene (10.0, 6.0, 0.02f);
    SpectralFixture fixture (params);
    const auto out = fixture.run (frames);

    const size_t from = 3 * framesPerSecond;
    const double below1k = 10.0
        * std::log10 (bandEnergy (frames, from, frames.size(), 1, binOf (1000.0))
                      / bandEnergy (out, from, frames.size(), 1, binOf (1000.0)));
    EXPECT_GT (below1k, 12.0);

    const float floorGain = std::pow (10.0f, -30.0f / 20.0f);
    for (size_t i = 0; i < frames.size(); ++i)
        for (size_t ch = 0; ch < 2; ++ch)
            for (int k = 0; k < frameBins; ++k)
            {
                const auto in = frames[i].channels[ch][static_cast<size_t> (k)];
                const auto o = out[i].channels[ch][static_cast<size_t> (k)];
                if (k > binOf (4000.0))
                {
                    ASSERT_EQ (o, in) << "frame " << i << " bin " << k;
                }
                ASSERT_GE (std::abs (o), std::abs (in) * floorGain * 0.9999f) << "frame " << i << " bin " << k;
            }
}

// "Cymbal Protect" sets where the removal ends: at 0.8 times it, every bin above passes exactly.
TEST (SpectralDebleed, CymbalProtectSetsWhereTheRemovalEnds)
{
    const auto frames = bleedScene (6.0, 6.0, 0.02f);
    for (const float protectHz : { 1500.0f, 5000.0f, 12000.0f })
    {
        SCOPED_TRACE (protectHz);
        brivet::ReferenceParams params;
        params.protectHz = protectHz;
        SpectralFixture fixture (params);
        const auto out = fixture.run (frames);

        int changedAbove = 0, changedBelow = 0;
        for (size_t i = 0; i < frames.size(); ++i)
            for (size_t ch = 0; ch < 2; ++ch)
                for (int k = 0; k < frameBins; ++k)
                {
                    const bool changed = out[i].channels[ch][static_cast<size_t> (k)] != frames[i].channels[ch][static_cast<size_t> (k)];
                    (k * sampleRate / frameSize >= 0.8 * protectHz ? changedAbove : changedBelow) += changed ? 1 : 0;
                }
        EXPECT_EQ (changedAbove, 0);
        EXPECT_GT (changedBelow, 0);
    }
}

// Without a playing reference nothing is estimated: every bin passes exactly.
TEST (SpectralDebleed, SilentOrDisabledReferencesLeaveFramesUnchanged)
{
    struct Case
    {
        const char* name;
        bool kickEnabled;
        float kickScale;
    };
    const Case cases[] = { { "silent kick", true, 0.0f }, { "disabled kick", false, 1.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto frames = bleedScene (10.0, 2.0, 0.02f);
        for (auto& frame : frames)
            for (auto& bin : frame.channels[2])
                bin *= c.kickScale;
        brivet::ReferenceParams params;
        params.kickEnabled = c.kickEnabled;
        SpectralFixture fixture (params);
        const auto out = fixture.run (frames);
        for (size_t i = 0; i < frames.size(); ++i)
            ASSERT_TRUE (overheadsEqual (out[i], frames[i])) << "frame " << i;
    }
}

// A source's amount scales what is removed of it, not what is learnt: raised from 0, it removes
// the learnt bleed at once.
TEST (SpectralDebleed, AmountScalesTheRemovalWhileLearningGoesOn)
{
    const auto frames = bleedScene (10.0, 6.0);
    brivet::ReferenceParams silentKick;
    silentKick.kickAmount = 0.0f;
    SpectralFixture fixture (silentKick);
    const size_t switchAt = 4 * framesPerSecond;
    const auto before = fixture.run ({ frames.begin(), frames.begin() + static_cast<long> (switchAt) });
    for (size_t i = 0; i < switchAt; ++i)
        ASSERT_TRUE (overheadsEqual (before[i], frames[i])) << "frame " << i;

    fixture.engine.setParams ({});
    const auto after = fixture.run ({ frames.begin() + static_cast<long> (switchAt), frames.end() });
    const double reduction = 10.0
        * std::log10 (bandEnergy (frames, switchAt, frames.size(), 1, binOf (1000.0))
                      / bandEnergy (after, 0, after.size(), 1, binOf (1000.0)));
    EXPECT_GT (reduction, 12.0);
}

// Frames that are not audio pass unchanged and change nothing that follows.
TEST (SpectralDebleed, FramesThatAreNotAudioLeaveNoTrace)
{
    const auto poisoned = [] (size_t ch, std::complex<float> value) { return [=] (Frame& frame) { frame.channels[ch][40] = value; }; };
    const std::pair<const char*, std::function<void (Frame&)>> cases[] = {
        { "NaN in an overhead", poisoned (1, { std::numeric_limits<float>::quiet_NaN(), 0.0f }) },
        { "infinity in the kick", poisoned (2, { std::numeric_limits<float>::infinity(), 0.0f }) },
        { "an overhead far beyond full scale", poisoned (0, { 1.0e9f, 0.0f }) },
    };

    const auto frames = bleedScene (10.0, 4.0);
    SpectralFixture plain;
    const auto expected = plain.run (frames);

    for (const auto& [name, poison] : cases)
    {
        SCOPED_TRACE (name);
        SpectralFixture fixture;
        auto out = fixture.run ({ frames.begin(), frames.begin() + 100 });
        auto extra = frames[105];
        poison (extra);
        const auto extraIn = extra;
        fixture.process (extra);
        EXPECT_TRUE (overheadsEqual (extra, extraIn) || ! std::isfinite (std::abs (extraIn.channels[1][40])));
        const auto rest = fixture.run ({ frames.begin() + 100, frames.end() });
        out.insert (out.end(), rest.begin(), rest.end());
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_TRUE (overheadsEqual (out[i], expected[i])) << "frame " << i;
    }
}

// The microphones' gains do not change what is removed: scaled overheads give scaled output,
// and the references' level does not matter, from the first hit on.
TEST (SpectralDebleed, RemovalDoesNotDependOnTheMicrophonesGains)
{
    struct Case
    {
        const char* name;
        float overheadGain;
        float referenceGain;
    };
    const Case cases[] = { { "quiet references", 1.0f, 0.125f }, { "quiet overheads", 0.125f, 1.0f }, { "hot references", 1.0f, 4.0f } };

    const auto frames = bleedScene (10.0, 6.0, 0.02f);
    const auto expected = SpectralFixture().run (frames);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto scaled = frames;
        for (auto& frame : scaled)
            for (size_t ch = 0; ch < frame.channels.size(); ++ch)
                for (auto& bin : frame.channels[ch])
                    bin *= ch < 2 ? c.overheadGain : c.referenceGain;
        auto out = SpectralFixture().run (scaled);

        double error = 0.0, level = 0.0;
        for (size_t i = 0; i < frames.size(); ++i)
            for (size_t ch = 0; ch < 2; ++ch)
                for (int k = 0; k < frameBins; ++k)
                {
                    const auto e = expected[i].channels[ch][static_cast<size_t> (k)];
                    error += std::norm (out[i].channels[ch][static_cast<size_t> (k)] / c.overheadGain - e);
                    level += std::norm (e);
                }
        EXPECT_LT (10.0 * std::log10 (error / level), -40.0);
    }
}

// Overheads that are silent while the drums already play (a muted or not yet started track)
// teach nothing: once they play, the bleed is removed as well as by an instance started then.
TEST (SpectralDebleed, SilentOverheadsTeachNothing)
{
    const auto frames = bleedScene (10.0, 8.0);
    const size_t silentUntil = 3 * framesPerSecond;
    auto muted = frames;
    for (size_t i = 0; i < silentUntil; ++i)
        for (size_t ch = 0; ch < 2; ++ch)
            std::fill (muted[i].channels[ch].begin(), muted[i].channels[ch].end(), std::complex<float>());

    const auto out = SpectralFixture().run (muted);
    const std::vector<Frame> playing (frames.begin() + static_cast<long> (silentUntil), frames.end());
    const auto fresh = SpectralFixture().run (playing);

    const size_t from = 5 * framesPerSecond;
    const auto below1k = [&] (const std::vector<Frame>& output, size_t offset)
    {
        return 10.0
            * std::log10 (bandEnergy (frames, from, frames.size(), 1, binOf (1000.0))
                          / bandEnergy (output, from - offset, frames.size() - offset, 1, binOf (1000.0)));
    };
    EXPECT_GT (below1k (out, 0), below1k (fresh, silentUntil) - 1.0);
}

// A jump in the host's transport clears the signal history and keeps what was learnt; reset
// forgets that too.
TEST (SpectralDebleed, ClearingTheHistoryKeepsWhatWasLearnt)
{
    const auto frames = bleedScene (10.0, 6.0);
    const size_t split = 4 * framesPerSecond;
    const std::vector<Frame> first (frames.begin(), frames.begin() + static_cast<long> (split));
    const std::vector<Frame> second (frames.begin() + static_cast<long> (split), frames.end());

    const auto secondAfter = [&] (const std::function<void (brivet::SpectralDebleed&)>& between)
    {
        SpectralFixture fixture;
        fixture.run (first);
        between (fixture.engine);
        return fixture.run (second);
    };
    const auto continued = secondAfter ([] (auto&) {});
    const auto cleared = secondAfter ([] (auto& engine) { engine.clearHistory(); });
    const auto forgotten = secondAfter ([] (auto& engine) { engine.reset(); });
    const auto fresh = SpectralFixture().run (second);

    const auto below1k = [&] (const std::vector<Frame>& out)
    {
        return 10.0
            * std::log10 (bandEnergy (second, 0, second.size(), 1, binOf (1000.0)) / bandEnergy (out, 0, out.size(), 1, binOf (1000.0)));
    };
    EXPECT_NEAR (below1k (cleared), below1k (continued), 0.1);
    EXPECT_GT (std::abs (below1k (cleared) - below1k (fresh)), 0.3);
    for (size_t i = 0; i < second.size(); ++i)
        ASSERT_TRUE (overheadsEqual (forgotten[i], fresh[i])) << "frame " << i;
}
} // namespace
