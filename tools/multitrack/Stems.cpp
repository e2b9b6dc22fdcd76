#include "Stems.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace brivet::stems
{
namespace
{
juce::String writeWav (const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate)
{
    juce::TemporaryFile temp (file, juce::TemporaryFile::useHiddenFile);
    {
        auto stream = std::make_unique<juce::FileOutputStream> (temp.getFile());
        if (stream->failedToOpen())
            return file.getFullPathName() + ": cannot write (" + stream->getStatus().getErrorMessage() + ")";

        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (samples.getNumChannels()), 32, {},
                                                    0));
        if (writer == nullptr)
            return file.getFullPathName() + ": cannot write a WAV file at " + juce::String (sampleRate) + " Hz";
        stream.release();
        if (! writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples()))
            return file.getFullPathName() + ": write error";
    }
    return temp.overwriteTargetFileWithTemporary() ? juce::String() : file.getFullPathName() + ": cannot replace the file";
}
} // namespace

StemFiles stemFiles (const juce::File& folder)
{
    return { folder.getChildFile ("kick.wav"),
             folder.getChildFile ("snare.wav"),
             folder.getChildFile ("toms.wav"),
             folder.getChildFile ("overheads.wav"),
             folder.getChildFile ("overheads-cymbals.wav"),
             folder.getChildFile ("overheads-bleed.wav") };
}

juce::String writeStems (const drumkit::Multitrack& multitrack, const juce::File& folder)
{
    if (! folder.isDirectory() && folder.createDirectory().failed())
        return folder.getFullPathName() + ": cannot create the folder";

    const auto files = stemFiles (folder);
    const std::pair<const juce::File*, juce::AudioBuffer<float>> stems[] = {
        { &files.kick, multitrack.kick },       { &files.snare, multitrack.snare },
        { &files.toms, multitrack.toms },       { &files.overheads, multitrack.overheads() },
        { &files.cymbals, multitrack.cymbals }, { &files.bleed, multitrack.bleed },
    };
    for (const auto& [file, samples] : stems)
        if (const auto error = writeWav (*file, samples, multitrack.sampleRate); error.isNotEmpty())
            return error;
    return {};
}
} // namespace brivet::stems
