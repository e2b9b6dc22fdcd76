#pragma once

// The audio file formats tressel-render writes, chosen by the output file's extension.

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <optional>
#include <vector>

namespace brivet::render
{
struct OutputFormat
{
    const char* name;           // as messages name it: "WAV", "FLAC", "AIFF"
    std::vector<int> bitDepths; // what --bits may ask for; 32 is floating point
    int defaultBits;
    std::unique_ptr<juce::AudioFormat> (*create)();
};

// The format for the file's extension (.wav, .flac, .aif or .aiff, in any case). Throws
// RenderError for any other.
const OutputFormat& outputFormatFor (const juce::File& file);

// The bit depth to write into `file`: the one asked for, or its format's default. Throws
// RenderError when the format cannot hold the depth asked for.
int outputBitDepth (const juce::File& file, std::optional<int> requested);
} // namespace brivet::render
