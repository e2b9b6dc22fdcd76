#include "OutputFormat.h"

#include "RenderOptions.h"

#include <array>

namespace brivet::render
{
namespace
{
template <typename Format>
std::unique_ptr<juce::AudioFormat> make()
{
    return std::make_unique<Format>();
}

struct Extension
{
    const char* text;
    const OutputFormat& format;
};

const OutputFormat wav { "WAV", { 16, 24, 32 }, 32, make<juce::WavAudioFormat> };
const OutputFormat flac { "FLAC", { 16, 24 }, 24, make<juce::FlacAudioFormat> };
const OutputFormat aiff { "AIFF", { 16, 24 }, 24, make<juce::AiffAudioFormat> };
const std::array<Extension, 4> extensions { { { ".wav", wav }, { ".flac", flac }, { ".aif", aiff }, { ".aiff", aiff } } };

juce::String depths (const std::vector<int>& bits)
{
    juce::StringArray texts;
    for (const int b : bits)
        texts.add (juce::String (b));
    return texts.joinIntoString (", ", 0, static_cast<int> (bits.size()) - 1) + " or " + texts[texts.size() - 1];
}
} // namespace

const OutputFormat& outputFormatFor (const juce::File& file)
{
    for (const auto& extension : extensions)
        if (file.getFileExtension().equalsIgnoreCase (extension.text))
            return extension.format;
    throw RenderError (
        (file.getFullPathName() + ": tressel-render writes WAV (.wav), FLAC (.flac) and AIFF (.aif, .aiff) files").toStdString());
}

int outputBitDepth (const juce::File& file, std::optional<int> requested)
{
    const auto& format = outputFormatFor (file);
    if (! requested)
        return format.defaultBits;
    if (std::find (format.bitDepths.begin(), format.bitDepths.end(), *requested) == format.bitDepths.end())
        throw RenderError ((file.getFullPathName() + ": a " + format.name + " file holds " + depths (format.bitDepths) + " bits, not "
                            + juce::String (*requested))
                               .toStdString());
    return *requested;
}
} // namespace brivet::render
