#include "Parameters.h"

#include "ReferenceDebleed.h"
#include "SpectralBlind.h"
#include "SpectralDebleed.h"

#include <algorithm>

namespace brivet
{
namespace
{
std::unique_ptr<juce::RangedAudioParameter> makeParameter (const ParameterSpec& spec)
{
    const juce::ParameterID id { spec.id, 1 };
    switch (spec.kind)
    {
        case ParameterKind::toggle: return std::make_unique<juce::AudioParameterBool> (id, spec.name, spec.defaultValue >= 0.5f);
        case ParameterKind::choice:
        {
            juce::StringArray choices;
            for (const auto* choice : spec.choices)
                choices.add (choice);
            return std::make_unique<juce::AudioParameterChoice> (id, spec.name, choices, static_cast<int> (spec.defaultValue));
        }
        case ParameterKind::number: break;
    }
    return std::make_unique<juce::AudioParameterFloat> (id, spec.name, spec.range(), spec.defaultValue,
                                                        juce::AudioParameterFloatAttributes().withLabel (spec.label));
}

ReferenceControls controlsOf (ReferenceModel model) noexcept
{
    return model == ReferenceModel::Spectral ? SpectralDebleed::controls : ReferenceDebleed::controls;
}
} // namespace

EngineMode engineModeFromValue (float value) noexcept
{
    constexpr int last = static_cast<int> (EngineMode::ReferencePlusBlind);
    return static_cast<EngineMode> (std::clamp (static_cast<int> (value), 0, last));
}

ReferenceModel referenceModelFromValue (float value) noexcept
{
    return value >= 0.5f ? ReferenceModel::Spectral : ReferenceModel::Adaptive;
}

BlindModel blindModelFromValue (float value) noexcept
{
    return value >= 0.5f ? BlindModel::Spectral : BlindModel::Classic;
}

std::optional<ParameterSpec> findParameter (std::string_view id) noexcept
{
    for (const auto& spec : parameterTable)
        if (id == spec.id)
            return spec;
    return std::nullopt;
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& spec : parameterTable)
        layout.add (makeParameter (spec));
    return layout;
}

bool isParameterUsed (std::string_view id, const EngineSelection& selection) noexcept
{
    namespace ids = ParameterIDs;
    const auto is = [id] (std::initializer_list<const char*> ids)
    { return std::any_of (ids.begin(), ids.end(), [id] (const char* i) { return id == i; }); };
    const auto controls = controlsOf (selection.referenceModel);
    const bool reference = runsReference (selection.mode), blind = runsBlind (selection.mode);
    const bool classicBlind = blind && selection.blindModel == BlindModel::Classic;

    if (is ({ ids::strength }))
        return selection.mode != EngineMode::Off;
    if (is ({ ids::blindProtectHz }))
        return classicBlind || (blind && SpectralBlind::readsCymbalProtect) || (reference && controls.cymbalProtect);
    if (is ({ ids::blindAmount, ids::blindSensitivity, ids::blindRelease, ids::blindModel }))
        return blind;
    if (is ({ ids::refModel, ids::refLearn }))
        return reference;
    if (is ({ ids::refAmount, ids::kickEnable, ids::kickAmount, ids::snareEnable, ids::snareAmount, ids::tomsEnable, ids::tomsAmount }))
        return reference && controls.sourceAmounts;
    if (is ({ ids::refImpulseMs }))
        return reference && controls.pathLength;
    if (is ({ ids::refFloorDb }))
        return reference && controls.floor;
    if (is ({ ids::refCleanup }))
        return reference && controls.cleanup;
    return true; // bypass, engine, mix, trim and delta act in every mode
}

ParameterValues::ParameterValues (juce::AudioProcessorValueTreeState& apvts)
{
    namespace ids = ParameterIDs;
    const auto value = [&apvts] (const char* id) { return apvts.getRawParameterValue (id); };
    bypass = value (ids::bypass);
    engineMode = value (ids::engineMode);
    strength = value (ids::strength);
    mix = value (ids::mix);
    outputTrim = value (ids::outputTrim);
    delta = value (ids::delta);
    blindAmount = value (ids::blindAmount);
    blindProtectHz = value (ids::blindProtectHz);
    blindSensitivity = value (ids::blindSensitivity);
    blindRelease = value (ids::blindRelease);
    refAmount = value (ids::refAmount);
    refImpulseMs = value (ids::refImpulseMs);
    refFloorDb = value (ids::refFloorDb);
    refCleanup = value (ids::refCleanup);
    sourceEnable = { value (ids::kickEnable), value (ids::snareEnable), value (ids::tomsEnable) };
    sourceAmount = { value (ids::kickAmount), value (ids::snareAmount), value (ids::tomsAmount) };
    refModel = value (ids::refModel);
    refLearn = value (ids::refLearn);
    blindModel = value (ids::blindModel);
}

const std::vector<FactoryPreset>& factoryPresets()
{
    namespace id = ParameterIDs;
    constexpr auto blind = static_cast<float> (EngineMode::Blind);
    constexpr auto reference = static_cast<float> (EngineMode::Reference);
    constexpr auto both = static_cast<float> (EngineMode::ReferencePlusBlind);

    // Each sets only controls that its own mode and the models it selects read.
    static const std::vector<FactoryPreset> presets {
        { "Init", {} },
        { "Reference - Kick + Snare",
          { { id::engineMode, reference },
            { id::strength, 100 },
            { id::refImpulseMs, 45 },
            { id::refFloorDb, -20 },
            { id::tomsEnable, 0 } } },
        { "Reference - Full Kit",
          { { id::engineMode, reference }, { id::strength, 100 }, { id::refImpulseMs, 50 }, { id::refFloorDb, -20 } } },
        { "Reference - Aggressive",
          { { id::engineMode, reference }, { id::strength, 100 }, { id::refImpulseMs, 55 }, { id::refFloorDb, -30 } } },
        { "Blind - Gentle",
          { { id::engineMode, blind },
            { id::strength, 70 },
            { id::blindAmount, 60 },
            { id::blindSensitivity, 45 },
            { id::blindProtectHz, 6000 },
            { id::blindRelease, 150 } } },
        { "Blind - Strong",
          { { id::engineMode, blind },
            { id::strength, 100 },
            { id::blindAmount, 100 },
            { id::blindSensitivity, 65 },
            { id::blindProtectHz, 4500 },
            { id::blindRelease, 100 } } },
        { "De-bleed + Polish (Both)",
          { { id::engineMode, both },
            { id::strength, 100 },
            { id::refImpulseMs, 48 },
            { id::refFloorDb, -22 },
            { id::blindAmount, 45 },
            { id::blindSensitivity, 40 },
            { id::blindProtectHz, 4000 },
            { id::blindRelease, 140 } } },
    };
    return presets;
}

std::optional<int> findFactoryPreset (const juce::String& name)
{
    const auto& presets = factoryPresets();
    for (size_t i = 0; i < presets.size(); ++i)
        if (name.equalsIgnoreCase (presets[i].name))
            return static_cast<int> (i);
    return std::nullopt;
}
} // namespace brivet
