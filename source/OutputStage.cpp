#include "OutputStage.h"

#include "EngineMath.h"

#include <algorithm>
#include <cmath>

namespace brivet
{
namespace
{
constexpr double rampSeconds = 0.02;  // mix and trim changes ramp over this long
constexpr double fadeSeconds = 0.015; // bypass, processing on or off and delta cross-fade over this long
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
    previousOutput.setSize (maxChannels, maxBlockSize);
    choice.reset();
    fadeLength = std::max (1, static_cast<int> (std::lround (sampleRate * fadeSeconds)));
    fadeLeft = 0;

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

    retarget (mixSmoothed, settings.mix);
    const auto chosen = settings.passThrough ? Choice::dry : settings.delta ? Choice::delta : Choice::mix;
    if (choice && chosen != *choice)
    {
        fadingFrom = *choice;
        fadeLeft = fadeLength;
    }
    choice = chosen;

    if (fadeLeft > 0)
    {
        previousOutput.setSize (main.getNumChannels(), n, false, false, true);
        for (int ch = 0; ch < main.getNumChannels(); ++ch)
            previousOutput.copyFrom (ch, 0, main, ch, 0, n);
        render (previousOutput, fadingFrom, false);
    }
    render (main, chosen, true);
    if (fadeLeft > 0)
        crossFadeFrom (previousOutput, main);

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

// The processed signal in `buffer` becomes the output of `choice`; while the mix does not ramp
// (or `rampMix` is off) it is applied block-wise.
void OutputStage::render (juce::AudioBuffer<float>& buffer, Choice choice, bool rampMix) noexcept
{
    const int n = buffer.getNumSamples();
    const int numCh = std::min (buffer.getNumChannels(), dryBuffer.getNumChannels());
    auto* const* out = buffer.getArrayOfWritePointers();
    const auto* const* dry = dryBuffer.getArrayOfReadPointers();

    if (choice == Choice::dry)
    {
        for (int ch = 0; ch < numCh; ++ch)
            buffer.copyFrom (ch, 0, dryBuffer, ch, 0, n);
        return;
    }

    if (choice == Choice::delta) // what was removed: a dry sample that is not finite was never processed
    {
        for (int ch = 0; ch < numCh; ++ch)
            for (int k = 0; k < n; ++k)
                out[ch][k] -= std::isfinite (dry[ch][k]) ? dry[ch][k] : 0.0f;
        return;
    }

    if (! rampMix || ! mixSmoothed.isSmoothing())
    {
        const float m = rampMix ? mixSmoothed.getTargetValue() : mixSmoothed.getCurrentValue();
        for (int ch = 0; ch < numCh; ++ch)
        {
            buffer.applyGain (ch, 0, n, m);
            buffer.addFrom (ch, 0, dryBuffer, ch, 0, n, 1.0f - m); // none of it at a mix of 100 %
        }
        return;
    }

    for (int k = 0; k < n; ++k)
    {
        const float m = mixSmoothed.getNextValue();
        for (int ch = 0; ch < numCh; ++ch)
            out[ch][k] = m < 1.0f ? dry[ch][k] * (1.0f - m) + out[ch][k] * m : out[ch][k];
    }
}

// Linear from the previous choice's output to this one's over the fade, continued from block to block.
void OutputStage::crossFadeFrom (const juce::AudioBuffer<float>& previous, juce::AudioBuffer<float>& main) noexcept
{
    const int count = std::min (main.getNumSamples(), fadeLeft);
    const int done = fadeLength - fadeLeft;
    for (int ch = 0; ch < main.getNumChannels(); ++ch)
    {
        float* out = main.getWritePointer (ch);
        const float* from = previous.getReadPointer (ch);
        for (int k = 0; k < count; ++k)
        {
            const float t = static_cast<float> (done + k + 1) / static_cast<float> (fadeLength);
            out[k] = from[k] + (out[k] - from[k]) * t;
        }
    }
    fadeLeft -= count;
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
