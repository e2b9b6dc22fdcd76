// tressel-render: the rendered file is exactly the processor driven block by block, aligned with
// the input; every error exits with status 2 and leaves the output folder as it was.

#include "AudioFile.h"
#include "ProcessorHarness.h"
#include "RenderCommand.h"
#include "Renderer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <sstream>

namespace
{
using brivet::render::exitBadInput;
using brivet::render::exitSuccess;
using testing_support::noise;

constexpr int latency = brivet::latencySamples;

void writeAudio (juce::AudioFormat&& format, const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate = 48000.0,
                 int bits = 32)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (samples.getNumChannels()), bits, {}, 0));
    ASSERT_NE (writer, nullptr) << file.getFullPathName();
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples()));
}

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate = 48000.0)
{
    writeAudio (juce::WavAudioFormat(), file, samples, sampleRate);
}

// `actual` equals `expected` from sample `offset` on, bit for bit, over actual's whole length.
void expectSameSamples (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected, int offset = 0)
{
    ASSERT_EQ (actual.getNumChannels(), expected.getNumChannels());
    ASSERT_LE (offset + actual.getNumSamples(), expected.getNumSamples());
    for (int ch = 0; ch < actual.getNumChannels(); ++ch)
        for (int i = 0; i < actual.getNumSamples(); ++i)
            if (actual.getSample (ch, i) != expected.getSample (ch, offset + i))
                FAIL() << "channel " << ch << " sample " << i << ": " << actual.getSample (ch, i) << " instead of "
                       << expected.getSample (ch, offset + i);
}

struct CommandResult
{
    int status;
    std::string out, err;
};

class RenderFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A name of its own: test processes run side by side.
        dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tressel-render-test-" + juce::Uuid().toString());
        ASSERT_TRUE (dir.createDirectory());
    }

    void TearDown() override { dir.deleteRecursively(); }

    juce::File file (const char* name) const { return dir.getChildFile (name); }

    CommandResult run (const juce::StringArray& args) const
    {
        std::ostringstream out, err;
        const int status = brivet::render::runRenderCommand (args, dir, juce::File (TRESSEL_RENDER_EXECUTABLE), { out, err, false });
        return { status, out.str(), err.str() };
    }

    juce::StringArray listing() const
    {
        juce::StringArray names;
        for (const auto& entry : juce::RangedDirectoryIterator (dir, true, "*", juce::File::findFilesAndDirectories))
            names.add (entry.getFile().getRelativePathFrom (dir));
        names.sort (false);
        return names;
    }

    juce::File dir;
};

//==============================================================================
struct MatchCase
{
    const char* name;
    int mainChannels;
    std::array<int, 3> sidechainChannels; // 0: not given
    std::array<int, 3> sidechainExtra;    // length relative to the overhead: padded when short, cut when long
    int blockSize;
    const char* preset; // nullptr: none
    std::vector<std::pair<const char*, float>> settings;
    bool keepLatency;
    bool learnFirst = false; // the harness runs the input once, is reset, and runs it again: the renderer
                             // re-activates the processor between, which must come to the same
};

void PrintTo (const MatchCase& c, std::ostream* os)
{
    *os << c.name;
}

class RenderMatchesProcessor : public RenderFixture, public ::testing::WithParamInterface<MatchCase>
{
};

