// The reference engine on a real multi-microphone drum recording with known cymbal and bleed
// parts (tests/data/realdrums): figures that guard the spectral model against regressions, held
// a little under what it reaches.

#include "AudioFile.h"
#include "ProcessorHarness.h"
#include "RealFft.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using testing_support::ProcessorHarness;

const juce::File folder { TRESSEL_REALDRUMS_DIR };
constexpr double skipSeconds = 3.0; // the engines' learning time, left out of the bleed reduction

juce::AudioBuffer<float> load (const char* name)
{
    auto audio = brivet::audiofile::read (folder.getChildFile (name));
    EXPECT_TRUE (audio.has_value()) << name;
    return audio ? std::move (audio->samples) : juce::AudioBuffer<float>();
}

struct Recording
{
    juce::AudioBuffer<float> overheads = load ("overheads.flac");
    juce::AudioBuffer<float> cymbals = load ("overheads-cymbals.flac");
    juce::AudioBuffer<float> closeMics[3] = { load ("kick.flac"), load ("snare.flac"), load ("toms.flac") };
    juce::AudioBuffer<float> bleed = sum ({ "truth/overheads-bleed-kick.flac", "truth/overheads-bleed-snare.flac",
                                            "truth/overheads-bleed-toms.flac" });

    static juce::AudioBuffer<float> sum (std::initializer_list<const char*> names)
    {
        juce::AudioBuffer<float> total;
        for (const auto* name : names)
        {
            const auto part = load (name);
            if (total.getNumSamples() == 0)
                total = part;
            else
                for (int ch = 0; ch < total.getNumChannels(); ++ch)
                    total.addFrom (ch, 0, part, ch, 0, total.getNumSamples());
        }
        return total;
    }

    // The host buffer: the given overheads, then the three close microphones.
    juce::AudioBuffer<float> hostInput (const juce::AudioBuffer<float>& main) const
    {
        juce::AudioBuffer<float> input (5, main.getNumSamples());
        for (int ch = 0; ch < 2; ++ch)
            input.copyFrom (ch, 0, main, ch, 0, main.getNumSamples());
        for (int i = 0; i < 3; ++i)
            input.copyFrom (2 + i, 0, closeMics[i], 0, 0, main.getNumSamples());
        return input;
    }
};

const Recording& recording()
{
    static const Recording r;
    return r;
}

// Energy of (a, delayed by the latency) - b from sample `from` on, both channels; below `belowHz`
// by the spectrum of the whole stretch when given.
double energy (const juce::AudioBuffer<float>* a, const juce::AudioBuffer<float>& b, int from, double belowHz = 0.0)
{
    const int length = b.getNumSamples() - from;
    brivet::RealFft fft;
    fft.prepare (static_cast<int> (std::ceil (std::log2 (length))));
    auto time = fft.allocateSignal();
    auto spectrum = fft.allocateSpectrum();

    double sum = 0.0;
    for (int ch = 0; ch < 2; ++ch)
    {
        std::fill_n (time.data(), fft.size(), 0.0f);
        for (int n = 0; n < length; ++n)
            time.data()[n] = (a != nullptr ? a->getSample (ch, from + n + brivet::latencySamples) : 0.0f) - b.getSample (ch, from + n);
        if (belowHz <= 0.0)
        {
            for (int n = 0; n < length; ++n)
                sum += static_cast<double> (time.data()[n]) * time.data()[n];
            continue;
        }
        fft.forward (time.data(), spectrum.complexData());
        const int lastBin = static_cast<int> (belowHz * fft.size() / 44100.0);
        for (int k = 0; k <= lastBin; ++k)
            sum += (k == 0 ? 1.0 : 2.0) * std::norm (std::complex<double> (spectrum.complexData()[k])) / fft.size();
    }
    return sum;
}

struct Figures
{
    double reduction, reductionBelow1k, cymbalDamage;
};

// Renders the recording's overheads, and its cymbals alone, with the close microphones, through
// a processor with the preset (and the settings after it), as a host at 44.1 kHz does.
Figures measure (const char* preset, const std::vector<std::pair<const char*, float>>& settings = {})
{
    const auto& r = recording();
    const auto render = [&] (const juce::AudioBuffer<float>& main) {
        ProcessorHarness harness ({ 2, { 1, 1, 1 } }, 44100.0, 512);
        harness.processor.applyPreset (brivet::findFactoryPreset (preset).value());
        for (const auto& [id, value] : settings)
            harness.set (id, value);
        juce::AudioBuffer<float> input (r.hostInput (main));
        input.setSize (5, main.getNumSamples() + brivet::latencySamples, true, true);
        return harness.run (input, { 512 });
    };

    const auto output = render (r.overheads);
    const auto outputOfCymbals = render (r.cymbals);
    const int from = static_cast<int> (skipSeconds * 44100.0);
    const auto db = [] (double num, double den) { return 10.0 * std::log10 (num / den); };
    return { db (energy (nullptr, r.bleed, from), energy (&output, r.cymbals, from)),
             db (energy (nullptr, r.bleed, from, 1000.0), energy (&output, r.cymbals, from, 1000.0)),
             db (energy (&outputOfCymbals, r.cymbals, 0), energy (nullptr, r.cymbals, 0)) };
}

// Measured 8.2 dB, 9.4 dB below 1 kHz, -27.4 dB of cymbal damage.
TEST (RealDrums, SpectralModelRemovesTheBleedAndSparesTheCymbals)
{
    const auto figures = measure ("Reference - Full Kit");
    EXPECT_GT (figures.reduction, 7.7);
    EXPECT_GT (figures.reductionBelow1k, 8.9);
    EXPECT_LT (figures.cymbalDamage, -26.0);
}

// No preset that uses the reference engine leaves more bleed than the recording had.
TEST (RealDrums, EveryReferencePresetRemovesBleed)
{
    for (const char* preset : { "Reference - Kick + Snare", "Reference - Aggressive", "De-bleed + Polish (Both)" })
    {
        SCOPED_TRACE (preset);
        EXPECT_GT (measure (preset).reduction, 1.0);
    }
}
} // namespace
