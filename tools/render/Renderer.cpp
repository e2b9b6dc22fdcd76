#include "Renderer.h"

#include "OutputFormat.h"
#include "PluginProcessor.h"
#include "RenderReport.h"
#include "StateCodec.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <filesystem>
#include <span>

namespace brivet::render
{
namespace
{
[[noreturn]] void fail (const juce::String& message)
{
    throw RenderError (message.toStdString());
}

juce::String quoted (const juce::String& text)
{
    return "\"" + text + "\"";
}

//==============================================================================
int findPreset (const juce::String& nameOrIndex)
{
    const auto& presets = brivet::factoryPresets();
    const auto count = static_cast<int> (presets.size());

    if (nameOrIndex.containsOnly ("0123456789") && nameOrIndex.length() <= 9)
        if (const int index = nameOrIndex.getIntValue(); index < count)
            return index;

    if (const auto index = brivet::findFactoryPreset (nameOrIndex))
        return *index;

    juce::StringArray known;
    for (int i = 0; i < count; ++i)
        known.add (juce::String (i) + " " + quoted (presets[static_cast<size_t> (i)].name));
    fail ("unknown preset " + quoted (nameOrIndex) + "; the presets are " + known.joinIntoString (", "));
}

std::optional<float> parseNumber (const juce::String& text)
{
    const auto utf8 = text.toStdString();
    char* end = nullptr;
    const float value = std::strtof (utf8.c_str(), &end);
    if (utf8.empty() || end != utf8.c_str() + utf8.size() || ! std::isfinite (value))
        return std::nullopt;
    return value;
}

// A value in the parameter's own units; a choice parameter also takes one of its choice names.
float parameterValue (const juce::RangedAudioParameter& param, const ParameterSetting& setting)
{
    if (const auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&param))
        if (const int index = choice->choices.indexOf (setting.value, true); index >= 0)
            return static_cast<float> (index);

    const auto value = parseNumber (setting.value);
    if (! value)
        fail ("value " + quoted (setting.value) + " for " + setting.id + " is not a number");

    const auto& range = param.getNormalisableRange();
    if (*value < range.start || *value > range.end)
        fail ("value " + setting.value + " for " + setting.id + " is out of range (" + juce::String (range.start) + " to "
              + juce::String (range.end) + (param.getLabel().isEmpty() ? "" : " " + param.getLabel()) + ")");
    return *value;
}

//==============================================================================
struct Input
{
    juce::File file;
    std::unique_ptr<juce::AudioFormatReader> reader;
    int firstChannel = 0; // in the host buffer

