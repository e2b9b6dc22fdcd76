// tressel-quality [--readme FILE] [--seconds S] [--seed N]: renders the multitracks of every
// supported kit in the three engine modes, at the default settings and with each mode's factory
// preset, prints the quality table and, with --readme, writes it between the quality-table
// markers of that file.

#include "AudioFile.h"
#include "PluginProcessor.h"
#include "Quality.h"
#include "Renderer.h"
#include "Stems.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
// Each engine mode at the default settings, then through the factory preset made for it.
struct Setting
{
    const char* mode;
    const char* preset; // empty: the default settings
};

constexpr Setting settings[] = {
    { "Blind", "" },
    { "Blind", "Blind - Strong" },
    { "Reference", "" },
    { "Reference", "Reference - Full Kit" },
    { "Reference + Blind", "" },
    { "Reference + Blind", "De-bleed + Polish (Both)" },
};

juce::String label (const Setting& setting)
{
    return *setting.preset == 0 ? juce::String (setting.mode) : juce::String (setting.mode) + ", preset \"" + setting.preset + "\"";
}

using brivet::render::RenderError;

// Renders `overhead` with the multitrack's close microphones as references at `setting`.
juce::AudioBuffer<float> renderMode (const juce::File& overhead, const brivet::stems::StemFiles& stems, const Setting& setting,
                                     double& realTimeFactor)
{
    brivet::render::RenderOptions options;
    options.overhead = overhead;
    options.sidechains = { stems.kick, stems.snare, stems.toms };
    options.output = overhead.getSiblingFile ("render.wav");
    options.preset = setting.preset;
    options.settings = { { brivet::ParameterIDs::engineMode, setting.mode } };
    options.quiet = true;
    realTimeFactor = brivet::render::render (options, {}).realTimeFactor;
    auto rendered = brivet::audiofile::read (options.output);
    if (! rendered)
        throw RenderError ((options.output.getFullPathName() + ": cannot read the render").toStdString());
    return std::move (rendered->samples);
}

void writeReadme (const juce::File& readme, const juce::String& table)
{
    const auto updated = brivet::quality::replaceTable (readme.loadFileAsString(), table);
    if (! updated)
        throw RenderError ((readme.getFullPathName() + ": no <!-- quality-table:begin --> ... <!-- quality-table:end --> markers").toStdString());
    // Written beside the file and moved over it, keeping the document's own line endings.
    if (! readme.replaceWithText (*updated, false, false, nullptr))
        throw RenderError ((readme.getFullPathName() + ": cannot write").toStdString());
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    drumkit::Options kitOptions;
    kitOptions.seconds = 20.0;
    kitOptions.closeMicSpill = true; // the same multitracks as tressel-multitrack writes
    juce::File readme;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const juce::String value = i + 1 < argc ? juce::String (argv[i + 1]) : juce::String();
        if (arg == "--readme" && value.isNotEmpty())
            readme = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        else if (arg == "--seconds" && value.getDoubleValue() > brivet::quality::learnSeconds)
            kitOptions.seconds = value.getDoubleValue();
        else if (arg == "--seed" && value.isNotEmpty())
            kitOptions.seed = value.getLargeIntValue();
        else
        {
            std::cerr << "usage: tressel-quality [--readme FILE] [--seconds S (more than 3)] [--seed N]\n";
            return 2;
        }
        ++i;
    }

    const auto work = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tressel-quality", "");
    try
    {
        std::vector<brivet::quality::Row> rows;
        double speedSum = 0.0;
        for (const auto& kit : drumkit::supportedKits())
        {
            const auto multitrack = drumkit::render (kit, kitOptions);
            if (! multitrack)
                throw RenderError (("cannot build kit \"" + kit + "\" (is hydrogen-drumkits installed?)").toStdString());
            const auto folder = work.getChildFile (kit);
            if (const auto error = brivet::stems::writeStems (*multitrack, folder); error.isNotEmpty())
                throw RenderError (error.toStdString());
            const auto stems = brivet::stems::stemFiles (folder);

            for (const auto& setting : settings)
            {
                double speedWithBleed = 0.0, speedCymbalsOnly = 0.0;
                const auto output = renderMode (stems.overheads, stems, setting, speedWithBleed);
                const auto outputOfCymbals = renderMode (stems.cymbals, stems, setting, speedCymbalsOnly);
                rows.push_back ({ kit, label (setting), brivet::quality::measure (*multitrack, output, outputOfCymbals) });
                speedSum += speedWithBleed + speedCymbalsOnly;
                std::cerr << kit << " / " << label (setting) << ": done\n";
            }
        }
        work.deleteRecursively();

        std::cerr << "tressel-quality: renders ran at " << juce::String (speedSum / (2.0 * static_cast<double> (rows.size())), 1)
                  << "x real time on average\n";
        const auto table = brivet::quality::markdownTable (rows, kitOptions.seconds, kitOptions.seed);
        std::cout << table;
        if (readme != juce::File())
        {
            writeReadme (readme, table);
            std::cerr << "tressel-quality: table written into " << readme.getFullPathName() << "\n";
        }
        return 0;
    }
    catch (const RenderError& error)
    {
        work.deleteRecursively();
        std::cerr << "tressel-quality: " << error.what() << "\n";
        return 2;
    }
}
