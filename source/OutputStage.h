#pragma once

// The end of the signal path: a copy of the main input delayed by the latency (the dry path), the
// choice of output (the processed signal mixed with the dry one, the delta of the two, or the
// delayed dry signal while processing is off or bypassed), a short cross-fade whenever that choice
// changes, the output trim, and the output peaks the editor's meters read. A sample of the dry
// path that is not finite reaches the output only through the dry signal's share.
//
// Threading: prepare() allocates and runs while no block is processed; everything else runs on
// the audio thread and never allocates for blocks up to the prepared maximum; the editor reads
// `peaks` from the message thread.

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <optional>
#include <vector>

namespace brivet
{
// What the processor decided for this block.
struct OutputSettings
{
    bool passThrough = false; // processing off or bypassed: the delayed dry signal
    bool bypassed = false;    // the trim ramps to unity
    bool delta = false;       // processed minus dry instead of the mix
    float mix = 1.0f;         // share of the processed signal, 0 to 1
    float trimDb = 0.0f;      // output gain; at or below -100 dB, silence
};

class OutputStage
{
public:
    static constexpr int maxChannels = 2; // the main bus is mono or stereo

    // Sizes the dry path for `latency` samples of the widest main bus, so a host that widens the
    // layout without preparing again gets both channels delayed and nothing allocates; mix and trim
    // ramp over 20 ms from their targets; the peaks read zero.
    void prepare (double sampleRate, int maxBlockSize, int latency);

    // Forgets the dry signal.
    void reset() noexcept;

    // This block's dry signal: the main bus before processing.
    void captureDry (const juce::AudioBuffer<float>& main) noexcept;

    // Turns the processed signal in `main` into the block's output and publishes its peaks.
    void process (juce::AudioBuffer<float>& main, const OutputSettings& settings) noexcept;

    // After process(): the dry signal of the block's output, the input the latency ago.
    [[nodiscard]] const juce::AudioBuffer<float>& delayedDry() const noexcept { return dryBuffer; }

    // Decaying linear peaks of output channels 0 and 1, written once per block.
    std::array<std::atomic<float>, maxChannels> peaks {};
    static_assert (std::atomic<float>::is_always_lock_free);

private:
    enum class Choice
    {
        dry,
        mix,
        delta
    };

    void delayDry (int numChannels, int numSamples) noexcept;
    void render (juce::AudioBuffer<float>& buffer, Choice choice, bool rampMix) noexcept;
    void crossFadeFrom (const juce::AudioBuffer<float>& previous, juce::AudioBuffer<float>& main) noexcept;
    void applyTrim (juce::AudioBuffer<float>& main, const OutputSettings& settings) noexcept;
    void publishPeaks (const juce::AudioBuffer<float>& main) noexcept;

    std::array<std::vector<float>, maxChannels> dryDelay; // the latency's worth of dry samples per channel
    int dryDelayPos = 0;
    juce::AudioBuffer<float> dryBuffer;
    juce::AudioBuffer<float> previousOutput; // what the choice before would have given, while fading from it
    std::optional<Choice> choice;            // none before the first block
    Choice fadingFrom = Choice::mix;
    int fadeLength = 0; // samples
    int fadeLeft = 0;
    juce::SmoothedValue<float> mixSmoothed { 1.0f };
    juce::SmoothedValue<float> trimSmoothed { 1.0f };
};

// Stores max(blockPeak, the meter's value decayed by one block) in the meter.
void storeDecayingPeak (std::atomic<float>& meter, float blockPeak) noexcept;
} // namespace brivet