    int numChannels() const { return static_cast<int> (reader->numChannels); }
};

Input openInput (juce::AudioFormatManager& formats, const juce::File& file)
{
    const auto name = file.getFullPathName();
    if (! file.existsAsFile())
        fail (name + ": no such file");

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        fail (name + ": unreadable or not a WAV, AIFF or FLAC file");
    if (reader->numChannels < 1 || reader->numChannels > 2)
        fail (name + ": has " + juce::String (reader->numChannels) + " channels; only mono and stereo are supported");
    if (reader->lengthInSamples < 0 || reader->sampleRate <= 0.0)
        fail (name + ": unreadable audio format header");
    return { file, std::move (reader) };
}

bool isSameFile (const juce::File& a, const juce::File& b)
{
    std::error_code error;
    return a == b || std::filesystem::equivalent (a.getFullPathName().toStdString(), b.getFullPathName().toStdString(), error);
}

void checkWritable (const juce::File& target, const std::vector<Input>& inputs)
{
    for (const auto& input : inputs)
        if (isSameFile (target, input.file))
            fail (target.getFullPathName() + ": the output would overwrite an input");
    if (target.isDirectory())
        fail (target.getFullPathName() + ": is a folder");
    if (! target.getParentDirectory().isDirectory())
        fail (target.getFullPathName() + ": its folder does not exist");
}

//==============================================================================
// The overhead first, then each given sidechain, in the order their channels take in the host buffer.
struct Inputs
{
    std::vector<Input> files;
    std::array<int, 3> fileForSource { -1, -1, -1 }; // index into files; -1 when not given
    int numChannels = 0;
};

Inputs openInputs (juce::AudioFormatManager& formats, const RenderOptions& options, const RenderCallbacks& callbacks)
{
    Inputs inputs;
    inputs.files.push_back (openInput (formats, options.overhead));
    for (size_t i = 0; i < options.sidechains.size(); ++i)
    {
        if (options.sidechains[i] == juce::File())
            continue;
        inputs.fileForSource[i] = static_cast<int> (inputs.files.size());
        inputs.files.push_back (openInput (formats, options.sidechains[i]));
    }

    const auto& overhead = *inputs.files.front().reader;
    for (auto& input : inputs.files)
    {
        if (input.reader->sampleRate != overhead.sampleRate)
            fail (input.file.getFullPathName() + ": sample rate " + juce::String (input.reader->sampleRate)
                  + " Hz differs from the overhead's " + juce::String (overhead.sampleRate) + " Hz");
        if (input.reader->lengthInSamples > overhead.lengthInSamples && callbacks.warning)
            callbacks.warning ("warning: " + input.file.getFullPathName() + " is longer than the overhead; cut to its length");
        input.firstChannel = inputs.numChannels;
        inputs.numChannels += input.numChannels();
    }
    return inputs;
}

void checkOutputPaths (const RenderOptions& options, const std::vector<Input>& inputs)
{
    checkWritable (options.output, inputs);
    const juce::File* written[] = { &options.output, &options.report, &options.saveState };
    for (size_t i = 1; i < std::size (written); ++i)
    {
        if (*written[i] == juce::File())
            continue;
        checkWritable (*written[i], inputs);
        for (size_t j = 0; j < i; ++j)
            if (*written[j] != juce::File() && isSameFile (*written[i], *written[j]))
                fail (written[i]->getFullPathName() + ": would overwrite " + written[j]->getFullPathName());
    }
}

// Loads a saved state (the bytes a host stores) into the processor, or fails saying why.
void loadState (BrivetAudioProcessor& processor, const juce::File& file)
{
    if (! file.existsAsFile())
        fail (file.getFullPathName() + ": no such file");
    if (file.getSize() > brivet::maxStateBytes)
        fail (file.getFullPathName() + ": too large to be a saved state");
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        fail (file.getFullPathName() + ": unreadable");
    const auto size = static_cast<int> (bytes.getSize());
    if (! brivet::readState (bytes.getData(), size, processor.apvts, brivet::latencySamples, brivet::latencySamples / brivet::overlap))
        fail (file.getFullPathName() + ": not a saved state of Tressel");
    processor.setStateInformation (bytes.getData(), size);
}

void writeState (BrivetAudioProcessor& processor, const juce::TemporaryFile& temp)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    if (! temp.getFile().replaceWithData (state.getData(), state.getSize()))
        fail (temp.getTargetFile().getFullPathName() + ": cannot write the state");
}

juce::AudioProcessor::BusesLayout busLayout (const Inputs& inputs)
{
    std::array<int, brivet::numSources> sidechainChannels {};
    for (size_t i = 0; i < sidechainChannels.size(); ++i)
        if (const int index = inputs.fileForSource[i]; index >= 0)
            sidechainChannels[i] = inputs.files[static_cast<size_t> (index)].numChannels();
    return brivet::busesLayout (inputs.files.front().numChannels(), sidechainChannels);
}

// Reads samples [start, start + n) of the input into its channels of `block`; anything past
// `cutAt` (the overhead's end) reads as silence.
void readBlock (const Input& input, juce::AudioBuffer<float>& block, juce::int64 start, int n, juce::int64 cutAt)
{
    const int numToRead = static_cast<int> (juce::jlimit<juce::int64> (0, n, cutAt - start));
    if (numToRead > 0 && ! input.reader->read (block.getArrayOfWritePointers() + input.firstChannel, input.numChannels(), start, numToRead))
        fail (input.file.getFullPathName() + ": read error");
}

double energy (const juce::AudioBuffer<float>& block, int numChannels, int start, int n)
{
    double sum = 0.0;
    for (int ch = 0; ch < numChannels; ++ch)
        for (const float x : std::span (block.getReadPointer (ch, start), static_cast<size_t> (n)))
            sum += static_cast<double> (x) * x;
    return sum;
}

