#pragma once

// Removal of kick, snare and tom spill from overhead spectra by a model of the bleed's power,
// the reference engine's second model beside the adaptive subtraction.
//
// Real rooms defeat phase-exact subtraction, but the bleed's power in each overhead bin follows
// the close microphones' recent power closely. Per reference, overhead channel, lag of up to the
// time support and bin, the engine learns the overhead-to-close-microphone power ratio in dB, and
// only in the frames right after that drum's own hit stands out on its close microphone, so the
// cymbals those microphones also hear teach nothing. The bleed estimate is the sum over drums of
// their largest lag term; it is limited by the overhead power that was there before the latest hit
// and by the cymbal power predicted from the overhead's own 5-15 kHz band. The estimate becomes a
// gain per bin, full below 1 kHz and fading out by 4 kHz where cymbals dominate, never below the
// floor. Power arithmetic per bin only: no transforms of its own.
//
// What it learns (LearntModel) stays across host resets and across preparing again at the same
// geometry; it is handed out for saving and taken in when a saved session loads, without the audio
// thread ever waiting.
//
// Threading: prepare() allocates and runs while no block is processed; setParams(), process(),
// reset(), clearHistory(), installOffered() and readings() run on the audio thread and never
// allocate; offerModel() and latestModel() run on the threads that save and load state, one at a
// time, and not during prepare().

#include "LearntModel.h"
#include "ReferenceSettings.h"

#include <array>
#include <complex>
#include <vector>

namespace brivet
{
class SpectralDebleed
{
public:
    // Sizes everything and forgets what was learnt; prepared as before, forgets only the signal.
    void prepare (double sampleRate, int fftSize, int hopSize, int numMain, int numRefs);

    // Copies the record and retargets the amount and floor smoothers (30 ms of frames). The path
    // length sets the time support, the largest lag a drum's bleed is followed for.
    void setParams (const ReferenceParams& newParams) noexcept;

    // One frame (ReferenceModelEngine). A frame that is not audio passes unchanged and moves no state.
    void process (std::complex<float>* const* spectra, int numMain, int firstRef, int numRefs, int numBins) noexcept;

    // Forgets everything learnt, and the signal history.
    void reset() noexcept;

    // Forgets the signal history and keeps what was learnt, for a jump in the host's transport.
    void clearHistory() noexcept;

    // Takes the model offered since the last call, if any: it replaces what was learnt when it is
    // of this geometry, and otherwise leaves nothing learnt.
    void installOffered() noexcept;

    // A model to use from the next installOffered() on (a model of nothing forgets), and the model
    // in use, or the one offered and not yet installed.
    void offerModel (const LearntModel& model);
    [[nodiscard]] LearntModel latestModel();

    // What each drum's model is doing, as of the last frame.
    struct DrumReading
    {
        bool active = false;    // its close microphone carries sound and it is enabled
        bool started = false;   // its first own hit set its ratios
        int hits = 0;           // own hits it learnt from
        float removedDb = 0.0f; // how far its estimated bleed is lowered, lately
    };
    [[nodiscard]] const std::array<DrumReading, 3>& drumReadings() const noexcept { return readings; }

    // The bins of a model of this geometry whose values change what the engine does: those below
    // the removal's upper edge and the neighbours their smoothing reads. The rest only learn.
    [[nodiscard]] static int significantBins (const ModelGeometry& geometry) noexcept;

    // The residual clean-up has nothing to do: the gain already is a mask. Cymbal Protect sets where
    // the removal ends.
    static constexpr ReferenceControls controls { .cleanup = false, .cymbalProtect = true };

private:
    static constexpr int maxMain = 2;
    static constexpr int maxRefs = 3;

    struct Levels
    {
        std::array<float, maxRefs> level {}; // dB, band 40 Hz to 5 kHz, re a full-scale sine
        std::array<bool, maxRefs> active {};
        std::array<bool, maxRefs> onset {};
    };

