#pragma once

// Small numeric helpers shared by the two suppression engines: the per-frame parameter
// smoother, the smoothing of gain targets across frequency and the test that keeps non-finite
// or impossibly loud spectra away from the engines' state. Everything here is real-time safe.

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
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

// |z|, in single precision and without branches, so loops over bins vectorise. Exact to a
// rounding for the levels a frame of audio holds; past 1.8e19 the square overflows to infinity.
[[nodiscard]] inline float magnitude (std::complex<float> z) noexcept
{
    return std::sqrt (z.real() * z.real() + z.imag() * z.imag());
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
    return ! std::isfinite (energy)                 ? FrameContent::notFinite
         : energy > maxAudioFrameEnergy (fftSize) ? FrameContent::tooLoud
                                                    : FrameContent::audio;
}

[[nodiscard]] inline FrameContent frameContent (const std::complex<float>* bins, int numBins, int fftSize) noexcept
{
    return frameContent (frameEnergy (bins, numBins), fftSize);
}

} // namespace brivet
