// End-to-end test in Ardour, a real host nobody on the team wrote, driven headless with the tools
// it ships: a session with one stereo track holding the built plug-in, known audio on the track,
// an export of the mix, and checks on the exported audio itself. Ardour silently replaces a
// plug-in that fails to load with a pass-through and still exports, so exit codes prove little.

#include "AudioFile.h"
#include "ChildProgram.h"
#include "PluginProcessor.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <csignal>
#include <cstdlib>

namespace
{
using testing_support::runTool;

constexpr int toolTimeLimitSeconds = 120;
constexpr int takeSamples = 96000;       // two seconds at the session's 48 kHz
constexpr int silentEdgeSamples = 12000; // keeps the signal clear of Ardour's region fades

enum class Format
{
    vst3,
    lv2
};

struct Setting
{
    const char* id;
    float value; // in the parameter's own units
};

const char* ardourPluginType (Format format)
{
    return format == Format::vst3 ? "VST3" : "LV2";
}

// What Ardour finds the plug-in by: its name for a VST3, its URI for an LV2.
const char* ardourPluginId (Format format)
{
    return format == Format::vst3 ? JucePlugin_Name : JucePlugin_LV2URI;
}

void PrintTo (Format format, std::ostream* os)
{
    *os << ardourPluginType (format);
}

juce::File builtBundle (Format format)
{
    return juce::File (format == Format::vst3 ? TRESSEL_VST3_BUNDLE : TRESSEL_LV2_BUNDLE);
}

// Ardour names a VST3 parameter by its title and keeps its value normalised; it names an LV2
// parameter by its property URI and keeps the value in the parameter's units.
juce::String controlName (Format format, const juce::RangedAudioParameter& param)
{
    return format == Format::vst3 ? param.getName (128) : "property-" + juce::String (JucePlugin_LV2URI) + ":" + param.getParameterID();
}

float controlValue (Format format, const juce::RangedAudioParameter& param, float value)
{
    return format == Format::vst3 ? param.convertTo0to1 (value) : value;
}

juce::AudioBuffer<float> readWav (const juce::File& file)
{
    auto audio = brivet::audiofile::read (file);
    return audio ? std::move (audio->samples) : juce::AudioBuffer<float> {};
}

// Replaces a recorded take with one channel of `signal`, in the take's own format (mono float).
bool writeTake (const juce::File& take, const juce::AudioBuffer<float>& signal, int channel)
{
    take.deleteFile();
    auto stream = take.createOutputStream();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 48000.0, 1, 32, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // now owned by the writer
    const float* data = signal.getReadPointer (channel);
    return writer->writeFromFloatArrays (&data, 1, signal.getNumSamples());
}

// How `output` relates to `input` over a stretch of the signal: the shift that correlates them best
// and the gain at that shift, to tell a misalignment or a wrong level from any other difference.
struct Match
{
    int lag = 0;
    double gain = 0.0;
};

Match bestMatch (const float* output, const float* input, int numSamples)
{
    constexpr int maxLag = 4 * brivet::latencySamples;
    constexpr int window = 2048;
    const int start = numSamples / 2 - window / 2;
    Match best;
    double bestCorrelation = -1.0;
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        double correlation = 0.0, energy = 0.0;
        for (int i = start; i < start + window; ++i)
        {
            const int j = i - lag;
            const double in = j >= 0 && j < numSamples ? input[j] : 0.0;
            correlation += output[i] * in;
            energy += in * in;
        }
        if (energy > 0.0 && std::abs (correlation) > bestCorrelation)
        {
            bestCorrelation = std::abs (correlation);
            best = { lag, correlation / energy };
        }
    }
    return best;
}

