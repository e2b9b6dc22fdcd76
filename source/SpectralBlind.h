#pragma once

// Reference-free removal of drum-shell bleed in overhead spectra by a model of the cymbals' power,
// the blind engine's second model beside the classic ducking.
//
// A crash lands on a kick as often as not, so ducking the shell band after a low hit takes the
// cymbals with it. This model keeps, per bin below a few hundred hertz, the cymbals' share of the
// overhead's own 3-10 kHz power (a running 40th percentile, learnt outside the frames of a hit):
// from that share and the band it predicts the cymbal power under a hit. In the frames after a
// low-frequency onset (40-300 Hz rising by a few dB) the power above that prediction is bleed, and
// a gain takes its share of each low bin's magnitude away. Above the top bin nothing changes.
//
// Threading: prepare() allocates and runs while no block is processed; setParams(), process() and
// reset() run on the audio thread and never allocate.

#include "BlindSuppressor.h"

#include <array>
#include <complex>
#include <vector>

namespace brivet
{
class SpectralBlind
{
public:
    void prepare (double sampleRate, int fftSize, int hopSize, int numChannels);

    // Copies the record: amount scales the removal, sensitivity sets the onset threshold, release
    // how long after an onset bleed is taken.
    void setParams (const BlindParams& newParams) noexcept;

    // One frame, in place, as BlindSuppressor::process takes it. A frame that is not audio passes
    // unchanged and moves no state.
    void process (std::complex<float>* const* spectra, int numChannels, int numBins) noexcept;

    // Forgets the signal and the cymbal model.
    void reset() noexcept;

    // Cymbal Protect sets the top of the band it works in: 0.08 times it (400 Hz at 5 kHz).
    static constexpr bool readsCymbalProtect = true;

private:
    static constexpr int maxChannels = 2;

    bool findOnset (int numChannels) noexcept;
    void learnCymbals (int numChannels) noexcept;
    void applyGains (std::complex<float>* const* spectra, int numChannels, float amount) noexcept;

    BlindParams params;
    double sampleRate = 48000.0;
    double hopMs = 21.3;
    int fftSize = 0;
    int numBins = 0;
    int numChannels = 1;
    int onsetBinLo = 1, onsetBinHi = 2; // the band whose rise is an onset
    int topBin = 1;                     // bins below this may lose bleed
    int maxTopBin = 1;                  // the highest topBin: the cymbal model covers the bins below it
    int weightBin = 1;                  // from here to topBin the cymbal prediction counts more
    int bandBinLo = 1, bandBinHi = 2;   // the cymbals' own band
    int windowFrames = 10;              // frames after an onset in which bleed is taken
    int framesSinceOnset = 1 << 20;
    std::array<std::vector<float>, maxChannels> power;         // this frame, bins below topBin
    float previousLevelDb = 0.0f;                              // the onset band's level, last frame
    std::array<float, maxChannels> band {};                    // this frame's cymbal band power
    std::array<std::vector<float>, maxChannels> cymbalShareDb; // per bin below topBin: power re the band, dB
    std::array<bool, maxChannels> cymbalsKnown {};
};
} // namespace brivet
