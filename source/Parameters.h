#pragma once

// The plug-in's parameters: their IDs, one table of what each is (name, type, range, default,
// label, choices) from which the host's parameter layout is built and which tests and host checks
// read, the typed choices, which parameters the selected engines read, the raw values the audio
// thread reads, and the factory presets.
//
// Threading: the table and presets are constant; createParameterLayout runs once per processor;
// ParameterValues is read on the audio thread.

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <optional>
#include <span>
#include <string_view>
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
inline constexpr const char* refLearn = "refLearn";
inline constexpr const char* blindModel = "blindModel";
} // namespace ParameterIDs

// Which engines run: the choice index of "engineMode".
enum class EngineMode
{
    Off,
    Blind,
    Reference,
    ReferencePlusBlind
};

inline constexpr std::array<const char*, 4> engineModeNames { "Off", "Blind", "Reference", "Reference + Blind" };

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

inline constexpr std::array<const char*, 2> referenceModelNames { "Adaptive", "Spectral" };

// The model a raw "refModel" value selects.
[[nodiscard]] ReferenceModel referenceModelFromValue (float value) noexcept;

// Whether the reference engine goes on learning: the choice index of "refLearn".
enum class ReferenceLearning
{
    Learn, // adapts to what it hears
    Hold   // removes with the model as learnt, learns nothing more
};

inline constexpr std::array<const char*, 2> referenceLearningNames { "Learn", "Hold" };

// How the blind engine finds bleed: the choice index of "blindModel".
enum class BlindModel
{
    Classic, // ducks the shell band after a low hit
    Spectral // takes what rises above the predicted cymbals after a low hit
};

inline constexpr std::array<const char*, 2> blindModelNames { "Classic", "Spectral" };

// The model a raw "blindModel" value selects.
[[nodiscard]] BlindModel blindModelFromValue (float value) noexcept;

// What runs: the engine mode and the model of each engine.
struct EngineSelection
{
    EngineMode mode = EngineMode::Blind;
    ReferenceModel referenceModel = ReferenceModel::Spectral;
    BlindModel blindModel = BlindModel::Spectral;
};

enum class ParameterKind
{
    toggle,
    choice,
    number
};

// One parameter as the host sees it. Values are in the parameter's own units: percent, Hz, ms,
// dB, a choice index, or 0 and 1 for a switch.
struct ParameterSpec
{
    const char* id;
    const char* name;
    ParameterKind kind;
    float start = 0.0f; // number: the range; choice and toggle: 0 to the last index
    float end = 1.0f;
    float interval = 1.0f;
    float skew = 1.0f;
    float defaultValue = 0.0f;
    const char* label = "";
    std::span<const char* const> choices {};

    [[nodiscard]] juce::NormalisableRange<float> range() const { return { start, end, interval, skew }; }
    [[nodiscard]] float normalisedDefault() const { return range().convertTo0to1 (defaultValue); }
};

