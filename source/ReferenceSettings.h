#pragma once

// What the reference engine's two models share: the settings record the processor builds each
// block, the smoothers both follow it with, which of its settings each model reads, and the calls
// every model answers (prepare, setParams, process once per frame, reset, clearHistory).
//
// Threading: SourceSmoothers::prepare allocates nothing but runs while no block is processed;
// everything else runs on the audio thread.

#include "EngineMath.h"

#include <array>
#include <complex>
#include <concepts>

namespace brivet
{
struct ReferenceParams
{
    bool kickEnabled = true;  // reference 0 may be used
    bool snareEnabled = true; // reference 1 may be used
    bool tomsEnabled = true;  // reference 2 may be used
    float kickAmount = 1.0f;  // share of each source's estimated bleed that is removed, 0 to 1
    float snareAmount = 1.0f;
    float tomsAmount = 1.0f;
    float adaptRate = -1.0f;   // negative: automatic step size; 0 to 1: fixed step size
    float impulseMs = 40.0f;   // longest bleed path
    float floorDb = -18.0f;    // no bin leaves more than this far below its input level
    float cleanup = 0.0f;      // residual clean-up depth, 0 to 1
    float protectHz = 5000.0f; // Cymbal Protect: where a model that reads it stops removing
    bool learn = true;         // false: keeps removing with what was learnt, and learns nothing more
    bool enabled = true;       // false: process does nothing
};

// The settings of the record a model reads; the editor dims the controls behind the others.
struct ReferenceControls
{
    bool sourceAmounts = true;  // the sources' enables and amounts
    bool pathLength = true;     // impulseMs
    bool floor = true;          // floorDb
    bool cleanup = true;        // cleanup
    bool cymbalProtect = false; // protectHz
};

// What both models follow of a record frame by frame: each source's amount and the floor, each
// a linear smoother over the frames of parameterSmoothingSeconds.
class SourceSmoothers
{
public:
    void prepare (int rampFrames);
    void retargetTo (const ReferenceParams& params) noexcept; // ramps towards the record
    void snapTo (const ReferenceParams& params) noexcept;     // takes the record's values at once

    // This frame's amounts, kick, snare and toms, each within 0 to 1.
    std::array<float, 3> nextAmounts() noexcept;

    // This frame's floor as a gain: 0 at or below silenceDb.
    float nextFloorGain() noexcept;

private:
    std::array<FrameSmoother, 3> amounts { FrameSmoother { 0.0f }, FrameSmoother { 0.0f }, FrameSmoother { 0.0f } };
    FrameSmoother floorDb { 0.0f };
};

// A model of the reference engine: sized by prepare (the only call that allocates), fed a record
// per block and spectra per frame: spectra[0] to spectra[numMain - 1] are the overhead channels,
// changed in place, spectra[firstRef + r] is reference r (0 kick, 1 snare, 2 toms), only read.
// reset forgets everything; clearHistory forgets the signal and keeps what was learnt, as a jump
// in the host's transport wants.
template <typename Model>
concept ReferenceModelEngine = requires (Model model, const ReferenceParams& params, std::complex<float>* const* spectra)
{
    model.prepare (48000.0, 4096, 1024, 2, 3);
    model.setParams (params);
    model.process (spectra, 2, 2, 3, 2049);
    model.reset();
    model.clearHistory();
    {
        Model::controls
        } -> std::convertible_to<ReferenceControls>;
};
} // namespace brivet
