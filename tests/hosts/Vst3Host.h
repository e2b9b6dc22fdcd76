#pragma once

// JUCE's VST3 hosting around the bundle under test, for the tests that load the plug-in as a
// DAW does. They link none of the plug-in's code: only the bundle is under test.

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace testing_support
{
// The bundle under test: the one this build made, or the one named on the command line.
juce::String& vst3BundlePath();

struct Vst3Host
{
    Vst3Host();

    // A prepared-for instance of the bundle's one plug-in; null, with a test failure, when it cannot load.
    std::unique_ptr<juce::AudioPluginInstance> createInstance (double sampleRate, int blockSize);

    juce::AudioPluginFormatManager formats;
    juce::OwnedArray<juce::PluginDescription> found; // every plug-in type the bundle declares
};
} // namespace testing_support
