#include "Quality.h"

#include "AudioFile.h"
#include "RealFft.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>

namespace brivet::quality
{
namespace
{

double bandEnergy (const float* samples, int numSamples, double sampleRate, double belowHz)
{
    const int order = juce::jmax (1, static_cast<int> (std::ceil (std::log2 (juce::jmax (2, numSamples)))));
    brivet::RealFft fft;
    fft.prepare (order);
    const int size = fft.size();
    auto time = fft.allocateSignal();
    auto spectrum = fft.allocateSpectrum();
    std::copy (samples, samples + numSamples, time.data());
    fft.forward (time.data(), spectrum.complexData());

    // Parseval: the energy below the cutoff is the bins' power up to it (up to a common factor).
    const int lastBin = juce::jmin (size / 2, static_cast<int> (std::ceil (belowHz * size / sampleRate)) - 1);
    double sum = 0.0;
    for (int k = 0; k <= lastBin; ++k)
    {
        const auto bin = spectrum.complexData()[k];
        const double re = bin.real(), im = bin.imag();
        sum += (k == 0 || k == size / 2 ? 1.0 : 2.0) * (re * re + im * im);
    }
    return sum / size;
}

juce::AudioBuffer<float> difference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    juce::AudioBuffer<float> result (a);
    for (int ch = 0; ch < result.getNumChannels(); ++ch)
        result.addFrom (ch, 0, b, ch, 0, result.getNumSamples(), -1.0f);
    return result;
}

double decibels (double numerator, double denominator)
{
    return 10.0 * std::log10 (numerator / denominator);
}

juce::String formatDb (double db)
{
    return std::isfinite (db) ? juce::String (db, 1) + " dB" : juce::String (db > 0 ? "+inf" : "-inf");
}

juce::String damageCell (const Figures& figures)
{
    return formatDb (figures.cymbalDamageDb) + (figures.damagesMoreThanItRemoves ? " (more than the bleed it removes)" : "");
}
} // namespace

double energy (const juce::AudioBuffer<float>& signal, int from, std::optional<double> belowHz, double sampleRate)
{
    const int numSamples = juce::jmax (0, signal.getNumSamples() - from);
    double sum = 0.0;
    for (int ch = 0; ch < signal.getNumChannels(); ++ch)
    {
        const float* samples = signal.getReadPointer (ch) + from;
        if (belowHz)
            sum += bandEnergy (samples, numSamples, sampleRate, *belowHz);
        else
            for (int i = 0; i < numSamples; ++i)
                sum += static_cast<double> (samples[i]) * samples[i];
    }
    return sum;
}

Figures measure (const drumkit::Multitrack& multitrack, const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& cymbals,
                 const juce::AudioBuffer<float>& bleed)
{
    const double rate = multitrack.sampleRate;
    const int from = static_cast<int> (learnSeconds * rate);
    const auto residual = difference (output, multitrack.cymbals);
    const auto damage = difference (cymbals, multitrack.cymbals);

    const double removed = energy (multitrack.bleed, from) - energy (residual, from);
    return { decibels (energy (multitrack.bleed, from), energy (residual, from)),
             decibels (energy (multitrack.bleed, from, lowBandHz, rate), energy (residual, from, lowBandHz, rate)),
             decibels (energy (damage, from), energy (multitrack.cymbals, from)),
             decibels (energy (multitrack.bleed, from), energy (bleed, from)), energy (damage, from) >= removed };
}

