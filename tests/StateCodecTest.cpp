#include "StateCodec.h"
#include "ParameterValues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

namespace
{
using namespace testing_support;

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

TEST (SavedState, LoadingIntoAFreshInstanceRestoresEveryValueAndTheProgramButNoPresetName)
{
    BrivetAudioProcessor source;
    source.applyPreset (6);
    const auto saved = savedState (source);
    EXPECT_EQ (std::string (static_cast<const char*> (saved.getData()), saved.getSize()).find ("Polish"), std::string::npos);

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
    expectPrograms (loaded, 6);
}

// Hosts restore a session's state and may then select the program they stored, or select a
// program first: the session's values win either way. A state that names no program of ours
// (older sessions, or a number past the list) loads at "Init".
TEST (SavedState, TheSessionsValuesWinOverTheProgramAHostSelectsOnLoading)
{
    BrivetAudioProcessor source;
    source.applyPreset (3);
    source.apvts.getParameter ("strength")->setValueNotifyingHost (0.2f);
    const auto valid = savedState (source);
    const auto sessionValues = normalisedValues (source);

    const auto withProgram = [&valid] (const char* program)
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (valid.getData(), static_cast<int> (valid.getSize()));
        if (program == nullptr)
            xml->removeAttribute ("program");
        else
            xml->setAttribute ("program", program);
        return wrapXml (*xml);
    };
    struct Case
    {
        const char* program; // as stored; null: absent
        int loadedProgram;
    };
    for (const auto& c : { Case { "3", 3 }, Case { nullptr, 0 }, Case { "7", 0 }, Case { "-1", 0 }, Case { "x", 0 } })
    {
        SCOPED_TRACE (c.program == nullptr ? "absent" : c.program);
        const auto state = withProgram (c.program);
        for (const bool programFirst : { false, true })
        {
            BrivetAudioProcessor loaded;
            if (programFirst)
                loaded.setCurrentProgram (c.loadedProgram);
            loaded.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
            loaded.setCurrentProgram (c.loadedProgram);
            EXPECT_EQ (normalisedValues (loaded), sessionValues);
            EXPECT_EQ (loaded.getCurrentProgram(), c.loadedProgram);
        }
    }
}

TEST (SavedState, BlobIsTheBinaryXmlWrapperAroundOneParamPerParameterAndTheModel)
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
    EXPECT_EQ (xml->getStringAttribute ("program"), "0");
    const auto numParams = static_cast<int> (brivet::parameterTable.size());
    ASSERT_EQ (xml->getNumChildElements(), numParams + 1);
    EXPECT_TRUE (xml->getChildElement (numParams)->hasTagName ("MODEL"));

    const auto& params = processor.getParameters();
    for (int i = 0; i < numParams; ++i)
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
          [] (auto& valid)
          {
              auto xml = juce::AudioProcessor::getXmlFromBinary (valid.getData(), static_cast<int> (valid.getSize()));
              xml->setTagName ("STATE");
              return wrapXml (*xml);
          } },
        { "notANumber", [] (auto& valid) { return withValue (valid, "mix", "nan"); } },
        // Each of these would hang, overflow the stack or load without the check of the text.
        { "processingInstructionInsideTheRoot", [] (auto& valid) { return withTextAfter (valid, "<PARAMS>", "<?p?>x"); } },
        { "selfReferencingEntity",
          [] (auto& valid)
          {
              const auto declared = withTextAfter (valid, "?>", "<!DOCTYPE PARAMS [<!ENTITY e \"&e;\">]>");
              return withTextAfter (declared, "<PARAMS>", "&e;");
          } },
        { "malformedUtf8", [] (auto& valid) { return withTextAfter (valid, "\"strength\" value=\"", "\xf0x"); } },
        { "entityReference", [] (auto& valid) { return withTextAfter (valid, "<PARAMS>", "&amp;"); } },
        // The length in the header ends the text inside a character reference, which JUCE's
        // reader would follow past the end of what it was given.
        { "textCutInsideACharacterReference",
          [] (auto& valid)
          {
              auto block = withTextAfter (valid, "<PARAMS>", "<P&#x");
              const auto text = std::string (static_cast<const char*> (block.getData()) + 8, block.getSize() - 9);
              return withInt32At (block, 4, static_cast<juce::uint32> (text.find ("&#x") + 3));
          } },
        { "deepNesting", [] (auto& valid) { return withTextAfter (valid, "<PARAMS>", repeated ("<x>", 300) + repeated ("</x>", 300)); } },
        { "garbage",
          [] (auto&)
          {
              juce::MemoryBlock block (4096);
              juce::Random (7).fillBitsRandomly (block.getData(), block.getSize());
              return block;
          } },
        { "noParameterEntries",
          [] (auto& valid)
          {
              auto xml = juce::AudioProcessor::getXmlFromBinary (valid.getData(), static_cast<int> (valid.getSize()));
              xml->deleteAllChildElements();
              return wrapXml (*xml);
          } },
        { "onlyParametersOfAnotherPlugIn",
          [] (auto&)
          {
              juce::XmlElement xml ("PARAMS");
              auto* param = xml.createNewChildElement ("PARAM");
              param->setAttribute ("id", "gain");
              param->setAttribute ("value", 3.0);
              return wrapXml (xml);
          } },
        { "largerThanAnySavedState",
          [] (auto& valid) { return withTextAfter (valid, "<PARAMS", " pad=\"" + std::string (brivet::maxStateBytes, 'x') + "\""); } },
        { "garbageAfterTheHeader",
          [] (auto& valid)
          {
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
TEST (SavedState, WithoutAModelChoiceLoadsTheModelItWasMadeWith)
{
    struct Case
    {
        const char* id;
        float olderModel; // "Adaptive", "Classic"
    };
    for (const auto& c : { Case { "refModel", 0.0f }, Case { "blindModel", 0.0f } })
    {
        SCOPED_TRACE (c.id);
        BrivetAudioProcessor source;
        source.applyPreset (2);
        EXPECT_EQ (rawValue (source, c.id), 1.0f); // "Spectral", for new instances
        const auto valid = savedState (source);

        auto xml = juce::AudioProcessor::getXmlFromBinary (valid.getData(), static_cast<int> (valid.getSize()));
        xml->removeChildElement (xml->getChildByAttribute ("id", c.id), true);
        const auto older = wrapXml (*xml);

        BrivetAudioProcessor loaded;
        loaded.setStateInformation (older.getData(), static_cast<int> (older.getSize()));
        EXPECT_EQ (rawValue (loaded, c.id), c.olderModel);
        EXPECT_EQ (rawValue (loaded, "refFloorDb"), -20.0f);

        loaded.setStateInformation (valid.getData(), static_cast<int> (valid.getSize()));
        EXPECT_EQ (rawValue (loaded, c.id), 1.0f);
    }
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
