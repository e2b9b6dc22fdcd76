// What the reference engine learnt, in the saved state: a reopened session removes as the played
// one did, a model part that cannot be used loads nothing learnt, older states keep what was
// learnt, and Hold and Forget do what they say.

#include "DrumScenes.h"
#include "ParameterValues.h"
#include "ProcessorHarness.h"
#include "StateCodec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
using testing_support::LayoutSpec;
using testing_support::ProcessorHarness;

constexpr int hostBlock = 512;
const LayoutSpec layout { 2, { 1, 1, 1 } };

const juce::AudioBuffer<float>& drums()
{
    static const auto input = []
    {
        const auto* scene = testing_support::drumScene ("Millo_MultiLayered2");
        return scene != nullptr ? scene->busChannels() : juce::AudioBuffer<float>();
    }();
    return input;
}

// An instance of the reference engine's spectral model that has heard the drums once.
struct LearntInstance
{
    ProcessorHarness harness { layout, 48000.0, hostBlock };

    LearntInstance()
    {
        harness.processor.applyPreset (brivet::findFactoryPreset ("Reference - Full Kit").value());
        harness.run (drums(), { hostBlock });
    }

    juce::MemoryBlock state()
    {
        juce::MemoryBlock block;
        harness.processor.getStateInformation (block);
        return block;
    }
};

void load (BrivetAudioProcessor& processor, const juce::MemoryBlock& state)
{
    processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
}

// Energy of a - b against that of a, in dB.
double differenceDb (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    double difference = 0.0, energy = 0.0;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int n = 0; n < a.getNumSamples(); ++n)
        {
            const double x = a.getSample (ch, n), d = x - b.getSample (ch, n);
            difference += d * d;
            energy += x * x;
        }
    return 10.0 * std::log10 (difference / energy);
}

juce::MemoryBlock withModelText (const juce::MemoryBlock& state, const std::function<juce::String (const juce::String&)>& change)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), static_cast<int> (state.getSize()));
    auto* model = xml->getChildByName ("MODEL");
    const auto text = change (model->getAllSubText());
    model->deleteAllTextElements();
    if (text.isNotEmpty())
        model->addTextElement (text);
    else
        xml->removeChildElement (model, true);
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

// The model record in base64 after `change` has had its way with the bytes.
juce::String changedRecord (const juce::String& base64, const std::function<void (juce::MemoryBlock&)>& change)
{
    juce::MemoryOutputStream bytes;
    juce::Base64::convertFromBase64 (bytes, base64);
    auto record = bytes.getMemoryBlock();
    change (record);
    return juce::Base64::toBase64 (record.getData(), record.getSize());
}

// A record of this geometry that decodes: a few ratios started, the rest zero.
juce::String recordOf (const brivet::ModelGeometry& geometry)
{
    brivet::LearntModel model;
    model.prepare (geometry);
    model.started[0] = { true, true };
    model.hits[0] = 3;
    const auto record = brivet::encodeModel (model);
    return juce::Base64::toBase64 (record.getData(), record.getSize());
}

// The model a state saved now carries.
brivet::LearntModel savedModel (BrivetAudioProcessor& processor)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    auto loaded = brivet::readState (state.getData(), static_cast<int> (state.getSize()), processor.apvts, brivet::latencySamples,
                                     brivet::latencySamples / brivet::overlap);
    return loaded && loaded->modelPart == brivet::LoadedState::ModelPart::model ? loaded->model : brivet::LearntModel {};
}

// One block in "Blind", where the spectral model learns nothing: a model offered is taken in.
void takeInOffers (ProcessorHarness& harness)
{
    const float mode = testing_support::rawValue (harness.processor, "engineMode");
    harness.set ("engineMode", 1.0f);
    juce::AudioBuffer<float> silence (harness.totalChannels(), hostBlock);
    silence.clear();
    harness.run (silence, { hostBlock });
    harness.set ("engineMode", mode);
}

TEST (SavedModel, AReopenedSessionAndAReactivatedOneRemoveAsThePlayedOneDoes)
{
    ASSERT_GT (drums().getNumSamples(), 0);
    LearntInstance played;
    const auto state = played.state();
    EXPECT_LT (state.getSize(), 128u * 1024u);

    played.harness.processor.reset(); // a jump back in the host's transport
    const auto afterReset = played.harness.run (drums(), { hostBlock });

    ProcessorHarness reopened (layout, 48000.0, hostBlock);
    load (reopened.processor, state);
    const auto afterReopening = reopened.run (drums(), { hostBlock });

    ProcessorHarness unlearnt (layout, 48000.0, hostBlock);
    unlearnt.processor.applyPreset (brivet::findFactoryPreset ("Reference - Full Kit").value());
    const auto withoutModel = unlearnt.run (drums(), { hostBlock });

    EXPECT_LT (differenceDb (afterReset, afterReopening), -60.0); // the record's quantisation, no more
    EXPECT_GT (differenceDb (afterReset, withoutModel), -40.0);
}