std::optional<drumkit::Multitrack> readRecording (const juce::File& folder, const juce::String& pair, const juce::StringArray& drums)
{
    const auto read = [&folder] (const juce::String& name) { return audiofile::read (folder.getChildFile (name)); };
    const auto inPair = [&pair] (const juce::String& name) { return pair.isEmpty() ? name : pair + "/" + name; };
    auto kick = read ("kick.flac"), snare = read ("snare.flac"), toms = read ("toms.flac"),
         cymbals = read (inPair ("overheads-cymbals.flac"));
    if (! kick || ! snare || ! toms || ! cymbals)
        return std::nullopt;

    drumkit::Multitrack recording { cymbals->sampleRate,       std::move (kick->samples),    std::move (snare->samples),
                                    std::move (toms->samples), std::move (cymbals->samples), {} };
    for (const auto& drum : drums)
    {
        const auto part = read (inPair ("truth/overheads-bleed-" + drum + ".flac"));
        if (! part)
            return std::nullopt;
        if (recording.bleed.getNumSamples() == 0)
            recording.bleed = part->samples;
        else
            for (int ch = 0; ch < recording.bleed.getNumChannels(); ++ch)
                recording.bleed.addFrom (ch, 0, part->samples, ch, 0, recording.bleed.getNumSamples());
    }
    return recording;
}

juce::String markdownTable (const std::vector<Row>& rows, double seconds, std::int64_t seed)
{
    juce::String text;
    text << "Measured by `bash scripts/quality` on the real multi-microphone recording in "
         << "`tests/data/realdrums` (16 s, 44.1 kHz; see its NOTE.md), through its overhead pair and through its room pair "
         << "(where the drums dominate), and on " << juce::String (seconds, 0)
         << " s drum multitracks built from Debian's `hydrogen-drumkits` (seed " << juce::String (seed)
         << ", 48 kHz), with the close microphones, which hear the rest of the kit, on the three sidechains, rendered through "
         << "the processor as `tressel-render` does: each engine mode at the default settings and through the factory presets, "
         << "the reference engine with each model, and on the recording after a first pass (`--learn-first`) and in a "
         << "reopened session. Each processed frame's change of every overhead bin is also applied to the overheads' "
         << "cymbal part and bleed part on their own (the same frames, the same change), so the cymbals and the bleed "
         << "are measured as the processing left them. Every figure is taken after the first " << juce::String (learnSeconds, 0) << " s.\n"
         << "Bleed reduction = 10·log10(E[bleed] / E[output − cymbals]), over the whole band and below 1 kHz (higher is "
         << "better): what is left of the bleed and what was taken from the cymbals, together. Cymbal damage = "
         << "10·log10(E[cymbals as processed − cymbals] / E[cymbals]) (lower is better). Bleed removed = "
         << "10·log10(E[bleed] / E[bleed as processed]): the bleed alone. A setting whose damage outweighs the bleed it "
         << "removes is marked.\n\n"
         << "| Recording | Setting | Bleed reduction | Bleed reduction below 1 kHz | Cymbal damage | Bleed removed |\n"
         << "|---|---|---:|---:|---:|---:|\n";
    for (const auto& row : rows)
        text << "| " << row.kit << " | " << row.mode << " | " << formatDb (row.figures.bleedReductionDb) << " | "
             << formatDb (row.figures.bleedReductionBelow1kDb) << " | " << damageCell (row.figures) << " | "
             << formatDb (row.figures.bleedRemovedDb) << " |\n";
    return text;
}

std::vector<double> hitTimes (const juce::File& folder, const juce::String& drumClass)
{
    juce::StringArray lines;
    folder.getChildFile ("events.csv").readLines (lines);
    std::vector<double> times;
    for (int i = 1; i < lines.size(); ++i) // after the header
    {
        const auto fields = juce::StringArray::fromTokens (lines[i], ",", "");
        if (fields.size() >= 5 && fields[4].trim() == drumClass)
            times.push_back (fields[0].getDoubleValue());
    }
    return times;
}

drumkit::Multitrack excerpt (const drumkit::Multitrack& multitrack, int start, int length)
{
    const auto part = [start, length] (const juce::AudioBuffer<float>& whole)
    {
        juce::AudioBuffer<float> result (whole.getNumChannels(), length);
        for (int ch = 0; ch < whole.getNumChannels(); ++ch)
            result.copyFrom (ch, 0, whole, ch, start, length);
        return result;
    };
    return { multitrack.sampleRate,  part (multitrack.kick),    part (multitrack.snare),
             part (multitrack.toms), part (multitrack.cymbals), part (multitrack.bleed) };
}