// Every exported sample equals the input sample at the same position times `gain`.
void expectAlignedCopy (const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& input, float gain, float tolerance)
{
    ASSERT_EQ (output.getNumChannels(), input.getNumChannels());
    ASSERT_EQ (output.getNumSamples(), input.getNumSamples());
    const int n = input.getNumSamples();
    for (int ch = 0; ch < input.getNumChannels(); ++ch)
    {
        const float* out = output.getReadPointer (ch);
        const float* in = input.getReadPointer (ch);
        float maxError = 0.0f;
        for (int i = 0; i < n; ++i)
            maxError = std::max (maxError, std::abs (out[i] - gain * in[i]));
        if (maxError > tolerance)
        {
            const auto match = bestMatch (out, in, n);
            ADD_FAILURE() << "channel " << ch << " differs from the input times " << gain << " by up to " << maxError
                          << "; it matches best the input shifted by " << match.lag << " samples, times " << match.gain;
        }
    }
}

class ArdourSession : public ::testing::TestWithParam<Format>
{
protected:
    void SetUp() override
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tressel-ardour-" + juce::Uuid().toString());
        ASSERT_TRUE (folder.createDirectory());

        // Ardour's configuration and plug-in cache stay inside the test's folder.
        setenv ("XDG_CONFIG_HOME", folder.getChildFile ("config").getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CACHE_HOME", folder.getChildFile ("cache").getFullPathName().toRawUTF8(), 1);
        setenv ("VST3_PATH", builtBundle (Format::vst3).getParentDirectory().getFullPathName().toRawUTF8(), 1);
        setenv ("LV2_PATH", builtBundle (Format::lv2).getParentDirectory().getFullPathName().toRawUTF8(), 1);

        // The headless tools only read the plug-in cache, which only the scanner writes.
        if (GetParam() == Format::vst3)
        {
            const auto scan =
                runTool ({ "env", "LD_LIBRARY_PATH=" + juce::File (TRESSEL_ARDOUR_VST3_SCANNER).getParentDirectory().getFullPathName(),
                           TRESSEL_ARDOUR_VST3_SCANNER, builtBundle (Format::vst3).getFullPathName() },
                         toolTimeLimitSeconds);
            ASSERT_EQ (scan.exitCode, 0) << scan.output;
        }
    }

    void TearDown() override
    {
        if (HasFailure())
            std::cout << "Ardour session kept in " << folder.getFullPathName() << "\n";
        else
            folder.deleteRecursively();
    }

    juce::File sessionFolder() const { return folder.getChildFile ("session"); }

    juce::StringArray luaCommand (const char* command) const
    {
        return { TRESSEL_ARDOUR_LUA, TRESSEL_ARDOUR_SESSION_SCRIPT, command, sessionFolder().getFullPathName(), sessionName };
    }

    // Creates and saves the session with `settings` applied to the plug-in, records a take and
    // returns the take's files, one per channel.
    juce::Array<juce::File> createSession (const std::vector<Setting>& settings)
    {
        auto command = luaCommand ("create");
        command.add (ardourPluginType (GetParam()));
        command.add (ardourPluginId (GetParam()));
        command.add (juce::String (takeSamples));
        for (const auto& setting : settings)
        {
            const auto& param = parameter (setting.id);
            command.add (controlName (GetParam(), param) + "=" + juce::String (controlValue (GetParam(), param, setting.value), 9));
        }

        const auto run = runTool (command, toolTimeLimitSeconds);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        juce::Array<juce::File> takes;
        for (const auto& line : juce::StringArray::fromLines (run.output))
            if (line.startsWith ("TAKE "))
                takes.add (juce::File (line.fromFirstOccurrenceOf ("TAKE ", false, false)));
        EXPECT_EQ (takes.size(), 2) << run.output;
        return takes;
    }

    // Puts deterministic noise, silent at both ends, on the track in place of the recorded take.
    juce::AudioBuffer<float> replaceTakes (const juce::Array<juce::File>& takes)
    {
        const int length = readWav (takes[0]).getNumSamples();
        EXPECT_GT (length, 4 * silentEdgeSamples);
        auto signal = testing_support::noise (takes.size(), length, 0.5f, 7);
        for (int ch = 0; ch < signal.getNumChannels(); ++ch)
        {
            signal.clear (ch, 0, silentEdgeSamples);
            signal.clear (ch, length - silentEdgeSamples, silentEdgeSamples);
            EXPECT_TRUE (writeTake (takes[ch], signal, ch));
        }
        return signal;
    }

