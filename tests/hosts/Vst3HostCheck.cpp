// Host check: loads a Tressel VST3 bundle through JUCE's VST3 hosting and checks what a host
// sees: identity, parameters, latency, bus layouts, audio through a sidechained instance and
// state written back through the host interface.

#include "BusLayoutCases.h"
#include "Parameters.h"
#include "Vst3Host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
using testing_support::Vst3Host;

constexpr int latency = 4096;
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

juce::AudioProcessorParameter* parameterNamed (juce::AudioProcessor& processor, const juce::String& name)
{
    for (auto* p : processor.getParameters())
        if (p->getName (100) == name)
            return p;
    return nullptr;
}

// Noise in [-0.5, 0.5) on every channel, long enough for the latency and four more blocks.
juce::AudioBuffer<float> noise (int numChannels)
{
    juce::Random random (5);
    juce::AudioBuffer<float> buffer (numChannels, latency + 4 * blockSize);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, random.nextFloat() - 0.5f);
    return buffer;
}

// Prepares the instance, processes the input in host-sized blocks and returns the two main outputs.
juce::AudioBuffer<float> processInBlocks (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input)
{
    instance.prepareToPlay (sampleRate, blockSize);
    const int total = input.getNumSamples();
    const int numChannels = input.getNumChannels();
    juce::AudioBuffer<float> output (2, total), block (numChannels, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start < total; start += blockSize)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            block.copyFrom (ch, 0, input, ch, start, blockSize);
        instance.processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, start, block, ch, 0, blockSize);
    }
    instance.releaseResources();
    return output;
}

// The output is the input delayed by the latency, within the tolerance (0 asks for the exact samples).
void expectDelayedBy (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, float tolerance)
{
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < output.getNumSamples(); ++i)
            ASSERT_NEAR (output.getSample (ch, i), i < latency ? 0.0f : input.getSample (ch, i - latency), tolerance)
                << "channel " << ch << " sample " << i;
}

TEST (HostCheck, FindsOneEffectWithTheProductsIdentity)
{
    const Vst3Host host;
    ASSERT_EQ (host.found.size(), 1);
    const auto& d = *host.found[0];
    EXPECT_EQ (d.name, "Tressel");
    EXPECT_EQ (d.manufacturerName, "Quillfen");
    EXPECT_EQ (d.version, "0.8.0");
    EXPECT_EQ (d.category, "Fx|Restoration");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.pluginFormatName, "VST3");
}

// The plug-in's parameters, then the program parameter the framework adds for the program list.
TEST (HostCheck, ExposesTheParametersWithNamesAndDefaultsAndTheProgramParameter)
{
    Vst3Host host;
    auto instance = host.createInstance (sampleRate, blockSize);
    ASSERT_NE (instance, nullptr);

    EXPECT_EQ (instance->getName(), "Tressel");
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());

    const auto& params = instance->getParameters();
    const auto numOwn = static_cast<int> (brivet::parameterTable.size());
    ASSERT_EQ (params.size(), numOwn + 1);
    EXPECT_EQ (params[numOwn]->getName (100), "Program");
    for (int i = 0; i < numOwn; ++i)
    {
        const auto& spec = brivet::parameterTable[static_cast<size_t> (i)];
        SCOPED_TRACE (spec.name);
        EXPECT_EQ (params[i]->getName (100), spec.name);
        EXPECT_NEAR (params[i]->getDefaultValue(), spec.normalisedDefault(), 1.0e-4f);
        EXPECT_NEAR (params[i]->getValue(), spec.normalisedDefault(), 1.0e-4f);
    }
    EXPECT_EQ (instance->getBypassParameter(), params[0]);
}

// JUCE's VST3 host reads the latency when it prepares the plug-in.
TEST (HostCheck, ReportsTheLatencyOncePrepared)
{
    Vst3Host host;
    auto instance = host.createInstance (sampleRate, blockSize);
    ASSERT_NE (instance, nullptr);

    instance->prepareToPlay (sampleRate, blockSize);
    EXPECT_EQ (instance->getLatencySamples(), latency);
    instance->releaseResources();
}

TEST (HostCheck, AcceptsAndRefusesBusLayouts)
{
    Vst3Host host;
    auto instance = host.createInstance (sampleRate, blockSize);
    ASSERT_NE (instance, nullptr);
    ASSERT_EQ (instance->getBusCount (true), 4);
    EXPECT_EQ (instance->getBus (true, 1)->getName(), "Kick");
    EXPECT_EQ (instance->getBus (true, 2)->getName(), "Snare");
    EXPECT_EQ (instance->getBus (true, 3)->getName(), "Toms");

    // A VST3 host has no way to switch the main bus off: JUCE's hosting accepts such a layout
    // without asking the plug-in.
    for (const auto& c : testing_support::busLayoutCases())
    {
        if (c.mainIn.isDisabled())
            continue;
        SCOPED_TRACE (c.name);
        EXPECT_EQ (instance->checkBusesLayoutSupported (c.layout()), c.accepted);
    }
}

