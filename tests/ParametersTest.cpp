#include "ParameterValues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using namespace testing_support;

TEST (ParameterLayout, HostSeesEveryParameterOfTheTableWithItsTypeRangeDefaultAndLabel)
{
    BrivetAudioProcessor processor;
    const auto& params = processor.getParameters();
    ASSERT_EQ (params.size(), static_cast<int> (brivet::parameterTable.size()));

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& spec = brivet::parameterTable[static_cast<size_t> (i)];
        SCOPED_TRACE (spec.id);
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (param, nullptr);

        EXPECT_EQ (param->getParameterID(), spec.id);
        EXPECT_EQ (param->getName (100), spec.name);
        EXPECT_EQ (param->getLabel(), spec.label);
        EXPECT_EQ (param->getVersionHint(), 1);
        EXPECT_TRUE (param->isAutomatable());
        EXPECT_FALSE (param->isMetaParameter());
        EXPECT_FALSE (param->isOrientationInverted());
        EXPECT_EQ (param->getCategory(), juce::AudioProcessorParameter::genericParameter);

        const auto& range = param->getNormalisableRange();
        EXPECT_EQ (range.start, spec.start);
        EXPECT_EQ (range.end, spec.end);
        EXPECT_EQ (range.interval, spec.interval);
        EXPECT_EQ (range.skew, spec.skew);
        EXPECT_FALSE (range.symmetricSkew);
        EXPECT_EQ (range.convertFrom0to1 (param->getDefaultValue()), spec.defaultValue);
        EXPECT_FLOAT_EQ (param->getDefaultValue(), spec.normalisedDefault());

        switch (spec.kind)
        {
            case brivet::ParameterKind::toggle: EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (param), nullptr); break;
            case brivet::ParameterKind::choice:
            {
                auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param);
                ASSERT_NE (choice, nullptr);
                EXPECT_EQ (choice->choices.size(), static_cast<int> (spec.choices.size()));
                for (size_t c = 0; c < spec.choices.size(); ++c)
                    EXPECT_EQ (choice->choices[static_cast<int> (c)], spec.choices[c]);
                break;
            }
            case brivet::ParameterKind::number: EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (param), nullptr); break;
        }
    }
}

TEST (ParameterLayout, HostSeesNormalisedDefaultsSkewedPositionsAndValueTexts)
{
    BrivetAudioProcessor processor;
    auto& apvts = processor.apvts;
    auto normalisedDefault = [&] (const char* id) { return apvts.getParameter (id)->getDefaultValue(); };

    EXPECT_FLOAT_EQ (normalisedDefault ("strength"), 0.65f);
    EXPECT_FLOAT_EQ (normalisedDefault ("engineMode"), 1.0f / 3.0f);
    EXPECT_NEAR (normalisedDefault ("blindProtectHz"), 0.7018f, 1.0e-4f);
    EXPECT_NEAR (normalisedDefault ("blindRelease"), 0.4564f, 1.0e-4f);
    EXPECT_NEAR (normalisedDefault ("refImpulseMs"), 0.4286f, 1.0e-4f);
    EXPECT_FLOAT_EQ (normalisedDefault ("refFloorDb"), 0.7f);

    auto* trim = apvts.getParameter ("outputTrim");
    EXPECT_EQ (trim->getText (trim->getValue(), 100), "0.00");
    EXPECT_EQ (trim->getLabel(), "dB");
    auto* strength = apvts.getParameter ("strength");
    EXPECT_EQ (strength->getText (strength->getValue(), 100), "65.0");
    auto* protect = apvts.getParameter ("blindProtectHz");
    EXPECT_NEAR (protect->convertFrom0to1 (0.5f), 2518.0f, 1.0f);
    auto* release = apvts.getParameter ("blindRelease");
    EXPECT_NEAR (release->convertFrom0to1 (0.5f), 140.0f, 0.5f);

    auto* engine = apvts.getParameter ("engineMode");
    engine->setValueNotifyingHost (1.0f);
    EXPECT_EQ (apvts.getRawParameterValue ("engineMode")->load(), 3.0f);
    EXPECT_EQ (engine->getCurrentValueAsText(), "Reference + Blind");
}

//==============================================================================
TEST (FactoryPresets, EachLeavesItsValuesAndEveryOtherParameterAtItsDefault)
{
    const auto& table = brivet::factoryPresets();
    ASSERT_EQ (table.size(), 7u);
    EXPECT_EQ (&table, &brivet::factoryPresets());
    EXPECT_STREQ (table[0].name, "Init");
    EXPECT_TRUE (table[0].settings.empty());

    for (int i = 0; i < static_cast<int> (table.size()); ++i)
    {
        const auto& preset = table[static_cast<size_t> (i)];
        SCOPED_TRACE (preset.name);
        Values values;
        for (const auto& setting : preset.settings)
            values.emplace_back (setting.paramId, setting.value);

        // From the editor's menu and as the host's program, from another program, with bypass,
        // delta and every other parameter away from their defaults.
        for (const bool asHostProgram : { false, true })
        {
            BrivetAudioProcessor processor;
            processor.applyPreset ((i + 1) % static_cast<int> (table.size()));
            moveAwayFromDefaults (processor);
            if (asHostProgram)
                processor.setCurrentProgram (i);
            else
                processor.applyPreset (i);

            expectValues (processor, values);
            expectPrograms (processor, i);
        }
    }
}