    // Exports the session's range from the master bus as 32-bit float, opening the saved session.
    // Ardour's export tool sometimes aborts on a corrupted heap ("munmap_chunk(): invalid pointer"),
    // also in sessions without the plug-in; an aborted run is repeated, up to three times in all.
    juce::AudioBuffer<float> exportMix()
    {
        const auto file = folder.getChildFile ("mix.wav");
        testing_support::ToolRun run;
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            run = runTool ({ TRESSEL_ARDOUR_EXPORT, "-b", "float", "-o", file.getFullPathName(), sessionFolder().getFullPathName(),
                             sessionName },
                           toolTimeLimitSeconds);
            constexpr int abortedBySignal = 128 + SIGABRT;
            if (run.exitCode != abortedBySignal)
                break;
            std::cout << "Ardour's export tool crashed; running it again\n";
        }
        EXPECT_EQ (run.exitCode, 0) << run.output;
        return readWav (file);
    }

    struct ReopenedSession
    {
        int latency = -1;               // of the track, as Ardour compensates it
        juce::StringPairArray controls; // the values Ardour shows for the plug-in's controls
    };

    ReopenedSession reopen (const std::vector<Setting>& settings)
    {
        auto command = luaCommand ("read");
        for (const auto& setting : settings)
            command.add (controlName (GetParam(), parameter (setting.id)));
        const auto run = runTool (command, toolTimeLimitSeconds);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        ReopenedSession session;
        for (const auto& line : juce::StringArray::fromLines (run.output))
        {
            if (line.startsWith ("LATENCY "))
                session.latency = line.fromFirstOccurrenceOf (" ", false, false).getIntValue();
            if (line.startsWith ("CONTROL "))
                session.controls.set (line.fromFirstOccurrenceOf (" ", false, false).upToLastOccurrenceOf ("=", false, false),
                                      line.fromLastOccurrenceOf ("=", false, false));
        }
        return session;
    }

    const juce::RangedAudioParameter& parameter (const char* id)
    {
        auto* param = reference.apvts.getParameter (id);
        jassert (param != nullptr);
        return *param;
    }

    static constexpr const char* sessionName = "tressel";
    BrivetAudioProcessor reference; // names and ranges of the parameters
    juce::File folder;
};

TEST_P (ArdourSession, ModeOffExportsTheInputExactlyAligned)
{
    const std::vector<Setting> settings { { "engineMode", 0.0f } };
    const auto takes = createSession (settings);
    ASSERT_FALSE (HasFailure());
    const auto input = replaceTakes (takes);
    expectAlignedCopy (exportMix(), input, 1.0f, 0.0f);

    // A plug-in that failed to load would pass the audio through too, but without latency.
    EXPECT_EQ (reopen (settings).latency, brivet::latencySamples);
}

TEST_P (ArdourSession, SettingsComeBackWhenTheSessionIsReopened)
{
    const std::vector<Setting> settings { { "engineMode", 0.0f },        { "outputTrim", -6.0f },  { "strength", 40.0f },
                                          { "blindProtectHz", 8000.0f }, { "refFloorDb", -30.0f }, { "kickEnable", 0.0f } };
    const auto takes = createSession (settings);
    ASSERT_FALSE (HasFailure());
    const auto input = replaceTakes (takes);

    // The export opens the saved session, so the trim it shows came back with the plug-in's state.
    expectAlignedCopy (exportMix(), input, juce::Decibels::decibelsToGain (-6.0f), 1.0e-6f);

    // Ardour shows a VST3's own parameter values; it lists an LV2's only once it has set them itself.
    if (GetParam() == Format::vst3)
    {
        const auto shown = reopen (settings).controls;
        for (const auto& setting : settings)
        {
            const auto& param = parameter (setting.id);
            const auto name = controlName (GetParam(), param);
            ASSERT_TRUE (shown.containsKey (name)) << name;
            EXPECT_NEAR (shown[name].getFloatValue(), controlValue (GetParam(), param, setting.value), 1.0e-6f) << name;
        }
    }
}

