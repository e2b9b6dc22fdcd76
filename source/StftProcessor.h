#pragma once

// Short-time Fourier analysis and overlap-add resynthesis of a multichannel stream.
//
// Every hopSize samples the last fftSize samples of each analysed channel are windowed
// (periodic Hann) and transformed; the frame callback may rewrite the spectra in place; the
// first numOutputs channels are resynthesised and written back into the same buffer exactly
// fftSize samples late. Channels at or above numOutputs are read, never written; while the last
// fftSize samples of such a channel are all zero, its spectrum is zeroed without a transform.
//
// Threading: prepare() allocates and runs while no block is processed; process() and reset()
// run on the audio thread and never allocate.

#include "EngineMath.h"
#include "RealFft.h"

#include <juce_dsp/juce_dsp.h>

#include <complex>
#include <memory>
#include <vector>

namespace brivet
{

// Called once per frame with one spectrum per analysed channel (bins 0 to fftSize / 2,
// interleaved real and imaginary parts), the channel count and the bin count.
// Sized for a callable that captures one pointer, so copying it never allocates.
using FrameCallback =
    juce::dsp::FixedSizeFunction<2 * sizeof (void*), void (std::complex<float>* const* spectra, int numChannels, int numBins)>;

class StftProcessor
{
public:
    void prepare (int fftOrder, int overlap, int numChannels, int maxBlockSize, int numOutputs);

    // Consumes every sample of the buffer and overwrites its first min(channels, numOutputs)
    // channels with the resynthesised signal. An empty callback leaves the spectra unchanged.
    void process (juce::AudioBuffer<float>& buffer, const FrameCallback& onFrame) noexcept;

    // Clears the signal history and ring positions; keeps sizes, window and transform.
    void reset() noexcept;

    int getFftSize() const noexcept { return fftSize; }
    int getHopSize() const noexcept { return hopSize; }

private:
    void processFrame (const FrameCallback& onFrame) noexcept;
    void writeOutput (juce::AudioBuffer<float>& buffer, int numOut, int start, int length) noexcept;

    RealFft fft;
    int fftSize = 0;
    int hopSize = 0;
    int numChannels = 0;
    int numOutputs = 0;
    int activeChannels = 0;
    std::vector<float> window;
    std::vector<float> synthesisWindow; // the window divided by the overlap-add gain
    std::vector<std::vector<float>> inputRing;
    std::vector<std::vector<float>> olaAccum;
    std::vector<std::vector<float>> outputRing;
    AlignedFloats timeFrame;                    // one channel's windowed frame, then its resynthesis
    std::vector<AlignedFloats> spectrumBuffers; // each channel's spectrum during the callback
    std::vector<std::complex<float>*> spectra;
    std::vector<int> silentSamples; // per channel: samples since its last non-zero one, up to fftSize
    int inputPos = 0;
    int hopCounter = 0;
    int readPos = 0;
    int writePos = 0;
    int pendingOut = 0;
    int olaStart = 0; // where the next frame starts in the circular overlap-add accumulators
    int outputRingSize = 0;
};

} // namespace brivet
