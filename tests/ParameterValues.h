#pragma once

// Parameter values of a processor as tests set and check them.

#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace testing_support
{
using Values = std::vector<std::pair<const char*, float>>;

inline float rawValue (BrivetAudioProcessor& p, const juce::String& id)
{
    return p.apvts.getRawParameterValue (id)->load();
}

inline std::vector<float> normalisedValues (BrivetAudioProcessor& p)
{
    std::vector<float> values;
    for (auto* param : p.getParameters())
        values.push_back (param->getValue());
    return values;
}

// Moves every parameter, switches and choices included, away from its default.
inline void moveAwayFromDefaults (BrivetAudioProcessor& p)
{
    for (auto* param : p.getParameters())
        param->setValueNotifyingHost (param->getDefaultValue() < 0.5f ? 0.9f : 0.1f);
}

// Every parameter at its default except the listed ones, checked in raw units.
inline void expectValues (BrivetAudioProcessor& p, const Values& changed)
{
    for (auto* param : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        const auto id = ranged->getParameterID();
        float expected = ranged->convertFrom0to1 (ranged->getDefaultValue());
        for (const auto& [changedId, value] : changed)
            if (id == changedId)
                expected = value;
        EXPECT_NEAR (rawValue (p, id), expected, 1.0e-3f) << id;
    }
}

// The host's programs are the factory presets by name, and the current one is as given.
inline void expectPrograms (BrivetAudioProcessor& p, int current)
{
    const auto& presets = brivet::factoryPresets();
    ASSERT_EQ (p.getNumPrograms(), static_cast<int> (presets.size()));
    for (int i = 0; i < p.getNumPrograms(); ++i)
        EXPECT_EQ (p.getProgramName (i), presets[static_cast<size_t> (i)].name);
    EXPECT_EQ (p.getProgramName (p.getNumPrograms()), "");
    EXPECT_EQ (p.getCurrentProgram(), current);
}
} // namespace testing_support
