#pragma once

// Reference-free suppression of drum-shell bleed in overhead spectra.
//
// Once per frame the engine measures the rise (positive spectral flux) of the low band of the
// channel-averaged magnitudes, compares it with its own running average and with the rise above
// the cymbal-protect frequency, and on a low-frequency hit opens an envelope that attenuates
// the bins below the protect frequency along a raised-cosine curve. One gain curve is applied
// to every channel alike; bins at and above the protect frequency are never attenuated.
//
// Threading: prepare() allocates and runs while no block is processed; setParams(), process()
// and reset() run on the audio thread and never allocate.

#include "EngineMath.h"

#include <complex>
#include <vector>

namespace brivet
{
struct BlindParams
{
    float amount = 0.7f;       // 0 to 1: a full envelope lowers an unprotected bin by 20 x amount dB
    float sensitivity = 0.5f;  // 0 to 1: hit threshold is (3 - 2.7 x sensitivity) x average flux
    float protectHz = 5000.0f; // no attenuation at or above this frequency
    float releaseMs = 120.0f;  // release time of the hit envelope
    bool enabled = true;       // false: frames pass untouched and no state moves
};

class BlindSuppressor
{
public:
    void prepare (double sampleRate, int fftSize, int hopSize, int numChannels);

    // Copies the record and retargets the parameter smoothers (30 ms of frames).
    void setParams (const BlindParams& newParams) noexcept;

    // One frame, in place: spectra[0] to spectra[numChannels - 1], numBins bins each, where
    // numBins is the prepared fftSize / 2 + 1. A frame with a non-finite bin passes unchanged
    // and leaves every smoothed and averaged quantity as it was.
    void process (std::complex<float>* const* spectra, int numChannels, int numBins) noexcept;

    // Restarts detection and releases all attenuation; keeps the protect curve.
    void reset() noexcept;

    // Rebuilds the protect curve and the first protected bin for a protect frequency in Hz.
    void rebuildProtect (float protectHz) noexcept;

private:
    void measureMagnitudes (const std::complex<float>* const* spectra, int numChannels, int numBins) noexcept;
    float lowBandFlux() const noexcept;
    void updateEnvelope (float sens, float release, int numBins) noexcept;
    void computeTargets (float amt, int numBins) noexcept;
    void applyGains (std::complex<float>* const* spectra, int numChannels, int numBins) noexcept;

    BlindParams params;
    double sampleRate = 48000.0;
    double binHz = 0.0;
    int fftSize = 0;
    int hopSize = 0;
    int numBins = 0;
    int numChannels = 0;
    int lowBin = 1;
    int highBin = 2;
    int protectBin = 2;
    float fluxAvgCoef = 0.05f;
    float maxLowFlux = 1.0f; // the most low-band flux one frame adds to the average
    float minGain = 0.06f;
    float currentProtectHz = -1.0f;
    FrameSmoother amountSmoothed { 0.0f };
    FrameSmoother sensitivitySmoothed { 0.0f };
    FrameSmoother protectHzSmoothed { 0.0f };
    FrameSmoother releaseSmoothed { 0.0f };
    std::vector<float> protectCurve;
    std::vector<float> prevMag;
    std::vector<float> gain;
    std::vector<float> mag;
    std::vector<float> targetGain;
    std::vector<float> smoothedTarget;
    int warmupFrames = 2;
    float fluxAvg = 0.000001f;
    float envelope = 0.0f;
};
} // namespace brivet
