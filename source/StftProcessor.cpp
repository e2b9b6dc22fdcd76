#include "StftProcessor.h"

#include <algorithm>
#include <cmath>

namespace brivet
{
namespace
{
using Ops = juce::FloatVectorOperations;

// Squared-window overlap-add gain at a point covered by every frame offset, as in a steady stream.
float overlapAddGain (const std::vector<float>& window, int hopSize)
{
    const auto n = static_cast<int> (window.size());
    std::vector<float> sum (static_cast<size_t> (8 * n), 0.0f);

    for (int offset = 0; offset + n <= 8 * n; offset += hopSize)
        for (int j = 0; j < n; ++j)
            sum[static_cast<size_t> (offset + j)] += window[static_cast<size_t> (j)] * window[static_cast<size_t> (j)];

    return sum[static_cast<size_t> (4 * n)];
}

// out[i] += a[i] * b[i]
void addProduct (float* out, const float* a, const float* b, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        out[i] += a[i] * b[i];
}

// True when every sample is zero (a NaN is not).
bool allZero (const float* samples, int n) noexcept
{
    int nonZero = 0;
    for (int i = 0; i < n; ++i)
        nonZero |= samples[i] != 0.0f;
    return nonZero == 0;
}

void zeroAll (std::vector<std::vector<float>>& vectors, int numVectors, int size)
{
    vectors.resize (static_cast<size_t> (numVectors));
    for (auto& v : vectors)
        v.assign (static_cast<size_t> (size), 0.0f);
}
} // namespace

void StftProcessor::prepare (int fftOrder, int overlap, int numChannelsToUse, int maxBlockSize, int numOutputsToUse)
{
    fftSize = 1 << fftOrder;
    hopSize = fftSize / std::clamp (overlap, 1, fftSize);
    numChannels = std::max (numChannelsToUse, 1);
    numOutputs = numOutputsToUse < 0 ? numChannels : (numOutputsToUse == 0 ? 1 : std::min (numChannels, numOutputsToUse));

    fft.prepare (fftOrder);

    window.resize (static_cast<size_t> (fftSize));
    fillPeriodicHann (window);

    const float windowGain = overlapAddGain (window, hopSize);
    synthesisWindow.resize (window.size());
    Ops::multiply (synthesisWindow.data(), window.data(), 1.0f / windowGain, fftSize);
    outputRingSize = std::max (maxBlockSize, 0) + 4 * fftSize;

    timeFrame = fft.allocateSignal();
    spectrumBuffers.clear();
    for (int ch = 0; ch < numChannels; ++ch)
        spectrumBuffers.push_back (fft.allocateSpectrum());
    spectra.assign (static_cast<size_t> (numChannels), nullptr);
    zeroAll (inputRing, numChannels, fftSize);
    zeroAll (olaAccum, numChannels, fftSize);
    zeroAll (outputRing, numChannels, outputRingSize);
    silentSamples.assign (static_cast<size_t> (numChannels), fftSize);

    inputPos = hopCounter = readPos = writePos = pendingOut = olaStart = 0;
}

void StftProcessor::reset() noexcept
{
    for (auto* vectors : { &inputRing, &olaAccum, &outputRing })
        for (auto& v : *vectors)
            std::fill (v.begin(), v.end(), 0.0f);
    std::fill (silentSamples.begin(), silentSamples.end(), fftSize);

    inputPos = hopCounter = readPos = writePos = pendingOut = olaStart = 0;
}

void StftProcessor::process (juce::AudioBuffer<float>& buffer, const FrameCallback& onFrame) noexcept
{
    const int numSamples = buffer.getNumSamples();
    activeChannels = std::min (buffer.getNumChannels(), numChannels);

    if (numSamples <= 0)
        return;

    const int numOut = std::min (buffer.getNumChannels(), numOutputs);

    // Runs of samples up to the next frame boundary: within a run every sample is stored before
    // its output is written, and the frame that completes a run comes after the run's outputs.
    for (int start = 0; start < numSamples;)
    {
        const int length = std::min (numSamples - start, hopSize - hopCounter);
        const int beforeWrap = std::min (length, fftSize - inputPos);

        for (int ch = 0; ch < activeChannels; ++ch)
        {
            const float* in = buffer.getReadPointer (ch, start);
            float* ring = inputRing[static_cast<size_t> (ch)].data();
            Ops::copy (ring + inputPos, in, beforeWrap);
            Ops::copy (ring, in + beforeWrap, length - beforeWrap);
            auto& silent = silentSamples[static_cast<size_t> (ch)];
            silent = allZero (in, length) ? std::min (silent + length, fftSize) : 0;
        }

        writeOutput (buffer, numOut, start, length);

        inputPos = (inputPos + length) % fftSize;
        hopCounter += length;
        start += length;

        if (hopCounter == hopSize)
        {
            hopCounter = 0;
            processFrame (onFrame);
            writePos = (writePos + hopSize) % outputRingSize;
            pendingOut += hopSize;
        }
    }
}

void StftProcessor::writeOutput (juce::AudioBuffer<float>& buffer, int numOut, int start, int length) noexcept
{
    const int available = std::min (length, pendingOut);
    const int beforeWrap = std::min (available, outputRingSize - readPos);

    for (int ch = 0; ch < numOut; ++ch)
    {
        float* out = buffer.getWritePointer (ch, start);
        const float* ring = outputRing[static_cast<size_t> (ch)].data();
        Ops::copy (out, ring + readPos, beforeWrap);
        Ops::copy (out + beforeWrap, ring, available - beforeWrap);
        Ops::clear (out + available, length - available);
    }

    readPos = (readPos + available) % outputRingSize;
    pendingOut -= available;
}

void StftProcessor::processFrame (const FrameCallback& onFrame) noexcept
{
    const int oldest = fftSize - inputPos;
    float* frame = timeFrame.data();

    for (int ch = 0; ch < activeChannels; ++ch)
    {
        auto* spectrum = spectrumBuffers[static_cast<size_t> (ch)].complexData();
        spectra[static_cast<size_t> (ch)] = spectrum;
        if (ch >= numOutputs && silentSamples[static_cast<size_t> (ch)] >= fftSize)
        {
            // A silent reference (absent, or not used by the mode) costs no transform.
            std::fill_n (spectrum, fftSize / 2 + 1, std::complex<float>());
            continue;
        }
        const float* ring = inputRing[static_cast<size_t> (ch)].data();
        Ops::multiply (frame, ring + inputPos, window.data(), oldest);
        Ops::multiply (frame + oldest, ring, window.data() + oldest, inputPos);
        fft.forward (frame, spectrum);
    }

    if (onFrame)
        onFrame (spectra.data(), activeChannels, fftSize / 2 + 1);

    // The accumulator is circular: this frame's first sample lands at olaStart, and the hop that
    // every later frame has passed is then complete there.
    const int toEnd = fftSize - olaStart;
    for (int ch = 0; ch < std::min (numOutputs, activeChannels); ++ch)
    {
        float* accum = olaAccum[static_cast<size_t> (ch)].data();
        float* ring = outputRing[static_cast<size_t> (ch)].data();

        fft.inverse (spectrumBuffers[static_cast<size_t> (ch)].complexData(), frame);
        addProduct (accum + olaStart, frame, synthesisWindow.data(), toEnd);
        addProduct (accum, frame + toEnd, synthesisWindow.data() + toEnd, olaStart);

        const int beforeWrap = std::min (hopSize, outputRingSize - writePos);
        Ops::copy (ring + writePos, accum + olaStart, beforeWrap);
        Ops::copy (ring, accum + olaStart + beforeWrap, hopSize - beforeWrap);
        Ops::clear (accum + olaStart, hopSize);
    }
    olaStart = (olaStart + hopSize) % fftSize;
}

} // namespace brivet