TEST (HostCheck, ProcessingWithTheKickSidechainReturnsTheInputDelayed)
{
    Vst3Host host;
    auto instance = host.createInstance (sampleRate, blockSize);
    ASSERT_NE (instance, nullptr);

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses = { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono(), juce::AudioChannelSet::disabled(),
                          juce::AudioChannelSet::disabled() };
    layout.outputBuses = { juce::AudioChannelSet::stereo() };
    ASSERT_TRUE (instance->setBusesLayout (layout));
    ASSERT_EQ (instance->getTotalNumInputChannels(), 3);

    parameterNamed (*instance, "Engine")->setValueNotifyingHost (0.0f); // "Off": the exact dry path

    const auto input = noise (3);
    const auto output = processInBlocks (*instance, input);
    expectDelayedBy (input, output, 0.0f);
}

TEST (HostCheck, StateSavedFromOneInstanceRestoresEveryParameterInAnother)
{
    Vst3Host host;
    auto first = host.createInstance (sampleRate, blockSize);
    auto second = host.createInstance (sampleRate, blockSize);
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    // Every parameter of ours away from its default; switches flipped, including bypass and delta.
    const auto& params = first->getParameters();
    const auto numOwn = static_cast<int> (brivet::parameterTable.size());
    for (int i = 0; i < numOwn; ++i)
    {
        auto* p = params[i];
        const float value = p->getNumSteps() == 2 ? 1.0f - p->getDefaultValue() : (p->getDefaultValue() > 0.5f ? 0.25f : 0.75f);
        p->setValueNotifyingHost (value);
    }

    juce::MemoryBlock state;
    first->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);
    second->setStateInformation (state.getData(), static_cast<int> (state.getSize()));

    // The plug-in snaps values to each parameter's interval, so compare what a user reads.
    const auto& restored = second->getParameters();
    ASSERT_EQ (restored.size(), params.size());
    for (int i = 0; i < numOwn; ++i)
    {
        SCOPED_TRACE (params[i]->getName (100).toStdString());
        EXPECT_EQ (restored[i]->getCurrentValueAsText(), params[i]->getCurrentValueAsText());
        EXPECT_NE (restored[i]->getCurrentValueAsText(), restored[i]->getText (restored[i]->getDefaultValue(), 100));
    }
}

// The program list is the factory presets by name; choosing one applies it, and a session's
// state wins over the program the host selects after restoring it.
TEST (HostCheck, OffersTheFactoryPresetsAsNamedPrograms)
{
    Vst3Host host;
    auto first = host.createInstance (sampleRate, blockSize);
    auto second = host.createInstance (sampleRate, blockSize);
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    const juce::StringArray names { "Init",           "Reference - Kick + Snare", "Reference - Full Kit",    "Reference - Aggressive",
                                    "Blind - Gentle", "Blind - Strong",           "De-bleed + Polish (Both)" };
    ASSERT_EQ (first->getNumPrograms(), names.size());
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ (first->getProgramName (i), names[i]);
    EXPECT_EQ (first->getCurrentProgram(), 0);

    auto* engine = parameterNamed (*first, "Engine");
    auto* strength = parameterNamed (*first, "Strength");
    first->setCurrentProgram (4); // "Blind - Gentle"
    EXPECT_EQ (first->getCurrentProgram(), 4);
    EXPECT_EQ (engine->getCurrentValueAsText(), "Blind");
    strength->setValueNotifyingHost (0.2f);

    juce::MemoryBlock state;
    first->getStateInformation (state);
    second->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    second->setCurrentProgram (4);
    EXPECT_EQ (second->getCurrentProgram(), 4);
    EXPECT_EQ (parameterNamed (*second, "Engine")->getCurrentValueAsText(), "Blind");
    EXPECT_EQ (parameterNamed (*second, "Strength")->getCurrentValueAsText(), strength->getCurrentValueAsText());
}

// A loaded state reaches the audio side as well as the parameters the host shows: bypass passes the
// input through at unity gain whatever the trim, and delta outputs only what the engine removes,
// which is nothing at zero strength.
TEST (HostCheck, LoadedBypassAndDeltaTakeEffectInTheAudio)
{
    Vst3Host host;
    auto source = host.createInstance (sampleRate, blockSize);
    ASSERT_NE (source, nullptr);
    auto set = [&] (const char* name, float normalised) { parameterNamed (*source, name)->setValueNotifyingHost (normalised); };
    set ("Engine", 1.0f / 3.0f); // "Blind"
    set ("Strength", 0.0f);
    set ("Output Trim", 0.0f); // -24 dB

    juce::MemoryBlock bypassed, delta;
    set ("Bypass", 1.0f);
    source->getStateInformation (bypassed);
    set ("Bypass", 0.0f);
    set ("Delta (listen to removed)", 1.0f);
    set ("Output Trim", 0.5f); // 0 dB
    source->getStateInformation (delta);

    const auto input = noise (2);
    auto loaded = [&] (const juce::MemoryBlock& state)
    {
        auto instance = host.createInstance (sampleRate, blockSize);
        instance->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        return instance;
    };

    expectDelayedBy (input, processInBlocks (*loaded (bypassed), input), 0.0f);

    const auto removed = processInBlocks (*loaded (delta), input);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_LT (removed.getMagnitude (ch, 0, removed.getNumSamples()), 1.0e-4f) << "channel " << ch;
}
} // namespace
