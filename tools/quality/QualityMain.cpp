// tressel-quality [--readme FILE] [--seconds S] [--seed N] [--recording DIR]: renders the real
// multi-microphone recording (its overhead pair and its room pair) and the multitracks of every
// supported kit in the engine modes, at the default settings and through the factory presets, the
// reference engine with each model, prints the quality and learning tables and, with --readme,
// writes them between their markers in that file.
// tressel-quality --sweep ID=V1,V2,... [--preset NAME]: the figures of the real recording's two
// pairs at each value of one parameter.

#include "PluginProcessor.h"
#include "Quality.h"
#include "RenderOptions.h"
#include "ShadowRender.h"

#include <juce_events/juce_events.h>

#include <iostream>
#include <optional>
#include <vector>

namespace
{
using brivet::quality::Session;
using brivet::render::RenderError;

// An engine mode at the default settings or through a factory preset; with the reference engine,
// one of its models; on the real recording also after a first pass.
struct Setting
{
    juce::String mode;   // empty: the preset's, or the default
    juce::String preset; // empty: the default settings
    std::optional<brivet::ReferenceModel> model;
    Session session = Session::fresh;
    std::vector<brivet::render::ParameterSetting> settings {}; // after the preset and the mode
    std::optional<brivet::BlindModel> blindModel {};
};

constexpr auto adaptive = brivet::ReferenceModel::Adaptive;
constexpr auto spectral = brivet::ReferenceModel::Spectral;
constexpr auto fresh = Session::fresh;
const std::vector<brivet::render::ParameterSetting> none;
constexpr auto classicBlind = brivet::BlindModel::Classic;
constexpr auto spectralBlind = brivet::BlindModel::Spectral;

// The kits: each mode at its defaults and through the preset made for it.
const std::vector<Setting> kitSettings {
    { "Blind", "", {}, fresh, none, spectralBlind },
    { "Blind", "", {}, fresh, none, classicBlind },
    { "Blind", "Blind - Strong", {}, fresh, none, spectralBlind },
    { "Blind", "Blind - Strong", {}, fresh, none, classicBlind },
    { "Reference", "", adaptive },
    { "Reference", "", spectral },
    { "Reference", "Reference - Full Kit", adaptive },
    { "Reference", "Reference - Full Kit", spectral },
    { "Reference + Blind", "", adaptive },
    { "Reference + Blind", "", spectral },
    { "Reference + Blind", "De-bleed + Polish (Both)", adaptive },
    { "Reference + Blind", "De-bleed + Polish (Both)", spectral },
};

// The real recording: every preset, and after a first pass.
const std::vector<Setting> recordingSettings {
    { "Blind", "", {}, fresh, none, spectralBlind },
    { "Blind", "", {}, fresh, none, classicBlind },
    { "Blind", "Blind - Gentle", {}, fresh, none, spectralBlind },
    { "Blind", "Blind - Gentle", {}, fresh, none, classicBlind },
    { "Blind", "Blind - Strong", {}, fresh, none, spectralBlind },
    { "Blind", "Blind - Strong", {}, fresh, none, classicBlind },
    { "Reference", "", adaptive },
    { "Reference", "", spectral },
    { "Reference", "Reference - Kick + Snare", adaptive },
    { "Reference", "Reference - Kick + Snare", spectral },
    { "Reference", "Reference - Full Kit", adaptive },
    { "Reference", "Reference - Full Kit", spectral },
    { "Reference", "Reference - Full Kit", spectral, Session::playedOnce },
    { "Reference", "Reference - Full Kit", spectral, Session::reopened },
    { "Reference", "Reference - Aggressive", adaptive },
    { "Reference", "Reference - Aggressive", spectral },
    { "Reference + Blind", "", adaptive },
    { "Reference + Blind", "", spectral },
    { "Reference + Blind", "De-bleed + Polish (Both)", adaptive },
    { "Reference + Blind", "De-bleed + Polish (Both)", spectral },
    { "Reference + Blind", "De-bleed + Polish (Both)", spectral, Session::playedOnce },
};

// The room pair: each engine mode through the preset made for it.
const std::vector<Setting> roomSettings {
    { "Blind", "", {}, fresh, none, spectralBlind },
    { "Blind", "", {}, fresh, none, classicBlind },
    { "Blind", "Blind - Strong", {}, fresh, none, spectralBlind },
    { "Blind", "Blind - Strong", {}, fresh, none, classicBlind },
    { "Blind", "", {}, fresh, { { "blindProtectHz", "8000" } }, spectralBlind },
    { "Reference", "Reference - Full Kit", spectral },
    { "Reference + Blind", "De-bleed + Polish (Both)", spectral },
};

const Setting fullKit { "Reference", "Reference - Full Kit", spectral };
const juce::String recordingName = "Real drums (MuldjordKit)";
const juce::String roomName = "Real drums, room pair";

juce::String label (const Setting& setting)
{
    juce::String text (setting.mode.isNotEmpty() ? setting.mode : juce::String ("As the preset sets"));
    if (setting.model)
        text << (*setting.model == adaptive ? ", adaptive" : ", spectral");
    if (setting.blindModel)
        text << (*setting.blindModel == classicBlind ? ", classic" : ", spectral");
    if (setting.preset.isNotEmpty())
        text << ", preset \"" << setting.preset << "\"";
    for (const auto& extra : setting.settings)
        text << ", " << extra.id << " " << extra.value;
    if (setting.session == Session::playedOnce)
        text << ", played once, then rendered";
    if (setting.session == Session::reopened)
        text << ", reopened session";
    return text;
}

brivet::quality::ShadowRender render (const drumkit::Multitrack& multitrack, const Setting& setting,
                                      const juce::MemoryBlock& startState = {})
{
    brivet::quality::RenderSetup setup { setting.preset, {}, setting.session, startState };
    if (setting.mode.isNotEmpty())
        setup.settings.push_back ({ brivet::ParameterIDs::engineMode, setting.mode });
    if (setting.model)
        setup.settings.push_back ({ brivet::ParameterIDs::refModel, *setting.model == adaptive ? "Adaptive" : "Spectral" });
    if (setting.blindModel)
        setup.settings.push_back ({ brivet::ParameterIDs::blindModel, *setting.blindModel == classicBlind ? "Classic" : "Spectral" });
    setup.settings.insert (setup.settings.end(), setting.settings.begin(), setting.settings.end());
    return brivet::quality::renderWithShadows (multitrack, setup);
}

void writeReadme (const juce::File& readme, const juce::String& table, const juce::String& name)
{
    const auto updated = brivet::quality::replaceTable (readme.loadFileAsString(), table, name);
    if (! updated)
        throw RenderError (
            (readme.getFullPathName() + ": no <!-- " + name + ":begin --> ... <!-- " + name + ":end --> markers").toStdString());
    // Written beside the file and moved over it, keeping the document's own line endings.
    if (! readme.replaceWithText (*updated, false, false, nullptr))
        throw RenderError ((readme.getFullPathName() + ": cannot write").toStdString());
}

drumkit::Multitrack readPair (const juce::File& folder, const juce::String& pair,
                              const juce::StringArray& drums = { "kick", "snare", "toms" })
{
    auto recording = brivet::quality::readRecording (folder, pair, drums);
    if (! recording)
        throw RenderError ((folder.getFullPathName() + ": cannot read the real recording").toStdString());
    return std::move (*recording);
}

// How many of its hits each drum's model takes to settle: one drum's bleed at a time, its
// reduction after each hit against that of the same hit once the model heard the whole file.
constexpr double settledShare = 0.9, windowSeconds = 0.2;
constexpr size_t hitsPerFigure = 3;

std::vector<brivet::quality::LearningTime> learningTimes (const juce::File& folder)
{
    std::vector<brivet::quality::LearningTime> times;
    for (const auto* drum : { "kick", "snare", "toms" })
    {
        const auto oneDrum = readPair (folder, {}, { drum });
        const auto hits = brivet::quality::hitTimes (folder, drum);
        const auto energies = [&] (Session session)
        {
            auto setting = fullKit;
            setting.session = session;
            return brivet::quality::energiesAfterHits (oneDrum, render (oneDrum, setting).output, hits, windowSeconds);
        };
        const auto settled =
            brivet::quality::hitsUntilSettled (energies (Session::fresh), energies (Session::playedOnce), settledShare, hitsPerFigure);
        times.push_back ({ drum, static_cast<int> (hits.size()), settled, settled ? hits[*settled] : 0.0 });
    }
    return times;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    drumkit::Options kitOptions;
    kitOptions.seconds = 20.0;
    kitOptions.closeMicSpill = true; // the same multitracks as tressel-multitrack writes
    juce::File readme, recordingFolder (TRESSEL_REALDRUMS_DIR);
    juce::String sweepPreset, sweepValues;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const juce::String value = i + 1 < argc ? juce::String (argv[i + 1]) : juce::String();
        const auto path = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        if (arg == "--readme" && value.isNotEmpty())
            readme = path;
        else if (arg == "--recording" && value.isNotEmpty())
            recordingFolder = path;
        else if (arg == "--seconds" && value.getDoubleValue() > brivet::quality::learnSeconds)
            kitOptions.seconds = value.getDoubleValue();
        else if (arg == "--seed" && value.isNotEmpty())
            kitOptions.seed = value.getLargeIntValue();
        else if (arg == "--preset" && value.isNotEmpty())
            sweepPreset = value;
        else if (arg == "--sweep" && value.contains ("="))
            sweepValues = value;
        else
        {
            std::cerr << "usage: tressel-quality [--readme FILE] [--seconds S (more than 3)] [--seed N] [--recording DIR]\n"
                         "       tressel-quality --sweep ID=V1,V2,... [--preset NAME] [--recording DIR]\n";
            return 2;
        }
        ++i;
    }