    void measurePowers (const std::complex<float>* const* spectra, int numMainUsed, int firstRef, int numRefsUsed) noexcept;
    Levels findOnsets (int numRefsUsed) noexcept;
    void learnCymbals (int numMainUsed, const Levels& levels) noexcept;
    void learnRatios (int numMainUsed, int numRefsUsed, const Levels& levels) noexcept;
    bool startRatios (int ref, int ch) noexcept;
    void estimate (int numMainUsed, int numRefsUsed, const Levels& levels, int lags) noexcept;
    void snapSmoothers() noexcept;
    void setRemovalEdge (float protectHz) noexcept;
    void computeGains (int numMainUsed, float floorGain) noexcept;
    void measureRemoval (int numMainUsed, int numRefsUsed, const Levels& levels) noexcept;
    void applyGains (std::complex<float>* const* spectra, int numMainUsed) noexcept;
    void refreshRatioPowers (int ref, int ch, int lag) noexcept;
    void refreshCymbalShape (int ch) noexcept;

    float* ratioDb (int ref, int ch, int lag) noexcept;
    float* ratioPower (int ref, int ch, int lag) noexcept;
    float* drumEstimate (int ref, int ch) noexcept;
    float* history (int ref, int lag) noexcept;
    float& loudest (int ref, int lag) noexcept;
    float* pastOverhead (int framesAgo, int ch) noexcept;
    float* pastEstimate (int framesAgo, int ch) noexcept;

    ReferenceParams params;
    double sampleRate = 48000.0;
    int fftSize = 0;
    int numBins = 0;
    int numMain = 0;
    int numRefs = 0;
    int numLags = 1; // lags the state holds: the longest time support
    double hopMs = 21.3;
    int gateFrames = 2;        // frames each lag learns for after an exclusive onset
    int preFrames = 2;         // the onset floor comes from this many frames before the onset
    int quietFrames = 3;       // cymbals are learnt this many frames after the last onset
    int smoothWidth = 3;       // ratios and cymbal shape are averaged over this many bins either side
    float peakDecayDb = 0.04f; // per frame
    float levelScale = 1.0f;   // reference band power to the level of a full-scale sine
    int levelBinLo = 0, levelBinHi = 0;
    int cymbalBinLo = 0, cymbalBinHi = 0;
    SourceSmoothers sourceSmoothers;
    FrameSmoother protectHz { 0.0f };
    float removalProtectHz = 0.0f; // the Cymbal Protect removalWeight was built for
    int startBins = 0;             // bins a drum's first hit starts its ratios from

    // Learnt, kept by clearHistory(), and the values derived from it.
    LearntModel learnt;
    ModelExchange exchange;
    bool modelChanged = false;
    std::vector<float> ratioPowers;                      // the ratios smoothed across bins, as power ratios
    std::array<std::vector<float>, maxMain> cymbalShape; // the cymbal shape, smoothed, as power ratios

    // Signal history, cleared by clearHistory().
    std::array<std::array<float, 2>, maxRefs> previousLevelsDb {};
    std::array<int, maxRefs> framesSinceHit {}; // since the drum's latest exclusive onset
    int framesSinceOnset = 0;                   // since any onset
    std::vector<float> refHistory;              // refs x lags x bins, a ring of frames: lag 0 is this frame
    std::vector<float> loudestBin;              // refs x lags: the loudest bin of each frame in the ring
    int historyStart = 0;                       // the ring's slot of lag 0
    std::array<std::vector<float>, maxMain> onsetFloor;
    std::vector<float> overheadHistory; // a ring of preFrames frames x channels x bins
    std::vector<float> estimateHistory; // the same for the raw estimates
    int pastStart = 0;                  // the slot of the frame before this one

    // This frame.
    std::array<std::vector<float>, maxMain> overheadPower;
    std::array<float, maxMain> cymbalBand {};
    std::array<bool, maxMain> overheadSilent {};
    std::vector<float> refPower; // refs x bins
    std::array<std::vector<float>, maxMain> rawEstimate;
    std::array<std::vector<float>, maxMain> bleedPower;
    std::array<std::vector<float>, maxMain> gains;
    std::vector<float> drumEstimates;                         // refs x channels x bins: each drum's part of the estimate
    int removalBins = 0;                                      // bins below the removal's upper edge
    float removalAverage = 0.1f;                              // each frame's share in the drums' removal figures
    std::array<std::array<float, 2>, maxRefs> removalSums {}; // per drum: estimated, taken
    std::array<DrumReading, maxRefs> readings {};
    std::vector<float> removalWeight; // 1 below a quarter of the edge, fading in log frequency to 0 at it
    std::vector<float> scratch;
};
static_assert (ReferenceModelEngine<SpectralDebleed>);
} // namespace brivet
