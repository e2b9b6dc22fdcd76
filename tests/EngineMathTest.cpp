#include "EngineMath.h"

#include <gtest/gtest.h>

#include <bit>
#include <limits>

namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float tiny = std::numeric_limits<float>::denorm_min();
constexpr float huge = std::numeric_limits<float>::max();

// The engines' inline magnitude stands in for hypotf: it must give the very same bits.
TEST (EngineMath, MagnitudeEqualsHypotfBitForBit)
{
    const std::complex<float> cases[] = {
        { 0.0f, 0.0f }, { -0.0f, 0.0f }, { 3.0f, 4.0f }, { 1.0f, 1e-30f }, { tiny, tiny }, { 1e-38f, -3e-39f },
        { huge, huge }, { -huge, 1.0f }, { 0.1f, 0.2f }, { 12345.678f, -0.000321f }, { inf, 1.0f }, { 1.0f, -inf },
        { inf, nan }, { nan, -inf }, { nan, 1.0f },
    };

    for (const auto z : cases)
    {
        SCOPED_TRACE (testing::Message() << z);
        const float expected = hypotf (z.real(), z.imag());
        if (std::isnan (expected))
            EXPECT_TRUE (std::isnan (brivet::magnitude (z)));
        else
            EXPECT_EQ (std::bit_cast<std::uint32_t> (brivet::magnitude (z)), std::bit_cast<std::uint32_t> (expected));
    }

    juce::Random random (3);
    for (int i = 0; i < 100000; ++i)
    {
        const std::complex<float> z { std::bit_cast<float> (random.nextInt()), std::bit_cast<float> (random.nextInt()) };
        if (std::isfinite (z.real()) && std::isfinite (z.imag()))
        {
            ASSERT_EQ (brivet::magnitude (z), hypotf (z.real(), z.imag())) << z;
        }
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
