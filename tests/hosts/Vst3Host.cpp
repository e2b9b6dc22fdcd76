#include "Vst3Host.h"

#include <gtest/gtest.h>

namespace testing_support
{
juce::String& vst3BundlePath()
{
    static juce::String path { TRESSEL_VST3_BUNDLE };
    return path;
}

Vst3Host::Vst3Host()
{
    formats.addFormat (new juce::VST3PluginFormat());
    formats.getFormat (0)->findAllTypesForFile (found, vst3BundlePath());
}

std::unique_ptr<juce::AudioPluginInstance> Vst3Host::createInstance (double sampleRate, int blockSize)
{
    if (found.size() != 1)
    {
        ADD_FAILURE() << "expected one plug-in in " << vst3BundlePath() << ", found " << found.size();
        return nullptr;
    }

    juce::String error;
    auto instance = formats.createPluginInstance (*found[0], sampleRate, blockSize, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}
} // namespace testing_support
