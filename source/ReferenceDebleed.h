#pragma once

// Removal of kick, snare and tom spill from overhead spectra using the close-microphone
// signals as references.
//
// For every pair (reference, overhead channel) the engine learns a bleed path, a frequency
// response mapping the reference spectrum onto the part of the overhead it explains, with a
// normalised least-mean-squares rule; each path's impulse response is kept within the bleed
// path length. The predicted bleed, scaled per source, is subtracted; an optional clean-up
// gain attenuates the residual below 9 kHz; no bin leaves more than the floor below its input.
//
// Threading: prepare() allocates and runs while no block is processed; setParams(), process()
// and reset() run on the audio thread and never allocate.

#include "RealFft.h"
#include "ReferenceSettings.h"

#include <array>
#include <complex>
#include <memory>
#include <vector>

namespace brivet
{
class ReferenceDebleed
{
public:
    // Sizes everything and forgets the paths; prepared as before, keeps them.
    void prepare (double sampleRate, int fftSize, int hopSize, int numMain, int numRefs);

    // Copies the record, chooses the step-size mode and retargets the smoothers (30 ms of frames).
    void setParams (const ReferenceParams& newParams) noexcept;

    // One frame: spectra[0] to spectra[numMain - 1] are the overhead channels, changed in place;
    // spectra[firstRef + r] is reference r (0 kick, 1 snare, 2 toms), only read. numBins is the
    // prepared fftSize / 2 + 1. A frame that is not audio (a non-finite bin, or more energy than
    // audio can hold) in an overhead channel or in an enabled reference passes unchanged and leaves
    // all learnt and averaged state as it was.
    void process (std::complex<float>* const* spectra, int numMain, int firstRef, int numRefs, int numBins) noexcept;

    // Forgets the learnt paths and all adaptation state.
    void reset() noexcept;

    // Nothing: what this model keeps of the signal (its averages) belongs to what it learnt, which
    // a jump in the host's transport keeps.
    void clearHistory() noexcept {}

    static constexpr ReferenceControls controls {};

    // Limits one bleed path to tapLimit samples of impulse response.
    void constrainFilter (std::vector<std::complex<float>>& path) noexcept;

private:
    static constexpr int maxMain = 2;
    static constexpr int maxRefs = 3;

    struct FrameValues
    {
        std::array<float, maxRefs> amounts {};
        std::array<bool, maxRefs> active {};
        double totalPower = 0.0;
        float mu = 0.0f;    // adaptation step
        float delta = 0.0f; // regularisation of the normaliser: a thousandth of the mean reference power
        float cleanup = 0.0f;
        std::array<double, maxMain> overheadEnergy {}; // each overhead channel's frame energy
    };

    // Marks the enabled references that carry energy; anything but audio in one of them stops there.
    FrameContent findActiveReferences (const std::complex<float>* const* spectra, int firstRef, int numRefsUsed,
                                       std::array<bool, maxRefs>& active) const noexcept;
    void advanceSmoothers (FrameValues& frame) noexcept;
    void snapSmoothers() noexcept;
    void measureReferencePower (const std::complex<float>* const* spectra, int firstRef, int numRefsUsed, FrameValues& frame) noexcept;
    float nextStepSize (float totalPower) noexcept;
    void processChannel (std::complex<float>* const* spectra, int ch, int firstRef, int numRefsUsed, const FrameValues& frame) noexcept;
    void predict (const std::complex<float>* const* spectra, int ch, int firstRef, int numRefsUsed, const FrameValues& frame) noexcept;
    void computeAdaptSteps (const FrameValues& frame) noexcept;
    void adapt (const std::complex<float>* overhead, const std::complex<float>* const* spectra, int ch, int firstRef, int numRefsUsed,
                const FrameValues& frame) noexcept;
    void computeResidual (const std::complex<float>* overhead, float cleanup) noexcept;
    void writeOutput (std::complex<float>* overhead, int ch, int numRefsUsed, const FrameValues& frame) noexcept;

    ReferenceParams params;
    double sampleRate = 48000.0;
    int fftSize = 0;
    int hopSize = 0;
    int numBins = 0;
    int numMain = 0;
    int numRefs = 0;
    float stepSize = 0.25f;
    int tapLimit = 1920;
    float floorGain = 0.126f;
    float overSub = 1.0f;
    SourceSmoothers sourceSmoothers;
    FrameSmoother impulseMsSmoothed { 0.0f };
    FrameSmoother cleanupSmoothed { 0.0f };
    bool autoStep = true;
    int stepDecayFrames = 128;
    int framesSinceOnset = 1048576;
    float refEnergyAvg = 0.0f;
    bool statsReady = false;
    bool rampDone = false;
    float ramp = 0.0f;
    float rampStep = 0.01f;
    int recoveryFrames = 47;     // frames in a second
    int framesSinceTooLoud = 47; // frames since one too loud to be audio, counted up to recoveryFrames
    std::array<std::vector<std::complex<float>>, maxMain * maxRefs> paths;
    std::vector<float> refPower;
    std::vector<float> refPowerAvg;
    std::vector<float> adaptStep; // this frame's normalised step per bin, shared by every path
    std::vector<std::complex<float>> bleedEstimate;
    std::vector<std::complex<float>> fullEstimate;
    std::vector<std::complex<float>> residual;
    std::vector<float> cleanTarget;
    std::vector<float> cleanSmoothed;
    std::vector<float> cleanTaper;
    std::array<std::vector<float>, maxMain> cleanGain;
    AlignedFloats workSpectrum; // a path on its way through constrainFilter
    AlignedFloats workTime;
    RealFft fft;
};
static_assert (ReferenceModelEngine<ReferenceDebleed>);
} // namespace brivet
