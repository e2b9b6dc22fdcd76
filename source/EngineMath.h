#pragma once

// Small numeric helpers shared by the engines: the analysis window, the per-frame parameter
// smoother and its ramp time, levels in dB as gains, gains that follow their targets, tapers and
// smoothing across frequency, and the test that keeps non-finite or impossibly loud spectra away
// from the engines' state. Everything but fillPeriodicHann is real-time safe.

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <vector>

namespace brivet
{
// Fills the window with a periodic Hann curve: 0 at the start, 1 at the middle, no closing zero.
inline void fillPeriodicHann (std::vector<float>& window) noexcept
{
    const auto size = static_cast<float> (window.size());
    for (size_t n = 0; n < window.size(); ++n)
        window[n] = std::cos (static_cast<float> (n) * 6.2831855f / size) * -0.5f + 0.5f;
}

// Linear smoother advanced once per spectral frame.
using FrameSmoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

// Engine parameters ramp over this long: fast enough to follow a knob, slow enough not to click.
inline constexpr double parameterSmoothingSeconds = 0.03;

// The frames a parameter ramp takes at this rate and hop.
[[nodiscard]] inline int smoothingFrames (double sampleRate, int hopSize) noexcept
{
    return static_cast<int> (std::floor (sampleRate / std::max (hopSize, 1) * parameterSmoothingSeconds));
}

// Samples that are not finite become silence, so that one glitch does not spread through every
// frame that sees it. Branch-free, so it vectorises.
inline void zeroNonFinite (float* samples, int n) noexcept
{
    for (int k = 0; k < n; ++k)
        samples[k] = std::isfinite (samples[k]) ? samples[k] : 0.0f;
}

// Levels at or below this are silence, and as gains zero.
inline constexpr float silenceDb = -100.0f;

// A level in dB as a linear gain; 0 at or below silenceDb.
[[nodiscard]] inline float gainFromDb (float db) noexcept
{
    return db > silenceDb ? exp10f (db / 20.0f) : 0.0f;
}

// Per-frame gains that follow their targets: each covers the share `attack` of the distance while
// falling and `release` while rising. gains and targets hold n values.
inline void followTargets (float* gains, const float* targets, int n, float attack, float release) noexcept
{
    for (int k = 0; k < n; ++k)
        gains[k] += (targets[k] - gains[k]) * (targets[k] < gains[k] ? attack : release);
}

// 1 up to `from`, 0 from `to` on, and a raised-cosine fall between.
[[nodiscard]] inline float raisedCosineFall (float f, float from, float to) noexcept
{
    return f <= from ? 1.0f : f >= to ? 0.0f : 0.5f * std::cos (3.1415927f * (f - from) / (to - from)) + 0.5f;
}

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

// |z|, in single precision and without branches, so loops over bins vectorise. Exact to a
// rounding for the levels a frame of audio holds; past 1.8e19 the square overflows to infinity.
[[nodiscard]] inline float magnitude (std::complex<float> z) noexcept
{
    return std::sqrt (z.real() * z.real() + z.imag() * z.imag());
}

// log2 x for a positive normal x, to within 2e-6: the exponent plus the mantissa's logarithm as
// 2/ln 2 atanh ((m - 1) / (m + 1)) to its fifth term. Branch-free, so loops over bins vectorise,
// unlike log2f; plenty for levels in dB.
[[nodiscard]] inline float fastLog2 (float x) noexcept
{
    const auto bits = std::bit_cast<std::int32_t> (x);
    const auto exponent = static_cast<float> (((bits >> 23) & 0xff) - 127);
    const float m = std::bit_cast<float> ((bits & 0x007fffff) | 0x3f800000); // 1 to 2
    const float t = (m - 1.0f) / (m + 1.0f);
    const float t2 = t * t;
    return exponent + t * (2.8853901f + t2 * (0.96179669f + t2 * (0.57707802f + t2 * (0.41219858f + t2 * 0.32059890f))));
}

// 2^y, to within 2e-5 relative, for y from -126 to 127 (clamped there): 2 to the whole part by the
// exponent bits times 2 to the fraction by its Taylor series to the sixth power. Branch-free.
[[nodiscard]] inline float fastExp2 (float y) noexcept
{
    y = std::min (std::max (y, -126.0f), 127.0f);
    const auto truncated = static_cast<std::int32_t> (y);
    const std::int32_t whole = truncated - static_cast<std::int32_t> (y < static_cast<float> (truncated)); // floor
    const float f = y - static_cast<float> (whole);
    const float p =
        1.0f + f * (0.69314718f + f * (0.24022651f + f * (0.055504109f + f * (0.0096181291f + f * (0.0013333558f + f * 0.00015403530f)))));
    return p * std::bit_cast<float> ((whole + 127) << 23);
}

// 10 log10 x (x as fastLog2 takes it) and 10^(dB / 10).
[[nodiscard]] inline float fastPowerToDb (float x) noexcept
{
    return 3.0103000f * fastLog2 (x);
}
[[nodiscard]] inline float fastDbToPower (float db) noexcept
{
    return fastExp2 (0.33219281f * db);
}

// The most energy a frame can hold and still be audio: 100 times (+20 dB) what a full-scale signal
// gives through the periodic Hann window (N/2 x 3N/8 over bins 0 to N/2). A host can deliver any
// float, so a glitch upstream can send far more; the engines leave such frames alone.
[[nodiscard]] constexpr double maxAudioFrameEnergy (int fftSize) noexcept
{
    const auto n = static_cast<double> (fftSize);
    return 100.0 * (n / 2.0) * (3.0 * n / 8.0);
}

// Sum of the bins' powers, accumulated in double precision in four running sums, so that the
// additions need not wait for one another.
[[nodiscard]] inline double frameEnergy (const std::complex<float>* bins, int numBins) noexcept
{
    const auto power = [bins] (int k)
    {
        const double re = bins[k].real(), im = bins[k].imag();
        return re * re + im * im;
    };

    std::array<double, 4> sums {};
    int k = 0;
    for (; k + 4 <= numBins; k += 4)
        for (int j = 0; j < 4; ++j)
            sums[static_cast<size_t> (j)] += power (k + j);
    for (; k < numBins; ++k)
        sums[0] += power (k);
    return (sums[0] + sums[1]) + (sums[2] + sums[3]);
}

// What a frame holds: audio, a non-finite value (every frame that sees one in its window does),
// or finite values louder than audio can be (whose edges, in the frames around, are finite
// and merely loud).
enum class FrameContent
{
    audio,
    notFinite,
    tooLoud
};

// What a frame of this energy (frameEnergy, finite for any finite bins) holds.
[[nodiscard]] inline FrameContent frameContent (double energy, int fftSize) noexcept
{
    return ! std::isfinite (energy)              ? FrameContent::notFinite
        : energy > maxAudioFrameEnergy (fftSize) ? FrameContent::tooLoud
                                                 : FrameContent::audio;
}

[[nodiscard]] inline FrameContent frameContent (const std::complex<float>* bins, int numBins, int fftSize) noexcept
{
    return frameContent (frameEnergy (bins, numBins), fftSize);
}

} // namespace brivet
