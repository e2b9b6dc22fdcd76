#include "SpectralBlind.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brivet
{
namespace
{
constexpr double onsetLoHz = 40.0, onsetHiHz = 300.0;   // a drum's low onset shows here ...
constexpr float onsetDbAtNoSensitivity = 4.5f;          // ... as a mean rise of this many dB at sensitivity 0 ...
constexpr float onsetDbSensitivityRange = 3.0f;         // ... down to 1.5 dB at sensitivity 1 (3 dB at the default)
constexpr double topPerProtect = 0.08;                  // bleed is taken only below this share of Cymbal Protect (400 Hz
                                                        // at 5 kHz): above, crashes coincide with kicks on overheads
constexpr double maxTopHz = 12000.0 * topPerProtect;    // the top at the highest Cymbal Protect
constexpr double weightShare = 0.625;                   // from this share of the top up the cymbal prediction counts ...
constexpr float upperCymbalWeight = 8.0f;               // ... this many times over, where cymbals outweigh the drums
constexpr double bandLoHz = 3000.0, bandHiHz = 10000.0; // the overheads' own cymbal band
constexpr float shareStepUpDb = 0.2f;                   // the cymbal share steps up and down so that it settles ...
constexpr float shareStepDownDb = 0.3f;                 // ... near the 40th percentile of the frames' shares
constexpr double windowPerReleaseMs = 1.75;             // bleed is taken for this many times the release after an onset
constexpr float floorGain = 0.0316f;                    // no bin goes down by more than 30 dB
constexpr float tiny = 1.0e-30f;

int binAt (double hz, double binHz, int numBins)
{
    return std::clamp (static_cast<int> (std::ceil (hz / binHz)), 1, numBins);
}
} // namespace

void SpectralBlind::prepare (double newSampleRate, int newFftSize, int hopSize, int newNumChannels)
{
    sampleRate = newSampleRate;
    fftSize = newFftSize;
    numBins = fftSize / 2 + 1;
    numChannels = std::clamp (newNumChannels, 1, maxChannels);
    hopMs = 1000.0 * std::max (hopSize, 1) / sampleRate;

    const double binHz = sampleRate / fftSize;
    onsetBinLo = binAt (onsetLoHz, binHz, numBins);
    onsetBinHi = std::max (onsetBinLo + 1, binAt (onsetHiHz, binHz, numBins));
    maxTopBin = binAt (maxTopHz, binHz, numBins);
    bandBinLo = binAt (bandLoHz, binHz, numBins);
    bandBinHi = std::max (bandBinLo + 1, binAt (std::min (bandHiHz, 0.45 * sampleRate), binHz, numBins));

    const auto low = static_cast<size_t> (std::max (maxTopBin, onsetBinHi));
    for (auto* perChannel : { &power, &cymbalShareDb })
        for (auto& v : *perChannel)
            v.assign (low, 0.0f);

    setParams (params);
    reset();
}

void SpectralBlind::setParams (const BlindParams& newParams) noexcept
{
    params = newParams;
    windowFrames = std::max (1, static_cast<int> (std::lround (windowPerReleaseMs * params.releaseMs / hopMs)));
    const double binHz = sampleRate / std::max (fftSize, 1);
    const double top = params.protectHz * topPerProtect;
    topBin = std::min (binAt (top, binHz, std::max (numBins, 1)), maxTopBin);
    weightBin = binAt (top * weightShare, binHz, std::max (numBins, 1));
}

void SpectralBlind::reset() noexcept
{
    framesSinceOnset = 1 << 20;
    previousLevelDb = std::numeric_limits<float>::max(); // the first frame is no onset
    cymbalsKnown.fill (false);
    for (auto& share : cymbalShareDb)
        std::fill (share.begin(), share.end(), 0.0f);
}

void SpectralBlind::process (std::complex<float>* const* spectra, int numChannelsInFrame, int numBinsInFrame) noexcept
{
    const int m = std::min (numChannelsInFrame, numChannels);
    if (! params.enabled || numBinsInFrame != numBins || m <= 0)
        return;
    for (int ch = 0; ch < m; ++ch)
        if (frameContent (spectra[ch], numBins, fftSize) != FrameContent::audio)
            return;

    for (int ch = 0; ch < m; ++ch)
    {
        const auto c = static_cast<size_t> (ch);
        for (size_t k = 0; k < power[c].size(); ++k)
            power[c][k] = std::norm (spectra[ch][k]);
        float sum = 0.0f;
        for (int k = bandBinLo; k < bandBinHi; ++k)
            sum += std::norm (spectra[ch][k]);
        band[c] = sum;
    }

    framesSinceOnset = findOnset (m) ? 0 : std::min (framesSinceOnset + 1, 1 << 20);
    const bool afterOnset = framesSinceOnset < windowFrames;
    learnCymbals (m);
    if (afterOnset)
        applyGains (spectra, m, std::clamp (params.amount, 0.0f, 1.0f));
}

// An onset: the onset band's power, summed over the channels, rises by the threshold. (The band's
// sum, not its bins one by one: noise alone makes single bins jump.)
bool SpectralBlind::findOnset (int numChannelsUsed) noexcept
{
    const float thresholdDb = onsetDbAtNoSensitivity - onsetDbSensitivityRange * std::clamp (params.sensitivity, 0.0f, 1.0f);
    float sum = 0.0f;
    for (int ch = 0; ch < numChannelsUsed; ++ch)
        for (int k = onsetBinLo; k < onsetBinHi; ++k)
            sum += power[static_cast<size_t> (ch)][static_cast<size_t> (k)];
    const float levelDb = fastPowerToDb (sum + tiny);
    const bool onset = levelDb - previousLevelDb > thresholdDb;
    previousLevelDb = levelDb;
    return onset;
}

// Between hits: each low bin's share of the cymbal band, tracked towards its 40th percentile.
void SpectralBlind::learnCymbals (int numChannelsUsed) noexcept
{
    for (int ch = 0; ch < numChannelsUsed; ++ch)
    {
        const auto c = static_cast<size_t> (ch);
        if (band[c] <= tiny)
            continue;
        auto& share = cymbalShareDb[c];
        for (int k = 0; k < maxTopBin; ++k)
        {
            const auto b = static_cast<size_t> (k);
            const float x = fastPowerToDb ((power[c][b] + tiny) / band[c]);
            share[b] = cymbalsKnown[c] ? share[b] + (x > share[b] ? shareStepUpDb : -shareStepDownDb) : x;
        }
        cymbalsKnown[c] = true;
    }
}

// After an onset: what rises above the predicted cymbals is bleed, and its share of each low bin's
// magnitude goes.
void SpectralBlind::applyGains (std::complex<float>* const* spectra, int numChannelsUsed, float amount) noexcept
{
    for (int ch = 0; ch < numChannelsUsed; ++ch)
    {
        const auto c = static_cast<size_t> (ch);
        if (! cymbalsKnown[c])
            continue;
        for (int k = 0; k < topBin; ++k)
        {
            const auto b = static_cast<size_t> (k);
            const float weight = k < weightBin ? 1.0f : upperCymbalWeight;
            const float cymbals = weight * fastDbToPower (cymbalShareDb[c][b]) * band[c];
            const float bleed = std::max (power[c][b] - cymbals, 0.0f);
            const float g = std::max (1.0f - amount * std::sqrt (bleed / (power[c][b] + tiny)), floorGain);
            spectra[ch][k] *= g;
        }
    }
}
} // namespace brivet
