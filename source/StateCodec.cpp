#include "StateCodec.h"

#include "Parameters.h"
#include "SpectralDebleed.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

namespace brivet
{
namespace
{
// The parameter state keeps its children in ID order; a saved state lists them in parameter order,
// with any child that names no parameter after them.
struct ParameterOrder
{
    juce::AudioProcessorValueTreeState& apvts;

    int indexOf (const juce::XmlElement* param) const
    {
        const auto* p = apvts.getParameter (param->getStringAttribute ("id"));
        return p != nullptr ? p->getParameterIndex() : std::numeric_limits<int>::max();
    }

    int compareElements (const juce::XmlElement* a, const juce::XmlElement* b) const
    {
        const int ia = indexOf (a), ib = indexOf (b);
        return ia < ib ? -1 : (ib < ia ? 1 : 0);
    }
};

// JUCE's XML reader trusts its input: it loops forever on a processing instruction followed by
// text inside an element, recurses without end through a document type's entities that name
// themselves, steps over malformed UTF-8 differently from how it measured it, nests as deep as the
// text goes, and reads past the end of a text that stops inside a character reference; it also
// takes names that XML does not allow. A saved state is UTF-8 with its declaration first, no "<!"
// markup, no entity or character reference, one tag per parameter, and names that start with a
// letter, so the reader only ever sees text of that shape.
bool isReadableStateText (std::string_view text)
{
    constexpr std::ptrdiff_t maxTags = 256; // twenty-two parameters and the model take 27
    if (text.find ('&') != std::string_view::npos || std::count (text.begin(), text.end(), '<') > maxTags
        || ! juce::CharPointer_UTF8::isValidString (text.data(), static_cast<int> (text.size())))
        return false;

    const auto isLetter = [] (char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    const auto at = [text] (size_t i) { return i < text.size() ? text[i] : '\0'; }; // i = -1 wraps past the end
    const auto isNameCharacter = [&isLetter] (char c)
    { return isLetter (c) || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == ':' || c == '.'; };

    // Every '<' opens a tag name, a closing tag's name, or the declaration at the start.
    for (auto i = text.find ('<'); i != std::string_view::npos; i = text.find ('<', i + 1))
        if (! (isLetter (at (i + 1)) || (at (i + 1) == '/' && isLetter (at (i + 2))) || (i == 0 && at (i + 1) == '?')))
            return false;

    bool inTag = false;
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (quote != 0)
            quote = c == quote ? 0 : quote;
        else if (c == '<')
            inTag = true;
        else if (inTag && (c == '"' || c == '\''))
            quote = c;
        else if (inTag && c == '>')
            inTag = false;
        else if (inTag && isNameCharacter (c) && ! isNameCharacter (at (i - 1)) && ! isLetter (c))
            return false; // a name in a tag that does not start with a letter
    }
    return true;
}

// The children of `element` with exactly this tag name (JUCE's own lookups ignore case).
std::vector<const juce::XmlElement*> childrenNamed (const juce::XmlElement& element, const juce::String& name)
{
    std::vector<const juce::XmlElement*> children;
    for (const auto* child : element.getChildIterator())
        if (child->getTagName() == name)
            children.push_back (child);
    return children;
}

// The parameters a loaded state gives this plug-in: each known ID once, with its value, and
// nothing else the text carried (unknown parameters, further attributes, other elements), so
// nothing foreign is kept and saved again. Nothing when a value is not a finite number, which
// would reach the host and the signal path unclamped.
std::optional<juce::ValueTree> knownParameters (const juce::XmlElement& state, const juce::AudioProcessorValueTreeState& apvts)
{
    juce::ValueTree known (apvts.state.getType());
    for (const auto* param : childrenNamed (state, "PARAM"))
    {
        const auto id = param->getStringAttribute ("id");
        const auto value = param->getDoubleAttribute ("value");
        if (! std::isfinite (value))
            return std::nullopt;
        if (apvts.getParameter (id) != nullptr && param->hasAttribute ("value") && ! known.getChildWithProperty ("id", id).isValid())
            known.appendChild (juce::ValueTree ("PARAM", { { "id", id }, { "value", value } }), nullptr);
    }
    return known;
}

//==============================================================================
// The model record: little-endian, every part sized by the geometry before it, and a CRC-32 of
// all that comes before it at the end.
constexpr std::array<char, 4> modelMagic { 'T', 'R', 'S', 'M' };
constexpr int modelVersion = 1;
constexpr float stepsPerDb = 128.0f; // ratios and shapes quantised to 1/128 dB
constexpr int maxLags = 64;          // far more than any rate a host runs at needs
constexpr double minSampleRate = 8000.0, maxSampleRate = 768000.0;
constexpr float minPeakDb = -400.0f, maxPeakDb = 100.0f;
const juce::String modelTag = "MODEL";
const juce::String programAttribute = "program";

std::uint32_t crc32 (const void* data, size_t size) noexcept
{
    static const auto table = []
    {
        std::array<std::uint32_t, 256> t {};
        for (std::uint32_t n = 0; n < 256; ++n)
        {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();

    std::uint32_t crc = 0xffffffffu;
    for (const auto byte : std::string_view (static_cast<const char*> (data), size))
        crc = table[(crc ^ static_cast<std::uint8_t> (byte)) & 0xffu] ^ (crc >> 8);
    return crc ^ 0xffffffffu;
}

juce::int16 quantise (float db) noexcept
{
    const float steps = std::isfinite (db) ? std::round (db * stepsPerDb) : 0.0f;
    return static_cast<juce::int16> (std::clamp (steps, -32767.0f, 32767.0f));
}

// The rows of a model in the order the record holds them: each ratio row, then each cymbal shape.
template <typename Model, typename Visit>
void forEachRow (Model& model, Visit&& visit)
{
    for (int ref = 0; ref < LearntModel::numRefs; ++ref)
        for (int ch = 0; ch < LearntModel::numChannels; ++ch)
            for (int lag = 0; lag < model.geometry.numLags; ++lag)
                visit (model.ratioRow (ref, ch, lag));
    for (auto& shape : model.cymbalShapeDb)
        visit (shape.data());
}

int rowCount (const ModelGeometry& geometry)
{
    return LearntModel::numRefs * LearntModel::numChannels * geometry.numLags + LearntModel::numChannels;
}

bool isPowerOfTwo (int n)
{
    return n > 0 && (n & (n - 1)) == 0;
}
} // namespace

juce::MemoryBlock encodeModel (const LearntModel& model)
{
    const bool learnt = model.isConsistent() && model.geometry.fftSize > 0 && ! model.isEmpty(); // else a record of nothing
    const auto& geometry = learnt ? model.geometry : ModelGeometry {};
    const int storedBins = learnt ? SpectralDebleed::significantBins (geometry) : 0;

    juce::MemoryOutputStream out;
    out.write (modelMagic.data(), modelMagic.size());
    out.writeInt (modelVersion);
    out.writeDouble (geometry.sampleRate);
    out.writeInt (geometry.fftSize);
    out.writeInt (geometry.hopSize);
    out.writeInt (geometry.numLags);
    out.writeInt (storedBins);
    if (learnt)
    {
        for (int ref = 0; ref < LearntModel::numRefs; ++ref)
        {
            const auto r = static_cast<size_t> (ref);
            out.writeByte (static_cast<char> ((model.started[r][0] ? 1 : 0) | (model.started[r][1] ? 2 : 0)));
            out.writeInt (model.learntFrames[r]);
            out.writeInt (model.hits[r]);
            out.writeFloat (model.peakDb[r]);
        }
        for (const int frames : model.cymbalFrames)
            out.writeInt (frames);
        forEachRow (model,
                    [&] (const float* row)
                    {
                        for (int k = 0; k < storedBins; ++k)
                            out.writeShort (quantise (row[k]));
                    });
    }
    out.writeInt (static_cast<int> (crc32 (out.getData(), out.getDataSize())));
    return out.getMemoryBlock();
}

std::optional<LearntModel> decodeModel (const void* data, size_t size, int fftSize, int hopSize)
{
    constexpr size_t headerBytes = 4 + 4 + 8 + 4 * 4, crcBytes = 4;
    if (data == nullptr || size < headerBytes + crcBytes
        || static_cast<std::uint32_t> (juce::ByteOrder::littleEndianInt (static_cast<const char*> (data) + size - crcBytes))
            != crc32 (data, size - crcBytes))
        return std::nullopt;

    juce::MemoryInputStream in (data, size - crcBytes, false);
    std::array<char, 4> magic {};
    in.read (magic.data(), static_cast<int> (magic.size()));
    if (magic != modelMagic || in.readInt() != modelVersion)
        return std::nullopt;

    ModelGeometry geometry;
    geometry.sampleRate = in.readDouble();
    geometry.fftSize = in.readInt();
    geometry.hopSize = in.readInt();
    geometry.numLags = in.readInt();
    const int storedBins = in.readInt();

    LearntModel model;
    if (geometry == ModelGeometry {} && storedBins == 0 && in.isExhausted())
        return model; // nothing learnt

    if (! (geometry.sampleRate >= minSampleRate && geometry.sampleRate <= maxSampleRate) || geometry.fftSize != fftSize
        || geometry.hopSize != hopSize || ! isPowerOfTwo (fftSize) || geometry.numLags < 1 || geometry.numLags > maxLags || storedBins < 1
        || storedBins > geometry.numBins())
        return std::nullopt;

    constexpr int perRefBytes = 1 + 3 * 4;
    const auto expected = static_cast<juce::int64> (LearntModel::numRefs * perRefBytes + LearntModel::numChannels * 4)
        + static_cast<juce::int64> (rowCount (geometry)) * storedBins * 2;
    if (in.getNumBytesRemaining() != expected)
        return std::nullopt;

    model.prepare (geometry);
    for (int ref = 0; ref < LearntModel::numRefs; ++ref)
    {
        const auto r = static_cast<size_t> (ref);
        const auto started = static_cast<std::uint8_t> (in.readByte());
        model.started[r] = { (started & 1) != 0, (started & 2) != 0 };
        model.learntFrames[r] = in.readInt();
        model.hits[r] = in.readInt();
        model.peakDb[r] = in.readFloat();
        if ((started & ~3) != 0 || model.learntFrames[r] < 0 || model.hits[r] < 0
            || ! (model.peakDb[r] >= minPeakDb && model.peakDb[r] <= maxPeakDb))
            return std::nullopt;
    }
    for (auto& frames : model.cymbalFrames)
        if ((frames = in.readInt()) < 0)
            return std::nullopt;

    // Bins above those stored change nothing the engine does; they repeat the last stored value.
    const int numBins = geometry.numBins();
    forEachRow (model,
                [&] (float* row)
                {
                    for (int k = 0; k < storedBins; ++k)
                        row[k] = static_cast<float> (in.readShort()) / stepsPerDb;
                    std::fill (row + storedBins, row + numBins, row[storedBins - 1]);
                });
    return model;
}

void writeState (juce::AudioProcessorValueTreeState& apvts, int program, const LearntModel& model, juce::MemoryBlock& dest)
{
    if (const auto xml = apvts.copyState().createXml())
    {
        xml->setAttribute (programAttribute, program);
        ParameterOrder order { apvts };
        xml->sortChildElements (order, true);
        const auto record = encodeModel (model);
        xml->createNewChildElement (modelTag)->addTextElement (juce::Base64::toBase64 (record.getData(), record.getSize()));
        juce::AudioProcessor::copyXmlToBinary (*xml, dest);
    }
}

// The model part of a state's XML.
LoadedState::ModelPart readModel (const juce::XmlElement& state, int fftSize, int hopSize, LearntModel& model)
{
    const auto models = childrenNamed (state, modelTag);
    if (models.empty())
        return LoadedState::ModelPart::none;
    const auto* element = models.front();

    const auto text = element->getAllSubText();
    juce::MemoryOutputStream record;
    if (text.getNumBytesAsUTF8() > maxModelTextBytes || ! juce::Base64::convertFromBase64 (record, text))
        return LoadedState::ModelPart::damaged;
    auto decoded = decodeModel (record.getData(), record.getDataSize(), fftSize, hopSize);
    if (! decoded)
        return LoadedState::ModelPart::damaged;
    model = std::move (*decoded);
    return LoadedState::ModelPart::model;
}

std::optional<LoadedState> readState (const void* data, int sizeInBytes, const juce::AudioProcessorValueTreeState& apvts, int fftSize,
                                      int hopSize)
{
    // JUCE parses as much of the text as the header says, up to the end of the data.
    constexpr int headerSize = 8; // magic number and text length
    if (data == nullptr || sizeInBytes <= headerSize || sizeInBytes > maxStateBytes)
        return std::nullopt;
    const auto* bytes = static_cast<const char*> (data);
    const auto storedLength = static_cast<int> (juce::ByteOrder::littleEndianInt (bytes + 4));
    if (storedLength <= 0
        || ! isReadableStateText ({ bytes + headerSize, static_cast<size_t> (std::min (storedLength, sizeInBytes - headerSize)) }))
        return std::nullopt;

    // A state that sets no parameter of ours is refused rather than resetting everything.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || xml->getTagName() != apvts.state.getType().toString())
        return std::nullopt;
    auto known = knownParameters (*xml, apvts);
    if (! known || known->getNumChildren() == 0)
        return std::nullopt;

    // A state saved before a model choice existed was made with the model there was then.
    for (const auto& [id, olderModel] : { std::pair { ParameterIDs::refModel, static_cast<int> (ReferenceModel::Adaptive) },
                                          std::pair { ParameterIDs::blindModel, static_cast<int> (BlindModel::Classic) } })
        if (! known->getChildWithProperty ("id", id).isValid())
            known->appendChild (juce::ValueTree ("PARAM", { { "id", id }, { "value", olderModel } }), nullptr);

    LoadedState loaded;
    loaded.parameters = *known;
    const auto program = xml->getIntAttribute (programAttribute);
    loaded.program = program >= 0 && program < static_cast<int> (factoryPresets().size()) ? program : 0;
    loaded.modelPart = readModel (*xml, fftSize, hopSize, loaded.model);
    return loaded;
}
} // namespace brivet
