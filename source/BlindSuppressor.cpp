#include "BlindSuppressor.h"

#include <algorithm>
#include <cmath>

namespace brivet
{
namespace
{
constexpr float minFluxAvg = 0.0000001f;          // keeps the hit threshold and its ratio finite
constexpr float gainAttack = 0.85f;               // share of the distance covered per frame while attenuation grows
constexpr float gainRelease = 0.3f;               // ... and while it recovers
constexpr double lowBandStartHz = 30.0;           // the shell band whose flux detects hits: kick to tom fundamentals ...
constexpr double lowBandEndHz = 1200.0;           // ... and the snare's body
constexpr double fluxAverageSeconds = 0.3;        // time constant of the running low-band flux average
constexpr float fullDepthDb = -20.0f;             // attenuation at full envelope and amount
constexpr float minGainDb = -24.0f;               // no bin is lowered further, whatever the smoothing
constexpr float thresholdAtNoSensitivity = 3.0f;  // hit threshold over the flux average at sensitivity 0 ...
constexpr float thresholdSensitivityRange = 2.7f; // ... falling to 0.3 times it at sensitivity 1
constexpr float lowOverHighFlux = 1.2f;           // a hit rises more in the shell band than above the protect frequency ...
constexpr float minLowToHighLevel = 0.1f;         // ... in a shell band that is not negligible beside the cymbals
constexpr float envelopePerThreshold = 0.5f;      // envelope opened per threshold of flux beyond the threshold
constexpr float protectFadeStart = 0.35f;         // the attenuation fades out from this share of the protect frequency ...
constexpr float protectFadeStartMaxHz = 1200.0f;  // ... but from 1.2 kHz at the latest

struct BandSums
{
    float flux = 0.0f; // sum of the magnitude rises; falls count as zero
    float sum = 0.0f;  // sum of the magnitudes
};

// Single-precision sums over bins [begin, end), in increasing bin order.
BandSums bandSums (const std::vector<float>& mag, const std::vector<float>& prevMag, int begin, int end) noexcept
{
    BandSums sums;
    for (int i = begin; i < end; ++i)
    {
        const auto k = static_cast<size_t> (i);
        sums.flux += std::max (mag[k] - prevMag[k], 0.0f);
        sums.sum += mag[k];
    }
    return sums;
}
} // namespace

void BlindSuppressor::prepare (double newSampleRate, int newFftSize, int newHopSize, int newNumChannels)
{
    sampleRate = newSampleRate;
    fftSize = newFftSize;
    hopSize = newHopSize;
    numChannels = newNumChannels >= 2 ? newNumChannels : 1;
    numBins = fftSize / 2 + 1;
    binHz = sampleRate / fftSize;

    const auto size = static_cast<size_t> (numBins);
    protectCurve.assign (size, 1.0f);
    prevMag.assign (size, 0.0f);
    gain.assign (size, 1.0f);
    mag.assign (size, 0.0f);
    targetGain.assign (size, 1.0f);
    smoothedTarget.assign (size, 1.0f);

    minGain = gainFromDb (minGainDb);
    fluxAvgCoef = 1.0f - std::exp (static_cast<float> (hopSize) / static_cast<float> (-fluxAverageSeconds * sampleRate));

    lowBin = static_cast<int> (std::lround (lowBandStartHz / binHz));
    if (lowBin < 2)
        lowBin = 1;
    const auto m = static_cast<int> (std::lround (lowBandEndHz / binHz));
    highBin = lowBin >= m ? lowBin + 1 : std::min (m, numBins - 1);

    // A bin of a signal within full scale stays at or below fftSize / 2, and so does its rise.
    maxLowFlux = static_cast<float> (highBin - lowBin) * static_cast<float> (fftSize / 2);

    for (auto* smoother : { &amountSmoothed, &sensitivitySmoothed, &protectHzSmoothed, &releaseSmoothed })
        smoother->reset (smoothingFrames (sampleRate, hopSize));

    rebuildProtect (params.protectHz);
    reset();
}

void BlindSuppressor::setParams (const BlindParams& newParams) noexcept
{
    params = newParams;
    retarget (amountSmoothed, params.amount);
    retarget (sensitivitySmoothed, params.sensitivity);
    retarget (protectHzSmoothed, params.protectHz);
    retarget (releaseSmoothed, params.releaseMs);
}

void BlindSuppressor::reset() noexcept
{
    std::fill (prevMag.begin(), prevMag.end(), 0.0f);
    std::fill (gain.begin(), gain.end(), 1.0f);

    amountSmoothed.setCurrentAndTargetValue (params.amount);
    sensitivitySmoothed.setCurrentAndTargetValue (params.sensitivity);
    protectHzSmoothed.setCurrentAndTargetValue (params.protectHz);
    releaseSmoothed.setCurrentAndTargetValue (params.releaseMs);

    warmupFrames = 2;
    fluxAvg = 0.000001f;
    envelope = 0.0f;
}

void BlindSuppressor::rebuildProtect (float protectHz) noexcept
{
    currentProtectHz = protectHz;

    const auto b = std::lround (protectHz / binHz);
    protectBin = b <= 0 ? 1 : static_cast<int> (std::min<long> (b, numBins - 1));

    const float lowEdge = std::min (protectFadeStartMaxHz, protectFadeStart * protectHz);
    const float highEdge = std::max (protectHz, lowEdge + 1.0f);

    for (int i = 0; i < numBins; ++i)
    {
        const auto f = static_cast<float> (i * binHz);
        protectCurve[static_cast<size_t> (i)] = raisedCosineFall (f, lowEdge, highEdge);
    }
}

void BlindSuppressor::process (std::complex<float>* const* spectra, int numChannelsInFrame, int numBinsInFrame) noexcept
{
    if (numChannelsInFrame <= 0 || ! params.enabled || numBinsInFrame != numBins)
        return;

    for (int ch = 0; ch < numChannelsInFrame; ++ch)
        if (frameContent (spectra[ch], numBins, fftSize) != FrameContent::audio)
            return;

    const float amt = amountSmoothed.getNextValue();
    const float sens = sensitivitySmoothed.getNextValue();
    const float protHz = protectHzSmoothed.getNextValue();
    const float relMs = releaseSmoothed.getNextValue();

    const auto releaseSamples = static_cast<float> (relMs * 0.001 * sampleRate);
    const float release = std::exp (-static_cast<float> (hopSize) / std::max (1.0f, releaseSamples));

    if (std::abs (protHz - currentProtectHz) > 1.0f)
        rebuildProtect (protHz);

    measureMagnitudes (spectra, numChannelsInFrame, numBins);

    if (warmupFrames > 0)
    {
        if (warmupFrames == 1)
            fluxAvg = std::max (minFluxAvg, std::min (bandSums (mag, prevMag, lowBin, highBin).flux, maxLowFlux));
        std::copy (mag.begin(), mag.end(), prevMag.begin());
        --warmupFrames;
        return;
    }

    updateEnvelope (sens, release, numBins);
    computeTargets (amt, numBins);
    smoothAcrossBins (targetGain.data(), smoothedTarget.data(), numBins);
    applyGains (spectra, numChannelsInFrame, numBins);
    std::copy (mag.begin(), mag.end(), prevMag.begin());
}

void BlindSuppressor::measureMagnitudes (const std::complex<float>* const* spectra, int numChannelsInFrame, int numBinsInFrame) noexcept
{
    const float scale = 1.0f / static_cast<float> (numChannelsInFrame);

    // Channel by channel, so that each loop runs over contiguous bins.
    std::fill_n (mag.begin(), numBinsInFrame, 0.0f);
    for (int ch = 0; ch < numChannelsInFrame; ++ch)
    {
        const auto* bins = spectra[ch];
        for (int i = 0; i < numBinsInFrame; ++i)
            mag[static_cast<size_t> (i)] += magnitude (bins[i]);
    }
    for (int i = 0; i < numBinsInFrame; ++i)
        mag[static_cast<size_t> (i)] *= scale;
}

void BlindSuppressor::updateEnvelope (float sens, float release, int numBinsInFrame) noexcept
{
    const auto low = bandSums (mag, prevMag, lowBin, highBin);
    const auto high = bandSums (mag, prevMag, protectBin, numBinsInFrame);

    // No frame adds more than audio within full scale can, so a loud glitch cannot leave the
    // average (and with it the hit threshold) far above the music for long.
    fluxAvg += (std::min (low.flux, maxLowFlux) - fluxAvg) * fluxAvgCoef;
    const float threshold = std::max (minFluxAvg, (thresholdAtNoSensitivity - thresholdSensitivityRange * sens) * fluxAvg);

    if (low.flux > threshold && low.flux > lowOverHighFlux * high.flux && low.sum > minLowToHighLevel * high.sum)
        envelope = std::max (envelope, std::clamp ((low.flux / threshold - 1.0f) * envelopePerThreshold, 0.0f, 1.0f));

    envelope *= release;
}

void BlindSuppressor::computeTargets (float amt, int numBinsInFrame) noexcept
{
    const float depthDb = envelope * (fullDepthDb * amt);

    for (int i = 0; i < numBinsInFrame; ++i)
    {
        const auto k = static_cast<size_t> (i);
        const float p = protectCurve[k];
        const float x = depthDb * p;
        const float t = x == 0.0f ? 1.0f : gainFromDb (x); // 10^0 is exactly 1
        const float floor = (1.0f - p) * (1.0f - minGain) + minGain;
        targetGain[k] = std::max (floor, t);
    }
}

void BlindSuppressor::applyGains (std::complex<float>* const* spectra, int numChannelsInFrame, int numBinsInFrame) noexcept
{
    followTargets (gain.data(), smoothedTarget.data(), numBinsInFrame, gainAttack, gainRelease);

    for (int ch = 0; ch < numChannelsInFrame; ++ch)
    {
        auto* bins = spectra[ch];
        for (int i = 0; i < numBinsInFrame; ++i)
        {
            const float g = gain[static_cast<size_t> (i)];
            bins[i] = { bins[i].real() * g, bins[i].imag() * g };
        }
    }
}
} // namespace brivet