std::vector<HitEnergies> energiesAfterHits (const drumkit::Multitrack& multitrack, const juce::AudioBuffer<float>& output,
                                            const std::vector<double>& hits, double seconds)
{
    const auto residual = difference (output, multitrack.cymbals);
    std::vector<HitEnergies> energies;
    for (const double hit : hits)
    {
        const int from = static_cast<int> (hit * multitrack.sampleRate);
        const int to = std::min (output.getNumSamples(), from + static_cast<int> (seconds * multitrack.sampleRate));
        HitEnergies e;
        for (int ch = 0; ch < output.getNumChannels(); ++ch)
            for (int n = from; n < to; ++n)
            {
                e.bleed += juce::square (static_cast<double> (multitrack.bleed.getSample (ch, n)));
                e.left += juce::square (static_cast<double> (residual.getSample (ch, n)));
            }
        energies.push_back (e);
    }
    return energies;
}

std::optional<size_t> hitsUntilSettled (const std::vector<HitEnergies>& fresh, const std::vector<HitEnergies>& learnt, double share,
                                        size_t span)
{
    const auto reduction = [span] (const std::vector<HitEnergies>& energies, size_t first)
    {
        HitEnergies sum;
        for (size_t i = first; i < first + span; ++i)
            sum = { sum.bleed + energies[i].bleed, sum.left + energies[i].left };
        return decibels (sum.bleed, sum.left);
    };

    if (fresh.size() < span || learnt.size() != fresh.size())
        return std::nullopt;
    for (size_t first = 0; first + span <= fresh.size(); ++first)
    {
        bool settled = true;
        for (size_t i = first; i + span <= fresh.size() && settled; ++i)
            settled = reduction (fresh, i) >= share * reduction (learnt, i);
        if (settled)
            return first;
    }
    return std::nullopt;
}

juce::String learningTable (const std::vector<LearningTime>& times, double share, double windowSeconds, size_t span)
{
    juce::String text;
    text << "Measured by `bash scripts/quality` on the real recording, one drum at a time: the overheads hold the cymbals and "
         << "that drum's bleed, the close microphones play as recorded, \"Reference - Full Kit\". The bleed reduction over the "
         << juce::String (windowSeconds * 1000.0, 0) << " ms after each of the drum's hits (`events.csv`), taken over runs of "
         << static_cast<int> (span) << " hits, is compared with that of the same hits once the model has heard the whole file "
         << "(`--learn-first`); the model has settled from the hit from which every later run gets at least "
         << juce::String (share * 100.0, 0) << " % of that.\n\n"
         << "| Drum | Its hits in the recording | Hits until settled | Seconds until settled |\n"
         << "|---|---:|---:|---:|\n";
    for (const auto& time : times)
        text << "| " << time.drum << " | " << time.hits << " | "
             << (time.hitsToSettle ? juce::String (static_cast<int> (*time.hitsToSettle) + 1) : juce::String ("not within the file"))
             << " | " << (time.hitsToSettle ? juce::String (time.secondsToSettle, 1) + " s" : juce::String ("-")) << " |\n";
    return text;
}

std::optional<juce::String> replaceTable (const juce::String& document, const juce::String& table, const juce::String& name)
{
    const auto beginMarker = "<!-- " + name + ":begin -->";
    const auto endMarker = "<!-- " + name + ":end -->";
    const int begin = document.indexOf (beginMarker);
    const int end = document.indexOf (endMarker);
    if (begin < 0 || end < begin)
        return std::nullopt;
    return document.substring (0, begin + beginMarker.length()) + "\n" + table + document.substring (end);
}
} // namespace brivet::quality
