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

TEST (EngineMath, IsFiniteFindsAnyNonFinitePart)
{
    std::vector<std::complex<float>> bins (2049, { 0.5f, -huge });
    EXPECT_TRUE (brivet::isFinite (bins.data(), 2049));

    for (const float bad : { nan, inf, -inf })
        for (const size_t at : { size_t { 0 }, size_t { 1000 }, size_t { 2048 } })
        {
            auto poisoned = bins;
            poisoned[at] = { 1.0f, bad };
            EXPECT_FALSE (brivet::isFinite (poisoned.data(), 2049)) << bad << " at " << at;
            poisoned[at] = { bad, 1.0f };
            EXPECT_FALSE (brivet::isFinite (poisoned.data(), 2049)) << bad << " at " << at;
        }
}
} // namespace