double decibelRatio (double numerator, double denominator)
{
    if (numerator <= 0.0)
        return 0.0;
    return denominator <= 0.0 ? std::numeric_limits<double>::infinity() : 10.0 * std::log10 (numerator / denominator);
}

// The part of a block of processor output [blockStart, blockStart + n) at or after `from`, as
// an offset into the block and a count.
std::pair<int, int> partFrom (juce::int64 blockStart, int n, juce::int64 from)
{
    const int offset = static_cast<int> (juce::jlimit<juce::int64> (0, n, from - blockStart));
    return { offset, n - offset };
}

// The main-bus channels of `block` from sample `offset` on.
std::array<const float*, 2> mainChannels (const juce::AudioBuffer<float>& block, int numMain, int offset)
{
    std::array<const float*, 2> channels {};
    for (int ch = 0; ch < numMain; ++ch)
        channels[static_cast<size_t> (ch)] = block.getReadPointer (ch, offset);
    return channels;
}

// A writer of the target's format (by its extension) into `file`, the target's temporary stand-in.
std::unique_ptr<juce::AudioFormatWriter> createWriter (const juce::File& file, const juce::File& target, double sampleRate, int numChannels,
                                                       std::optional<int> requestedBits)
{
    const auto& format = outputFormatFor (target);
    const int bits = outputBitDepth (target, requestedBits);
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (stream->failedToOpen())
        fail (target.getFullPathName() + ": cannot write (" + stream->getStatus().getErrorMessage() + ")");

    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.create()->createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (numChannels), bits, {}, 0));
    if (writer == nullptr)
        fail (target.getFullPathName() + ": cannot write a " + juce::String (bits) + "-bit " + format.name + " file at "
              + juce::String (sampleRate) + " Hz");
    stream.release(); // now owned by the writer
    return writer;
}

void writePng (const juce::Image& image, const juce::TemporaryFile& temp)
{
    juce::FileOutputStream stream (temp.getFile());
    bool written = ! stream.failedToOpen() && juce::PNGImageFormat().writeImageToStream (image, stream);
    stream.flush();
    if (! written || stream.getStatus().failed())
        fail (temp.getTargetFile().getFullPathName() + ": cannot write the report");
}

void replaceTarget (const juce::TemporaryFile& temp)
{
    if (! temp.overwriteTargetFileWithTemporary())
        fail (temp.getTargetFile().getFullPathName() + ": cannot replace the file");
}

juce::String reportTitle (const RenderOptions& options)
{
    auto title = options.overhead.getFileName() + "  ->  " + options.output.getFileName();
    if (options.preset.isNotEmpty())
        title << "   preset " << quoted (options.preset);
    for (const auto& setting : options.settings)
        title << "   " << setting.id << "=" << setting.value;
    return title;
}
} // namespace

//==============================================================================
void applyPresetAndSettings (BrivetAudioProcessor& processor, const juce::String& preset, const std::vector<ParameterSetting>& settings)
{
    if (preset.isNotEmpty())
        processor.applyPreset (findPreset (preset));

    for (const auto& setting : settings)
    {
        auto* param = processor.apvts.getParameter (setting.id);
        if (param == nullptr)
        {
            juce::StringArray ids;
            for (const auto* p : processor.getParameters())
                if (const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (p))
                    ids.add (ranged->getParameterID());
            fail ("unknown parameter ID " + quoted (setting.id) + "; the IDs are " + ids.joinIntoString (", "));
        }
        param->setValueNotifyingHost (param->convertTo0to1 (parameterValue (*param, setting)));
    }
}

