#include "Quality.h"

#include "AudioFile.h"
#include "RealFft.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>

namespace brivet::quality
{
namespace
{
const juce::String beginMarker = "<!-- quality-table:begin -->";
const juce::String endMarker = "<!-- quality-table:end -->";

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

Figures measure (const drumkit::Multitrack& multitrack, const juce::AudioBuffer<float>& output,
                 const juce::AudioBuffer<float>& outputOfCymbals)
{
    const double rate = multitrack.sampleRate;
    const int from = static_cast<int> (learnSeconds * rate);
    const auto residual = difference (output, multitrack.cymbals);
    const auto damage = difference (outputOfCymbals, multitrack.cymbals);

    const double removed = energy (multitrack.bleed, from) - energy (residual, from);
    return { decibels (energy (multitrack.bleed, from), energy (residual, from)),
             decibels (energy (multitrack.bleed, from, lowBandHz, rate), energy (residual, from, lowBandHz, rate)),
             decibels (energy (damage, 0), energy (multitrack.cymbals, 0)),
             energy (damage, from) >= removed };
}

std::optional<drumkit::Multitrack> readRecording (const juce::File& folder)
{
    const auto read = [&folder] (const char* name) { return audiofile::read (folder.getChildFile (name)); };
    auto kick = read ("kick.flac"), snare = read ("snare.flac"), toms = read ("toms.flac"), cymbals = read ("overheads-cymbals.flac");
    if (! kick || ! snare || ! toms || ! cymbals)
        return std::nullopt;

    drumkit::Multitrack recording { cymbals->sampleRate, std::move (kick->samples), std::move (snare->samples),
                                    std::move (toms->samples), std::move (cymbals->samples), {} };
    for (const auto* name : { "truth/overheads-bleed-kick.flac", "truth/overheads-bleed-snare.flac", "truth/overheads-bleed-toms.flac" })
    {
        const auto part = read (name);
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
    text << "Measured by `bash scripts/quality` with `tressel-render` on the real multi-microphone recording in "
         << "`tests/data/realdrums` (16 s, 44.1 kHz; see its NOTE.md) and on " << juce::String (seconds, 0)
         << " s drum multitracks built from Debian's `hydrogen-drumkits` (seed " << juce::String (seed)
         << ", 48 kHz), with the close microphones, which hear the rest of the kit, on the three sidechains: "
         << "each engine mode at the default settings and through the factory presets, the reference engine with "
         << "each model, and on the recording the spectral model learning first (`--learn-first`).\n"
         << "Bleed reduction = 10·log10(E[bleed] / E[output − cymbals]) after the first "
         << juce::String (learnSeconds, 0) << " s, over the whole band and below 1 kHz (higher is better). "
         << "Cymbal damage = 10·log10(E[output′ − cymbals] / E[cymbals]) over a second render whose overheads "
         << "hold only the cymbals while the close microphones still play (lower is better); a setting whose damage "
         << "outweighs the bleed it removes is marked.\n\n"
         << "| Recording | Setting | Bleed reduction | Bleed reduction below 1 kHz | Cymbal damage |\n"
         << "|---|---|---:|---:|---:|\n";
    for (const auto& row : rows)
        text << "| " << row.kit << " | " << row.mode << " | " << formatDb (row.figures.bleedReductionDb) << " | "
             << formatDb (row.figures.bleedReductionBelow1kDb) << " | " << damageCell (row.figures) << " |\n";
    return text;
}

std::optional<juce::String> replaceTable (const juce::String& document, const juce::String& table)
{
    const int begin = document.indexOf (beginMarker);
    const int end = document.indexOf (endMarker);
    if (begin < 0 || end < begin)
        return std::nullopt;
    return document.substring (0, begin + beginMarker.length()) + "\n" + table + document.substring (end);
}
} // namespace brivet::quality
