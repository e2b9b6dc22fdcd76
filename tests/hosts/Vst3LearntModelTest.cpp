// What a user gets in a DAW from what the reference engine learnt, through the VST3 interface on
// the real multi-microphone recording: after one pass and a re-activation (what hosts do before a
// bounce), and in a fresh instance that loaded the state saved after that pass (a reopened
// session), the render equals tressel-render's learning first, up to the saved model's rounding.

#include "ChildProgram.h"
#include "Parameters.h"
#include "Vst3Host.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace
{
using testing_support::Vst3Host;

constexpr int blockSize = 512; // tressel-render's
constexpr int latency = 4096;
const juce::File recording { TRESSEL_REALDRUMS_DIR };

// "Reference - Full Kit", set parameter by parameter as a host's automation would.
const std::pair<const char*, float> settings[] = {
    { "engineMode", 2.0f }, { "strength", 100.0f }, { "refImpulseMs", 50.0f }, { "refFloorDb", -20.0f }, { "refCleanup", 15.0f },
};

juce::AudioBuffer<float> read (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    juce::AudioBuffer<float> audio;
    if (reader == nullptr)
    {
        ADD_FAILURE() << "cannot read " << file.getFullPathName();
        return audio;
    }
    audio.setSize (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

// The host buffer: the overheads, then the kick, snare and toms microphones, and a latency of silence.
juce::AudioBuffer<float> hostInput()
{
    const auto overheads = read (recording.getChildFile ("overheads.flac"));
    juce::AudioBuffer<float> input (5, overheads.getNumSamples() + latency);
    input.clear();
    for (int ch = 0; ch < 2; ++ch)
        input.copyFrom (ch, 0, overheads, ch, 0, overheads.getNumSamples());
    int ch = 2;
    for (const char* name : { "kick.flac", "snare.flac", "toms.flac" })
    {
        const auto closeMic = read (recording.getChildFile (name));
        input.copyFrom (ch++, 0, closeMic, 0, 0, std::min (closeMic.getNumSamples(), overheads.getNumSamples()));
    }
    return input;
}

std::unique_ptr<juce::AudioPluginInstance> referenceInstance (Vst3Host& host, double sampleRate)
{
    auto instance = host.createInstance (sampleRate, blockSize);
    if (instance == nullptr)
        return instance;
    juce::AudioProcessor::BusesLayout layout;
    const auto mono = juce::AudioChannelSet::mono();
    layout.inputBuses = { juce::AudioChannelSet::stereo(), mono, mono, mono };
    layout.outputBuses = { juce::AudioChannelSet::stereo() };
    EXPECT_TRUE (instance->setBusesLayout (layout));
    for (const auto& [id, value] : settings)
    {
        const auto spec = std::find_if (brivet::parameterTable.begin(), brivet::parameterTable.end(),
                                        [id = id] (const auto& s) { return std::string_view (s.id) == id; });
        for (auto* p : instance->getParameters())
            if (p->getName (100) == spec->name)
                p->setValueNotifyingHost (spec->range().convertTo0to1 (value));
    }
    instance->prepareToPlay (sampleRate, blockSize);
    return instance;
}

// One pass over the input in host blocks; the main outputs, aligned with the input.
juce::AudioBuffer<float> play (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input)
{
    const int total = input.getNumSamples();
    juce::AudioBuffer<float> output (2, total - latency), block (input.getNumChannels(), blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start < total; start += blockSize)
    {
        const int n = std::min (blockSize, total - start);
        block.setSize (input.getNumChannels(), n, false, false, true);
        for (int ch = 0; ch < input.getNumChannels(); ++ch)
            block.copyFrom (ch, 0, input, ch, start, n);
        instance.processBlock (block, midi);
        for (int k = std::max (start, latency); k < start + n; ++k)
            for (int ch = 0; ch < 2; ++ch)
                output.setSample (ch, k - latency, block.getSample (ch, k - start));
    }
    return output;
}

// Energy of a - b against that of a, in dB.
double differenceDb (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    double difference = 0.0, energy = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int n = 0; n < a.getNumSamples(); ++n)
        {
            const double x = a.getSample (ch, n), d = x - b.getSample (ch, n);
            difference += d * d;
            energy += x * x;
        }
    return 10.0 * std::log10 (difference / energy);
}

juce::AudioBuffer<float> learningFirst (const juce::File& output)
{
    juce::StringArray command { TRESSEL_RENDER_EXECUTABLE, recording.getChildFile ("overheads.flac").getFullPathName() };
    for (const auto* name : { "kick", "snare", "toms" })
        command.addArray ({ juce::String ("--") + name, recording.getChildFile (juce::String (name) + ".flac").getFullPathName() });
    for (const auto& [id, value] : settings)
        command.addArray ({ "--set", juce::String (id) + "=" + juce::String (value) });
    command.addArray ({ "--learn-first", "--quiet", "-o", output.getFullPathName() });
    const auto run = testing_support::runTool (command, 300);
    EXPECT_EQ (run.exitCode, 0) << run.output;
    return read (output);
}

TEST (LearntModelInAHost, AfterReactivationAndInAReopenedSessionTheRenderEqualsLearningFirst)
{
    const auto input = hostInput();
    const double sampleRate = 44100.0;
    const juce::TemporaryFile rendered (".wav");
    const auto expected = learningFirst (rendered.getFile());
    ASSERT_EQ (expected.getNumSamples(), input.getNumSamples() - latency);

    Vst3Host host;
    auto played = referenceInstance (host, sampleRate);
    ASSERT_NE (played, nullptr);
    const auto firstPass = play (*played, input);

    played->releaseResources(); // what hosts do before a bounce
    played->prepareToPlay (sampleRate, blockSize);
    juce::MemoryBlock state;
    played->getStateInformation (state);
    const auto afterReactivation = play (*played, input);

    auto reopened = host.createInstance (sampleRate, blockSize);
    ASSERT_NE (reopened, nullptr);
    reopened->setBusesLayout (played->getBusesLayout());
    reopened->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    reopened->prepareToPlay (sampleRate, blockSize);
    const auto inReopenedSession = play (*reopened, input);

    EXPECT_LT (differenceDb (expected, afterReactivation), -100.0) << "the same processing, sample for sample";
    EXPECT_LT (differenceDb (expected, inReopenedSession), -60.0) << "the saved model's rounding, no more";
    EXPECT_GT (differenceDb (expected, firstPass), -40.0) << "learning first changes the render";
}
} // namespace
