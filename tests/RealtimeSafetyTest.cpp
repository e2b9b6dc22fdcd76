#include "AllocationCounter.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

namespace
{
using testing_support::AllocationCounter;
using testing_support::LayoutSpec;
using testing_support::ProcessorHarness;

constexpr int maxBlock = 1024;

TEST (AllocationCounter, SeesVectorsAndAudioBuffers)
{
    if (! testing_support::allocationCountingAvailable())
        GTEST_SKIP() << "the sanitizer's allocator replaces the counted one";

    AllocationCounter counter;
    std::vector<float> v (100);
    juce::AudioBuffer<float> b (2, 100);
    EXPECT_GE (counter.count(), 2u);
}

// Adds every sidechain to the main channels, so the overheads carry bleed that the reference
// engine can learn and subtract.
juce::AudioBuffer<float> withBleed (juce::AudioBuffer<float> input, const ProcessorHarness& harness)
{
    const int numMain = harness.layoutSpec.mainChannels;
    for (int ch = numMain; ch < input.getNumChannels(); ++ch)
        for (int overhead = 0; overhead < numMain; ++overhead)
            input.addFrom (overhead, 0, input, ch, 0, input.getNumSamples(), 0.5f);
    return input;
}

struct Settings
{
    float mode, bypass, delta;
};

TEST (RealtimeSafety, ProcessBlockNeverAllocates)
{
    if (! testing_support::allocationCountingAvailable())
        GTEST_SKIP() << "the sanitizer's allocator replaces the counted one";

    const LayoutSpec layouts[] = {
        { 2, { 0, 0, 0 } }, { 1, { 0, 0, 0 } }, { 2, { 1, 2, 0 } }, { 2, { 2, 2, 2 } }, { 1, { 1, 1, 1 } }, { 2, { 0, 0, 2 } },
    };
    const Settings settings[] = {
        { 0, 0, 0 }, { 1, 0, 0 }, { 2, 0, 0 }, { 3, 0, 0 }, { 3, 1, 0 }, { 3, 0, 1 }, { 1, 0, 1 },
    };
    const int blockSizes[] = { 1, 17, 64, 512, 1000, maxBlock };

    for (const auto& layout : layouts)
    {
        ProcessorHarness harness (layout, 48000.0, maxBlock);
        const auto input = withBleed (testing_support::noise (harness.totalChannels(), 6 * maxBlock, 0.5f), harness);
        harness.set ("refCleanup", 30.0f); // the reference engine's clean-up stage runs too

        for (const auto& s : settings)
        {
            harness.set ("engineMode", s.mode);
            harness.set ("bypass", s.bypass);
            harness.set ("delta", s.delta);
            harness.set ("mix", 50.0f);
            harness.set ("outputTrim", s.mode - 1.0f); // keeps the smoothers ramping

            for (int n : blockSizes)
            {
                SCOPED_TRACE (testing::Message() << "main " << layout.mainChannels << " sidechains " << layout.sidechains[0]
                                                 << layout.sidechains[1] << layout.sidechains[2] << " mode " << s.mode << " bypass "
                                                 << s.bypass << " delta " << s.delta << " block " << n);
                harness.run (input, { maxBlock }); // warm-up at the largest size

                // A session loaded while audio runs: the first counted block takes in its model.
                juce::MemoryBlock state;
                harness.processor.getStateInformation (state);
                harness.processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));

                juce::AudioBuffer<float> block (harness.totalChannels(), n);
                juce::MidiBuffer midi;

                // Enough blocks for two frames, each refilled: processBlock overwrites the
                // main channels and clears the sidechains, which must keep carrying signal.
                std::size_t allocations = 0;
                for (int repeat = 0; repeat < std::max (8, 2 * maxBlock / n + 1); ++repeat)
                {
                    const int offset = (repeat * n) % (input.getNumSamples() - n);
                    harness.set ("delta", repeat % 4 < 2 ? s.delta : 1.0f - s.delta); // a cross-fade every other block
                    for (int ch = 0; ch < block.getNumChannels(); ++ch)
                        block.copyFrom (ch, 0, input, ch, offset, n);

                    AllocationCounter counter;
                    harness.processor.processBlock (block, midi);
                    allocations += counter.count();
                }
                EXPECT_EQ (allocations, 0u);
            }
        }
    }
}
} // namespace