    try
    {
        std::vector<brivet::quality::Row> rows;
        const auto measureAll = [&rows] (const juce::String& name, const drumkit::Multitrack& multitrack,
                                         const std::vector<Setting>& settings, const juce::MemoryBlock& startState = {},
                                         const juce::String& labelSuffix = {})
        {
            for (const auto& setting : settings)
            {
                const auto result = render (multitrack, setting, startState);
                rows.push_back ({ name, label (setting) + labelSuffix,
                                  brivet::quality::measure (multitrack, result.output, result.cymbals, result.bleed) });
                std::cerr << name << " / " << label (setting) << ": done\n";
            }
        };

        const auto recording = readPair (recordingFolder, {});
        const auto room = readPair (recordingFolder, "room");

        if (sweepValues.isNotEmpty())
        {
            const auto id = sweepValues.upToFirstOccurrenceOf ("=", false, false);
            for (const auto& value : juce::StringArray::fromTokens (sweepValues.fromFirstOccurrenceOf ("=", false, false), ",", ""))
            {
                const Setting setting { {}, sweepPreset, {}, Session::fresh, { { id, value } } };
                measureAll (recordingName, recording, { setting });
                measureAll (roomName, room, { setting });
            }
            std::cout << brivet::quality::markdownTable (rows, kitOptions.seconds, kitOptions.seed);
            return 0;
        }

        measureAll (recordingName, recording, recordingSettings);
        measureAll (roomName, room, roomSettings);

        // A model learnt on one take starts another: the recording's second half, from a state saved
        // after its first half, against the second half on its own.
        const int half = recording.cymbals.getNumSamples() / 2;
        const auto firstHalfState = render (brivet::quality::excerpt (recording, 0, half), fullKit).state;
        const auto secondHalf = brivet::quality::excerpt (recording, half, half);
        const juce::String secondHalfName = "Real drums, second half";
        measureAll (secondHalfName, secondHalf, { fullKit, { "Reference", "Reference - Full Kit", spectral, Session::playedOnce } });
        measureAll (secondHalfName, secondHalf, { fullKit }, firstHalfState, ", learnt on the first half");

        const auto learning = learningTimes (recordingFolder);

        for (const auto& kit : drumkit::supportedKits())
        {
            const auto multitrack = drumkit::render (kit, kitOptions);
            if (! multitrack)
                throw RenderError (("cannot build kit \"" + kit + "\" (is hydrogen-drumkits installed?)").toStdString());
            measureAll (kit, *multitrack, kitSettings);
        }

        const auto table = brivet::quality::markdownTable (rows, kitOptions.seconds, kitOptions.seed);
        const auto learningTable = brivet::quality::learningTable (learning, settledShare, windowSeconds, hitsPerFigure);
        std::cout << table << "\n" << learningTable;
        if (readme != juce::File())
        {
            writeReadme (readme, table, "quality-table");
            writeReadme (readme, learningTable, "learning-table");
            std::cerr << "tressel-quality: tables written into " << readme.getFullPathName() << "\n";
        }
        return 0;
    }
    catch (const RenderError& error)
    {
        std::cerr << "tressel-quality: " << error.what() << "\n";
        return 2;
    }
}
