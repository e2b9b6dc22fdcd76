// The processor under the concurrency a host brings: instances prepared at once on several
// threads, and parameter automation, presets and state calls on other threads while audio runs.
// In the sanitizer build these tests are where memory errors would show.

#include "ProcessorHarness.h"
#include "StateCodec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using testing_support::LayoutSpec;
using testing_support::ProcessorHarness;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
const LayoutSpec layout { 2, { 1, 1, 1 } };

// Noise on every channel, the overheads also carrying half of each sidechain as bleed.
juce::AudioBuffer<float> drumLikeInput (int samples)
{
    auto input = testing_support::noise (5, samples, 0.3f);
    for (int ch = 2; ch < 5; ++ch)
        for (int overhead = 0; overhead < 2; ++overhead)
            input.addFrom (overhead, 0, input, ch, 0, samples, 0.5f);
    return input;
}

void useFactoryPreset (ProcessorHarness& harness, const char* name)
{
    harness.processor.applyPreset (brivet::findFactoryPreset (name).value());
}

// Eight instances prepared at the same moment on eight threads, then run side by side: each
// gives exactly what one instance on its own gives.
TEST (HostConcurrency, InstancesPreparedAtOnceOnSeveralThreadsEachMatchASingleOne)
{
    constexpr int numInstances = 8;
    const auto input = drumLikeInput (brivet::latencySamples + 40 * blockSize);

    ProcessorHarness single (layout, sampleRate, blockSize);
    useFactoryPreset (single, "De-bleed + Polish (Both)");
    single.processor.prepareToPlay (sampleRate, blockSize);
    const auto expected = single.run (input, { blockSize });

    std::vector<std::unique_ptr<ProcessorHarness>> harnesses;
    for (int i = 0; i < numInstances; ++i)
    {
        harnesses.push_back (std::make_unique<ProcessorHarness> (layout, sampleRate, blockSize));
        useFactoryPreset (*harnesses.back(), "De-bleed + Polish (Both)");
    }

    std::vector<juce::AudioBuffer<float>> outputs (numInstances);
    std::atomic<int> waiting { numInstances };
    std::vector<std::thread> threads;
    for (int i = 0; i < numInstances; ++i)
        threads.emplace_back (
            [&, i]
            {
                --waiting;
                while (waiting.load() > 0) // every thread starts preparing at once
                    std::this_thread::yield();
                auto& harness = *harnesses[static_cast<size_t> (i)];
                harness.processor.prepareToPlay (sampleRate, blockSize);
                outputs[static_cast<size_t> (i)] = harness.run (input, { blockSize });
            });
    for (auto& t : threads)
        t.join();

    for (int i = 0; i < numInstances; ++i)
        for (int ch = 0; ch < 2; ++ch)
            for (int n = 0; n < expected.getNumSamples(); ++n)
                ASSERT_EQ (outputs[static_cast<size_t> (i)].getSample (ch, n), expected.getSample (ch, n))
                    << "instance " << i << " channel " << ch << " sample " << n;
}

// While the audio thread runs, an automation thread moves every parameter as a host does, and a
// message thread applies presets, resets, and saves and loads the state. Audio keeps coming out
// finite; the sanitizer build watches the memory.
TEST (HostConcurrency, AutomationPresetsAndStateCallsDuringPlayback)
{
    ProcessorHarness harness (layout, sampleRate, blockSize);
    const auto input = drumLikeInput (3 * static_cast<int> (sampleRate));
    std::atomic<bool> playing { true };
    std::atomic<int> unreadableStates { 0 };

    std::thread automation (
        [&]
        {
            juce::Random random (1);
            const auto& params = harness.processor.getParameters();
            while (playing.load())
                params[random.nextInt (params.size())]->setValue (random.nextFloat());
        });

    std::thread message (
        [&]
        {
            for (int i = 0; playing.load(); ++i)
            {
                if (i % 3 == 0)
                    harness.processor.applyPreset (i % 7);
                else if (i % 3 == 1)
                    harness.processor.resetParametersToDefault();
                else if (i % 50 == 2)
                    harness.processor.forgetLearntModels();
                juce::MemoryBlock state;
                harness.processor.getStateInformation (state);
                if (! brivet::readState (state.getData(), static_cast<int> (state.getSize()), harness.processor.apvts,
                                         brivet::latencySamples, brivet::latencySamples / brivet::overlap))
                    unreadableStates.fetch_add (1);
                harness.processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
            }
        });

    const auto output = harness.run (input, { blockSize });
    playing = false;
    automation.join();
    message.join();

    EXPECT_EQ (unreadableStates.load(), 0);
    for (int ch = 0; ch < 2; ++ch)
        for (int n = 0; n < output.getNumSamples(); ++n)
            ASSERT_TRUE (std::isfinite (output.getSample (ch, n))) << "channel " << ch << " sample " << n;
}
} // namespace