// A host selecting the program that is current changes nothing (it may do so after loading a
// session); the editor's menu and the reset always apply.
TEST (FactoryPresets, SelectingTheCurrentProgramKeepsEditedValues)
{
    BrivetAudioProcessor processor;
    processor.setCurrentProgram (3);
    processor.apvts.getParameter ("strength")->setValueNotifyingHost (0.2f);
    const auto edited = normalisedValues (processor);

    processor.setCurrentProgram (3);
    EXPECT_EQ (normalisedValues (processor), edited);

    processor.applyPreset (3);
    EXPECT_NE (normalisedValues (processor), edited);
}

TEST (FactoryPresets, SkewedValuesAreSetThroughTheParameterRange)
{
    BrivetAudioProcessor processor;
    processor.applyPreset (4);
    EXPECT_FLOAT_EQ (processor.apvts.getParameter ("blindProtectHz")->getValue(), std::pow (5000.0f / 11000.0f, 0.35f));
    EXPECT_FLOAT_EQ (processor.apvts.getParameter ("engineMode")->getValue(), 1.0f / 3.0f);
}

TEST (FactoryPresets, ResetReturnsEveryParameterToItsDefault)
{
    BrivetAudioProcessor processor;
    processor.applyPreset (3);
    moveAwayFromDefaults (processor);
    for (auto* param : processor.getParameters())
        ASSERT_NE (param->getValue(), param->getDefaultValue()) << param->getName (100);

    processor.resetParametersToDefault();
    expectValues (processor, {});
    expectPrograms (processor, 0); // "Init"
}

TEST (FactoryPresets, IndexOutsideTheListChangesNothing)
{
    BrivetAudioProcessor processor;
    processor.applyPreset (2);
    moveAwayFromDefaults (processor);
    const auto before = normalisedValues (processor);

    for (int index : { -1, 7, 100, std::numeric_limits<int>::min(), std::numeric_limits<int>::max() })
    {
        processor.applyPreset (index);
        processor.setCurrentProgram (index);
        EXPECT_EQ (normalisedValues (processor), before) << index;
        EXPECT_EQ (processor.getCurrentProgram(), 2) << index;
    }
}

// A preset is a complete state: every control it sets is read by the mode and models it selects.
TEST (FactoryPresets, EachSetsOnlyControlsItsOwnSettingsRead)
{
    for (const auto& preset : brivet::factoryPresets())
    {
        SCOPED_TRACE (preset.name);
        const auto valueOf = [&preset] (const char* id)
        {
            for (const auto& setting : preset.settings)
                if (std::string_view (setting.paramId) == id)
                    return setting.value;
            return brivet::findParameter (id)->defaultValue;
        };
        const brivet::EngineSelection selection { brivet::engineModeFromValue (valueOf ("engineMode")),
                                                  brivet::referenceModelFromValue (valueOf ("refModel")),
                                                  brivet::blindModelFromValue (valueOf ("blindModel")) };
        for (const auto& setting : preset.settings)
            EXPECT_TRUE (brivet::isParameterUsed (setting.paramId, selection)) << setting.paramId;
    }
}

TEST (ParameterUse, ControlsReadOnlyWhereTheSelectedEnginesAndModelsReadThem)
{
    using brivet::BlindModel;
    using brivet::EngineMode;
    using brivet::ReferenceModel;
    struct Case
    {
        const char* id;
        brivet::EngineSelection selection;
        bool used;
    };
    const Case cases[] = {
        { "mix", { EngineMode::Off }, true },
        { "strength", { EngineMode::Off }, false },
        { "strength", { EngineMode::Blind }, true },
        { "blindAmount", { EngineMode::Reference }, false },
        { "blindRelease", { EngineMode::ReferencePlusBlind }, true },
        { "blindModel", { EngineMode::Blind }, true },
        { "blindModel", { EngineMode::Reference }, false },
        { "blindProtectHz", { EngineMode::Blind, ReferenceModel::Spectral, BlindModel::Classic }, true },
        { "blindProtectHz", { EngineMode::Blind, ReferenceModel::Spectral, BlindModel::Spectral }, true },
        { "refModel", { EngineMode::Blind }, false },
        { "refFloorDb", { EngineMode::Reference }, true },
        { "kickAmount", { EngineMode::ReferencePlusBlind }, true },
        { "tomsEnable", { EngineMode::Blind }, false },
        { "refCleanup", { EngineMode::Reference, ReferenceModel::Adaptive }, true },
        { "refCleanup", { EngineMode::Reference, ReferenceModel::Spectral }, false },
        { "blindProtectHz", { EngineMode::Reference, ReferenceModel::Spectral }, true },
        { "blindProtectHz", { EngineMode::Reference, ReferenceModel::Adaptive }, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (brivet::isParameterUsed (c.id, c.selection), c.used)
            << c.id << " in " << brivet::engineModeNames[static_cast<size_t> (c.selection.mode)] << ", "
            << brivet::referenceModelNames[static_cast<size_t> (c.selection.referenceModel)] << ", "
            << brivet::blindModelNames[static_cast<size_t> (c.selection.blindModel)];
}
} // namespace
