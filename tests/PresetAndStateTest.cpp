#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace
{
using Values = std::vector<std::pair<const char*, float>>;

float rawValue (BrivetAudioProcessor& p, const juce::String& id) { return p.apvts.getRawParameterValue (id)->load(); }

std::vector<float> normalisedValues (BrivetAudioProcessor& p)
{
    std::vector<float> values;
    for (auto* param : p.getParameters())
        values.push_back (param->getValue());
    return values;
}

// Moves every parameter, switches and choices included, away from its default.
void moveAwayFromDefaults (BrivetAudioProcessor& p)
{
    for (auto* param : p.getParameters())
        param->setValueNotifyingHost (param->getDefaultValue() < 0.5f ? 0.9f : 0.1f);
}

// Every parameter at its default except the listed ones, checked in raw units.
void expectValues (BrivetAudioProcessor& p, const Values& changed)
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

void expectOneEmptyProgram (BrivetAudioProcessor& p)
{
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "");
}

//==============================================================================
struct PresetCase
{
    const char* name;
    Values values;
};

TEST (FactoryPresets, EachLeavesItsValuesAndEveryOtherParameterAtItsDefault)
{
    const PresetCase presets[] = {
        { "Init", {} },
        { "Reference - Kick + Snare",
          { { "engineMode", 2 }, { "strength", 100 }, { "refImpulseMs", 45 }, { "refFloorDb", -20 }, { "refCleanup", 0 },
            { "tomsEnable", 0 } } },
        { "Reference - Full Kit",
          { { "engineMode", 2 }, { "strength", 100 }, { "refImpulseMs", 50 }, { "refFloorDb", -20 }, { "refCleanup", 15 } } },
        { "Reference - Aggressive",
          { { "engineMode", 2 }, { "strength", 100 }, { "refImpulseMs", 55 }, { "refFloorDb", -30 }, { "refCleanup", 35 } } },
        { "Blind - Gentle",
          { { "engineMode", 1 }, { "strength", 70 }, { "blindAmount", 60 }, { "blindSensitivity", 45 },
            { "blindProtectHz", 6000 }, { "blindRelease", 150 } } },
        { "Blind - Strong",
          { { "engineMode", 1 }, { "strength", 100 }, { "blindAmount", 100 }, { "blindSensitivity", 65 },
            { "blindProtectHz", 4500 }, { "blindRelease", 100 } } },
        { "De-bleed + Polish (Both)",
          { { "engineMode", 3 }, { "strength", 100 }, { "refImpulseMs", 48 }, { "refFloorDb", -22 }, { "refCleanup", 20 },
            { "blindAmount", 45 }, { "blindSensitivity", 40 }, { "blindProtectHz", 6500 }, { "blindRelease", 140 } } },
    };

    const auto& table = brivet::factoryPresets();
    ASSERT_EQ (table.size(), std::size (presets));
    EXPECT_EQ (&table, &brivet::factoryPresets());

    for (int i = 0; i < static_cast<int> (std::size (presets)); ++i)
    {
        const auto& preset = presets[i];
        SCOPED_TRACE (preset.name);
        EXPECT_STREQ (table[static_cast<size_t> (i)].name, preset.name);

        // Bypass, delta and every other parameter start away from their defaults.
        BrivetAudioProcessor processor;
        moveAwayFromDefaults (processor);
        processor.applyPreset (i);

        expectValues (processor, preset.values);
        expectOneEmptyProgram (processor);
    }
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
    moveAwayFromDefaults (processor);
    for (auto* param : processor.getParameters())
        ASSERT_NE (param->getValue(), param->getDefaultValue()) << param->getName (100);

    processor.resetParametersToDefault();
    expectValues (processor, {});
}

TEST (FactoryPresets, IndexOutsideTheListChangesNothing)
{
    BrivetAudioProcessor processor;
    moveAwayFromDefaults (processor);
    const auto before = normalisedValues (processor);

    for (int index : { -1, 7, 100, std::numeric_limits<int>::min(), std::numeric_limits<int>::max() })
    {
        processor.applyPreset (index);
        EXPECT_EQ (normalisedValues (processor), before) << index;
    }
}

