#pragma once

// The bus layouts a host may offer and whether the plug-in accepts each: the main buses equal and
// mono or stereo, every sidechain mono, stereo or off. Checked on the processor and on the built
// bundle through a host.

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <vector>

namespace testing_support
{
struct BusLayoutCase
{
    const char* name;
    juce::AudioChannelSet mainIn, mainOut;
    std::array<juce::AudioChannelSet, 3> sidechains; // kick, snare, toms
    bool accepted;

    juce::AudioProcessor::BusesLayout layout() const
    {
        juce::AudioProcessor::BusesLayout result;
        result.inputBuses = { mainIn, sidechains[0], sidechains[1], sidechains[2] };
        result.outputBuses = { mainOut };
        return result;
    }
};

inline std::vector<BusLayoutCase> busLayoutCases()
{
    using S = juce::AudioChannelSet;
    return {
        { "stereo", S::stereo(), S::stereo(), {}, true },
        { "mono", S::mono(), S::mono(), {}, true },
        { "kickMono", S::stereo(), S::stereo(), { S::mono(), S::disabled(), S::disabled() }, true },
        { "mixedSidechains", S::stereo(), S::stereo(), { S::mono(), S::stereo(), S::disabled() }, true },
        { "allStereo", S::stereo(), S::stereo(), { S::stereo(), S::stereo(), S::stereo() }, true },
        { "allSidechainsMonoOnMonoMain", S::mono(), S::mono(), { S::mono(), S::mono(), S::mono() }, true },
        { "tomsMonoOnMonoMain", S::mono(), S::mono(), { S::disabled(), S::disabled(), S::mono() }, true },
        { "stereoInMonoOut", S::stereo(), S::mono(), {}, false },
        { "monoInStereoOut", S::mono(), S::stereo(), {}, false },
        { "quad", S::quadraphonic(), S::quadraphonic(), {}, false },
        { "disabledMain", S::disabled(), S::disabled(), {}, false },
        { "surroundSidechain", S::stereo(), S::stereo(), { S::create5point1(), S::disabled(), S::disabled() }, false },
    };
}
} // namespace testing_support
