#include "AudioFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace brivet::audiofile
{
std::optional<Audio> read (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr || reader->lengthInSamples < 0 || reader->lengthInSamples > std::numeric_limits<int>::max())
        return std::nullopt;

    Audio audio { juce::AudioBuffer<float> (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples)),
                  reader->sampleRate };
    if (! reader->read (&audio.samples, 0, audio.samples.getNumSamples(), 0, true, true))
        return std::nullopt;
    return audio;
}
} // namespace brivet::audiofile
