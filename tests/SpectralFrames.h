#pragma once

// Spectral frames for driving the suppression engines directly: owned copies of the spectra
// the plug-in's Fourier engine hands to its frame callback, and energy measures over them.

#include "StftProcessor.h"

#include <complex>
#include <vector>

namespace testing_support
{
using Spectrum = std::vector<std::complex<float>>;

constexpr int frameOrder = 12;
constexpr int frameSize = 1 << frameOrder;
constexpr int frameHop = frameSize / 4;
constexpr int frameBins = frameSize / 2 + 1;

struct Frame
{
    std::vector<Spectrum> channels;

    // Pointers in the engines' calling convention; valid while the frame lives.
    std::vector<std::complex<float>*> pointers()
    {
        std::vector<std::complex<float>*> result;
        for (auto& spectrum : channels)
            result.push_back (spectrum.data());
        return result;
    }
};

inline Frame constantFrame (int numChannels, std::complex<float> value = {})
{
    return { std::vector<Spectrum> (static_cast<size_t> (numChannels), Spectrum (frameBins, value)) };
}

// Every frame the Fourier engine analyses from the buffer's channels, in order.
inline std::vector<Frame> analyse (const juce::AudioBuffer<float>& signal)
{
    brivet::StftProcessor stft;
    stft.prepare (frameOrder, 4, signal.getNumChannels(), signal.getNumSamples(), 0);

    std::vector<Frame> frames;
    auto* sink = &frames;
    juce::AudioBuffer<float> copy (signal);
    stft.process (copy,
                  [sink] (std::complex<float>* const* spectra, int numChannels, int numBins)
                  {
                      Frame frame;
                      for (int ch = 0; ch < numChannels; ++ch)
                          frame.channels.emplace_back (spectra[ch], spectra[ch] + numBins);
                      sink->push_back (std::move (frame));
                  });
    return frames;
}

inline double energy (const Spectrum& spectrum)
{
    double sum = 0.0;
    for (auto bin : spectrum)
        sum += std::norm (std::complex<double> (bin));
    return sum;
}

inline double differenceEnergy (const Spectrum& a, const Spectrum& b)
{
    double sum = 0.0;
    for (size_t k = 0; k < a.size(); ++k)
        sum += std::norm (std::complex<double> (a[k]) - std::complex<double> (b[k]));
    return sum;
}

inline double decibels (double ratio)
{
    return 10.0 * std::log10 (ratio);
}
} // namespace testing_support