// Ardour tells the sidechain inputs from the main input by the plug-in's own marks (a VST3's
// auxiliary buses, an LV2's lv2:isSideChain ports), shows them under the plug-in's names and sizes
// the insert's sidechain input from them; another track's outputs then connect to that input.
TEST_P (ArdourSession, SidechainInputsAreNamedSidechainsOtherTracksCanFeed)
{
    auto command = luaCommand ("sidechains");
    command.add (ardourPluginType (GetParam()));
    command.add (ardourPluginId (GetParam()));
    const auto run = runTool (command, toolTimeLimitSeconds);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    // Ardour names a VST3 input after its bus and channel number, an LV2 input after the port.
    const auto sidechainNames = GetParam() == Format::vst3
        ? juce::StringArray { "Kick 1", "Kick 2", "Snare 1", "Snare 2", "Toms 1", "Toms 2" }
        : juce::StringArray { "Kick L", "Kick R", "Snare L", "Snare R", "Toms L", "Toms R" };
    juce::StringArray expectedInputs { "main", "main" };
    for (const auto& name : sidechainNames)
        expectedInputs.add ("sidechain " + name);

    juce::StringArray inputs;
    int sidechainPorts = -1, fedPorts = -1;
    for (const auto& line : juce::StringArray::fromLines (run.output))
    {
        if (line.startsWith ("INPUT main "))
            inputs.add ("main");
        else if (line.startsWith ("INPUT "))
            inputs.add (line.fromFirstOccurrenceOf ("INPUT ", false, false));
        else if (line.startsWith ("SIDECHAIN PORTS "))
            sidechainPorts = line.getTrailingIntValue();
        else if (line.startsWith ("SIDECHAIN FED "))
            fedPorts = line.getTrailingIntValue();
    }

    EXPECT_EQ (inputs.joinIntoString (", ").toStdString(), expectedInputs.joinIntoString (", ").toStdString()) << run.output;
    EXPECT_EQ (sidechainPorts, sidechainNames.size()) << run.output;
    EXPECT_EQ (fedPorts, 2) << run.output; // the second track's stereo output on the first sidechain
}

