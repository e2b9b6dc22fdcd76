#include "DrumScenes.h"

#include <gtest/gtest.h>

namespace
{
bool equalChannel (const juce::AudioBuffer<float>& a, int channelA, const juce::AudioBuffer<float>& b, int channelB)
{
    return a.getNumSamples() == b.getNumSamples()
        && std::equal (a.getReadPointer (channelA), a.getReadPointer (channelA) + a.getNumSamples(), b.getReadPointer (channelB));
}

TEST (DrumKit, EachKitGivesCloseMicsAndOverheadsOfCymbalsPlusLateDrums)
{
    for (const auto& kit : drumkit::supportedKits())
    {
        SCOPED_TRACE (kit);
        const auto* scene = testing_support::drumScene (kit);
        ASSERT_NE (scene, nullptr) << "hydrogen-drumkits is installed by scripts/setup";

        const auto withBleed = scene->busChannels (true);
        const auto cymbalsOnly = scene->busChannels (false);
        const auto overheads = scene->overheads();
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_TRUE (equalChannel (withBleed, ch, overheads, ch));
            EXPECT_TRUE (equalChannel (cymbalsOnly, ch, scene->cymbals, ch));
            for (int n = 0; n < overheads.getNumSamples(); n += 997)
                ASSERT_EQ (overheads.getSample (ch, n), scene->cymbals.getSample (ch, n) + scene->bleed.getSample (ch, n));

            // The groove opens with a kick; the overheads hear it 2 ms later at the earliest.
            EXPECT_EQ (scene->bleed.getMagnitude (ch, 0, 96), 0.0f);
            EXPECT_GT (scene->bleed.getRMSLevel (ch, 0, scene->bleed.getNumSamples()), 0.003f);
            EXPECT_GT (scene->cymbals.getRMSLevel (ch, 0, scene->cymbals.getNumSamples()), 0.003f);
        }
        int channel = 2;
        for (const auto* closeMic : { &scene->kick, &scene->snare, &scene->toms })
        {
            EXPECT_GT (closeMic->getRMSLevel (0, 0, closeMic->getNumSamples()), 0.003f);
            EXPECT_TRUE (equalChannel (withBleed, channel, *closeMic, 0));
            EXPECT_TRUE (equalChannel (cymbalsOnly, channel++, *closeMic, 0));
        }
    }
}

TEST (DrumKit, TheSeedDecidesTheMultitrack)
{
    const auto render = [] (std::int64_t seed) { return drumkit::render ("Millo_MultiLayered3", { 48000.0, 2.0, seed }); };
    const auto first = render (5), again = render (5), other = render (6);
    ASSERT_TRUE (first && again && other);

    EXPECT_TRUE (equalChannel (first->kick, 0, again->kick, 0));
    EXPECT_TRUE (equalChannel (first->bleed, 1, again->bleed, 1));
    EXPECT_TRUE (equalChannel (first->cymbals, 0, again->cymbals, 0));
    EXPECT_FALSE (equalChannel (first->bleed, 1, other->bleed, 1));

    EXPECT_FALSE (drumkit::render ("No Such Kit"));
}

TEST (DrumKit, SpillKeepsEveryCloseMicAliveAndLeavesTheOverheadsAlone)
{
    const auto isolated = drumkit::render ("Millo_MultiLayered3", { 48000.0, 2.0, 5, false });
    const auto spilled = drumkit::render ("Millo_MultiLayered3", { 48000.0, 2.0, 5, true });
    ASSERT_TRUE (isolated && spilled);

    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_TRUE (equalChannel (isolated->cymbals, ch, spilled->cymbals, ch));
        EXPECT_TRUE (equalChannel (isolated->bleed, ch, spilled->bleed, ch));
    }

    // Toms play only in fills, yet their microphone hears the rest of the kit all the time.
    const auto& toms = spilled->toms;
    int silentIsolated = 0;
    for (int start = 4800; start + 1024 <= toms.getNumSamples(); start += 1024)
    {
        EXPECT_GT (toms.getMagnitude (0, start, 1024), 0.0f) << "block at " << start;
        silentIsolated += isolated->toms.getMagnitude (0, start, 1024) == 0.0f ? 1 : 0;
    }
    EXPECT_GT (silentIsolated, 10);
}
} // namespace
