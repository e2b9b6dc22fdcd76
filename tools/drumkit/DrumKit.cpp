#include "DrumKit.h"

#include "AudioFile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace drumkit
{
namespace
{
const juce::File kitsRoot { "/usr/share/hydrogen/data/drumkits" };

enum Voice
{
    kick,
    snare,
    tomHigh,
    tomMid,
    tomLow,
    hatClosed,
    hatOpen,
    ride,
    crash,
    numVoices
};

constexpr Voice drumVoices[] = { kick, snare, tomHigh, tomMid, tomLow };

struct KitInstruments
{
    const char* kit;
    std::array<const char*, numVoices> instruments; // drumkit.xml instrument names, by voice
};

constexpr KitInstruments kitTable[] = {
    { "Millo_MultiLayered2", { "Kick", "Snare Rock", "Tom Hi", "Tom Mid", "Tom Low", "Closed HH", "Open HH", "Ride Rock", "Crash" } },
    { "Millo_MultiLayered3", { "Kick", "Snare Rock", "Tom Hi", "Tom Mid", "Tom Low", "Closed HH", "Open HH", "Ride Jazz", "Crash" } },
    { "The Black Pearl 1.0",
      { "Pearl Kick", "Pearl Snare", "Pearl Tom 1", "Pearl Tom 2", "Pearl Tom Floor", "Sabian Hat Closed", "Sabian Hat Open", "Paiste Ride",
        "Sabian Crash" } },
};

//==============================================================================
// One velocity layer of an instrument.
struct Layer
{
    float minVelocity = 0.0f;
    float maxVelocity = 1.0f;
    float gain = 1.0f;
    juce::File file;
};

using Instrument = std::vector<Layer>;

// Reads a sample file folded to mono and resampled to the target rate; empty when unreadable.
juce::AudioBuffer<float> readSample (const juce::File& file, double sampleRate)
{
    const auto audio = brivet::audiofile::read (file);
    if (! audio || audio->samples.getNumSamples() == 0)
        return {};

    const auto& raw = audio->samples;
    const auto length = raw.getNumSamples();
    const auto channels = raw.getNumChannels();

    constexpr int padding = 512; // covers the interpolator's reach past the last sample
    std::vector<float> mono (static_cast<size_t> (length + padding), 0.0f);
    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::addWithMultiply (mono.data(), raw.getReadPointer (ch), 1.0f / static_cast<float> (channels), length);

    const double ratio = audio->sampleRate / sampleRate;
    juce::AudioBuffer<float> result (1, static_cast<int> (std::ceil (length / ratio)));
    if (ratio == 1.0)
    {
        result.copyFrom (0, 0, mono.data(), result.getNumSamples());
        return result;
    }

    // The interpolator lags by a fixed number of input samples; skip that much output.
    const auto lag = static_cast<int> (std::lround (juce::WindowedSincInterpolator::getBaseLatency() / ratio));
    std::vector<float> resampled (static_cast<size_t> (result.getNumSamples() + lag));
    juce::WindowedSincInterpolator interpolator;
    interpolator.process (ratio, mono.data(), resampled.data(), static_cast<int> (resampled.size()));
    result.copyFrom (0, 0, resampled.data() + lag, result.getNumSamples());
    return result;
}

// Samples are read on first use only: a groove plays a few of the kit's many layers.
class SampleCache
{
public:
    explicit SampleCache (double rate) : sampleRate (rate) {}

    // Empty when the file cannot be read.
    const juce::AudioBuffer<float>& get (const juce::File& file)
    {
        auto [entry, isNew] = samples.try_emplace (file.getFullPathName());
        if (isNew)
            entry->second = readSample (file, sampleRate);
        return entry->second;
    }

private:
    double sampleRate;
    std::map<juce::String, juce::AudioBuffer<float>> samples;
};

juce::String childText (const juce::XmlElement& element, const char* tag)
{
    const auto* child = element.getChildByName (tag);
    return child != nullptr ? child->getAllSubText().trim() : juce::String();
}

// The instrument's layers; older kits list them directly, newer ones inside components.
std::vector<const juce::XmlElement*> layerElements (const juce::XmlElement& instrument)
{
    std::vector<const juce::XmlElement*> layers;
    for (const auto* child : instrument.getChildIterator())
    {
        if (child->hasTagName ("layer"))
            layers.push_back (child);
        else if (child->hasTagName ("instrumentComponent"))
            for (const auto* layer : child->getChildWithTagNameIterator ("layer"))
                layers.push_back (layer);
    }
    return layers;
}

std::optional<Instrument> findInstrument (const juce::XmlElement& kitXml, const juce::String& name, const juce::File& kitDir)
{
    const auto* list = kitXml.getChildByName ("instrumentList");
    if (list == nullptr)
        return std::nullopt;

    for (const auto* instrument : list->getChildWithTagNameIterator ("instrument"))
    {
        if (childText (*instrument, "name") != name)
            continue;

        Instrument layers;
        for (const auto* element : layerElements (*instrument))
        {
            layers.push_back ({ childText (*element, "min").getFloatValue(), childText (*element, "max").getFloatValue(),
                                childText (*element, "gain").getFloatValue(), kitDir.getChildFile (childText (*element, "filename")) });
        }
        if (layers.empty())
            return std::nullopt;
        return layers;
    }
    return std::nullopt;
}

//==============================================================================
struct Hit
{
    Voice voice;
    int start;      // sample index
    float velocity; // 0 to 1
};

// A rock groove on a sixteenth-note grid: kick on 1 and 3 with pushes, snare on 2 and 4 with
// ghost notes, a tom fill closing every second bar, eighth-note hats (ride in the second half
// of every four bars) and a crash opening every four bars. Timing is humanised by up to 2 ms.
std::vector<Hit> groove (const Options& options, juce::Random& random, int numSamples)
{
    const double bpm = 96.0 + 28.0 * random.nextDouble();
    const double stepSamples = options.sampleRate * 60.0 / bpm / 4.0;
    const auto range = [&] (float low, float high) { return low + (high - low) * random.nextFloat(); };
    const auto chance = [&] (float p) { return random.nextFloat() < p; };

    std::vector<Hit> hits;
    for (int step = 0;; ++step)
    {
        const int jitter = static_cast<int> ((random.nextFloat() * 2.0f - 1.0f) * 0.002f * options.sampleRate);
        const int start = std::max (0, static_cast<int> (step * stepSamples) + jitter);
        if (start >= numSamples)
            break;

        const int bar = step / 16;
        const int pos = step % 16;
        const bool fill = bar % 2 == 1 && pos >= 12;
        const auto add = [&] (Voice voice, float velocity) { hits.push_back ({ voice, start, velocity }); };

        if (pos == 0 || pos == 8 || (pos == 10 && chance (0.5f)) || ((pos == 6 || pos == 14) && chance (0.25f)))
            add (kick, range (0.75f, 1.0f));

        if (fill)
            add (pos < 14 ? tomHigh : (pos == 14 ? tomMid : tomLow), range (0.7f, 0.95f));
        else if (pos == 4 || pos == 12)
            add (snare, range (0.8f, 1.0f));
        else if (pos % 2 == 1 && chance (0.15f))
            add (snare, range (0.2f, 0.35f));

        if (pos == 0 && bar % 4 == 0)
            add (crash, range (0.85f, 1.0f));
        else if (pos % 2 == 0)
        {
            if (bar % 4 >= 2)
                add (ride, range (0.55f, 0.8f));
            else
                add (pos == 14 && chance (0.3f) ? hatOpen : hatClosed, range (0.5f, 0.8f));
        }
    }
    return hits;
}

// False when the layer's sample cannot be read.
bool addHit (juce::AudioBuffer<float>& track, const Instrument& instrument, const Hit& hit, SampleCache& samples)
{
    const auto* layer = &instrument.back();
    for (const auto& candidate : instrument)
        if (hit.velocity >= candidate.minVelocity && hit.velocity <= candidate.maxVelocity)
        {
            layer = &candidate;
            break;
        }

    const auto& sample = samples.get (layer->file);
    const int length = std::min (sample.getNumSamples(), track.getNumSamples() - hit.start);
    if (length > 0)
        track.addFrom (0, hit.start, sample, 0, 0, length, hit.velocity * layer->gain);
    return sample.getNumSamples() > 0;
}

//==============================================================================
// How one overhead channel picks up a drum: a direct path and early reflections, low-passed.
struct Tap
{
    int delay = 0;
    float gain = 0.0f;
};

struct Pickup
{
    std::array<Tap, 3> taps;
    double cutoffHz = 5000.0;
};

Pickup randomPickup (juce::Random& random, double sampleRate)
{
    const auto samples = [&] (double ms) { return static_cast<int> (std::lround (ms * 0.001 * sampleRate)); };
    const auto range = [&] (double low, double high) { return low + (high - low) * random.nextDouble(); };

    Pickup pickup;
    const double directMs = range (2.0, 9.0);
    const float directGain = static_cast<float> (range (0.25, 0.5));
    pickup.taps[0] = { samples (directMs), directGain };
    pickup.taps[1] = { samples (directMs + range (3.0, 7.0)), directGain * static_cast<float> (range (0.25, 0.45)) };
    pickup.taps[2] = { samples (directMs + range (8.0, 12.0)), directGain * static_cast<float> (range (0.0, 0.3)) };
    pickup.cutoffHz = range (3500.0, 8000.0);
    return pickup;
}

void addPickup (const juce::AudioBuffer<float>& closeMic, const Pickup& pickup, double sampleRate, juce::AudioBuffer<float>& overheads,
                int channel)
{
    juce::AudioBuffer<float> filtered (closeMic);
    juce::IIRFilter lowPass;
    lowPass.setCoefficients (juce::IIRCoefficients::makeLowPass (sampleRate, pickup.cutoffHz));
    lowPass.processSamples (filtered.getWritePointer (0), filtered.getNumSamples());

    const int numSamples = overheads.getNumSamples();
    for (const auto& tap : pickup.taps)
        if (tap.delay < numSamples)
            overheads.addFrom (channel, tap.delay, filtered, 0, 0, numSamples - tap.delay, tap.gain);
}

// A close microphone hears the other voices of the kit 20 to 30 dB down, 1 to 4 ms late, dulled.
void addSpill (const std::array<juce::AudioBuffer<float>, numVoices>& voiceTracks, std::initializer_list<Voice> own, juce::Random& random,
               double sampleRate, juce::AudioBuffer<float>& closeMic)
{
    for (int v = 0; v < numVoices; ++v)
    {
        if (std::find (own.begin(), own.end(), static_cast<Voice> (v)) != own.end())
            continue;
        Pickup pickup;
        const auto delay = static_cast<int> (std::lround ((1.0 + 3.0 * random.nextDouble()) * 0.001 * sampleRate));
        pickup.taps[0] = { delay, 0.03f + 0.07f * random.nextFloat() };
        pickup.cutoffHz = 6000.0;
        addPickup (voiceTracks[static_cast<size_t> (v)], pickup, sampleRate, closeMic, 0);
    }
}

// Cymbals reach the overheads directly: a level and a small delay per side.
struct CymbalPlacement
{
    std::array<float, 2> gain;
    std::array<double, 2> delayMs;
};

CymbalPlacement placementOf (Voice voice)
{
    switch (voice)
    {
        case hatClosed:
        case hatOpen: return { { 1.3f, 0.75f }, { 0.0, 0.6 } };
        case ride: return { { 0.75f, 1.3f }, { 0.6, 0.0 } };
        default: return { { 1.2f, 1.1f }, { 0.2, 0.3 } };
    }
}

float loudestPeak (const Multitrack& multitrack)
{
    const auto overheads = multitrack.overheads();
    float peak = overheads.getMagnitude (0, overheads.getNumSamples());
    for (const auto* closeMic : { &multitrack.kick, &multitrack.snare, &multitrack.toms })
        peak = std::max (peak, closeMic->getMagnitude (0, closeMic->getNumSamples()));
    return peak;
}
} // namespace

juce::AudioBuffer<float> Multitrack::overheads() const
{
    juce::AudioBuffer<float> result (cymbals);
    for (int ch = 0; ch < result.getNumChannels(); ++ch)
        result.addFrom (ch, 0, bleed, ch, 0, result.getNumSamples());
    return result;
}

juce::AudioBuffer<float> Multitrack::busChannels (bool withBleed) const
{
    const auto overheadChannels = withBleed ? overheads() : cymbals;
    juce::AudioBuffer<float> result (5, overheadChannels.getNumSamples());
    int ch = 0;
    for (; ch < 2; ++ch)
        result.copyFrom (ch, 0, overheadChannels, ch, 0, result.getNumSamples());
    for (const auto* closeMic : { &kick, &snare, &toms })
        result.copyFrom (ch++, 0, *closeMic, 0, 0, result.getNumSamples());
    return result;
}

const juce::StringArray& supportedKits()
{
    static const juce::StringArray names = []
    {
        juce::StringArray result;
        for (const auto& entry : kitTable)
            result.add (entry.kit);
        return result;
    }();
    return names;
}

std::optional<Multitrack> render (const juce::String& kitName, const Options& options)
{
    const auto* entry = std::find_if (std::begin (kitTable), std::end (kitTable), [&] (const auto& e) { return kitName == e.kit; });
    if (entry == std::end (kitTable))
        return std::nullopt;

    const auto kitDir = kitsRoot.getChildFile (kitName);
    const auto kitXml = juce::XmlDocument::parse (kitDir.getChildFile ("drumkit.xml"));
    if (kitXml == nullptr)
        return std::nullopt;

    std::array<Instrument, numVoices> instruments;
    for (int v = 0; v < numVoices; ++v)
    {
        auto instrument = findInstrument (*kitXml, entry->instruments[static_cast<size_t> (v)], kitDir);
        if (! instrument)
            return std::nullopt;
        instruments[static_cast<size_t> (v)] = std::move (*instrument);
    }

    const int numSamples = static_cast<int> (std::lround (options.seconds * options.sampleRate));
    juce::Random random (options.seed);

    std::array<juce::AudioBuffer<float>, numVoices> voiceTracks;
    for (auto& track : voiceTracks)
    {
        track.setSize (1, numSamples);
        track.clear();
    }
    SampleCache samples (options.sampleRate);
    for (const auto& hit : groove (options, random, numSamples))
        if (! addHit (voiceTracks[static_cast<size_t> (hit.voice)], instruments[static_cast<size_t> (hit.voice)], hit, samples))
            return std::nullopt;

    Multitrack result;
    result.sampleRate = options.sampleRate;
    result.kick = voiceTracks[kick];
    result.snare = voiceTracks[snare];
    result.toms = voiceTracks[tomHigh];
    result.toms.addFrom (0, 0, voiceTracks[tomMid], 0, 0, numSamples);
    result.toms.addFrom (0, 0, voiceTracks[tomLow], 0, 0, numSamples);

    result.bleed.setSize (2, numSamples);
    result.bleed.clear();
    for (auto voice : drumVoices)
        for (int ch = 0; ch < 2; ++ch)
            addPickup (voiceTracks[static_cast<size_t> (voice)], randomPickup (random, options.sampleRate), options.sampleRate,
                       result.bleed, ch);

    result.cymbals.setSize (2, numSamples);
    result.cymbals.clear();
    for (auto voice : { hatClosed, hatOpen, ride, crash })
    {
        const auto placement = placementOf (voice);
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto delay = static_cast<int> (std::lround (placement.delayMs[static_cast<size_t> (ch)] * 0.001 * options.sampleRate));
            result.cymbals.addFrom (ch, delay, voiceTracks[static_cast<size_t> (voice)], 0, 0, numSamples - delay,
                                    placement.gain[static_cast<size_t> (ch)]);
        }
    }

    // One gain for every track, so the loudest peaks at 0.9 and all level relations stay; taken
    // before any spill, so that the spill leaves every other track as it is.
    const float peak = loudestPeak (result);

    if (options.closeMicSpill)
    {
        juce::Random spillRandom (options.seed + 1); // its own sequence: the groove and the overheads stay the same
        addSpill (voiceTracks, { kick }, spillRandom, options.sampleRate, result.kick);
        addSpill (voiceTracks, { snare }, spillRandom, options.sampleRate, result.snare);
        addSpill (voiceTracks, { tomHigh, tomMid, tomLow }, spillRandom, options.sampleRate, result.toms);
    }

    if (peak > 0.0f)
        for (auto* track : { &result.kick, &result.snare, &result.toms, &result.cymbals, &result.bleed })
            track->applyGain (0.9f / peak);
    return result;
}
} // namespace drumkit