RenderSummary render (const RenderOptions& options, const RenderCallbacks& callbacks)
{
    BrivetAudioProcessor processor;
    if (options.loadState != juce::File())
        loadState (processor, options.loadState);
    applyPresetAndSettings (processor, options.preset, options.settings);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto inputs = openInputs (formats, options, callbacks);
    checkOutputPaths (options, inputs.files);

    const auto& overhead = *inputs.files.front().reader;
    const double sampleRate = overhead.sampleRate;
    const juce::int64 length = overhead.lengthInSamples;
    const bool wantsReport = options.report != juce::File();

    if (! processor.setBusesLayout (busLayout (inputs)))
        fail (options.overhead.getFullPathName() + ": the processor refused this channel layout");
    processor.setNonRealtime (true);
    processor.prepareToPlay (sampleRate, options.blockSize);

    const int numMain = inputs.files.front().numChannels();
    const juce::int64 latency = processor.getLatencySamples();
    const juce::int64 total = length + latency; // the tail flushes the last input samples out
    const juce::int64 writeFrom = options.keepLatency ? 0 : latency;

    const juce::TemporaryFile tempOutput (options.output, juce::TemporaryFile::useHiddenFile);
    auto writer = createWriter (tempOutput.getFile(), options.output, sampleRate, numMain, options.bitsPerSample);

    // Without a report the spectrograms have no columns and ignore what they are fed.
    ReportSpectrogram inputSpectrogram (sampleRate, wantsReport ? length : 0);
    ReportSpectrogram outputSpectrogram (sampleRate, wantsReport ? length : 0);

    juce::AudioBuffer<float> block (inputs.numChannels, options.blockSize);
    juce::MidiBuffer midi;
    double inputEnergy = 0.0, outputEnergy = 0.0;
    const double startMs = juce::Time::getMillisecondCounterHiRes();
    const auto speedSoFar = [&] (juce::int64 samplesDone)
    {
        const double elapsedSeconds = std::max (1.0e-6, (juce::Time::getMillisecondCounterHiRes() - startMs) * 0.001);
        return static_cast<double> (samplesDone) / sampleRate / elapsedSeconds;
    };

    // With --learn-first a first pass only lets the engines learn; the processor is then re-activated
    // as a host does before a bounce, which clears the signal history but not what was learnt, and
    // the second pass is the one written.
    const int firstPass = options.learnFirst ? 0 : 1;
    for (int pass = firstPass; pass < 2; ++pass)
    {
        const bool writing = pass == 1;
        for (juce::int64 start = 0; start < total;)
        {
            const int n = static_cast<int> (std::min<juce::int64> (options.blockSize, total - start));
            block.setSize (inputs.numChannels, n, false, false, true);
            block.clear();
            for (const auto& input : inputs.files)
                readBlock (input, block, start, n, length);

            const int numIn = static_cast<int> (juce::jlimit<juce::int64> (0, n, length - start));
            if (writing)
            {
                inputEnergy += energy (block, numMain, 0, numIn);
                inputSpectrogram.push (block.getArrayOfReadPointers(), numMain, numIn);
            }

            processor.processBlock (block, midi);

            if (const auto [offset, count] = partFrom (start, n, writeFrom); writing && count > 0)
                if (! writer->writeFromFloatArrays (mainChannels (block, numMain, offset).data(), numMain, count))
                    fail (options.output.getFullPathName() + ": write error");

            if (const auto [offset, count] = partFrom (start, n, latency); writing && count > 0)
            {
                outputEnergy += energy (block, numMain, offset, count);
                outputSpectrogram.push (mainChannels (block, numMain, offset).data(), numMain, count);
            }

            start += n;
            if (callbacks.progress)
                callbacks.progress ((static_cast<double> (pass - firstPass) + static_cast<double> (start) / static_cast<double> (total))
                                        / static_cast<double> (2 - firstPass),
                                    speedSoFar (start + (pass - firstPass) * total));
        }
        if (! writing)
        {
            processor.releaseResources();
            processor.prepareToPlay (sampleRate, options.blockSize);
        }
    }

    const double realTimeFactor = speedSoFar (length);
    writer.reset(); // completes the file's header and closes it

    std::optional<juce::TemporaryFile> tempReport;
    if (wantsReport)
    {
        tempReport.emplace (options.report, juce::TemporaryFile::useHiddenFile);
        writePng (drawReport (inputSpectrogram, outputSpectrogram, reportTitle (options)), *tempReport);
    }

    std::optional<juce::TemporaryFile> tempState;
    if (options.saveState != juce::File())
    {
        tempState.emplace (options.saveState, juce::TemporaryFile::useHiddenFile);
        writeState (processor, *tempState);
    }

    replaceTarget (tempOutput);
    for (const auto* temp : { tempReport ? &*tempReport : nullptr, tempState ? &*tempState : nullptr })
        if (temp != nullptr)
            replaceTarget (*temp);

    return { static_cast<double> (length) / sampleRate, realTimeFactor, decibelRatio (inputEnergy, outputEnergy) };
}
} // namespace brivet::render