TEST_P (RenderMatchesProcessor, OutputIsTheProcessorDrivenBlockByBlock)
{
    const auto& row = GetParam();
    constexpr int length = 60000;
    constexpr std::array<const char*, 3> sourceOptions { "--kick", "--snare", "--toms" };

    const auto overhead = noise (row.mainChannels, length, 0.3f, 7);
    writeWav (file ("overhead.wav"), overhead);
    juce::StringArray args { "overhead.wav", "-o", "out.wav", "--block", juce::String (row.blockSize), "--report", "report.png" };

    // The host buffer the harness gets: overhead, then each given sidechain, all padded or cut to
    // the overhead's length and followed by the latency's worth of silence.
    testing_support::LayoutSpec layout { row.mainChannels, row.sidechainChannels };
    int hostChannels = row.mainChannels;
    for (int channels : row.sidechainChannels)
        hostChannels += channels;
    juce::AudioBuffer<float> host (hostChannels, length + latency);
    host.clear();
    for (int ch = 0; ch < row.mainChannels; ++ch)
        host.copyFrom (ch, 0, overhead, ch, 0, length);

    for (size_t i = 0, firstChannel = static_cast<size_t> (row.mainChannels); i < 3; ++i)
    {
        if (row.sidechainChannels[i] == 0)
            continue;
        const auto source = noise (row.sidechainChannels[i], length + row.sidechainExtra[i], 0.5f, 11 + static_cast<int> (i));
        const auto name = juce::String ("source") + juce::String (static_cast<int> (i)) + ".wav";
        writeWav (file (name.toRawUTF8()), source);
        args.addArray ({ sourceOptions[i], name });
        for (int ch = 0; ch < source.getNumChannels(); ++ch)
            host.copyFrom (static_cast<int> (firstChannel) + ch, 0, source, ch, 0, std::min (length, source.getNumSamples()));
        firstChannel += static_cast<size_t> (source.getNumChannels());
    }

    testing_support::ProcessorHarness harness (layout, 48000.0, row.blockSize);
    if (row.preset != nullptr)
    {
        args.addArray ({ "--preset", row.preset });
        harness.processor.applyPreset (juce::String (row.preset).getIntValue());
    }
    for (const auto& [id, value] : row.settings)
    {
        args.addArray ({ "--set", juce::String (id) + "=" + juce::String (value) });
        harness.set (id, value);
    }
    if (row.keepLatency)
        args.add ("--keep-latency");
    if (row.learnFirst)
    {
        args.add ("--learn-first");
        harness.run (host, { row.blockSize });
        harness.processor.reset();
    }
    const auto expected = harness.run (host, { row.blockSize });

    const auto result = run (args);
    ASSERT_EQ (result.status, exitSuccess) << result.err;
    EXPECT_NE (result.out.find ("wrote"), std::string::npos) << result.out;

    const auto rendered = brivet::audiofile::read (file ("out.wav")).value();
    EXPECT_EQ (rendered.sampleRate, 48000.0);
    EXPECT_EQ (rendered.samples.getNumSamples(), row.keepLatency ? length + latency : length);
    expectSameSamples (rendered.samples, expected, row.keepLatency ? 0 : latency);

    const auto report = juce::ImageFileFormat::loadFrom (file ("report.png"));
    EXPECT_TRUE (report.isValid());
    EXPECT_EQ (report.getWidth(), 1200);
}

