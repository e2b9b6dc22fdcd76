#pragma once

// Drives BrivetAudioProcessor as a host does: bus layout, prepareToPlay, then processBlock over
// one buffer holding the main channels followed by each enabled sidechain's channels.

#include "PluginProcessor.h"
#include "TestSignals.h"

#include <vector>

namespace testing_support
{
struct LayoutSpec
{
    int mainChannels = 2;             // 1 or 2
    std::array<int, 3> sidechains {}; // per source: 0 off, 1 mono, 2 stereo
};

inline juce::AudioProcessor::BusesLayout makeLayout (const LayoutSpec& spec)
{
    return brivet::busesLayout (spec.mainChannels, spec.sidechains);
}

class ProcessorHarness
{
public:
    explicit ProcessorHarness (LayoutSpec spec = {}, double sampleRate = 48000.0, int maxBlock = 1024) : layoutSpec (spec)
    {
        const bool accepted = processor.setBusesLayout (makeLayout (spec));
        jassertquiet (accepted);
        processor.prepareToPlay (sampleRate, maxBlock);
    }

    void set (const char* id, float value)
    {
        auto* param = processor.apvts.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    int totalChannels() const { return std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels()); }

    // First channel of source i's sidechain in the host buffer.
    int sidechainChannel (int source) const
    {
        int ch = layoutSpec.mainChannels;
        for (int i = 0; i < source; ++i)
            ch += layoutSpec.sidechains[static_cast<size_t> (i)];
        return ch;
    }

    // Processes `input` (all host channels) in blocks of the given sizes, cycling through them,
    // and returns the main output channels.
    juce::AudioBuffer<float> run (const juce::AudioBuffer<float>& input, const std::vector<int>& blockSizes)
    {
        const int total = input.getNumSamples();
        juce::AudioBuffer<float> output (layoutSpec.mainChannels, total);
        juce::MidiBuffer midi;

        for (int start = 0, b = 0; start < total; ++b)
        {
            const int n = std::min (blockSizes[static_cast<size_t> (b) % blockSizes.size()], total - start);
            block.setSize (totalChannels(), n, false, false, true);
            block.clear();
            for (int ch = 0; ch < std::min (input.getNumChannels(), totalChannels()); ++ch)
                block.copyFrom (ch, 0, input, ch, start, n);

            processor.processBlock (block, midi);

            for (int ch = 0; ch < layoutSpec.mainChannels; ++ch)
                output.copyFrom (ch, start, block, ch, 0, n);
            start += n;
        }
        return output;
    }

    BrivetAudioProcessor processor;
    LayoutSpec layoutSpec;
    juce::AudioBuffer<float> block;
};

} // namespace testing_support
