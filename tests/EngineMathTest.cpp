#include "EngineMath.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float huge = std::numeric_limits<float>::max();

// The engines' inline magnitude: hypotf to a rounding over every level audio reaches.
TEST (EngineMath, MagnitudeIsHypotfToARounding)
{
    EXPECT_EQ (brivet::magnitude ({ 3.0f, 4.0f }), 5.0f);
    EXPECT_EQ (brivet::magnitude ({ -0.0f, 0.0f }), 0.0f);
    EXPECT_EQ (brivet::magnitude ({ inf, 1.0f }), inf);

    juce::Random random (3);
    for (int i = 0; i < 100000; ++i)
    {
        const auto part = [&random] { return (random.nextFloat() * 2.0f - 1.0f) * std::pow (10.0f, random.nextFloat() * 24.0f - 12.0f); };
        const std::complex<float> z { part(), part() };
        const float expected = hypotf (z.real(), z.imag());
        ASSERT_NEAR (brivet::magnitude (z), expected, expected * 2.5e-7f) << z;
    }
}

// A full-scale frame is audio; one 100 times as energetic (+20 dB) is too loud, whatever the
// finite values; any non-finite part is not finite.
TEST (EngineMath, FrameContentTellsAudioFromNonFiniteAndTooLoudFrames)
{
    using brivet::FrameContent;
    constexpr int fftSize = 4096;
    std::vector<std::complex<float>> bins (2049, { 0.0f, 0.0f });
    bins[0] = { fftSize / 2.0f, 0.0f }; // a full-scale constant through the Hann window
    EXPECT_EQ (brivet::frameContent (bins.data(), 2049, fftSize), FrameContent::audio);

    for (const float loud : { 20.0f * fftSize / 2.0f, huge })
    {
        auto tooLoud = bins;
        tooLoud[1000] = { loud, -loud };
        EXPECT_EQ (brivet::frameContent (tooLoud.data(), 2049, fftSize), FrameContent::tooLoud) << loud;
    }

    for (const float bad : { nan, inf, -inf })
        for (const size_t at : { size_t { 0 }, size_t { 1000 }, size_t { 2048 } })
        {
            auto poisoned = bins;
            poisoned[at] = { 1.0f, bad };
            EXPECT_EQ (brivet::frameContent (poisoned.data(), 2049, fftSize), FrameContent::notFinite) << bad << " at " << at;
            poisoned[at] = { bad, 1.0f };
            EXPECT_EQ (brivet::frameContent (poisoned.data(), 2049, fftSize), FrameContent::notFinite) << bad << " at " << at;
        }
}
} // namespace
