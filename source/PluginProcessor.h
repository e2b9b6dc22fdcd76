#pragma once

// The plug-in's audio processor: parameter state, signal path and published meter values.
//
// Threading: prepareToPlay, reset and layout queries come from the host while no block runs;
// processBlock runs on the audio thread and never allocates for blocks up to the prepared
// maximum; the editor reads apvts and the atomics below from the message thread.

#include "BlindSuppressor.h"
#include "ReferenceDebleed.h"
#include "SpectralDebleed.h"
#include "SpectrumAnalyzer.h"
#include "StftProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <optional>
#include <vector>

namespace brivet
{
// Parameter IDs: what hosts store automation and saved states under, so they never change.
namespace ParameterIDs
{
inline constexpr const char* bypass = "bypass";
inline constexpr const char* engineMode = "engineMode";
inline constexpr const char* strength = "strength";
inline constexpr const char* mix = "mix";
inline constexpr const char* outputTrim = "outputTrim";
inline constexpr const char* delta = "delta";
inline constexpr const char* blindAmount = "blindAmount";
inline constexpr const char* blindProtectHz = "blindProtectHz";
inline constexpr const char* blindSensitivity = "blindSensitivity";
inline constexpr const char* blindRelease = "blindRelease";
inline constexpr const char* refAmount = "refAmount";
inline constexpr const char* refImpulseMs = "refImpulseMs";
inline constexpr const char* refFloorDb = "refFloorDb";
inline constexpr const char* refCleanup = "refCleanup";
inline constexpr const char* kickEnable = "kickEnable";
inline constexpr const char* kickAmount = "kickAmount";
inline constexpr const char* snareEnable = "snareEnable";
inline constexpr const char* snareAmount = "snareAmount";
inline constexpr const char* tomsEnable = "tomsEnable";
inline constexpr const char* tomsAmount = "tomsAmount";
inline constexpr const char* refModel = "refModel";
} // namespace ParameterIDs

// The twenty-one automatable parameters, in host order.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// Which engines run: the choice index of "engineMode".
enum class EngineMode
{
    Off,
    Blind,
    Reference,
    ReferencePlusBlind
};

[[nodiscard]] constexpr bool runsBlind (EngineMode mode) noexcept
{
    return mode == EngineMode::Blind || mode == EngineMode::ReferencePlusBlind;
}

[[nodiscard]] constexpr bool runsReference (EngineMode mode) noexcept
{
    return mode == EngineMode::Reference || mode == EngineMode::ReferencePlusBlind;
}

// The mode a raw "engineMode" value or choice index selects (truncated, limited to the four modes).
[[nodiscard]] EngineMode engineModeFromValue (float value) noexcept;

// How the reference engine removes bleed: the choice index of "refModel".
enum class ReferenceModel
{
    Adaptive, // the bleed paths' complex responses, learnt and subtracted
    Spectral  // the bleed's power per bin, learnt from the drums' own hits, taken away by a gain
};

// The model a raw "refModel" value selects.
[[nodiscard]] ReferenceModel referenceModelFromValue (float value) noexcept;

// One parameter of a factory preset, in the parameter's own units (a choice index, 0 or 1 for a switch).
struct PresetSetting
{
    const char* paramId;
    float value;
};

// A factory preset: its menu name and the parameters it sets on top of the defaults, in order.
struct FactoryPreset
{
    const char* name;
    std::vector<PresetSetting> settings;
};

// The seven factory presets offered by the editor, built on first use and never modified.
const std::vector<FactoryPreset>& factoryPresets();

// The index of the factory preset with this name, ignoring case.
[[nodiscard]] std::optional<int> findFactoryPreset (const juce::String& name);

// Frame length of the Fourier engine and so the latency reported to the host.
inline constexpr int fftOrder = 12;
inline constexpr int latencySamples = 1 << fftOrder;
inline constexpr int numSources = 3;     // kick, snare, toms on input buses 1 to 3
inline constexpr int maxMainChannels = 2; // the main bus is mono or stereo
inline constexpr int numWorkChannels = 5; // overhead left and right, then one reference per source

// The buses with `mainChannels` in and out and each source's sidechain channel count (0: off).
[[nodiscard]] juce::AudioProcessor::BusesLayout busesLayout (int mainChannels, std::array<int, numSources> sidechainChannels);
} // namespace brivet

