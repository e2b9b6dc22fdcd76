#pragma once

// The plug-in's audio processor: it owns the parameter state, routes the main bus and the
// sidechains through the Fourier engine to the engines the mode selects, hands the result to the
// output stage, and publishes the sources' meters; parameters, output stage and saved state are
// units of their own.
//
// Threading: prepareToPlay, reset and layout queries come from the host while no block runs;
// processBlock runs on the audio thread and never allocates for blocks up to the prepared
// maximum; the editor reads apvts and the atomics below from the message thread.

#include "BlindSuppressor.h"
#include "OutputStage.h"
#include "Parameters.h"
#include "ReferenceDebleed.h"
#include "SpectralBlind.h"
#include "SpectralDebleed.h"
#include "SpectrumAnalyzer.h"
#include "StftProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <complex>
#include <mutex>
#include <vector>

namespace brivet
{
// Frame length of the Fourier engine and so the latency reported to the host.
inline constexpr int fftOrder = 12;
inline constexpr int latencySamples = 1 << fftOrder;
inline constexpr int overlap = 4;                                // frames per frame length: a hop of a quarter
inline constexpr int numSources = 3;                             // kick, snare, toms on input buses 1 to 3
inline constexpr int maxMainChannels = OutputStage::maxChannels; // the main bus is mono or stereo
inline constexpr int numWorkChannels = 5;                        // overhead left and right, then one reference per source
inline constexpr int firstReferenceChannel = 2;                  // the work channel of source 0; source i takes the next ones

// Sees each frame's overhead spectra before and after the engines: for measuring tools only, which
// use it to apply exactly the engines' per-bin changes to parts of the signal. Called on the audio
// thread, once per frame that the engines process.
class FrameObserver
{
public:
    virtual ~FrameObserver() = default;
    virtual void observe (const std::complex<float>* const* before, const std::complex<float>* const* after, int numBins) = 0;
};

// What a source strip shows of its drum's spectral model.
enum class DrumModelState
{
    notShown, // the spectral reference model does not run
    noSignal, // its close microphone is silent, absent or switched off
    waiting,  // for the drum's first own hit, which starts its model
    learning, // from its hits, still few
    learnt    // from enough hits for its removal to have settled
};

// Own hits after which a drum's model counts as learnt.
inline constexpr int hitsToLearn = 8;

// The buses with `mainChannels` in and out and each source's sidechain channel count (0: off).
[[nodiscard]] juce::AudioProcessor::BusesLayout busesLayout (int mainChannels, std::array<int, numSources> sidechainChannels);
} // namespace brivet

class BrivetAudioProcessor : public juce::AudioProcessor
{
    brivet::OutputStage output; // first, as outPeak refers to its meters

public:
    BrivetAudioProcessor();

    const juce::String getName() const override { return "Tressel"; }

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}
    void reset() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    bool isBusesLayoutSupported (const BusesLayout& layout) const override;
    juce::AudioProcessorParameter* getBypassParameter() const override { return apvts.getParameter (brivet::ParameterIDs::bypass); }

    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    // The factory presets are the host's programs. Selecting the program that is current changes
    // nothing, and a loaded state names the program it was saved at, so a host that selects its
    // stored program after loading a session does not undo the session's own values.
    int getNumPrograms() override;
    int getCurrentProgram() override { return currentProgram; }
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}

    // Message thread. A preset first returns every parameter to its default, so it is a complete
    // state, and becomes the current program; an index outside the preset list changes nothing.
    // Resetting applies "Init".
    void applyPreset (int index);
    void resetParametersToDefault();

    // Message thread: the reference engine forgets what it learnt, from its next frame on.
    void forgetLearntModels();

    // Before processing starts: the observer of every processed frame's overheads (null: none).
    void setFrameObserver (brivet::FrameObserver* newObserver) noexcept { observer = newObserver; }

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // Read directly by the editor; the atomics are written once per block by the audio thread.
    juce::AudioProcessorValueTreeState apvts;
    brivet::SpectrumAnalyzer analyzer; // fed with the main bus before and after processing
    std::array<std::atomic<float>, brivet::numSources> srcLevel {};
    std::array<std::atomic<bool>, brivet::numSources> srcPresent {};
    std::array<std::atomic<float>, brivet::OutputStage::maxChannels>& outPeak = output.peaks;
    std::array<std::atomic<brivet::DrumModelState>, brivet::numSources> srcModel {};
    std::array<std::atomic<int>, brivet::numSources> srcHits {};        // own hits each drum's model learnt from
    std::array<std::atomic<float>, brivet::numSources> srcRemovedDb {}; // how far each drum's bleed is lowered, lately
    static_assert (std::atomic<float>::is_always_lock_free && std::atomic<bool>::is_always_lock_free
                   && std::atomic<brivet::DrumModelState>::is_always_lock_free);

private:
    brivet::ParameterValues values { apvts };
    brivet::StftProcessor stft;
    brivet::BlindSuppressor blind;
    brivet::SpectralBlind spectralBlind;
    brivet::ReferenceDebleed reference;
    brivet::SpectralDebleed spectral;
    juce::AudioBuffer<float> monoScratch;
    brivet::FrameCallback frameCallback;
    brivet::EngineMode currentMode = brivet::EngineMode::Off;
    brivet::ReferenceModel currentModel = brivet::ReferenceModel::Spectral;
    brivet::BlindModel currentBlindModel = brivet::BlindModel::Spectral;
    juce::AudioBuffer<float> workBuffer;
    brivet::FrameObserver* observer = nullptr;
    std::array<std::vector<std::complex<float>>, brivet::maxMainChannels> observedInput; // a frame's overheads before the engines

    int currentProgram = 0; // the factory preset last applied: message thread

    // Saving, loading and preparing never overlap one another (the audio thread takes no lock).
    std::mutex stateLock;
    double preparedRate = 0.0;
    BusesLayout preparedLayout;
    std::atomic<bool> adaptiveForgetRequested { false };

    void measureSources (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    float strength01() const noexcept; // "strength" as a factor, 0 to 1
    brivet::BlindParams blindRecord (float strength) const noexcept;
    brivet::ReferenceParams referenceRecord (float strength) const noexcept;
    void fillReferences (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void routeFrame (std::complex<float>* const* spectra, int numBins) noexcept;
    const float* foldToMono (const juce::AudioBuffer<float>& main) noexcept;
    void publishDrumModels (bool spectralRuns) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrivetAudioProcessor)
};
