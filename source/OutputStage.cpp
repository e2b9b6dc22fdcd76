#include "OutputStage.h"

#include "EngineMath.h"

#include <algorithm>
#include <cmath>

namespace brivet
{
namespace
{
constexpr double rampSeconds = 0.02; // mix and trim changes ramp over this long
constexpr float meterDecayPerBlock = 0.8f;
} // namespace

void storeDecayingPeak (std::atomic<float>& meter, float blockPeak) noexcept
{
    meter.store (std::max (blockPeak, meter.load() * meterDecayPerBlock));
}

void OutputStage::prepare (double sampleRate, int maxBlockSize, int latency)
{
    for (auto& ring : dryDelay)
        ring.assign (static_cast<size_t> (latency), 0.0f);
    dryDelayPos = 0;
    dryBuffer.setSize (maxChannels, maxBlockSize);

    const auto rampSamples = static_cast<int> (std::floor (sampleRate * rampSeconds));
    mixSmoothed.reset (rampSamples);
    trimSmoothed.reset (rampSamples);

    for (auto& peak : peaks)
        peak.store (0.0f);
}

void OutputStage::reset() noexcept
{
    for (auto& ring : dryDelay)
        std::fill (ring.begin(), ring.end(), 0.0f);
    dryDelayPos = 0;
}

void OutputStage::captureDry (const juce::AudioBuffer<float>& main) noexcept
{
    const int n = main.getNumSamples();
    dryBuffer.setSize (main.getNumChannels(), n, false, false, true);
    for (int ch = 0; n > 0 && ch < main.getNumChannels(); ++ch)
        dryBuffer.copyFrom (ch, 0, main, ch, 0, n);
}

void OutputStage::process (juce::AudioBuffer<float>& main, const OutputSettings& settings) noexcept
{
    const int n = main.getNumSamples();
    const int numChannels = n > 0 ? main.getNumChannels() : 0;
    delayDry (std::min (numChannels, maxChannels), n);
    if (numChannels == 0)
        return;

    selectOutput (main, settings);
    applyTrim (main, settings);
    publishPeaks (main);
}

// The dry copy comes out exactly the latency late: each run of samples trades places with the
// oldest samples of a ring as long as the latency, which then holds the newest.
void OutputStage::delayDry (int numChannels, int numSamples) noexcept
{
    const auto length = static_cast<int> (dryDelay[0].size());
    for (int start = 0; start < numSamples;)
    {
        const int run = std::min (numSamples - start, length - dryDelayPos);
        for (int ch = 0; ch < numChannels; ++ch)
        {
            float* samples = dryBuffer.getWritePointer (ch, start);
            std::swap_ranges (samples, samples + run, dryDelay[static_cast<size_t> (ch)].data() + dryDelayPos);
        }
        dryDelayPos = (dryDelayPos + run) % length;
        start += run;
    }
}

void OutputStage::selectOutput (juce::AudioBuffer<float>& main, const OutputSettings& settings) noexcept
{
    const int n = main.getNumSamples();
    const int numCh = std::min (main.getNumChannels(), dryBuffer.getNumChannels());

    if (settings.passThrough)
    {
        for (int ch = 0; ch < numCh; ++ch)
            main.copyFrom (ch, 0, dryBuffer, ch, 0, n);
        return;
    }

    if (settings.delta)
    {
        for (int ch = 0; ch < numCh; ++ch)
            juce::FloatVectorOperations::subtract (main.getWritePointer (ch), dryBuffer.getReadPointer (ch), n);
        return;
    }

    retarget (mixSmoothed, settings.mix);

    if (! mixSmoothed.isSmoothing())
    {
        const float m = mixSmoothed.getTargetValue();
        for (int ch = 0; ch < numCh; ++ch)
        {
            main.applyGain (ch, 0, n, m);
            main.addFrom (ch, 0, dryBuffer, ch, 0, n, 1.0f - m);
        }
        return;
    }

    auto* const* out = main.getArrayOfWritePointers();
    const auto* const* dry = dryBuffer.getArrayOfReadPointers();
    for (int k = 0; k < n; ++k)
    {
        const float m = mixSmoothed.getNextValue();
        for (int ch = 0; ch < numCh; ++ch)
            out[ch][k] = dry[ch][k] * (1.0f - m) + out[ch][k] * m;
    }
}

void OutputStage::applyTrim (juce::AudioBuffer<float>& main, const OutputSettings& settings) noexcept
{
    retarget (trimSmoothed, settings.bypassed ? 1.0f : gainFromDb (settings.trimDb));

    const int n = main.getNumSamples();
    const int numCh = main.getNumChannels();

    if (! trimSmoothed.isSmoothing())
    {
        main.applyGain (0, n, trimSmoothed.getTargetValue());
        return;
    }

    auto* const* out = main.getArrayOfWritePointers();
    for (int k = 0; k < n; ++k)
    {
        const float g = trimSmoothed.getNextValue();
        for (int ch = 0; ch < numCh; ++ch)
            out[ch][k] *= g;
    }
}

void OutputStage::publishPeaks (const juce::AudioBuffer<float>& main) noexcept
{
    const int numCh = std::min (main.getNumChannels(), maxChannels);
    for (int ch = 0; ch < numCh; ++ch)
        storeDecayingPeak (peaks[static_cast<size_t> (ch)], main.getMagnitude (ch, 0, main.getNumSamples()));
}
} // namespace brivet
