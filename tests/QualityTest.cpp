// The quality report's measures on signals whose answer is known, and the README rewrite.

#include "Quality.h"

#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using brivet::quality::measure;

constexpr double sampleRate = 48000.0;
constexpr int length = 5 * 48000;

juce::AudioBuffer<float> sine (double hz, float amplitude)
{
    juce::AudioBuffer<float> buffer (2, length);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            buffer.setSample (ch, i, amplitude * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * hz * i / sampleRate)));
    return buffer;
}

juce::AudioBuffer<float> sum (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, float gainOfB = 1.0f)
{
    juce::AudioBuffer<float> result (a);
    for (int ch = 0; ch < 2; ++ch)
        result.addFrom (ch, 0, b, ch, 0, length, gainOfB);
    return result;
}

// Cymbals: noise. Bleed: a 100 Hz and a 5 kHz part of equal level.
drumkit::Multitrack knownMultitrack()
{
    drumkit::Multitrack multitrack;
    multitrack.sampleRate = sampleRate;
    multitrack.cymbals = testing_support::noise (2, length, 0.3f, 5);
    multitrack.bleed = sum (sine (100.0, 0.4f), sine (5000.0, 0.4f));
    return multitrack;
}

TEST (QualityMeasure, FiguresMatchKnownOutputs)
{
    const auto multitrack = knownMultitrack();
    const auto overheads = multitrack.overheads();
    const auto& cymbals = multitrack.cymbals;

    // Nothing removed: no reduction; cymbals untouched: no damage at all.
    auto figures = measure (multitrack, overheads, cymbals, multitrack.bleed);
    EXPECT_NEAR (figures.bleedReductionDb, 0.0, 1.0e-6);
    EXPECT_NEAR (figures.bleedReductionBelow1kDb, 0.0, 1.0e-3);
    EXPECT_EQ (figures.cymbalDamageDb, -std::numeric_limits<double>::infinity());
    EXPECT_NEAR (figures.bleedRemovedDb, 0.0, 1.0e-6);

    // A tenth of the bleed left: 20 dB everywhere. Cymbals 10 % too loud: damage -20 dB, and the
    // reduction counts that too.
    juce::AudioBuffer<float> tenthOfBleed (multitrack.bleed);
    tenthOfBleed.applyGain (0.1f);
    figures = measure (multitrack, sum (cymbals, multitrack.bleed, 0.1f), sum (cymbals, cymbals, 0.1f), tenthOfBleed);
    EXPECT_NEAR (figures.bleedReductionDb, 20.0, 0.01);
    EXPECT_NEAR (figures.bleedReductionBelow1kDb, 20.0, 0.01);
    EXPECT_NEAR (figures.cymbalDamageDb, -20.0, 0.01);
    EXPECT_NEAR (figures.bleedRemovedDb, 20.0, 0.01);

    // Only the 5 kHz part left: half the bleed energy gone, none of it below 1 kHz (up to the
    // about -55 dB that the stretch's cut-off ends spread from 5 kHz into the low band).
    figures = measure (multitrack, sum (cymbals, sine (5000.0, 0.4f)), cymbals, sine (5000.0, 0.4f));
    EXPECT_NEAR (figures.bleedReductionDb, 10.0 * std::log10 (2.0), 0.01);
    EXPECT_GT (figures.bleedReductionBelow1kDb, 45.0);
    EXPECT_NEAR (figures.bleedRemovedDb, 10.0 * std::log10 (2.0), 0.01);
}

// Every figure leaves out the learning time: what happens in it counts for none of them.
TEST (QualityMeasure, FiguresLeaveOutTheLearningTime)
{
    const auto multitrack = knownMultitrack();
    const int learning = static_cast<int> (brivet::quality::learnSeconds * sampleRate);
    auto output = multitrack.overheads(), cymbals = multitrack.cymbals, bleed = multitrack.bleed;
    for (auto* part : { &output, &cymbals, &bleed })
        part->clear (0, learning); // everything taken, but only while learning
    const auto figures = measure (multitrack, output, cymbals, bleed);
    EXPECT_NEAR (figures.bleedReductionDb, 0.0, 1.0e-6);
    EXPECT_EQ (figures.cymbalDamageDb, -std::numeric_limits<double>::infinity());
    EXPECT_NEAR (figures.bleedRemovedDb, 0.0, 1.0e-6);
}

struct ReadmeCase
{
    const char* name;
    const char* document;
    const char* expected; // nullptr: refused
};

TEST (QualityReadme, TableGoesBetweenTheMarkersOnly)
{
    const ReadmeCase cases[] = {
        { "placeholder", "# T\n<!-- quality-table:begin -->\nold\n<!-- quality-table:end -->\nrest\n",
          "# T\n<!-- quality-table:begin -->\n| new |\n<!-- quality-table:end -->\nrest\n" },
        { "emptySection", "<!-- quality-table:begin --><!-- quality-table:end -->",
          "<!-- quality-table:begin -->\n| new |\n<!-- quality-table:end -->" },
        { "noBegin", "old\n<!-- quality-table:end -->\n", nullptr },
        { "noEnd", "<!-- quality-table:begin -->\nold\n", nullptr },
        { "reversed", "<!-- quality-table:end -->\n<!-- quality-table:begin -->\n", nullptr },
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE (row.name);
        const auto updated = brivet::quality::replaceTable (row.document, "| new |\n");
        if (row.expected == nullptr)
            EXPECT_FALSE (updated.has_value());
        else
        {
            ASSERT_TRUE (updated.has_value());
            EXPECT_EQ (*updated, row.expected);
            EXPECT_EQ (brivet::quality::replaceTable (*updated, "| new |\n"), *updated); // rerunning changes nothing
        }
    }
}
} // namespace
