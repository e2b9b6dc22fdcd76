// Writes valid saved states into a directory, as the fuzzer's starting corpus: the defaults, each
// factory preset, every parameter at either end of its range (bypass and delta on or off), and one
// whose reference engine learnt a kick.

#include "PluginProcessor.h"

#include <cmath>
#include <cstdio>

namespace
{
void save (BrivetAudioProcessor& processor, const juce::File& dir, const juce::String& name)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    dir.getChildFile (name + ".state").replaceWithData (state.getData(), state.getSize());
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File dir = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    if (! dir.createDirectory())
        return 1;

    BrivetAudioProcessor processor;
    save (processor, dir, "defaults");

    for (size_t i = 0; i < brivet::factoryPresets().size(); ++i)
    {
        processor.applyPreset (static_cast<int> (i));
        save (processor, dir, "preset" + juce::String (i));
    }

    for (const float end : { 0.0f, 1.0f })
    {
        for (auto* param : processor.getParameters())
            param->setValueNotifyingHost (end);
        save (processor, dir, end > 0.0f ? "allAtMaximum" : "allAtMinimum");
    }

    // A kick every half second on its close microphone, and a third of it in the overheads.
    BrivetAudioProcessor learning;
    learning.setBusesLayout (brivet::busesLayout (2, { 1, 1, 1 }));
    learning.applyPreset (*brivet::findFactoryPreset ("Reference - Full Kit"));
    constexpr double rate = 48000.0;
    learning.prepareToPlay (rate, 512);
    juce::AudioBuffer<float> block (5, 512);
    juce::MidiBuffer midi;
    for (int start = 0; start < static_cast<int> (4.0 * rate); start += block.getNumSamples())
    {
        block.clear();
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            const double t = static_cast<double> ((start + i) % 24000) / rate;
            const auto kick = static_cast<float> (0.8 * std::exp (-t / 0.1) * std::sin (2.0 * 3.14159265 * 60.0 * t));
            block.setSample (0, i, kick / 3.0f);
            block.setSample (1, i, kick / 3.0f);
            block.setSample (2, i, kick);
        }
        learning.processBlock (block, midi);
    }
    save (learning, dir, "learntKick");
    return 0;
}
