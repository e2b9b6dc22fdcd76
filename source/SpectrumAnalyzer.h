#pragma once

// Input and output spectra of the main bus, folded to mono, published as 220 display points
// spaced logarithmically from 20 Hz to 20 kHz: per point the output level in dB and the
// reduction (output relative to input in the same band) in dB.
//
// Each stream keeps its last 2048 samples; every 1024 samples they are windowed (periodic
// Hann), transformed and folded into a running magnitude average (0.8 old, 0.2 new). A bin
// whose new magnitude is not finite keeps its average, so a NaN or infinity burst on the bus
// never poisons the display. Every output analysis republishes all points.
//
// Threading: prepare() and reset() run while no block is processed; pushInput() and
// pushOutput() run on the audio thread and never allocate. The editor reads pointFreqHz
// (written only by the constructor) and loads outputDb and reductionDb (relaxed atomics) at any time;
// a picture may mix points of two consecutive publishes.

#include "RealFft.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace brivet
{

class SpectrumAnalyzer
{
public:
    static constexpr int fftOrder = 11;
    static constexpr int fftSize = 1 << fftOrder; // samples per analysis; also the ring length
    static constexpr int hopSize = fftSize / 2;   // samples between two analyses of one stream
    static constexpr int numBins = fftSize / 2 + 1;
    static constexpr int numPoints = 220;

    SpectrumAnalyzer();

    // Sizes every buffer, builds the window and the point bands for this rate, then resets.
    void prepare (double sampleRate);

    // Forgets all history and publishes the reset values (-100 dB output, 0 dB reduction).
    void reset() noexcept;

    // Append samples of the mono-folded input or output; no effect before prepare().
    // Only the output stream publishes, after each of its analyses.
    void pushInput (const float* samples, int numSamples) noexcept;
    void pushOutput (const float* samples, int numSamples) noexcept;

private:
    void feed (const float* samples, int numSamples, std::vector<float>& ring, int& writePos, int& hopCount, std::vector<float>& mag,
               bool publishAfterAnalysis) noexcept;
    void doFft (const std::vector<float>& ring, int start, std::vector<float>& mag) noexcept;
    void publish() noexcept;

    RealFft fft;
    double sampleRate = 48000.0;
    std::vector<float> window;
    std::vector<float> inRing;
    std::vector<float> outRing;
    AlignedFloats fftTime;
    AlignedFloats fftSpectrum;
    std::vector<float> inMag;
    std::vector<float> outMag;
    int inWritePos = 0;
    int outWritePos = 0;
    int inHopCount = 0;
    int outHopCount = 0;

public:
    // Point tables: centre frequency in Hz (filled at construction, never written again) and,
    // built by prepare(), the band of bins [pointBinLo, pointBinHi) averaged for each point.
    // Bin 0 (DC) belongs to no band.
    std::array<float, numPoints> pointFreqHz {};
    std::array<int, numPoints> pointBinLo {};
    std::array<int, numPoints> pointBinHi {};

    // Published after every output analysis; the output level is at least -114 dB once
    // published, the reduction lies within -36 to +3 dB.
    std::array<std::atomic<float>, numPoints> outputDb;
    std::array<std::atomic<float>, numPoints> reductionDb;
    static_assert (std::atomic<float>::is_always_lock_free);

    JUCE_DECLARE_NON_COPYABLE (SpectrumAnalyzer)
};

} // namespace brivet
