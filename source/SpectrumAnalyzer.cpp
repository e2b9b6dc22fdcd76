#include "SpectrumAnalyzer.h"

#include "EngineMath.h"

#include <algorithm>
#include <cmath>

namespace brivet
{
namespace
{
constexpr float smoothingKeep = 0.8f;
constexpr float smoothingNew = 0.2f;
constexpr float resetOutputDb = -100.0f;
constexpr float levelFloorDb = -120.0f; // the lowest level a point shows
constexpr float outputOffsetDb = 6.0f;
constexpr double ratioEpsilon = 0.000000001;
constexpr float minReductionDb = -36.0f;
constexpr float maxReductionDb = 3.0f;

// Half a point step either side of a point's centre, in the 0 to 1 logarithmic position.
constexpr double halfStep = 0.5 / (SpectrumAnalyzer::numPoints - 1);

double frequencyAt (double position)
{
    return 20.0 * std::pow (1000.0, position);
}

// 20 log10 of a magnitude, to within 1e-4 dB, without a library call per display point.
float levelDb (float value, float floorDb) noexcept
{
    return value > 0.0f ? std::max (2.0f * fastPowerToDb (value), floorDb) : floorDb;
}
} // namespace

// The point frequencies do not depend on the rate: they are filled once, so the editor can read
// them while a host prepares the analyser again.
SpectrumAnalyzer::SpectrumAnalyzer()
{
    for (int i = 0; i < numPoints; ++i)
        pointFreqHz[static_cast<size_t> (i)] = static_cast<float> (frequencyAt (i / double (numPoints - 1)));
    reset();
}

void SpectrumAnalyzer::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    fft.prepare (fftOrder);

    window.resize (fftSize);
    fillPeriodicHann (window);

    inRing.assign (fftSize, 0.0f);
    outRing.assign (fftSize, 0.0f);
    fftTime = fft.allocateSignal();
    fftSpectrum = fft.allocateSpectrum();
    inMag.assign (numBins, 0.0f);
    outMag.assign (numBins, 0.0f);

    const double binsPerHz = fftSize / sampleRate;
    for (int i = 0; i < numPoints; ++i)
    {
        const double t = i / double (numPoints - 1);
        const auto p = static_cast<size_t> (i);

        const double lo = std::floor (frequencyAt (std::max (t - halfStep, 0.0)) * binsPerHz);
        const double hi = std::ceil (frequencyAt (std::min (t + halfStep, 1.0)) * binsPerHz);
        pointBinLo[p] = static_cast<int> (std::clamp (lo, 1.0, double (numBins - 1)));
        pointBinHi[p] = hi > pointBinLo[p] ? static_cast<int> (std::min (hi, double (numBins))) : pointBinLo[p] + 1;
    }

    reset();
}

void SpectrumAnalyzer::reset() noexcept
{
    for (auto* v : { &inRing, &outRing, &inMag, &outMag })
        std::fill (v->begin(), v->end(), 0.0f);

    inWritePos = outWritePos = inHopCount = outHopCount = 0;

    for (auto& db : outputDb)
        db.store (resetOutputDb, std::memory_order_relaxed);
    for (auto& db : reductionDb)
        db.store (0.0f, std::memory_order_relaxed);
}

void SpectrumAnalyzer::pushInput (const float* samples, int numSamples) noexcept
{
    feed (samples, numSamples, inRing, inWritePos, inHopCount, inMag, false);
}

void SpectrumAnalyzer::pushOutput (const float* samples, int numSamples) noexcept
{
    feed (samples, numSamples, outRing, outWritePos, outHopCount, outMag, true);
}

void SpectrumAnalyzer::feed (const float* samples, int numSamples, std::vector<float>& ring, int& writePos, int& hopCount,
                             std::vector<float>& mag, bool publishAfterAnalysis) noexcept
{
    if (fft.size() == 0) // not prepared yet
        return;

    // Runs of samples up to the next analysis; a run never wraps inside the ring, whose length
    // is a multiple of the hop.
    for (int start = 0; start < numSamples;)
    {
        const int length = std::min ({ numSamples - start, hopSize - hopCount, fftSize - writePos });
        std::copy_n (samples + start, length, ring.data() + writePos);
        writePos = (writePos + length) % fftSize;
        hopCount += length;
        start += length;

        if (hopCount >= hopSize)
        {
            hopCount = 0;
            doFft (ring, writePos, mag);
            if (publishAfterAnalysis)
                publish();
        }
    }
}

void SpectrumAnalyzer::doFft (const std::vector<float>& ring, int start, std::vector<float>& mag) noexcept
{
    // Oldest sample first: the ring from the write position to its end, then from its start.
    const auto split = static_cast<size_t> (fftSize - start);
    float* time = fftTime.data();
    juce::FloatVectorOperations::multiply (time, ring.data() + start, window.data(), static_cast<int> (split));
    juce::FloatVectorOperations::multiply (time + split, ring.data(), window.data() + split, start);

    const float* bins = fftSpectrum.data();
    fft.forward (time, fftSpectrum.complexData());

    // Scaled so that a sine of amplitude A centred on a bin settles at A / 2 there. A bin whose
    // new value is not finite keeps its average (x - x is zero only for finite x).
    const float scale = 2.0f / static_cast<float> (fftSize);
    for (size_t k = 0; k < static_cast<size_t> (numBins); ++k)
    {
        const float m = magnitude ({ bins[2 * k], bins[2 * k + 1] });
        const float smoothed = mag[k] * smoothingKeep + (m * scale) * smoothingNew;
        mag[k] = smoothed - smoothed == 0.0f ? smoothed : mag[k];
    }
}

void SpectrumAnalyzer::publish() noexcept
{
    for (size_t i = 0; i < static_cast<size_t> (numPoints); ++i)
    {
        const int lo = pointBinLo[i];
        const int hi = pointBinHi[i];

        double sumOut = 0.0, sumIn = 0.0;
        for (auto k = static_cast<size_t> (lo); k < static_cast<size_t> (hi); ++k)
        {
            sumOut += outMag[k];
            sumIn += inMag[k];
        }

        const auto scale = static_cast<double> (1.0f / static_cast<float> (std::max (hi - lo, 1)));
        const double avgOut = sumOut * scale;
        const double avgIn = sumIn * scale;

        outputDb[i].store (levelDb (static_cast<float> (avgOut), levelFloorDb) + outputOffsetDb, std::memory_order_relaxed);

        const float ratio = static_cast<float> (avgOut + ratioEpsilon) / static_cast<float> (avgIn + ratioEpsilon);
        reductionDb[i].store (std::min (levelDb (ratio, minReductionDb), maxReductionDb), std::memory_order_relaxed);
    }
}

} // namespace brivet