INSTANTIATE_TEST_SUITE_P (
    Render, RenderMatchesProcessor,
    ::testing::Values (
        MatchCase { "stereoDefaultMode", 2, { 0, 0, 0 }, {}, 512, nullptr, {}, false },
        MatchCase { "monoThreeSidechainsShortAndLong", 1, { 1, 2, 1 }, { -5000, 3000, 0 }, 333, "6", { { "refFloorDb", -24.0f } }, false },
        MatchCase { "stereoReferenceKeepLatency", 2, { 2, 0, 0 }, {}, 1024, "2", { { "mix", 70.0f } }, true },
        MatchCase { "learnFirstBothModels", 2, { 1, 1, 1 }, {}, 512, "6", {}, false, true },
        MatchCase { "learnFirstAdaptive", 2, { 1, 1, 1 }, {}, 512, "2", { { "refModel", 0.0f } }, false, true }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
struct FormatCase
{
    const char* name;
    const char* extension;
    int inputBits;
    const char* output;     // the output file, whose extension chooses its format
    const char* outputBits; // empty: the format's default
    const char* magic;      // what the written file starts with
    double sampleRate;
};

void PrintTo (const FormatCase& c, std::ostream* os)
{
    *os << c.name;
}

class RenderAlignment : public RenderFixture, public ::testing::WithParamInterface<FormatCase>
{
};

// With processing off, the processor passes the input through delayed by its latency; the
// renderer must undo that delay exactly, whatever the file formats, and write the format the
// output's extension names.
TEST_P (RenderAlignment, OutputWithProcessingOffIsTheInputSampleForSample)
{
    const auto& row = GetParam();
    const auto input = file ((juce::String ("in.") + row.extension).toRawUTF8());
    const auto samples = noise (2, 30000, 0.4f, 3);
    if (juce::String (row.extension) == "flac")
        writeAudio (juce::FlacAudioFormat(), input, samples, row.sampleRate, row.inputBits);
    else if (juce::String (row.extension) == "aiff")
        writeAudio (juce::AiffAudioFormat(), input, samples, row.sampleRate, row.inputBits);
    else
        writeAudio (juce::WavAudioFormat(), input, samples, row.sampleRate, row.inputBits);

    juce::StringArray args { input.getFileName(), "-o", row.output, "--set", "engineMode=Off" };
    if (*row.outputBits != 0)
        args.addArray ({ "--bits", row.outputBits });
    const auto result = run (args);
    ASSERT_EQ (result.status, exitSuccess) << result.err;

    EXPECT_TRUE (file (row.output).loadFileAsString().startsWith (row.magic));
    const auto decoded = brivet::audiofile::read (input).value();
    const auto rendered = brivet::audiofile::read (file (row.output)).value();
    EXPECT_EQ (rendered.sampleRate, row.sampleRate);
    EXPECT_EQ (rendered.samples.getNumSamples(), decoded.samples.getNumSamples());
    expectSameSamples (rendered.samples, decoded.samples);
}

INSTANTIATE_TEST_SUITE_P (Render, RenderAlignment,
                          ::testing::Values (FormatCase { "wavFloat", "wav", 32, "out.wav", "32", "RIFF", 48000.0 },
                                             FormatCase { "flac24ToWavFloat", "flac", 24, "out.wav", "", "RIFF", 44100.0 },
                                             FormatCase { "flac24ToWav24Bit", "flac", 24, "out.wav", "24", "RIFF", 48000.0 },
                                             FormatCase { "aiff16ToWav16Bit", "aiff", 16, "out.WAV", "16", "RIFF", 96000.0 },
                                             FormatCase { "flac24ToFlac", "flac", 24, "out.flac", "", "fLaC", 48000.0 },
                                             FormatCase { "wav16ToFlac16Bit", "wav", 16, "out.flac", "16", "fLaC", 44100.0 },
                                             FormatCase { "wav24ToAiff", "wav", 24, "out.aiff", "", "FORM", 48000.0 },
                                             FormatCase { "aiff16ToAif16Bit", "aiff", 16, "out.aif", "16", "FORM", 48000.0 }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
struct ErrorCase
{
    const char* name;
    std::vector<const char*> args; // "out.wav" is the output unless the row says otherwise
    const char* message;           // part of the error message
};

void PrintTo (const ErrorCase& c, std::ostream* os)
{
    *os << c.name;
}

class RenderErrors : public RenderFixture, public ::testing::WithParamInterface<ErrorCase>
{
protected:
    void SetUp() override
    {
        RenderFixture::SetUp();
        writeWav (file ("overhead.wav"), noise (2, 20000));
        writeWav (file ("kick.wav"), noise (1, 20000));
        writeWav (file ("kick44k.wav"), noise (1, 20000), 44100.0);
        writeWav (file ("three.wav"), noise (3, 20000));
        file ("notes.wav").replaceWithText ("not audio");
        file ("sub").createDirectory();
        file ("folder.wav").createDirectory();
        file ("snares.csv").replaceWithText ("overheads,out,snares\noverhead.wav,a.wav,kick.wav\n");
        file ("noout.csv").replaceWithText ("overheads,kick\noverhead.wav,kick.wav\n");
        file ("empty.csv").replaceWithText ("overheads,out\n\n");
    }
};

TEST_P (RenderErrors, ExitWithStatus2AndLeaveTheFolderAsItWas)
{
    const auto& row = GetParam();
    juce::StringArray args;
    for (const char* arg : row.args)
        args.add (arg);

    const auto before = listing();
    const auto inputBytes = file ("overhead.wav").loadFileAsString();
    auto result = run (args);
    EXPECT_EQ (result.status, exitBadInput);
    EXPECT_NE (result.err.find (row.message), std::string::npos) << result.err;
    EXPECT_EQ (listing(), before);
    EXPECT_EQ (file ("overhead.wav").loadFileAsString(), inputBytes);

    // A file already at the output path is left untouched.
    file ("out.wav").replaceWithText ("an earlier render");
    const auto withEarlierOutput = listing();
    result = run (args);
    EXPECT_EQ (result.status, exitBadInput);
    EXPECT_EQ (listing(), withEarlierOutput);
    EXPECT_EQ (file ("out.wav").loadFileAsString(), "an earlier render");
}

INSTANTIATE_TEST_SUITE_P (
    Render, RenderErrors,
    ::testing::Values (
        ErrorCase { "missingFile", { "gone.wav", "-o", "out.wav" }, "gone.wav: no such file" },
        ErrorCase { "notAudio", { "notes.wav", "-o", "out.wav" }, "notes.wav: unreadable or not a WAV, AIFF or FLAC file" },
        ErrorCase { "threeChannelOverhead", { "three.wav", "-o", "out.wav" }, "three.wav: has 3 channels" },
        ErrorCase { "threeChannelSidechain", { "overhead.wav", "--toms", "three.wav", "-o", "out.wav" }, "three.wav: has 3 channels" },
        ErrorCase { "sampleRateMismatch",
                    { "overhead.wav", "--kick", "kick44k.wav", "-o", "out.wav" },
                    "kick44k.wav: sample rate 44100 Hz differs from the overhead's 48000 Hz" },
        ErrorCase { "unknownParameter", { "overhead.wav", "-o", "out.wav", "--set", "refFloor=-20" }, "unknown parameter ID \"refFloor\"" },
        ErrorCase { "valueOutOfRange",
                    { "overhead.wav", "-o", "out.wav", "--set", "refFloorDb=-61" },
                    "value -61 for refFloorDb is out of range (-60 to 0 dB)" },
        ErrorCase { "valueNotANumber", { "overhead.wav", "-o", "out.wav", "--set", "mix=half" }, "value \"half\" for mix is not a number" },
        ErrorCase { "unknownChoice", { "overhead.wav", "-o", "out.wav", "--set", "engineMode=Both" }, "value \"Both\" for engineMode" },
        ErrorCase { "unknownPresetName", { "overhead.wav", "-o", "out.wav", "--preset", "Loud" }, "unknown preset \"Loud\"" },
        ErrorCase { "presetIndexPastTheEnd", { "overhead.wav", "-o", "out.wav", "--preset", "7" }, "unknown preset \"7\"" },
        ErrorCase { "outputIsTheOverhead", { "overhead.wav", "-o", "overhead.wav" }, "overhead.wav: the output would overwrite an input" },
        ErrorCase { "outputIsASidechain",
                    { "overhead.wav", "--kick", "kick.wav", "-o", "sub/../kick.wav" },
                    "kick.wav: the output would overwrite an input" },
        ErrorCase { "reportIsAnInput",
                    { "overhead.wav", "--kick", "kick.wav", "-o", "out.wav", "--report", "kick.wav" },
                    "kick.wav: the output would overwrite an input" },
        ErrorCase { "outputFolderMissing", { "overhead.wav", "-o", "nowhere/out.wav" }, "nowhere/out.wav: its folder does not exist" },
        ErrorCase { "outputIsAFolder", { "overhead.wav", "-o", "folder.wav" }, "folder.wav: is a folder" },
        ErrorCase { "noOutput", { "overhead.wav" }, "no output file given" },
        ErrorCase { "unknownOption", { "overhead.wav", "-o", "out.wav", "--fast" }, "unknown option --fast" },
        ErrorCase { "blockOutOfRange", { "overhead.wav", "-o", "out.wav", "--block", "0" }, "--block expects a whole number" },
        ErrorCase { "unsupportedBits", { "overhead.wav", "-o", "out.wav", "--bits", "20" }, "--bits expects 16, 24 or 32" },
        ErrorCase { "unsupportedOutputFormat",
                    { "overhead.wav", "-o", "out.mp3" },
                    "out.mp3: tressel-render writes WAV (.wav), FLAC (.flac) and AIFF (.aif, .aiff) files" },
        ErrorCase {
            "bitsTheFormatCannotHold", { "overhead.wav", "-o", "out.flac", "--bits", "32" }, "a FLAC file holds 16 or 24 bits, not 32" },
        ErrorCase { "jobsWithAnOverhead", { "overhead.wav", "--jobs", "noout.csv" }, "--jobs takes the files from its list" },
        ErrorCase { "parallelWithoutJobs", { "overhead.wav", "-o", "out.wav", "--parallel", "2" }, "--parallel needs --jobs" },
        ErrorCase { "noParallelJobs", { "--jobs", "snares.csv", "--parallel", "0" }, "--parallel expects a whole number from 1" },
        ErrorCase { "jobListMissing", { "--jobs", "gone.csv" }, "gone.csv: no such file" },
        ErrorCase { "jobListUnknownColumn", { "--jobs", "snares.csv" }, "snares.csv: unknown column \"snares\"" },
        ErrorCase { "jobListWithoutOut", { "--jobs", "noout.csv" }, "noout.csv: the header names no overheads or no out column" },
        ErrorCase { "jobListWithoutJobs", { "--jobs", "empty.csv" }, "empty.csv: lists no jobs" }),
    [] (const auto& info) { return std::string (info.param.name); });

// A job list: every job that can run is written exactly as its single render, several at once;
// each job that cannot is named with its reason, counted in the exit status, and stops no other.
TEST_F (RenderFixture, JobsWriteEachRowAsItsSingleRenderAndCountTheFailures)
{
    writeWav (file ("overhead.wav"), noise (2, 30000, 0.4f, 1));
    writeWav (file ("over, head.wav"), noise (1, 20000, 0.4f, 2));
    writeWav (file ("kick.wav"), noise (1, 30000, 0.4f, 3));
    ASSERT_EQ (run ({ "overhead.wav", "--kick", "kick.wav", "-o", "first.wav", "--save-state", "state.bin" }).status, exitSuccess);

    struct Row
    {
        const char* cells;               // overheads,kick,out,preset,learn_first,load_state
        std::vector<const char*> single; // the single render's arguments; empty when the job fails
        std::string result;              // what its summary line says after "job N (line L)"
    };
    const std::vector<Row> rows {
        { "overhead.wav,kick.wav,a.wav,Reference - Full Kit,,",
          { "overhead.wav", "--kick", "kick.wav", "-o", "a.wav", "--preset", "Reference - Full Kit" },
          ": wrote " },
        { "\"over, head.wav\",,b.flac,,yes,", { "over, head.wav", "-o", "b.flac", "--learn-first" }, ": wrote " },
        { "overhead.wav,kick.wav,c.aiff,,no,state.bin",
          { "overhead.wav", "--kick", "kick.wav", "-o", "c.aiff", "--load-state", "state.bin" },
          ": wrote " },
        { "overhead.wav,gone.wav,d.wav,,,", {}, " failed: " + file ("gone.wav").getFullPathName().toStdString() + ": no such file" },
        { "overhead.wav,,e.ogg,,,", {}, " failed: " + file ("e.ogg").getFullPathName().toStdString() + ": tressel-render writes" },
        { "overhead.wav,,a.wav,,,", {}, " failed: writes the same file as line 2" },
        { "overhead.wav,,f.wav,,maybe,", {}, " failed: learn_first is \"maybe\", not yes or no" },
        { "overhead.wav,,g.wav,Loud,,", {}, " failed: unknown preset \"Loud\"" },
    };
    juce::String list = "overheads,kick,out,preset,learn_first,load_state\n";
    for (const auto& row : rows)
        list << row.cells << "\n";
    file ("list.csv").replaceWithText (list);

    const juce::StringArray shared { "--set", "mix=80", "--block", "256" };
    auto args = juce::StringArray { "--jobs", "list.csv", "--parallel", "3" };
    args.addArray (shared);
    const auto result = run (args);
    EXPECT_EQ (result.status, 5) << result.out << result.err;

    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];
        SCOPED_TRACE (row.cells);
        const auto label = "tressel-render: job " + std::to_string (i + 1) + " (line " + std::to_string (i + 2) + ")";
        EXPECT_NE (result.out.find (label + row.result), std::string::npos) << result.out;
        if (row.single.empty())
            continue;

        // The single render of the same job, into a file of the same format.
        juce::StringArray single;
        for (const auto* arg : row.single)
            single.add (arg);
        const auto output = single[single.indexOf ("-o") + 1];
        const auto singleOutput = "single-" + output;
        single.set (single.indexOf (output), singleOutput);
        single.addArray (shared);
        ASSERT_EQ (run (single).status, exitSuccess);
        juce::MemoryBlock jobBytes, singleBytes;
        ASSERT_TRUE (file (output.toRawUTF8()).loadFileAsData (jobBytes));
        ASSERT_TRUE (file (singleOutput.toRawUTF8()).loadFileAsData (singleBytes));
        EXPECT_TRUE (jobBytes == singleBytes) << output;
    }
    EXPECT_FALSE (file ("d.wav").exists());
    EXPECT_NE (result.out.find ("3 of 8 jobs written, 5 failed"), std::string::npos) << result.out;
}

// A failure after rendering has started (here a failing progress report) leaves neither the
// output nor a temporary file behind, and the earlier file at the output path intact.
TEST_F (RenderFixture, FailureDuringTheRenderKeepsTheEarlierOutput)
{
    writeWav (file ("overhead.wav"), noise (2, 40000));
    file ("out.wav").replaceWithText ("an earlier render");
    file ("report.png").replaceWithText ("an earlier report");
    const auto before = listing();

    brivet::render::RenderOptions options;
    options.overhead = file ("overhead.wav");
    options.output = file ("out.wav");
    options.report = file ("report.png");
    brivet::render::RenderCallbacks callbacks;
    callbacks.progress = [] (double done, double)
    {
        if (done > 0.5)
            throw brivet::render::RenderError ("stopped");
    };

    EXPECT_THROW (brivet::render::render (options, callbacks), brivet::render::RenderError);
    EXPECT_EQ (listing(), before);
    EXPECT_EQ (file ("out.wav").loadFileAsString(), "an earlier render");
    EXPECT_EQ (file ("report.png").loadFileAsString(), "an earlier report");
}

// The same command as a separate process: exit statuses, the summary line and the warning
// about a sidechain longer than the overhead.
TEST_F (RenderFixture, ExecutableReportsThroughItsExitStatus)
{
    writeWav (file ("overhead.wav"), noise (1, 24000));
    writeWav (file ("snare.wav"), noise (1, 30000));

    const auto runExecutable = [&] (juce::StringArray args)
    {
        for (auto& arg : args)
            if (arg.endsWith (".wav"))
                arg = file (arg.toRawUTF8()).getFullPathName();
        args.insert (0, TRESSEL_RENDER_EXECUTABLE);
        juce::ChildProcess process;
        EXPECT_TRUE (process.start (args));
        const auto output = process.readAllProcessOutput();
        process.waitForProcessToFinish (-1);
        return std::pair { static_cast<int> (process.getExitCode()), output.toStdString() };
    };

    const auto [okStatus, okOutput] =
        runExecutable ({ "overhead.wav", "--snare", "snare.wav", "-o", "out.wav", "--preset", "Reference - Full Kit" });
    EXPECT_EQ (okStatus, exitSuccess) << okOutput;
    EXPECT_NE (okOutput.find ("snare.wav is longer than the overhead; cut to its length"), std::string::npos) << okOutput;
    EXPECT_NE (okOutput.find ("tressel-render: wrote " + file ("out.wav").getFullPathName().toStdString() + " (0.50 s, "),
               std::string::npos)
        << okOutput;
    EXPECT_EQ (brivet::audiofile::read (file ("out.wav")).value().samples.getNumSamples(), 24000);

    const auto [badStatus, badOutput] = runExecutable ({ "overhead.wav", "-o", "bad.wav", "--set", "strength=101" });
    EXPECT_EQ (badStatus, exitBadInput) << badOutput;
    EXPECT_FALSE (file ("bad.wav").exists());
}
} // namespace
