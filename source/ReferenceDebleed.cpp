#include "ReferenceDebleed.h"

#include <algorithm>
#include <cmath>

namespace brivet
{
namespace
{
constexpr float powerEps = 0.000000000001f;     // keeps every normaliser and ratio divisor above zero
constexpr double minActiveEnergy = 0.000000001; // a reference with less energy per frame is silent
constexpr double minFrameEnergy = 0.000001;     // total reference power that seeds the statistics
constexpr float minZ = 0.00000000000000000001f; // below this a cancelled bin is left where it is
constexpr float leakage = 0.998f;               // paths without correlated bleed decay towards zero
constexpr double divergenceRatio = 8.0;         // output energy beyond this many times the input's means divergence ...
constexpr double divergenceEps = 0.000000001;
constexpr float divergenceShrink = 0.8f;        // ... and shrinks the channel's paths by this factor per frame
constexpr double recoverySeconds = 1.0;         // how long after a frame too loud to be audio ...
constexpr double recoveryDivergenceRatio = 2.0; // ... a frame more than 3 dB louder than its input resets the paths
constexpr float autoStepFloor = 0.15f;          // automatic step size long after an onset ...
constexpr float autoStepRise = 0.35f - 0.15f;   // ... raised by this much right at one
constexpr float autoStepDecay = -3.0f;          // exponent of the rise's decay over the step decay time
constexpr double stepDecaySeconds = 2.0;        // the automatic step size settles over this time after an onset
constexpr float fixedStepMin = 0.02f;           // a fixed adaptation rate of 0 to 1 maps onto steps of 0.02 ...
constexpr float fixedStepRange = 0.48f;         // ... to 0.5
constexpr float onsetRatio = 3.0f;              // total reference power this far above its average is an onset
constexpr float energyAverageStep = 0.02f;      // share of each frame in the average of the total reference power
constexpr float powerAverageKeep = 0.9f;        // the per-bin normaliser keeps this much of its past ...
constexpr float powerAverageNew = 0.1f;         // ... and takes this much of the frame
constexpr float regularisation = 0.001f;        // share of the mean reference power added to every normaliser
constexpr double fadeInSeconds = 0.5;           // subtraction fades in over this time after the first reference energy
constexpr float cleanupOff = 0.0001f;           // at or below this the clean-up stage is bypassed
constexpr float overSubtractionRange = 1.5f;    // full clean-up treats the estimate as 2.5 times its size
constexpr float cleanAttack = 0.6f;             // share of the distance a clean-up gain covers per frame while falling ...
constexpr float cleanRelease = 0.25f;           // ... and while rising
constexpr float cleanTaperStartHz = 4000.0f;    // the clean-up acts fully up to here ...
constexpr float cleanTaperEndHz = 9000.0f;      // ... and not at all from here, where cymbals dominate

[[nodiscard]] float norm (std::complex<float> z) noexcept
{
    return z.real() * z.real() + z.imag() * z.imag();
}

// The complex product, as std::complex computes it for finite values, without the library's
// recovery of infinities (the engine keeps non-finite values out), so loops over bins vectorise.
[[nodiscard]] std::complex<float> multiply (std::complex<float> a, std::complex<float> b) noexcept
{
    return { a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real() };
}

[[nodiscard]] int nearestInt (double x) noexcept
{
    return static_cast<int> (std::nearbyint (x)); // ties to even in the default rounding mode
}

void fillCleanTaper (std::vector<float>& taper, double sampleRate, int fftSize)
{
    const double binHz = sampleRate / (fftSize < 2 ? 1 : fftSize);
    for (size_t k = 0; k < taper.size(); ++k)
    {
        const auto f = static_cast<float> (static_cast<double> (k) * binHz);
        taper[k] = raisedCosineFall (f, cleanTaperStartHz, cleanTaperEndHz);
    }
}
} // namespace

void ReferenceDebleed::prepare (double newSampleRate, int newFftSize, int newHopSize, int newNumMain, int newNumRefs)
{
    // Prepared as before: the learnt paths still fit, and only the settings are taken afresh.
    if (numBins > 0 && newSampleRate == sampleRate && newFftSize == fftSize && newHopSize == hopSize && (newNumMain >= 2 ? 2 : 1) == numMain
        && std::clamp (newNumRefs, 1, maxRefs) == numRefs)
    {
        setParams (params);
        snapSmoothers();
        return;
    }

    sampleRate = newSampleRate;
    fftSize = newFftSize;
    hopSize = newHopSize;
    numMain = newNumMain >= 2 ? 2 : 1;
    numRefs = std::clamp (newNumRefs, 1, maxRefs);
    numBins = fftSize / 2 + 1;

    const int h = hopSize < 2 ? 1 : hopSize;
    stepDecayFrames = std::max (16, nearestInt (stepDecaySeconds * sampleRate / h));
    rampStep = 1.0f / static_cast<float> (std::max (1, nearestInt (fadeInSeconds * sampleRate / h)));
    recoveryFrames = std::max (1, nearestInt (recoverySeconds * sampleRate / h));

    fft.prepare (nearestInt (std::log2 (fftSize)));

    const auto size = static_cast<size_t> (numBins);
    for (auto& path : paths)
        path.assign (size, {});
    refPower.assign (size, 0.0f);
    refPowerAvg.assign (size, 0.0f);
    adaptStep.assign (size, 0.0f);
    bleedEstimate.assign (size, {});
    fullEstimate.assign (size, {});
    residual.assign (size, {});
    cleanTarget.assign (size, 1.0f);
    cleanSmoothed.assign (size, 1.0f);
    cleanTaper.assign (size, 1.0f);
    for (auto& g : cleanGain)
        g.assign (size, 1.0f);
    workSpectrum = fft.allocateSpectrum();
    workTime = fft.allocateSignal();

    fillCleanTaper (cleanTaper, sampleRate, fftSize);

    const int rampFrames = smoothingFrames (sampleRate, hopSize);
    sourceSmoothers.prepare (rampFrames);
    for (auto* smoother : { &impulseMsSmoothed, &cleanupSmoothed })
        smoother->reset (rampFrames);

    setParams (params);
    reset();
}

void ReferenceDebleed::setParams (const ReferenceParams& newParams) noexcept
{
    params = newParams;
    autoStep = params.adaptRate < 0.0f;
    stepSize = autoStep ? autoStepFloor : std::min (1.0f, params.adaptRate) * fixedStepRange + fixedStepMin;

    sourceSmoothers.retargetTo (params);
    retarget (impulseMsSmoothed, params.impulseMs);
    retarget (cleanupSmoothed, params.cleanup);
}

void ReferenceDebleed::reset() noexcept
{
    for (auto& path : paths)
        std::fill (path.begin(), path.end(), std::complex<float> {});
    std::fill (refPowerAvg.begin(), refPowerAvg.end(), 0.0f);
    for (auto& g : cleanGain)
        std::fill (g.begin(), g.end(), 1.0f);

    ramp = 0.0f;
    framesSinceOnset = 0;
    refEnergyAvg = 0.0f;
    statsReady = false;
    rampDone = false;
    framesSinceTooLoud = recoveryFrames;

    snapSmoothers();
}

void ReferenceDebleed::snapSmoothers() noexcept
{
    sourceSmoothers.snapTo (params);
    impulseMsSmoothed.setCurrentAndTargetValue (params.impulseMs);
    cleanupSmoothed.setCurrentAndTargetValue (params.cleanup);
}

void ReferenceDebleed::constrainFilter (std::vector<std::complex<float>>& path) noexcept
{
    auto* spectrum = workSpectrum.complexData();
    float* impulse = workTime.data();
    std::copy (path.begin(), path.end(), spectrum);
    fft.inverse (spectrum, impulse);
    std::fill (impulse + tapLimit, impulse + fftSize, 0.0f);
    fft.forward (impulse, spectrum);
    std::copy_n (spectrum, path.size(), path.begin());
}

void ReferenceDebleed::process (std::complex<float>* const* spectra, int numMainInFrame, int firstRef, int numRefsInFrame,
                                int numBinsInFrame) noexcept
{
    if (! params.enabled || numBinsInFrame != numBins)
        return;

    const int m = std::min (numMainInFrame, numMain);
    const int n = std::min (numRefsInFrame, numRefs);

    FrameValues frame;
    auto content = findActiveReferences (spectra, firstRef, n, frame.active);
    for (int ch = 0; ch < m && content == FrameContent::audio; ++ch)
    {
        frame.overheadEnergy[static_cast<size_t> (ch)] = frameEnergy (spectra[ch], numBins);
        content = frameContent (frame.overheadEnergy[static_cast<size_t> (ch)], fftSize);
    }
    if (content != FrameContent::audio)
    {
        if (content == FrameContent::tooLoud)
            framesSinceTooLoud = 0;
        return;
    }

    // The frames after one too loud to be audio still hold the end of it in their window.
    const bool holdsLoudEnd = framesSinceTooLoud < fftSize / std::max (1, hopSize) - 1;
    if (framesSinceTooLoud < recoveryFrames)
        ++framesSinceTooLoud;
    if (holdsLoudEnd)
        return;

    advanceSmoothers (frame);
    measureReferencePower (spectra, firstRef, n, frame);
    frame.mu = nextStepSize (static_cast<float> (frame.totalPower));
    frame.delta = static_cast<float> (frame.totalPower / std::max (1, numBins)) * regularisation + powerEps;

    if (! rampDone && statsReady)
    {
        ramp += rampStep;
        if (ramp >= 1.0f)
        {
            ramp = 1.0f;
            rampDone = true;
        }
    }

    if (m > 0)
        computeAdaptSteps (frame);

    for (int ch = 0; ch < m; ++ch)
        processChannel (spectra, ch, firstRef, n, frame);
}

FrameContent ReferenceDebleed::findActiveReferences (const std::complex<float>* const* spectra, int firstRef, int numRefsUsed,
                                                     std::array<bool, maxRefs>& active) const noexcept
{
    const std::array<bool, maxRefs> enabled { params.kickEnabled, params.snareEnabled, params.tomsEnabled };

    for (int r = 0; r < numRefsUsed; ++r)
    {
        if (! enabled[static_cast<size_t> (r)])
            continue;

        // A non-finite bin, or a level no audio reaches, would poison the learnt state.
        const double energy = frameEnergy (spectra[firstRef + r], numBins);
        if (const auto content = frameContent (energy, fftSize); content != FrameContent::audio)
            return content;
        active[static_cast<size_t> (r)] = energy > minActiveEnergy;
    }
    return FrameContent::audio;
}

void ReferenceDebleed::advanceSmoothers (FrameValues& frame) noexcept
{
    frame.amounts = sourceSmoothers.nextAmounts();
    floorGain = sourceSmoothers.nextFloorGain();

    const int taps = nearestInt (impulseMsSmoothed.getNextValue() * 0.001 * sampleRate);
    tapLimit = taps > 0 ? std::min (taps, fftSize - hopSize) : 1;

    frame.cleanup = std::clamp (cleanupSmoothed.getNextValue(), 0.0f, 1.0f);
    overSub = 1.0f + overSubtractionRange * frame.cleanup;
}

void ReferenceDebleed::measureReferencePower (const std::complex<float>* const* spectra, int firstRef, int numRefsUsed,
                                              FrameValues& frame) noexcept
{
    std::fill (refPower.begin(), refPower.end(), powerEps);
    for (int r = 0; r < numRefsUsed; ++r)
        if (frame.active[static_cast<size_t> (r)])
        {
            const auto* reference = spectra[firstRef + r];
            for (size_t k = 0; k < refPower.size(); ++k)
                refPower[k] += norm (reference[k]);
        }

    double total = 0.0;
    for (const float power : refPower)
        total += power;
    frame.totalPower = total;

    if (statsReady || total <= minFrameEnergy)
    {
        for (size_t k = 0; k < refPowerAvg.size(); ++k)
            refPowerAvg[k] = powerAverageKeep * refPowerAvg[k] + powerAverageNew * refPower[k];
    }
    else
    {
        std::copy (refPower.begin(), refPower.end(), refPowerAvg.begin());
        statsReady = true;
    }
}

float ReferenceDebleed::nextStepSize (float totalPower) noexcept
{
    if (! autoStep)
        return stepSize;

    if (refEnergyAvg > 0.000001f && totalPower > onsetRatio * refEnergyAvg)
        framesSinceOnset = 0;

    refEnergyAvg += (totalPower - refEnergyAvg) * energyAverageStep;
    if (framesSinceOnset < stepDecayFrames)
        ++framesSinceOnset;

    const float decay = autoStepDecay * static_cast<float> (framesSinceOnset) / static_cast<float> (std::max (1, stepDecayFrames));
    return autoStepFloor + autoStepRise * std::exp (decay);
}

void ReferenceDebleed::processChannel (std::complex<float>* const* spectra, int ch, int firstRef, int numRefsUsed,
                                       const FrameValues& frame) noexcept
{
    auto* overhead = spectra[ch];

    predict (spectra, ch, firstRef, numRefsUsed, frame);

    if (ramp < 1.0f)
        for (auto& bin : bleedEstimate)
            bin *= ramp;

    if (params.learn)
        adapt (overhead, spectra, ch, firstRef, numRefsUsed, frame);

    computeResidual (overhead, frame.cleanup);
    if (frame.cleanup > cleanupOff)
        smoothAcrossBins (cleanTarget.data(), cleanSmoothed.data(), numBins);

    writeOutput (overhead, ch, numRefsUsed, frame);
}

void ReferenceDebleed::predict (const std::complex<float>* const* spectra, int ch, int firstRef, int numRefsUsed,
                                const FrameValues& frame) noexcept
{
    std::fill (bleedEstimate.begin(), bleedEstimate.end(), std::complex<float> {});
    std::fill (fullEstimate.begin(), fullEstimate.end(), std::complex<float> {});

    for (int r = 0; r < numRefsUsed; ++r)
    {
        if (! frame.active[static_cast<size_t> (r)])
            continue;

        const auto* reference = spectra[firstRef + r];
        const auto& path = paths[static_cast<size_t> (r * maxMain + ch)];
        const float amount = frame.amounts[static_cast<size_t> (r)];

        for (size_t k = 0; k < path.size(); ++k)
        {
            const auto q = multiply (path[k], reference[k]);
            fullEstimate[k] += q;
            bleedEstimate[k] += amount * q;
        }
    }
}

// Normalised least-mean-squares update of every active path of one overhead channel. All paths
// share the error computed before any of them moves.
void ReferenceDebleed::adapt (const std::complex<float>* overhead, const std::complex<float>* const* spectra, int ch, int firstRef,
                              int numRefsUsed, const FrameValues& frame) noexcept
{
    for (int r = 0; r < numRefsUsed; ++r)
    {
        if (! frame.active[static_cast<size_t> (r)])
            continue;

        const auto* reference = spectra[firstRef + r];
        auto& path = paths[static_cast<size_t> (r * maxMain + ch)];

        for (size_t k = 0; k < path.size(); ++k)
        {
            const auto error = overhead[k] - fullEstimate[k];
            path[k] = leakage * path[k] + multiply (adaptStep[k] * error, std::conj (reference[k]));
        }

        constrainFilter (path);
    }
}

// The normaliser takes the larger of the smoothed and the current reference power, so the
// effective step never exceeds mu even at a drum onset, where the smoothed power still lags
// far behind.
void ReferenceDebleed::computeAdaptSteps (const FrameValues& frame) noexcept
{
    for (size_t k = 0; k < adaptStep.size(); ++k)
        adaptStep[k] = frame.mu / (std::max (refPowerAvg[k], refPower[k]) + frame.delta);
}

// The overhead minus the subtracted estimate and, when the clean-up runs, its gain targets.
void ReferenceDebleed::computeResidual (const std::complex<float>* overhead, float cleanup) noexcept
{
    for (size_t k = 0; k < residual.size(); ++k)
        residual[k] = overhead[k] - bleedEstimate[k];

    if (cleanup <= cleanupOff)
        return;

    const float over = overSub, floor = floorGain;
    for (size_t k = 0; k < residual.size(); ++k)
    {
        const float absY = magnitude (residual[k]);
        const float q = (absY - over * magnitude (bleedEstimate[k])) / (absY + powerEps);
        const float v = std::max (floor, std::min (1.0f, q)); // 1 when q is not a number
        cleanTarget[k] = 1.0f - cleanup * cleanTaper[k] * (1.0f - v);
    }
}

void ReferenceDebleed::writeOutput (std::complex<float>* overhead, int ch, int numRefsUsed, const FrameValues& frame) noexcept
{
    auto& gains = cleanGain[static_cast<size_t> (ch)];
    if (frame.cleanup > cleanupOff)
    {
        followTargets (gains.data(), cleanSmoothed.data(), numBins, cleanAttack, cleanRelease);
        for (size_t k = 0; k < gains.size(); ++k)
            residual[k] *= gains[k];
    }
    else
    {
        std::fill (gains.begin(), gains.end(), 1.0f);
    }

    // The finished bins go into `residual`: no bin below the floor (one that cancelled to nothing
    // stays), none that is not finite (that one passes unprocessed). A diverged frame keeps its
    // input. Real and imaginary parts apart and no short-circuits, so the loop vectorises.
    const float floor = floorGain;
    const auto* in = reinterpret_cast<const float*> (overhead);
    auto* out = reinterpret_cast<float*> (residual.data());
    for (int k = 0; k < 2 * numBins; k += 2)
    {
        const float xr = in[k], xi = in[k + 1], zr = out[k], zi = out[k + 1];
        const float lowest = floor * std::sqrt (xr * xr + xi * xi);
        const float absZ = std::sqrt (zr * zr + zi * zi);
        const float raise = lowest / absZ; // worked out always, used only below the floor
        const float scale = ((absZ > minZ) & (absZ < lowest)) ? raise : 1.0f;
        const float fr = zr * scale, fi = zi * scale;
        const bool finite = (fr - fr == 0.0f) & (fi - fi == 0.0f);
        out[k] = finite ? fr : xr;
        out[k + 1] = finite ? fi : xi;
    }

    const double energyOut = frameEnergy (residual.data(), numBins);
    const double energyIn = frame.overheadEnergy[static_cast<size_t> (ch)];

    // Paths that add energy instead of removing it are pulled back. For a while after frames too
    // loud to be audio they have learnt from the loud edges around them, which no bleed explains:
    // then any frame they make louder by more than a few dB passes unchanged, and they start
    // again from nothing.
    const bool recovering = framesSinceTooLoud < recoveryFrames;
    if (energyOut > (recovering ? recoveryDivergenceRatio : divergenceRatio) * energyIn + divergenceEps)
    {
        for (int r = 0; r < numRefsUsed; ++r)
        {
            auto& path = paths[static_cast<size_t> (r * maxMain + ch)];
            if (recovering)
                std::fill (path.begin(), path.end(), std::complex<float> {});
            else
                for (auto& h : path)
                    h *= divergenceShrink;
        }
        if (recovering)
            return;
    }

    std::copy (residual.begin(), residual.end(), overhead);
}
} // namespace brivet