// Every parameter, in host order. New parameters go last, so automation keeps its indices.
inline constexpr std::array<ParameterSpec, 23> parameterTable { {
    { ParameterIDs::bypass, "Bypass", ParameterKind::toggle },
    { ParameterIDs::engineMode, "Engine", ParameterKind::choice, 0, 3, 1, 1, 1, "", engineModeNames },
    { ParameterIDs::strength, "Strength", ParameterKind::number, 0, 100, 0.1f, 1, 65, "%" },
    { ParameterIDs::mix, "Mix", ParameterKind::number, 0, 100, 0.1f, 1, 100, "%" },
    { ParameterIDs::outputTrim, "Output Trim", ParameterKind::number, -24, 24, 0.01f, 1, 0, "dB" },
    { ParameterIDs::delta, "Delta (listen to removed)", ParameterKind::toggle },
    { ParameterIDs::blindAmount, "Blind Amount", ParameterKind::number, 0, 100, 0.1f, 1, 100, "%" },
    { ParameterIDs::blindProtectHz, "Cymbal Protect", ParameterKind::number, 1000, 12000, 1, 0.35f, 5000, "Hz" },
    { ParameterIDs::blindSensitivity, "Blind Sensitivity", ParameterKind::number, 0, 100, 0.1f, 1, 50, "%" },
    { ParameterIDs::blindRelease, "Blind Release", ParameterKind::number, 20, 500, 1, 0.5f, 120, "ms" },
    { ParameterIDs::refAmount, "Reference Amount", ParameterKind::number, 0, 100, 0.1f, 1, 100, "%" },
    { ParameterIDs::refImpulseMs, "Bleed Path Length", ParameterKind::number, 10, 80, 1, 1, 40, "ms" },
    { ParameterIDs::refFloorDb, "Subtraction Floor", ParameterKind::number, -60, 0, 0.1f, 1, -18, "dB" },
    { ParameterIDs::refCleanup, "Residual Cleanup", ParameterKind::number, 0, 100, 0.1f, 1, 0, "%" },
    { ParameterIDs::kickEnable, "Kick Enable", ParameterKind::toggle, 0, 1, 1, 1, 1 },
    { ParameterIDs::kickAmount, "Kick Amount", ParameterKind::number, 0, 100, 0.1f, 1, 100, "%" },
    { ParameterIDs::snareEnable, "Snare Enable", ParameterKind::toggle, 0, 1, 1, 1, 1 },
    { ParameterIDs::snareAmount, "Snare Amount", ParameterKind::number, 0, 100, 0.1f, 1, 100, "%" },
    { ParameterIDs::tomsEnable, "Toms Enable", ParameterKind::toggle, 0, 1, 1, 1, 1 },
    { ParameterIDs::tomsAmount, "Toms Amount", ParameterKind::number, 0, 100, 0.1f, 1, 100, "%" },
    // New instances take the model that measures best on real recordings; a state saved before
    // the choice existed loads the adaptive one.
    { ParameterIDs::refModel, "Reference Model", ParameterKind::choice, 0, 1, 1, 1, static_cast<float> (ReferenceModel::Spectral), "",
      referenceModelNames },
    { ParameterIDs::refLearn, "Reference Learning", ParameterKind::choice, 0, 1, 1, 1, 0, "", referenceLearningNames },
    // New instances take the model that measures best on real overhead pairs; a state saved
    // before the choice existed loads the classic one.
    { ParameterIDs::blindModel, "Blind Model", ParameterKind::choice, 0, 1, 1, 1, static_cast<float> (BlindModel::Spectral), "",
      blindModelNames },
} };

// The row of this ID; nothing for an ID that is not one of ours.
[[nodiscard]] std::optional<ParameterSpec> findParameter (std::string_view id) noexcept;

// The host's parameters, built from the table.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// Whether the engines and models selected read the parameter; the editor dims the controls of
// those that do not.
[[nodiscard]] bool isParameterUsed (std::string_view id, const EngineSelection& selection) noexcept;

// The raw value of every parameter the signal path reads, looked up once; read on the audio thread.
struct ParameterValues
{
    explicit ParameterValues (juce::AudioProcessorValueTreeState& apvts);

    std::atomic<float>* bypass;
    std::atomic<float>* engineMode;
    std::atomic<float>* strength;
    std::atomic<float>* mix;
    std::atomic<float>* outputTrim;
    std::atomic<float>* delta;
    std::atomic<float>* blindAmount;
    std::atomic<float>* blindProtectHz;
    std::atomic<float>* blindSensitivity;
    std::atomic<float>* blindRelease;
    std::atomic<float>* refAmount;
    std::atomic<float>* refImpulseMs;
    std::atomic<float>* refFloorDb;
    std::atomic<float>* refCleanup;
    std::array<std::atomic<float>*, 3> sourceEnable; // kick, snare, toms
    std::array<std::atomic<float>*, 3> sourceAmount;
    std::atomic<float>* refModel;
    std::atomic<float>* refLearn;
    std::atomic<float>* blindModel;
};

// One parameter of a factory preset, in the parameter's own units.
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
} // namespace brivet