//==============================================================================
juce::MemoryBlock savedState (BrivetAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

juce::MemoryBlock wrapXml (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

TEST (SavedState, LoadingIntoAFreshInstanceRestoresEveryValueAndNoPreset)
{
    BrivetAudioProcessor source;
    source.applyPreset (6);
    EXPECT_FALSE (savedState (source).toString().contains ("Polish"));

    moveAwayFromDefaults (source);
    const auto state = savedState (source);

    BrivetAudioProcessor loaded;
    loaded.setStateInformation (state.getData(), static_cast<int> (state.getSize()));

    for (auto* param : source.getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (param)->getParameterID();
        EXPECT_EQ (rawValue (loaded, id), rawValue (source, id)) << id;
    }
    EXPECT_EQ (rawValue (loaded, "bypass"), 1.0f);
    EXPECT_EQ (rawValue (loaded, "delta"), 1.0f);
    expectOneEmptyProgram (loaded);
}

TEST (SavedState, BlobIsTheBinaryXmlWrapperAroundOneParamPerParameter)
{
    BrivetAudioProcessor processor;
    const auto state = savedState (processor);
    const auto* bytes = static_cast<const char*> (state.getData());
    const auto size = static_cast<int> (state.getSize());

    ASSERT_GT (size, 9);
    EXPECT_EQ (std::string (bytes, 4), "VC2!");
    EXPECT_EQ (static_cast<int> (juce::ByteOrder::littleEndianInt (bytes + 4)), size - 9);
    EXPECT_EQ (bytes[size - 1], 0);

    const std::string text (bytes + 8, static_cast<size_t> (size - 9));
    EXPECT_EQ (text.find_first_of ("\r\n"), std::string::npos);
    EXPECT_EQ (text.find ('\0'), std::string::npos);

    const auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())));
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("PARAMS"));
    ASSERT_EQ (xml->getNumChildElements(), 21);

    const auto& params = processor.getParameters();
    for (int i = 0; i < 21; ++i)
    {
        const auto* child = xml->getChildElement (i);
        EXPECT_TRUE (child->hasTagName ("PARAM"));
        EXPECT_EQ (child->getStringAttribute ("id"), dynamic_cast<juce::RangedAudioParameter*> (params[i])->getParameterID());
    }
    EXPECT_EQ (xml->getChildByAttribute ("id", "strength")->getDoubleAttribute ("value"), 65.0);
    EXPECT_EQ (xml->getChildByAttribute ("id", "engineMode")->getDoubleAttribute ("value"), 1.0);
}

struct InvalidStateCase
{
    const char* name;
    std::function<juce::MemoryBlock (const juce::MemoryBlock& valid)> make;
};

juce::MemoryBlock withInt32At (juce::MemoryBlock block, size_t offset, juce::uint32 value)
{
    value = juce::ByteOrder::swapIfBigEndian (value);
    std::memcpy (static_cast<char*> (block.getData()) + offset, &value, sizeof (value));
    return block;
}

juce::MemoryBlock withValue (const juce::MemoryBlock& valid, const char* id, const char* value)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (valid.getData(), static_cast<int> (valid.getSize()));
    xml->getChildByAttribute ("id", id)->setAttribute ("value", value);
    return wrapXml (*xml);
}

std::string stateText (const juce::MemoryBlock& valid)
{
    return { static_cast<const char*> (valid.getData()) + 8, valid.getSize() - 9 };
}

