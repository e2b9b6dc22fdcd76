// Writes valid saved states into a directory, as the fuzzer's starting corpus: the defaults, each
// factory preset, and every parameter at either end of its range (bypass and delta on or off).

#include "PluginProcessor.h"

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
    return 0;
}
