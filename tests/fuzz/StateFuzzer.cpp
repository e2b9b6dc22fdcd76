// libFuzzer target: arbitrary bytes handed to setStateInformation on a prepared processor, then one
// block processed. Whatever the data, every parameter must hold a legal value and the block must
// stay finite; the sanitizers catch any bad memory access or undefined behaviour on the way.

#include "ProcessorHarness.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace
{
// One frame of the Fourier engine per input, so the engines run with the loaded values.
constexpr int blockSize = 1024;

struct Fixture
{
    juce::ScopedJuceInitialiser_GUI juce;
    testing_support::ProcessorHarness harness { { 2, { 2, 2, 2 } }, 48000.0, blockSize };
    juce::AudioBuffer<float> input = testing_support::noise (harness.totalChannels(), blockSize);
};

[[noreturn]] void fail (const char* what, const juce::String& where)
{
    std::fprintf (stderr, "state fuzzer: %s (%s)\n", what, where.toRawUTF8());
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static Fixture fixture;
    auto& processor = fixture.harness.processor;

    // The audio keeps running from input to input; the parameters start from their defaults so
    // that what an input loads depends on that input alone.
    processor.resetParametersToDefault();
    processor.setStateInformation (data, static_cast<int> (std::min<std::size_t> (size, std::numeric_limits<int>::max())));

    for (auto* param : processor.getParameters())
        if (const float v = param->getValue(); ! (v >= 0.0f && v <= 1.0f))
            fail ("parameter outside 0 to 1", param->getName (100));

    const auto output = fixture.harness.run (fixture.input, { blockSize });
    for (int ch = 0; ch < output.getNumChannels(); ++ch)
        for (int i = 0; i < output.getNumSamples(); ++i)
            if (! std::isfinite (output.getSample (ch, i)))
                fail ("non-finite output", "channel " + juce::String (ch));

    return 0;
}
