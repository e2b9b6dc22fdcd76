#include "SpectralDebleed.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace brivet
{
namespace
{
// Times are in milliseconds, levels in dB: the model does not depend on the rate or the hop.
constexpr double levelBandLoHz = 40.0;       // a reference's level: its power from here ...
constexpr double levelBandHiHz = 5000.0;     // ... to here, re a full-scale sine
constexpr float onsetJumpDb = 6.0f;          // a hit: the level jumps this far over the lower of the last two ...
constexpr float onsetWindowDb = 15.0f;       // ... and comes within this of the reference's running peak
constexpr double peakDecayDbPerSecond = 1.7; // how fast a running peak forgets
constexpr float exclusiveMarginDb = 4.0f;    // a drum's own hit: nearer its peak than every other reference by this
constexpr double gateMs = 46.0;              // each lag learns for this long after a drum's own hit
constexpr float stepUpDb = 0.35f;            // ratio steps: up when the overhead is above the ratio ...
constexpr float stepDownDb = 0.20f;          // ... down otherwise, settling near the 64th percentile
constexpr float boostSteps = 20.0f;          // the first hits move the ratios this many times faster ...
constexpr float boostFrames = 8.0f;          // ... falling off over this many learning frames
constexpr float learnRangeDb = 35.0f;        // no learning in bins this far under the frame's loudest
constexpr double smoothHz = 32.0;            // ratios and cymbal shape are averaged over this much either side
constexpr double preOnsetMs = 46.0;          // the overhead before a hit: from this long before it
constexpr double cymbalBandLoHz = 5000.0;    // the band where the overheads hear cymbals and no drums ...
constexpr double cymbalBandHiHz = 15000.0;   // ... up to here or 0.45 times the rate
constexpr float cymbalQuietDb = 20.0f;       // cymbals are learnt while every drum is this far under its peak ...
constexpr double cymbalQuietMs = 70.0;       // ... and no hit came for this long
constexpr float cymbalStepDb = 0.25f;        // cymbal shape steps (a median)
constexpr double removalEdgeShare = 0.8;     // the removal ends at this share of Cymbal Protect (4 kHz at 5 kHz) ...
constexpr double removalFadeRatio = 4.0;     // ... fading in log frequency from a quarter of that, where all of it goes
constexpr double maxProtectHz = 12000.0;     // the highest Cymbal Protect
constexpr double startBandHz = 4000.0;       // a drum's first hit starts its ratios from the bins below here
constexpr double maxTimeSupportMs = 80.0;    // the longest path length, so the most lags
constexpr double removalAverageMs = 500.0;   // each drum's removal figure averages over about this long
constexpr float maxRemovedDb = 40.0f;        // and reads at most this
constexpr float tiny = 1.0e-30f;
constexpr int never = 1 << 20; // frames since something that has not happened

// Moving average over [k - half, k + half], edge values repeated; in and out must not overlap.
void smoothBins (const float* in, float* out, int numBins, int half) noexcept
{
    const auto at = [&] (int k) { return in[std::clamp (k, 0, numBins - 1)]; };
    const float scale = 1.0f / static_cast<float> (2 * half + 1);
    float sum = 0.0f;
    for (int k = -half; k <= half; ++k)
        sum += at (k);
    out[0] = sum * scale;
    for (int k = 1; k < numBins; ++k)
    {
        sum += at (k + half) - at (k - 1 - half);
        out[k] = sum * scale;
    }
}

int firstBinAtOrAbove (double hz, double binHz, int numBins)
{
    return std::min (numBins, static_cast<int> (std::ceil (hz / binHz)));
}
} // namespace

int SpectralDebleed::significantBins (const ModelGeometry& geometry) noexcept
{
    const double binHz = geometry.sampleRate / geometry.fftSize;
    const int numBins = geometry.numBins();
    return std::min (numBins,
                     firstBinAtOrAbove (maxProtectHz * removalEdgeShare, binHz, numBins)
                         + static_cast<int> (std::lround (smoothHz / binHz)));
}

void SpectralDebleed::prepare (double newSampleRate, int newFftSize, int hopSize, int newNumMain, int newNumRefs)
{
    const double newHopMs = 1000.0 * std::max (hopSize, 1) / newSampleRate;
    const ModelGeometry geometry { newSampleRate, newFftSize, std::max (hopSize, 1),
                                   1 + static_cast<int> (std::lround (maxTimeSupportMs / newHopMs)) };
    const int mainChannels = newNumMain >= 2 ? 2 : 1, refs = std::clamp (newNumRefs, 1, maxRefs);

    // Prepared as before: what was learnt still fits, and only the signal history goes.
    if (geometry == learnt.geometry && mainChannels == numMain && refs == numRefs)
    {
        setParams (params);
        snapSmoothers();
        clearHistory();
        exchange.publish (learnt, learnt.geometry.numBins());
        return;
    }

    sampleRate = newSampleRate;
    fftSize = newFftSize;
    numBins = fftSize / 2 + 1;
    numMain = mainChannels;
    numRefs = refs;

    hopMs = newHopMs;
    const auto frames = [this] (double ms) { return std::max (1, static_cast<int> (std::lround (ms / hopMs))); };
    numLags = geometry.numLags;
    gateFrames = frames (gateMs);
    preFrames = frames (preOnsetMs);
    quietFrames = frames (cymbalQuietMs);
    peakDecayDb = static_cast<float> (peakDecayDbPerSecond * hopMs * 0.001);

    const double binHz = sampleRate / fftSize;
    smoothWidth = static_cast<int> (std::lround (smoothHz / binHz));
    levelScale = 16.0f / (3.0f * static_cast<float> (fftSize) * static_cast<float> (fftSize)); // 2 / (N x sum of w^2)
    levelBinLo = firstBinAtOrAbove (levelBandLoHz, binHz, numBins);
    levelBinHi = firstBinAtOrAbove (levelBandHiHz, binHz, numBins);
    cymbalBinLo = firstBinAtOrAbove (cymbalBandLoHz, binHz, numBins);
    cymbalBinHi = firstBinAtOrAbove (std::min (cymbalBandHiHz, 0.45 * sampleRate), binHz, numBins);

    const auto bins = static_cast<size_t> (numBins);
    learnt.prepare (geometry);
    exchange.prepare (geometry);
    ratioPowers.assign (learnt.ratiosDb.size(), 0.0f);
    refHistory.assign (static_cast<size_t> (maxRefs * numLags) * bins, 0.0f);
    loudestBin.assign (static_cast<size_t> (maxRefs * numLags), 0.0f);
    overheadHistory.assign (static_cast<size_t> (preFrames * maxMain) * bins, 0.0f);
    estimateHistory.assign (overheadHistory.size(), 0.0f);
    refPower.assign (static_cast<size_t> (maxRefs) * bins, 0.0f);
    drumEstimates.assign (static_cast<size_t> (maxRefs * maxMain) * bins, 0.0f);
    for (auto* perChannel : { &cymbalShape, &onsetFloor, &overheadPower, &rawEstimate, &bleedPower, &gains })
        for (auto& v : *perChannel)
            v.assign (bins, 0.0f);
    scratch.assign (bins, 0.0f);

    removalWeight.resize (bins);
    startBins = firstBinAtOrAbove (startBandHz, binHz, numBins);
    removalAverage = static_cast<float> (1.0 - std::exp (-hopMs / removalAverageMs));

    sourceSmoothers.prepare (smoothingFrames (sampleRate, hopSize));
    protectHz.reset (smoothingFrames (sampleRate, hopSize));
    setRemovalEdge (params.protectHz);

    setParams (params);
    reset();
}

void SpectralDebleed::setParams (const ReferenceParams& newParams) noexcept
{
    params = newParams;
    sourceSmoothers.retargetTo (params);
    retarget (protectHz, params.protectHz);
}

void SpectralDebleed::snapSmoothers() noexcept
{
    sourceSmoothers.snapTo (params);
    protectHz.setCurrentAndTargetValue (params.protectHz);
}

// The gain takes all of the estimate below a quarter of the edge, less and less in log frequency
// above, nothing from the edge on: Cymbal Protect sets the edge.
void SpectralDebleed::setRemovalEdge (float newProtectHz) noexcept
{
    removalProtectHz = newProtectHz;
    const double noRemovalHz = static_cast<double> (newProtectHz) * removalEdgeShare;
    const double fullRemovalHz = noRemovalHz / removalFadeRatio;
    const double binHz = sampleRate / fftSize;
    for (size_t k = 0; k < removalWeight.size(); ++k)
    {
        const double f = static_cast<double> (k) * binHz;
        removalWeight[k] = f < fullRemovalHz ? 1.0f
            : f >= noRemovalHz               ? 0.0f
                               : static_cast<float> (1.0 - std::log (f / fullRemovalHz) / std::log (noRemovalHz / fullRemovalHz));
    }
    removalBins = firstBinAtOrAbove (noRemovalHz, binHz, numBins);
}

void SpectralDebleed::reset() noexcept
{
    learnt.clear();
    snapSmoothers();
    setRemovalEdge (params.protectHz);
    clearHistory();
    exchange.publish (learnt, learnt.geometry.numBins());
}

void SpectralDebleed::installOffered() noexcept
{
    const auto* offered = exchange.takeOffer();
    if (offered == nullptr)
        return;

    // A model of another geometry, or of nothing, leaves nothing learnt.
    if (offered->geometry == learnt.geometry && offered->isConsistent() && learnt.isConsistent())
        learnt.copyFrom (*offered);
    else
        learnt.clear();
    for (int r = 0; r < maxRefs; ++r)
        for (int ch = 0; ch < maxMain; ++ch)
            for (int d = 0; d < numLags && numBins > 0; ++d)
                refreshRatioPowers (r, ch, d);
    for (int ch = 0; ch < maxMain && numBins > 0; ++ch)
        refreshCymbalShape (ch);

    exchange.publish (learnt, learnt.geometry.numBins());
    exchange.offerTaken();
}

void SpectralDebleed::offerModel (const LearntModel& model)
{
    exchange.offer (model);
}

LearntModel SpectralDebleed::latestModel()
{
    return exchange.latest();
}

void SpectralDebleed::clearHistory() noexcept
{
    for (auto& levels : previousLevelsDb)
        levels.fill (-200.0f);
    framesSinceHit.fill (never);
    framesSinceOnset = never;
    std::fill (refHistory.begin(), refHistory.end(), 0.0f);
    std::fill (loudestBin.begin(), loudestBin.end(), 0.0f);
    historyStart = 0;
    for (auto& floor : onsetFloor)
        std::fill (floor.begin(), floor.end(), 0.0f);
    std::fill (overheadHistory.begin(), overheadHistory.end(), 0.0f);
    std::fill (estimateHistory.begin(), estimateHistory.end(), 0.0f);
    pastStart = 0;
    readings = {};
    removalSums = {};
}

float* SpectralDebleed::ratioDb (int ref, int ch, int lag) noexcept
{
    return learnt.ratioRow (ref, ch, lag);
}

float* SpectralDebleed::drumEstimate (int ref, int ch) noexcept
{
    return drumEstimates.data() + static_cast<size_t> (ref * maxMain + ch) * static_cast<size_t> (numBins);
}

float* SpectralDebleed::ratioPower (int ref, int ch, int lag) noexcept
{
    return ratioPowers.data() + static_cast<size_t> ((ref * maxMain + ch) * numLags + lag) * static_cast<size_t> (numBins);
}

float* SpectralDebleed::history (int ref, int lag) noexcept
{
    const int slot = (historyStart + lag) % numLags;
    return refHistory.data() + static_cast<size_t> (ref * numLags + slot) * static_cast<size_t> (numBins);
}

float& SpectralDebleed::loudest (int ref, int lag) noexcept
{
    return loudestBin[static_cast<size_t> (ref * numLags + (historyStart + lag) % numLags)];
}

float* SpectralDebleed::pastOverhead (int framesAgo, int ch) noexcept
{
    const int slot = (pastStart + framesAgo - 1) % preFrames;
    return overheadHistory.data() + static_cast<size_t> (slot * maxMain + ch) * static_cast<size_t> (numBins);
}

float* SpectralDebleed::pastEstimate (int framesAgo, int ch) noexcept
{
    const int slot = (pastStart + framesAgo - 1) % preFrames;
    return estimateHistory.data() + static_cast<size_t> (slot * maxMain + ch) * static_cast<size_t> (numBins);
}

void SpectralDebleed::refreshRatioPowers (int ref, int ch, int lag) noexcept
{
    smoothBins (ratioDb (ref, ch, lag), scratch.data(), numBins, smoothWidth);
    float* out = ratioPower (ref, ch, lag);
    for (int k = 0; k < numBins; ++k)
        out[k] = fastDbToPower (scratch[static_cast<size_t> (k)]);
}

void SpectralDebleed::refreshCymbalShape (int ch) noexcept
{
    auto& shape = cymbalShape[static_cast<size_t> (ch)];
    smoothBins (learnt.cymbalShapeDb[static_cast<size_t> (ch)].data(), scratch.data(), numBins, smoothWidth);
    for (size_t k = 0; k < shape.size(); ++k)
        shape[k] = fastDbToPower (scratch[k]);
}

void SpectralDebleed::process (std::complex<float>* const* spectra, int numMainInFrame, int firstRef, int numRefsInFrame,
                               int numBinsInFrame) noexcept
{
    if (! params.enabled || numBinsInFrame != numBins)
        return;

    const int m = std::min (numMainInFrame, numMain);
    const int n = std::min (numRefsInFrame, numRefs);
    const std::array<bool, maxRefs> enabled { params.kickEnabled, params.snareEnabled, params.tomsEnabled };
    for (int ch = 0; ch < m; ++ch)
        if (frameContent (spectra[ch], numBins, fftSize) != FrameContent::audio)
            return;
    for (int r = 0; r < n; ++r)
        if (enabled[static_cast<size_t> (r)] && frameContent (spectra[firstRef + r], numBins, fftSize) != FrameContent::audio)
            return;

    const float floorGain = sourceSmoothers.nextFloorGain();
    if (const float edge = protectHz.getNextValue(); edge != removalProtectHz)
        setRemovalEdge (edge);
    const int lags = std::clamp (1 + static_cast<int> (std::lround (params.impulseMs / hopMs)), 1, numLags);

    measurePowers (spectra, m, firstRef, n);
    const auto levels = findOnsets (n);
    learnCymbals (m, levels);

    // The newest reference frame takes the ring's oldest slot.
    historyStart = (historyStart + numLags - 1) % numLags;
    for (int r = 0; r < n; ++r)
    {
        const float* power = refPower.data() + static_cast<size_t> (r) * static_cast<size_t> (numBins);
        std::copy_n (power, numBins, history (r, 0));
        loudest (r, 0) = *std::max_element (power, power + numBins);
    }

    // The overhead that was there before a hit, less the bleed then estimated, stays until the next.
    if (std::any_of (levels.onset.begin(), levels.onset.end(), [] (bool b) { return b; }))
        for (int ch = 0; ch < m; ++ch)
        {
            const float* before = pastOverhead (preFrames, ch);
            const float* bleed = pastEstimate (preFrames, ch);
            auto& floor = onsetFloor[static_cast<size_t> (ch)];
            for (int k = 0; k < numBins; ++k)
                floor[static_cast<size_t> (k)] = std::max (before[k] - bleed[k], 0.0f);
        }

    learnRatios (m, n, levels);
    estimate (m, n, levels, lags);
    computeGains (m, floorGain);
    measureRemoval (m, n, levels);
    applyGains (spectra, m);

    if (modelChanged)
        exchange.publish (learnt, significantBins (learnt.geometry));
    modelChanged = false;
}

void SpectralDebleed::measurePowers (const std::complex<float>* const* spectra, int numMainUsed, int firstRef, int numRefsUsed) noexcept
{
    for (int ch = 0; ch < numMainUsed; ++ch)
    {
        auto& power = overheadPower[static_cast<size_t> (ch)];
        for (int k = 0; k < numBins; ++k)
            power[static_cast<size_t> (k)] = spectra[ch][k].real() * spectra[ch][k].real() + spectra[ch][k].imag() * spectra[ch][k].imag();
        cymbalBand[static_cast<size_t> (ch)] = std::accumulate (power.begin() + cymbalBinLo, power.begin() + cymbalBinHi, 0.0f);
        overheadSilent[static_cast<size_t> (ch)] = std::all_of (power.begin(), power.end(), [] (float p) { return p == 0.0f; });
    }
    for (int r = 0; r < numRefsUsed; ++r)
    {
        float* power = refPower.data() + static_cast<size_t> (r) * static_cast<size_t> (numBins);
        const auto* bins = spectra[firstRef + r];
        for (int k = 0; k < numBins; ++k)
            power[k] = bins[k].real() * bins[k].real() + bins[k].imag() * bins[k].imag();
    }
}

SpectralDebleed::Levels SpectralDebleed::findOnsets (int numRefsUsed) noexcept
{
    const std::array<bool, maxRefs> enabled { params.kickEnabled, params.snareEnabled, params.tomsEnabled };
    Levels levels;
    std::array<float, maxRefs> relative {};

    for (int r = 0; r < numRefsUsed; ++r)
    {
        const auto i = static_cast<size_t> (r);
        const float* power = refPower.data() + i * static_cast<size_t> (numBins);
        const float bandPower = std::accumulate (power + levelBinLo, power + levelBinHi, 0.0f);
        const float level = 10.0f * std::log10 (levelScale * bandPower + tiny);
        const bool active = enabled[i] && level > silenceDb;

        auto& peakDb = learnt.peakDb[i];
        peakDb = active ? std::max (peakDb - peakDecayDb, level) : peakDb - peakDecayDb;
        relative[i] = level - peakDb;
        const auto& before = previousLevelsDb[i];
        levels.level[i] = level;
        levels.active[i] = active;
        levels.onset[i] = active && level >= std::min (before[0], before[1]) + onsetJumpDb && level >= peakDb - onsetWindowDb;
        previousLevelsDb[i] = { level, before[0] };
    }

    // A drum's own hit: an onset nearer its peak than every other playing reference is to its own,
    // so that the drum, not the spill of another, dominates its close microphone.
    for (int r = 0; r < numRefsUsed; ++r)
    {
        bool exclusive = levels.onset[static_cast<size_t> (r)];
        for (int s = 0; s < numRefsUsed && exclusive; ++s)
            exclusive = s == r || ! levels.active[static_cast<size_t> (s)]
                || relative[static_cast<size_t> (r)] > relative[static_cast<size_t> (s)] + exclusiveMarginDb;
        if (exclusive)
            framesSinceHit[static_cast<size_t> (r)] = 0;
    }

    const bool anyOnset = std::any_of (levels.onset.begin(), levels.onset.end(), [] (bool b) { return b; });
    framesSinceOnset = anyOnset ? 0 : std::min (framesSinceOnset + 1, never);
    return levels;
}

// The cymbal power of each bin as a share of the overhead's 5-15 kHz band, learnt while the drums
// are quiet: from it and that band, the cymbal power under a hit.
void SpectralDebleed::learnCymbals (int numMainUsed, const Levels& levels) noexcept
{
    bool quiet = params.learn && framesSinceOnset >= quietFrames;
    for (size_t r = 0; r < levels.active.size() && quiet; ++r)
        quiet = ! levels.active[r] || levels.level[r] < learnt.peakDb[r] - cymbalQuietDb;
    if (! quiet)
        return;

    for (int ch = 0; ch < numMainUsed; ++ch)
    {
        const auto c = static_cast<size_t> (ch);
        // No cymbals to learn from: without them the band holds little more than leakage.
        const float band = cymbalBand[c];
        if (! (10.0f * std::log10 (levelScale * band + tiny) > silenceDb))
            continue;

        auto& shape = learnt.cymbalShapeDb[c];
        const auto& power = overheadPower[c];
        for (size_t k = 0; k < shape.size(); ++k)
            scratch[k] = fastPowerToDb ((power[k] + tiny) / band);
        if (learnt.cymbalFrames[c] == 0)
            smoothBins (scratch.data(), shape.data(), numBins, smoothWidth);
        else
            for (size_t k = 0; k < shape.size(); ++k)
                shape[k] += scratch[k] > shape[k] ? cymbalStepDb : -cymbalStepDb;
        ++learnt.cymbalFrames[c];
        learnt.touchShape (ch);
        refreshCymbalShape (ch);
        modelChanged = true;
    }
}

// In the frames right after a drum's own hit, lag d learns from the frame d frames after the hit's
// reference frame: the ratio of the overhead power now to the close-mic power d frames ago, per
// bin, by steps that settle near the 64th percentile (larger for the first hits).
void SpectralDebleed::learnRatios (int numMainUsed, int numRefsUsed, const Levels& levels) noexcept
{
    for (int r = 0; r < numRefsUsed; ++r)
    {
        const auto i = static_cast<size_t> (r);
        const int sinceHit = framesSinceHit[i];
        framesSinceHit[i] = std::min (sinceHit + 1, never);
        if (! params.learn || ! levels.active[i] || sinceHit >= numLags - 1 + gateFrames)
            continue;

        // A silent overhead (muted, or not playing yet) teaches nothing, and starts nothing.
        std::array<bool, maxMain> learning {};
        for (int ch = 0; ch < numMainUsed; ++ch)
        {
            const auto c = static_cast<size_t> (ch);
            auto& started = learnt.started[i][c];
            if (! started && sinceHit == 0 && ! overheadSilent[c])
                started = startRatios (r, ch);
            learning[c] = started && ! overheadSilent[c];
        }

        const float boost = std::max (1.0f, boostSteps * boostFrames / (boostFrames + static_cast<float> (learnt.learntFrames[i])));
        const float up = stepUpDb * boost, down = -stepDownDb * boost;
        bool learntNow = false;
        for (int d = 0; d < numLags; ++d)
        {
            if (sinceHit < d || sinceHit >= d + gateFrames)
                continue;
            const float* reference = history (r, d);
            const float lowest = loudest (r, d) * fastDbToPower (-learnRangeDb);
            for (int ch = 0; ch < numMainUsed; ++ch)
            {
                if (! learning[static_cast<size_t> (ch)])
                    continue;
                learntNow = true;
                float* ratio = ratioDb (r, ch, d);
                const auto& overhead = overheadPower[static_cast<size_t> (ch)];
                for (int k = 0; k < numBins; ++k)
                {
                    const float x = fastPowerToDb ((overhead[static_cast<size_t> (k)] + tiny) / (reference[k] + tiny));
                    const float step = x > ratio[k] ? up : down;
                    ratio[k] += ((reference[k] > 0.0f) & (reference[k] > lowest)) ? step : 0.0f;
                }
                learnt.touchRatioRow (r, ch, d);
                refreshRatioPowers (r, ch, d);
            }
        }
        if (learntNow)
        {
            ++learnt.learntFrames[i];
            learnt.hits[i] += sinceHit == 0 ? 1 : 0;
            modelChanged = true;
        }
    }
}

// A drum's first own hit sets every lag's ratios of a channel to the lower quartile over the hit's
// bins below 4 kHz of overhead re close-mic power: learning starts near the truth whatever the
// microphones' gains, and the cymbals over the hit, which only raise the ratio, barely move it.
// False when the hit has no such bin with sound in the overhead.
bool SpectralDebleed::startRatios (int ref, int ch) noexcept
{
    const float* reference = history (ref, 0);
    const float lowest = loudest (ref, 0) * fastDbToPower (-learnRangeDb);
    const auto& overhead = overheadPower[static_cast<size_t> (ch)];
    size_t count = 0;
    for (int k = 0; k < startBins; ++k)
        if (reference[k] > 0.0f && reference[k] > lowest && overhead[static_cast<size_t> (k)] > 0.0f)
            scratch[count++] = fastPowerToDb (overhead[static_cast<size_t> (k)] / reference[k]);
    if (count == 0)
        return false;

    const auto quartile = scratch.begin() + static_cast<std::ptrdiff_t> (count / 4);
    std::nth_element (scratch.begin(), quartile, scratch.begin() + static_cast<std::ptrdiff_t> (count));
    const float start = *quartile;
    for (int d = 0; d < numLags; ++d)
    {
        std::fill_n (ratioDb (ref, ch, d), numBins, start);
        learnt.touchRatioRow (ref, ch, d);
        refreshRatioPowers (ref, ch, d);
    }
    return true;
}

// Per channel: the bleed power, the largest lag term of each playing drum summed over drums,
// then limited by what the overhead held before the latest hit and by the cymbals under it.
void SpectralDebleed::estimate (int numMainUsed, int numRefsUsed, const Levels& levels, int lags) noexcept
{
    const auto amounts = sourceSmoothers.nextAmounts();

    pastStart = (pastStart + preFrames - 1) % preFrames; // this frame becomes the newest past one
    for (int ch = 0; ch < numMainUsed; ++ch)
    {
        const auto c = static_cast<size_t> (ch);
        auto& raw = rawEstimate[c];
        std::fill (raw.begin(), raw.end(), 0.0f);
        for (int r = 0; r < numRefsUsed; ++r)
        {
            // Before a drum's first own hit its bleed is taken as nothing.
            float* drum = drumEstimate (r, ch);
            if (! levels.active[static_cast<size_t> (r)] || ! learnt.started[static_cast<size_t> (r)][c])
            {
                std::fill_n (drum, numBins, 0.0f);
                continue;
            }
            const float weight = amounts[static_cast<size_t> (r)] * amounts[static_cast<size_t> (r)];
            std::fill (scratch.begin(), scratch.end(), 0.0f);
            for (int d = 0; d < lags; ++d)
            {
                const float* ratio = ratioPower (r, ch, d);
                const float* reference = history (r, d);
                for (int k = 0; k < numBins; ++k)
                    scratch[static_cast<size_t> (k)] = std::max (scratch[static_cast<size_t> (k)], ratio[k] * reference[k]);
            }
            for (size_t k = 0; k < raw.size(); ++k)
            {
                drum[k] = weight * scratch[k];
                raw[k] += drum[k];
            }
        }

        const auto& power = overheadPower[c];
        const auto& floor = onsetFloor[c];
        const auto& cymbals = cymbalShape[c];
        const bool cymbalsKnown = learnt.cymbalFrames[c] > 0;
        const float band = cymbalBand[c];
        auto& bleed = bleedPower[c];
        for (size_t k = 0; k < bleed.size(); ++k)
        {
            const float beforeHit = std::max (power[k] - floor[k], 0.0f);
            const float besideCymbals = cymbalsKnown ? std::max (power[k] - cymbals[k] * band, 0.0f) : power[k];
            bleed[k] = std::min ({ raw[k], beforeHit, besideCymbals });
        }

        std::copy (power.begin(), power.end(), pastOverhead (1, ch));
        std::copy (raw.begin(), raw.end(), pastEstimate (1, ch));
    }
}

// The gain takes the bleed's share of each bin's magnitude away, fully below 1 kHz and less and
// less up to 4 kHz, and never goes below the floor.
void SpectralDebleed::computeGains (int numMainUsed, float floorGain) noexcept
{
    for (int ch = 0; ch < numMainUsed; ++ch)
    {
        const auto c = static_cast<size_t> (ch);
        const auto& power = overheadPower[c];
        const auto& bleed = bleedPower[c];
        auto& gain = gains[c];
        for (size_t k = 0; k < gain.size(); ++k)
            gain[k] = std::clamp (1.0f - removalWeight[k] * std::sqrt (bleed[k] / (power[k] + tiny)), floorGain, 1.0f);
    }
}

// Per drum, how much of its estimated bleed the gains take: its share of each bin's estimate times
// the power the gain takes there, against its estimate, both averaged over the recent frames.
void SpectralDebleed::measureRemoval (int numMainUsed, int numRefsUsed, const Levels& levels) noexcept
{
    for (int r = 0; r < numRefsUsed; ++r)
    {
        const auto i = static_cast<size_t> (r);
        double estimated = 0.0, taken = 0.0;
        for (int ch = 0; ch < numMainUsed; ++ch)
        {
            const auto c = static_cast<size_t> (ch);
            const float* drum = drumEstimate (r, ch);
            const auto& raw = rawEstimate[c];
            const auto& power = overheadPower[c];
            const auto& gain = gains[c];
            for (int k = 0; k < removalBins; ++k)
            {
                const auto b = static_cast<size_t> (k);
                const float share = drum[k] / (raw[b] + tiny);
                estimated += removalWeight[b] * drum[k];
                taken += share * (1.0f - gain[b]) * (1.0f - gain[b]) * power[b];
            }
        }

        auto& sums = removalSums[i];
        sums[0] += removalAverage * (static_cast<float> (estimated) - sums[0]);
        sums[1] += removalAverage * (static_cast<float> (taken) - sums[1]);
        auto& reading = readings[i];
        reading.active = levels.active[i];
        reading.started = std::any_of (learnt.started[i].begin(), learnt.started[i].end(), [] (bool b) { return b; });
        reading.hits = learnt.hits[i];
        reading.removedDb =
            sums[0] > tiny ? std::min (maxRemovedDb, -fastPowerToDb (std::max (1.0f - sums[1] / sums[0], 0.0f) + tiny)) : 0.0f;
    }
}

void SpectralDebleed::applyGains (std::complex<float>* const* spectra, int numMainUsed) noexcept
{
    for (int ch = 0; ch < numMainUsed; ++ch)
    {
        const auto& gain = gains[static_cast<size_t> (ch)];
        auto* bins = spectra[ch];
        for (int k = 0; k < numBins; ++k)
        {
            const float g = gain[static_cast<size_t> (k)];
            bins[k] = { bins[k].real() * g, bins[k].imag() * g };
        }
    }
}
} // namespace brivet