TEST (SavedModel, AModelPartThatCannotBeUsedLoadsTheParametersAndNothingLearnt)
{
    ASSERT_GT (drums().getNumSamples(), 0);
    struct Case
    {
        const char* name;
        std::function<juce::String (const juce::String&)> model;
    };
    const auto flipByte = [] (juce::MemoryBlock& record) { static_cast<char*> (record.getData())[40] ^= 0x10; };
    const Case cases[] = {
        { "a byte changed", [&] (auto& text) { return changedRecord (text, flipByte); } },
        { "cut short", [] (auto& text) { return changedRecord (text, [] (auto& r) { r.setSize (r.getSize() / 2); }); } },
        { "not base64", [] (auto&) { return juce::String ("%%% not a record %%%"); } },
        { "another version", [] (auto& text) { return changedRecord (text, [] (auto& r) { static_cast<char*> (r.getData())[4] = 2; }); } },
        { "other frames",
          [] (auto&) {
              return recordOf ({ 48000.0, 2048, 512, 5 });
          } },
        { "oversized",
          [] (auto&) {
              return recordOf ({ 48000.0, 4096, 1024, 30 });
          } },
        { "more lags than any rate needs",
          [] (auto&) {
              return recordOf ({ 192000.0, 4096, 1024, 65 });
          } },
        { "another sample rate",
          [] (auto&) {
              return recordOf ({ 44100.0, 4096, 1024, 4 });
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LearntInstance saved;
        saved.harness.set ("strength", 40.0f);
        const auto state = withModelText (saved.state(), c.model);

        LearntInstance learnt;
        ASSERT_FALSE (savedModel (learnt.harness.processor).isEmpty());
        load (learnt.harness.processor, state);
        EXPECT_EQ (testing_support::rawValue (learnt.harness.processor, "strength"), 40.0f);
        takeInOffers (learnt.harness);
        EXPECT_TRUE (savedModel (learnt.harness.processor).isEmpty());
    }
}

// Sessions saved before models were saved load their parameters (and Learn, which they could not
// name) and leave what the instance learnt as it was.
TEST (SavedModel, AStateWithoutAModelKeepsWhatWasLearnt)
{
    ASSERT_GT (drums().getNumSamples(), 0);
    LearntInstance learnt;
    learnt.harness.set ("refLearn", 1.0f);
    auto xml = juce::AudioProcessor::getXmlFromBinary (learnt.state().getData(), static_cast<int> (learnt.state().getSize()));
    xml->removeChildElement (xml->getChildByName ("MODEL"), true);
    xml->removeChildElement (xml->getChildByAttribute ("id", "refLearn"), true);
    xml->getChildByAttribute ("id", "strength")->setAttribute ("value", 30.0);
    juce::MemoryBlock older;
    juce::AudioProcessor::copyXmlToBinary (*xml, older);

    const auto before = savedModel (learnt.harness.processor);
    load (learnt.harness.processor, older);
    takeInOffers (learnt.harness);
    EXPECT_EQ (testing_support::rawValue (learnt.harness.processor, "strength"), 30.0f);
    EXPECT_EQ (testing_support::rawValue (learnt.harness.processor, "refLearn"), 0.0f);
    EXPECT_EQ (savedModel (learnt.harness.processor).ratiosDb, before.ratiosDb);
}

TEST (SavedModel, HoldStopsLearningAndForgetClearsWhatWasLearnt)
{
    ASSERT_GT (drums().getNumSamples(), 0);
    LearntInstance learnt;
    learnt.harness.set ("refLearn", 1.0f);
    const auto held = savedModel (learnt.harness.processor);
    const auto whileHolding = learnt.harness.run (drums(), { hostBlock });
    EXPECT_EQ (savedModel (learnt.harness.processor).ratiosDb, held.ratiosDb);
    EXPECT_EQ (savedModel (learnt.harness.processor).hits, held.hits);

    learnt.harness.processor.forgetLearntModels();
    EXPECT_TRUE (savedModel (learnt.harness.processor).isEmpty()) << "saved at once, before another block";
    learnt.harness.processor.reset();
    const auto afterForgetting = learnt.harness.run (drums(), { hostBlock });
    EXPECT_TRUE (savedModel (learnt.harness.processor).isEmpty()) << "held: learns nothing";

    ProcessorHarness unlearnt (layout, 48000.0, hostBlock);
    unlearnt.processor.applyPreset (brivet::findFactoryPreset ("Reference - Full Kit").value());
    unlearnt.set ("refLearn", 1.0f);
    EXPECT_LT (differenceDb (unlearnt.run (drums(), { hostBlock }), afterForgetting), -100.0);
    EXPECT_GT (differenceDb (whileHolding, afterForgetting), -40.0);

    learnt.harness.set ("refLearn", 0.0f);
    learnt.harness.run (drums(), { hostBlock });
    EXPECT_GT (savedModel (learnt.harness.processor).hits[0], 0);
}
} // namespace
