#pragma once

// What the spectral reference model has learnt, as a value the session owns: kept across host
// resets and re-activations that change nothing it depends on, copied out for saving and in when
// a saved session is loaded. ModelExchange carries it between the audio thread, which learns, and
// the threads that save and load state, neither side ever waiting for the other.
//
// Threading: ModelExchange::prepare runs while no block is processed; the audio-thread calls
// never allocate; offer and latest run on the threads that save and load state, one at a time.

#include "TripleBuffer.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace brivet
{
// The frames a model was learnt on. A model fits only an engine prepared the same way.
struct ModelGeometry
{
    double sampleRate = 0.0;
    int fftSize = 0;
    int hopSize = 0;
    int numLags = 0; // frame lags each drum's bleed is followed over

    [[nodiscard]] int numBins() const noexcept { return fftSize / 2 + 1; }
    [[nodiscard]] bool operator== (const ModelGeometry&) const = default;
};

struct LearntModel
{
    static constexpr int numRefs = 3;     // kick, snare, toms
    static constexpr int numChannels = 2; // overhead left and right

    ModelGeometry geometry;                                        // all zero: a model of nothing
    std::vector<float> ratiosDb;                                   // refs x channels x lags x bins: overhead re close-mic power, dB
    std::array<std::vector<float>, numChannels> cymbalShapeDb;     // cymbal bin power re the 5-15 kHz band, dB
    std::array<std::array<bool, numChannels>, numRefs> started {}; // ratios set by the drum's first own hit
    std::array<int, numRefs> learntFrames {};                      // frames each drum's ratios learnt from
    std::array<int, numRefs> hits {};                              // the drum's own hits they learnt from
    std::array<float, numRefs> peakDb {};                          // each close microphone's running peak level
    std::array<int, numChannels> cymbalFrames {};                  // frames the cymbal shape learnt from
    std::vector<std::uint32_t> rowVersions;                        // per row (ratio rows, then shapes): changes when the row does

    // Sizes everything for this geometry and forgets what was learnt.
    void prepare (const ModelGeometry& newGeometry);

    // Forgets what was learnt; keeps the sizes.
    void clear() noexcept;

    // Copies what `other` learnt; both of the same geometry, so nothing allocates. Every row
    // counts as changed.
    void copyFrom (const LearntModel& other) noexcept;

    // Brings this copy of `other` up to date: the rows whose version differs, bins 0 to `bins` - 1.
    void updateFrom (const LearntModel& other, int bins) noexcept;

    // Marks a ratio row or a cymbal shape as changed.
    void touchRatioRow (int ref, int ch, int lag) noexcept;
    void touchShape (int ch) noexcept;

    // True when its sizes are those its geometry gives.
    [[nodiscard]] bool isConsistent() const noexcept;

    // True when nothing has been learnt.
    [[nodiscard]] bool isEmpty() const noexcept;

    [[nodiscard]] float* ratioRow (int ref, int ch, int lag) noexcept;
    [[nodiscard]] const float* ratioRow (int ref, int ch, int lag) const noexcept;
};

class ModelExchange
{
public:
    // While no block is processed: sizes the snapshots for models of this geometry.
    void prepare (const ModelGeometry& geometry);

    // Audio thread. A model to install, offered since the last call, or null; once it is installed
    // (or refused) and a snapshot of the result published, offerTaken() says so.
    [[nodiscard]] const LearntModel* takeOffer() noexcept;
    void offerTaken() noexcept;

    // Audio thread: publishes a copy of the model in use, for saving, in which bins 0 to `bins` - 1
    // of its rows (those that matter) are up to date. Only the rows that changed are copied.
    void publish (const LearntModel& model, int bins) noexcept;

    // Saving and loading threads: the model to use from the next frame on (a model of nothing
    // forgets), and the model the engine uses or, if one was offered and not yet taken, that one.
    void offer (const LearntModel& model);
    [[nodiscard]] LearntModel latest();

private:
    struct Offer
    {
        LearntModel model;
        std::uint64_t generation = 0;
    };

    TripleBuffer<LearntModel> snapshots;
    TripleBuffer<Offer> offers;
    LearntModel lastOffered;
    std::uint64_t offeredGeneration = 0; // saving and loading threads
    std::uint64_t takenGeneration = 0;   // audio thread
    std::atomic<std::uint64_t> installedGeneration { 0 };
};
} // namespace brivet
