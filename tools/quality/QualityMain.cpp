// tressel-quality [--readme FILE] [--seconds S] [--seed N] [--recording DIR]: renders the real
// multi-microphone recording (its overhead pair and its room pair) and the multitracks of every
// supported kit in the engine modes, at the default settings and through the factory presets, the
// reference engine with each model, prints the quality and learning tables and, with --readme,
// writes them between their markers in that file.
// tressel-quality --sweep ID=V1,V2,... [--preset NAME]: the figures of the real recording's two
// pairs at each value of one parameter.

#include "AudioFile.h"
#include "PluginProcessor.h"
#include "Quality.h"
#include "Renderer.h"
#include "Stems.h"

#include <juce_events/juce_events.h>

#include <iostream>
#include <optional>
#include <vector>

namespace
{
// How a render comes about: from nothing; after the file played once and the processor was
// re-activated, as a host does before a bounce (tressel-render --learn-first); or in a new instance
// that loaded the state saved after that first pass, as a reopened session does.
enum class Session
{
    fresh,
    playedOnce,
    reopened
};

// An engine mode at the default settings or through a factory preset; with the reference engine,
// one of its models; on the real recording also after a first pass.
struct Setting
{
    const char* mode;   // empty: the preset's, or the default
    const char* preset; // empty: the default settings
    std::optional<brivet::ReferenceModel> model;
    Session session = Session::fresh;
    std::vector<brivet::render::ParameterSetting> settings {}; // after the preset and the mode
};

constexpr auto adaptive = brivet::ReferenceModel::Adaptive;
constexpr auto spectral = brivet::ReferenceModel::Spectral;

// The kits: each mode at its defaults and through the preset made for it.
const std::vector<Setting> kitSettings {
    { "Blind", "", {} },
    { "Blind", "Blind - Strong", {} },
    { "Reference", "", adaptive },
    { "Reference", "", spectral },
    { "Reference", "Reference - Full Kit", adaptive },
    { "Reference", "Reference - Full Kit", spectral },
    { "Reference + Blind", "", adaptive },
    { "Reference + Blind", "", spectral },
    { "Reference + Blind", "De-bleed + Polish (Both)", adaptive },
    { "Reference + Blind", "De-bleed + Polish (Both)", spectral },
};

// The real recording: every preset, and learning first.
const std::vector<Setting> recordingSettings {
    { "Blind", "", {} },
    { "Blind", "Blind - Gentle", {} },
    { "Blind", "Blind - Strong", {} },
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
    { "Blind", "", {} },
    { "Blind", "Blind - Strong", {} },
    { "Reference", "Reference - Full Kit", spectral },
    { "Reference + Blind", "De-bleed + Polish (Both)", spectral },
};

const juce::String recordingName = "Real drums (MuldjordKit)";
const juce::String roomName = "Real drums, room pair";

juce::String label (const Setting& setting)
{
    juce::String text (*setting.mode != 0 ? setting.mode : "As the preset sets");
    if (setting.model)
        text << (*setting.model == adaptive ? ", adaptive" : ", spectral");
    if (*setting.preset != 0)
        text << ", preset \"" << setting.preset << "\"";
    for (const auto& extra : setting.settings)
        text << ", " << extra.id << " " << extra.value;
    if (setting.session == Session::playedOnce)
        text << ", played once, then rendered";
    if (setting.session == Session::reopened)
        text << ", reopened session";
    return text;
}

using brivet::render::RenderError;

// Renders `overhead` with the multitrack's close microphones as references at `setting`, starting
// from a saved state when one is given.
juce::AudioBuffer<float> renderMode (const juce::File& overhead, const brivet::stems::StemFiles& stems, const Setting& setting,
                                     double& realTimeFactor, const juce::File& startState = {})
{
    brivet::render::RenderOptions options;
    options.overhead = overhead;
    options.sidechains = { stems.kick, stems.snare, stems.toms };
    options.output = overhead.getSiblingFile ("render.wav");
    options.preset = setting.preset;
    if (*setting.mode != 0)
        options.settings.push_back ({ brivet::ParameterIDs::engineMode, setting.mode });
    options.settings.insert (options.settings.end(), setting.settings.begin(), setting.settings.end());
    if (setting.model)
        options.settings.push_back ({ brivet::ParameterIDs::refModel, *setting.model == adaptive ? "Adaptive" : "Spectral" });
    options.loadState = startState;
    options.learnFirst = setting.session == Session::playedOnce;
    options.quiet = true;
    if (setting.session == Session::reopened)
    {
        options.saveState = overhead.getSiblingFile ("session.state");
        brivet::render::render (options, {});
        options.loadState = options.saveState;
        options.saveState = juce::File();
    }
    realTimeFactor = brivet::render::render (options, {}).realTimeFactor;
    auto rendered = brivet::audiofile::read (options.output);
    if (! rendered)
        throw RenderError ((options.output.getFullPathName() + ": cannot read the render").toStdString());
    return std::move (rendered->samples);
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

    // A sweep: one parameter through several values on the real recording and the room pair.
    std::vector<Setting> sweep;
    const auto sweepId = sweepValues.upToFirstOccurrenceOf ("=", false, false);
    for (const auto& v : juce::StringArray::fromTokens (sweepValues.fromFirstOccurrenceOf ("=", false, false), ",", ""))
        sweep.push_back ({ "", sweepPreset.toRawUTF8(), {}, Session::fresh, { { sweepId, v } } });

    const auto work = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tressel-quality", "");
    try
    {
        std::vector<brivet::quality::Row> rows;
        double speedSum = 0.0;
        const auto measureAll = [&] (const juce::String& name, const drumkit::Multitrack& multitrack, const brivet::stems::StemFiles& stems,
                                     const std::vector<Setting>& settings, const juce::File& startState = {})
        {
            for (const auto& setting : settings)
            {
                double speedWithBleed = 0.0, speedCymbalsOnly = 0.0;
                const auto output = renderMode (stems.overheads, stems, setting, speedWithBleed, startState);
                const auto outputOfCymbals = renderMode (stems.cymbals, stems, setting, speedCymbalsOnly, startState);
                rows.push_back ({ name, label (setting) + (startState != juce::File() ? ", learnt on the first half" : ""),
                                  brivet::quality::measure (multitrack, output, outputOfCymbals) });
                speedSum += speedWithBleed + speedCymbalsOnly;
                std::cerr << name << " / " << label (setting) << ": done\n";
            }
        };

        const auto writtenStems = [&work] (const drumkit::Multitrack& multitrack, const juce::String& name)
        {
            const auto folder = work.getChildFile (name);
            if (const auto error = brivet::stems::writeStems (multitrack, folder); error.isNotEmpty())
                throw RenderError (error.toStdString());
            return brivet::stems::stemFiles (folder);
        };
        const auto readPair = [&recordingFolder] (const juce::String& pair)
        {
            auto recording = brivet::quality::readRecording (recordingFolder, pair);
            if (! recording)
                throw RenderError ((recordingFolder.getFullPathName() + ": cannot read the real recording").toStdString());
            return std::move (*recording);
        };
        const auto recording = readPair ({});
        const auto room = readPair ("room");
        const auto recordingStems = writtenStems (recording, "recording"), roomStems = writtenStems (room, "room");

        if (! sweep.empty())
        {
            for (const auto& setting : sweep)
            {
                measureAll (recordingName, recording, recordingStems, { setting });
                measureAll (roomName, room, roomStems, { setting });
            }
            std::cout << brivet::quality::markdownTable (rows, kitOptions.seconds, kitOptions.seed);
            work.deleteRecursively();
            return 0;
        }

        measureAll (recordingName, recording, recordingStems, recordingSettings);
        measureAll (roomName, room, roomStems, roomSettings);

        // A model learnt on one take starts another: the recording's second half, from a state saved
        // after its first half, against the second half on its own.
        const int half = recording.cymbals.getNumSamples() / 2;
        const Setting fullKit { "Reference", "Reference - Full Kit", spectral };
        const auto firstHalfStems = writtenStems (brivet::quality::excerpt (recording, 0, half), "first-half");
        brivet::render::RenderOptions learnHalf;
        learnHalf.overhead = firstHalfStems.overheads;
        learnHalf.sidechains = { firstHalfStems.kick, firstHalfStems.snare, firstHalfStems.toms };
        learnHalf.output = firstHalfStems.overheads.getSiblingFile ("render.wav");
        learnHalf.preset = fullKit.preset;
        learnHalf.saveState = firstHalfStems.overheads.getSiblingFile ("first-half.state");
        learnHalf.quiet = true;
        brivet::render::render (learnHalf, {});
        const auto secondHalfTrack = brivet::quality::excerpt (recording, half, half);
        const auto secondHalfStems = writtenStems (secondHalfTrack, "second-half");
        measureAll ("Real drums, second half", secondHalfTrack, secondHalfStems,
                    { fullKit, { "Reference", "Reference - Full Kit", spectral, Session::playedOnce } });
        measureAll ("Real drums, second half", secondHalfTrack, secondHalfStems, { fullKit }, learnHalf.saveState);

        // How many of its hits each drum's model takes to settle: one drum's bleed at a time.
        constexpr double settledShare = 0.9, windowSeconds = 0.2;
        constexpr size_t hitsPerFigure = 3;
        std::vector<brivet::quality::LearningTime> learning;
        for (const auto* drum : { "kick", "snare", "toms" })
        {
            const auto oneDrum = brivet::quality::readRecording (recordingFolder, {}, { drum });
            const auto stems = writtenStems (*oneDrum, juce::String ("only-") + drum);
            double speed = 0.0;
            const auto hits = brivet::quality::hitTimes (recordingFolder, drum);
            const auto fresh =
                brivet::quality::energiesAfterHits (*oneDrum, renderMode (stems.overheads, stems, fullKit, speed), hits, windowSeconds);
            const auto learnt =
                brivet::quality::energiesAfterHits (*oneDrum,
                                                    renderMode (stems.overheads, stems,
                                                                { "Reference", "Reference - Full Kit", spectral, Session::playedOnce },
                                                                speed),
                                                    hits, windowSeconds);
            const auto settled = brivet::quality::hitsUntilSettled (fresh, learnt, settledShare, hitsPerFigure);
            learning.push_back ({ drum, static_cast<int> (hits.size()), settled, settled ? hits[*settled] : 0.0 });
        }

        for (const auto& kit : drumkit::supportedKits())
        {
            const auto multitrack = drumkit::render (kit, kitOptions);
            if (! multitrack)
                throw RenderError (("cannot build kit \"" + kit + "\" (is hydrogen-drumkits installed?)").toStdString());
            measureAll (kit, *multitrack, writtenStems (*multitrack, kit), kitSettings);
        }
        work.deleteRecursively();

        std::cerr << "tressel-quality: renders ran at " << juce::String (speedSum / (2.0 * static_cast<double> (rows.size())), 1)
                  << "x real time on average\n";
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
        work.deleteRecursively();
        std::cerr << "tressel-quality: " << error.what() << "\n";
        return 2;
    }
}