// The binary wrapper around any text: magic number, length, the text, a terminating zero.
juce::MemoryBlock wrapText (const std::string& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt (static_cast<int> (text.size()));
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

juce::MemoryBlock withTextAfter (const juce::MemoryBlock& valid, const std::string& anchor, const std::string& inserted)
{
    auto text = stateText (valid);
    return wrapText (text.insert (text.find (anchor) + anchor.size(), inserted));
}

std::string repeated (const std::string& s, int times)
{
    std::string r;
    for (int i = 0; i < times; ++i)
        r += s;
    return r;
}

TEST (SavedState, DataThatIsNotAValidStateChangesNothing)
{
    const InvalidStateCase cases[] = {
        { "emptyBlock", [] (auto&) { return juce::MemoryBlock(); } },
        { "eightBytes", [] (auto& valid) { return juce::MemoryBlock (valid.getData(), 8); } },
        { "wrongMagic", [] (auto& valid) { return withInt32At (valid, 0, 0x21324357); } },
        { "zeroLength", [] (auto& valid) { return withInt32At (valid, 4, 0); } },
        { "negativeLength", [] (auto& valid) { return withInt32At (valid, 4, 0x80000000); } },
        { "lengthBeyondTruncatedData", [] (auto& valid) { return juce::MemoryBlock (valid.getData(), valid.getSize() / 2); } },
        { "rootOtherThanParams",
          [] (auto& valid) {
              auto xml = juce::AudioProcessor::getXmlFromBinary (valid.getData(), static_cast<int> (valid.getSize()));
              xml->setTagName ("STATE");
              return wrapXml (*xml);
          } },
        { "notANumber", [] (auto& valid) { return withValue (valid, "mix", "nan"); } },
        // Each of these would hang, overflow the stack or load without the check of the text.
        { "processingInstructionInsideTheRoot", [] (auto& valid) { return withTextAfter (valid, "<PARAMS>", "<?p?>x"); } },
        { "selfReferencingEntity",
          [] (auto& valid) {
              const auto declared = withTextAfter (valid, "?>", "<!DOCTYPE PARAMS [<!ENTITY e \"&e;\">]>");
              return withTextAfter (declared, "<PARAMS>", "&e;");
          } },
        { "malformedUtf8", [] (auto& valid) { return withTextAfter (valid, "\"strength\" value=\"", "\xf0x"); } },
        { "deepNesting",
          [] (auto& valid) { return withTextAfter (valid, "<PARAMS>", repeated ("<x>", 300) + repeated ("</x>", 300)); } },
        { "garbage",
          [] (auto&) {
              juce::MemoryBlock block (4096);
              juce::Random (7).fillBitsRandomly (block.getData(), block.getSize());
              return block;
          } },
        { "noParameterEntries",
          [] (auto& valid) {
              auto xml = juce::AudioProcessor::getXmlFromBinary (valid.getData(), static_cast<int> (valid.getSize()));
              xml->deleteAllChildElements();
              return wrapXml (*xml);
          } },
        { "onlyParametersOfAnotherPlugIn",
          [] (auto&) {
              juce::XmlElement xml ("PARAMS");
              auto* param = xml.createNewChildElement ("PARAM");
              param->setAttribute ("id", "gain");
              param->setAttribute ("value", 3.0);
              return wrapXml (xml);
          } },
        { "largerThanAnySavedState", [] (auto& valid) { return withTextAfter (valid, "<PARAMS", " pad=\"" + std::string (100000, 'x') + "\""); } },
        { "garbageAfterTheHeader",
          [] (auto& valid) {
              auto block = juce::MemoryBlock (valid.getData(), valid.getSize());
              juce::Random (11).fillBitsRandomly (static_cast<char*> (block.getData()) + 8, block.getSize() - 8);
              return block;
          } },
    };

    BrivetAudioProcessor source;
    moveAwayFromDefaults (source);
    const auto valid = savedState (source);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto data = c.make (valid);
        BrivetAudioProcessor processor;
        processor.applyPreset (6); // away from the defaults, and from the saved values
        const auto before = normalisedValues (processor);
        processor.setStateInformation (data.getData(), static_cast<int> (data.getSize()));
        EXPECT_EQ (normalisedValues (processor), before);
    }
}

// Sessions saved before the reference model could be chosen were made with the adaptive
// subtraction, and sound as they did; new instances and saved states carry their own choice.
TEST (SavedState, WithoutTheReferenceModelLoadsTheAdaptiveSubtraction)
{
    BrivetAudioProcessor source;
    source.applyPreset (2);
    EXPECT_EQ (rawValue (source, "refModel"), 1.0f);
    const auto valid = savedState (source);

    auto xml = juce::AudioProcessor::getXmlFromBinary (valid.getData(), static_cast<int> (valid.getSize()));
    xml->removeChildElement (xml->getChildByAttribute ("id", "refModel"), true);
    const auto older = wrapXml (*xml);

    BrivetAudioProcessor loaded;
    loaded.setStateInformation (older.getData(), static_cast<int> (older.getSize()));
    EXPECT_EQ (rawValue (loaded, "refModel"), 0.0f);
    EXPECT_EQ (rawValue (loaded, "refFloorDb"), -20.0f);

    loaded.setStateInformation (valid.getData(), static_cast<int> (valid.getSize()));
    EXPECT_EQ (rawValue (loaded, "refModel"), 1.0f);
}

// A state that carries more than the plug-in knows loads its parameters and keeps nothing else,
// so saving afterwards costs what a plain state costs.
TEST (SavedState, ForeignAttributesAndElementsAreDroppedOnLoading)
{
    BrivetAudioProcessor source;
    moveAwayFromDefaults (source);
    const auto valid = savedState (source);
    auto xml = juce::AudioProcessor::getXmlFromBinary (valid.getData(), static_cast<int> (valid.getSize()));
    for (int i = 0; i < 2000; ++i)
        xml->setAttribute ("a" + juce::String (i), i);
    xml->getChildElement (0)->setAttribute ("extra", "text");
    xml->createNewChildElement ("JUNK")->setAttribute ("id", "strength");
    auto* unknown = xml->createNewChildElement ("PARAM");
    unknown->setAttribute ("id", "gain");
    unknown->setAttribute ("value", 2.0);
    const auto loaded = wrapXml (*xml);

    BrivetAudioProcessor processor;
    processor.setStateInformation (loaded.getData(), static_cast<int> (loaded.getSize()));
    for (auto* param : source.getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (param)->getParameterID();
        EXPECT_EQ (rawValue (processor, id), rawValue (source, id)) << id;
    }
    EXPECT_EQ (savedState (processor), valid);
}
} // namespace