// The editor action "Tressel: de-bleed overheads", run as Ardour runs it on a recorded session
// with overheads, three close microphones and an unrelated track: it offers the close tracks by
// their names, adds Tressel with "De-bleed + Polish (Both)" and feeds each close track to its
// sidechain through a send before its fader. The export of the saved session, with every other
// fader closed, is the real recording through the processor here, its close microphones arriving
// one plug-in latency late: Ardour 7 aligns a sidechain send with its track's output, not with the
// plug-in's input (a host that changes that changes this test).
TEST_P (ArdourSession, DeBleedActionFeedsTheCloseTracksToTheirSidechainsBeforeTheFaders)
{
    constexpr int actionTakeSamples = 5 * 48000;
    auto command = luaCommand ("action");
    command.addArray ({ TRESSEL_ARDOUR_ACTION_SCRIPT, ardourPluginType (GetParam()), juce::String (actionTakeSamples) });
    const auto run = runTool (command, toolTimeLimitSeconds);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    juce::StringArray feeds, takeFiles, processors;
    juce::String preset;
    for (const auto& line : juce::StringArray::fromLines (run.output))
    {
        if (line.startsWith ("FEEDS "))
            feeds.add (line.fromFirstOccurrenceOf (" ", false, false));
        else if (line.startsWith ("TAKE "))
            takeFiles.add (line.fromFirstOccurrenceOf (" ", false, false));
        else if (line.startsWith ("PROCESSORS "))
            processors.add (line.fromFirstOccurrenceOf (" ", false, false));
        else if (line.startsWith ("PRESET "))
            preset = line.fromFirstOccurrenceOf (" ", false, false);
    }
    EXPECT_EQ (feeds.joinIntoString ("; "), "Kick In 0; Kick In 1; Snare Top 2; Snare Top 3; Toms 4; Toms 5") << run.output;
    EXPECT_EQ (preset, "De-bleed + Polish (Both)");
    ASSERT_EQ (processors.size(), 5) << run.output;
    for (const auto& track : processors)
    {
        const bool isClose = ! track.startsWith ("Overheads") && ! track.startsWith ("Bass DI");
        EXPECT_EQ (track.contains ("send"), isClose) << track;
        if (isClose)
        {
            EXPECT_LT (track.indexOf ("send"), track.indexOf ("Fader")) << track;
        }
    }

    // Overheads L and R, kick, snare and toms from the real recording and loud noise on the
    // unrelated track, each silent at both ends, in place of the recorded takes.
    ASSERT_EQ (takeFiles.size(), 6) << run.output;
    const int length = readWav (juce::File (takeFiles[0])).getNumSamples();
    ASSERT_GT (length, 4 * silentEdgeSamples);
    const juce::File recording { TRESSEL_REALDRUMS_DIR };
    juce::AudioBuffer<float> takes (6, length);
    int channel = 0;
    for (const auto* name : { "overheads", "kick", "snare", "toms" })
    {
        const auto audio = readWav (recording.getChildFile (juce::String (name) + ".flac"));
        ASSERT_GE (audio.getNumSamples(), length) << name;
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            takes.copyFrom (channel++, 0, audio, ch, 0, length);
    }
    takes.copyFrom (channel, 0, testing_support::noise (1, length, 0.5f, 3), 0, 0, length);
    takes.clear (0, silentEdgeSamples);
    takes.clear (length - silentEdgeSamples, silentEdgeSamples);
    for (int ch = 0; ch < takeFiles.size(); ++ch)
        ASSERT_TRUE (writeTake (juce::File (takeFiles[ch]), takes, ch));
    const auto exported = exportMix();

    // The processor here, from the preset's values as the reopened session starts, each close
    // microphone on both channels of its sidechain (a send from a mono track has one output,
    // connected to both) one latency late, after the silence of Ardour's export pre-roll (its
    // "export-preroll", 2 s by default), which sets where the processor's frames fall.
    constexpr int latency = brivet::latencySamples;
    constexpr int preroll = 2 * 48000;
    testing_support::ProcessorHarness harness ({ 2, { 2, 2, 2 } }, 48000.0, 1024);
    harness.processor.applyPreset (*brivet::findFactoryPreset ("De-bleed + Polish (Both)"));
    harness.processor.prepareToPlay (48000.0, 1024);
    juce::AudioBuffer<float> input (8, preroll + length + latency);
    input.clear();
    for (int ch = 0; ch < 8; ++ch)
    {
        const int delay = ch < 2 ? 0 : latency;
        input.copyFrom (ch, preroll + delay, takes, ch < 2 ? ch : 2 + (ch - 2) / 2, 0, length - delay);
    }
    const auto rendered = harness.run (input, { 1024 });

    ASSERT_EQ (exported.getNumChannels(), 2);
    ASSERT_EQ (exported.getNumSamples(), length);
    double differenceEnergy = 0.0, exportedEnergy = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
        {
            const double out = exported.getSample (ch, i);
            differenceEnergy += juce::square (out - rendered.getSample (ch, preroll + latency + i));
            exportedEnergy += out * out;
        }
    EXPECT_LT (10.0 * std::log10 (differenceEnergy / exportedEnergy), -100.0);
}

INSTANTIATE_TEST_SUITE_P (Formats, ArdourSession, ::testing::Values (Format::vst3, Format::lv2),
                          [] (const auto& info) { return std::string (ardourPluginType (info.param)); });
} // namespace
