#pragma once

// Small numeric helpers shared by the two suppression engines: the per-frame parameter
// smoother, the smoothing of gain targets across frequency and the test that keeps non-finite
// spectra away from the engines' state. Everything here is real-time safe.

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>

namespace brivet
{
// Linear smoother advanced once per spectral frame.
using FrameSmoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

// True when a and b differ by at most the smallest normal float or by at most one epsilon
// relative to the larger magnitude; non-finite values must match exactly.
[[nodiscard]] inline bool approximatelyEqual (float a, float b) noexcept
{
    if (! (std::isfinite (a) && std::isfinite (b)))
        return a == b;

    const float diff = std::abs (a - b);
    return diff <= std::numeric_limits<float>::min()
        || diff <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
}

// Retargets a smoother unless the new value is approximately its current target, so a record
// that repeats every block never restarts a ramp.
inline void retarget (FrameSmoother& smoother, float value) noexcept
{
    if (! approximatelyEqual (value, smoother.getTargetValue()))
        smoother.setTargetValue (value);
}

// Three-bin smoothing across frequency; each end bin averages with its one neighbour and a
// single bin is copied. in and out hold numBins values and must not overlap.
inline void smoothAcrossBins (const float* in, float* out, int numBins) noexcept
{
    if (numBins == 1)
    {
        out[0] = in[0];
        return;
    }

    const int last = numBins - 1;
    out[0] = (in[0] + in[1]) * 0.5f;
    for (int i = 1; i < last; ++i)
        out[i] = 0.25f * in[i - 1] + 0.5f * in[i] + 0.25f * in[i + 1];
    out[last] = (in[last - 1] + in[last]) * 0.5f;
}

// |z| with exactly the value of glibc's hypotf, which takes the double-precision square root of
// the (exact) double sum of squares and rounds it to float, and gives infinity when either part
// is infinite. Inline, so the engines' loops over bins avoid a library call per bin.
[[nodiscard]] inline float magnitude (std::complex<float> z) noexcept
{
    const double re = z.real(), im = z.imag();
    const auto value = static_cast<float> (std::sqrt (re * re + im * im));
    return std::isinf (z.real()) || std::isinf (z.imag()) ? std::numeric_limits<float>::infinity() : value;
}

// True when every real and imaginary part of the bins is finite. Tests the exponent bits with
// an integer reduction, which the compiler vectorises without relaxing floating-point rules.
[[nodiscard]] inline bool isFinite (const std::complex<float>* bins, int numBins) noexcept
{
    constexpr std::uint32_t exponentBits = 0x7f800000u;
    const auto* parts = reinterpret_cast<const float*> (bins);
    std::uint32_t nonFinite = 0;

    for (int i = 0; i < 2 * numBins; ++i)
        nonFinite |= static_cast<std::uint32_t> ((std::bit_cast<std::uint32_t> (parts[i]) & exponentBits) == exponentBits);

    return nonFinite == 0;
}
} // namespace brivet