class BrivetAudioProcessor : public juce::AudioProcessor
{
public:
    BrivetAudioProcessor();

    const juce::String getName() const override { return "Tressel"; }

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}
    void reset() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    bool isBusesLayoutSupported (const BusesLayout& layout) const override;
    juce::AudioProcessorParameter* getBypassParameter() const override { return bypassParam; }

    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    // Message thread. A preset first returns every parameter to its default, so it is a complete
    // state; an index outside the preset list changes nothing.
    void applyPreset (int index);
    void resetParametersToDefault();

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // Read directly by the editor; the atomics are written once per block by the audio thread.
    juce::AudioProcessorValueTreeState apvts;
    brivet::SpectrumAnalyzer analyzer; // fed with the main bus before and after processing
    std::array<std::atomic<float>, brivet::numSources> srcLevel {};
    std::array<std::atomic<bool>, brivet::numSources> srcPresent {};
    std::array<std::atomic<float>, 2> outPeak {};
    static_assert (std::atomic<float>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

private:
    brivet::StftProcessor stft;
    brivet::BlindSuppressor blind;
    brivet::ReferenceDebleed reference;
    brivet::SpectralDebleed spectral;
    juce::AudioBuffer<float> monoScratch;
    brivet::FrameCallback frameCallback;
    brivet::EngineMode currentMode = brivet::EngineMode::Off;
    brivet::ReferenceModel currentModel = brivet::ReferenceModel::Spectral;
    juce::RangedAudioParameter* bypassParam = nullptr;
    std::atomic<float>* bypassValue = nullptr;

    std::array<std::vector<float>, brivet::maxMainChannels> dryDelay; // the latency's worth of dry samples per channel
    int dryDelayPos = 0;
    juce::AudioBuffer<float> dryBuffer;
    juce::AudioBuffer<float> workBuffer;
    juce::SmoothedValue<float> mixSmoothed { 1.0f };
    juce::SmoothedValue<float> trimSmoothed { 1.0f };

    // Raw values read by the audio thread, looked up once at construction.
    std::atomic<float>* engineModeValue = nullptr;
    std::atomic<float>* mixValue = nullptr;
    std::atomic<float>* outputTrimValue = nullptr;
    std::atomic<float>* deltaValue = nullptr;
    std::atomic<float>* refModelValue = nullptr;

    // Raw values of the parameters that become the engines' records.
    struct EngineParameterValues
    {
        std::atomic<float>* strength = nullptr;
        std::atomic<float>* blindAmount = nullptr;
        std::atomic<float>* blindSensitivity = nullptr;
        std::atomic<float>* blindProtectHz = nullptr;
        std::atomic<float>* blindRelease = nullptr;
        std::atomic<float>* refAmount = nullptr;
        std::atomic<float>* refImpulseMs = nullptr;
        std::atomic<float>* refFloorDb = nullptr;
        std::atomic<float>* refCleanup = nullptr;
        std::array<std::atomic<float>*, brivet::numSources> sourceEnable {};
        std::array<std::atomic<float>*, brivet::numSources> sourceAmount {};
    } engineValues;

    void delayDryPath (int numChannels, int numSamples) noexcept;
    void measureSources (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    float strength01() const noexcept; // "strength" as a factor, 0 to 1
    brivet::BlindParams blindRecord (float strength) const noexcept;
    brivet::ReferenceParams referenceRecord (float strength) const noexcept;
    void fillReferences (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void routeFrame (std::complex<float>* const* spectra, int numBins) noexcept;
    void selectOutput (juce::AudioBuffer<float>& main, bool passThrough) noexcept;
    void applyTrim (juce::AudioBuffer<float>& main, bool bypassed) noexcept;
    void publishOutputPeaks (const juce::AudioBuffer<float>& main, int numCopy) noexcept;
    const float* foldToMono (const juce::AudioBuffer<float>& main) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrivetAudioProcessor)
};
