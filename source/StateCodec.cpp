#include "StateCodec.h"

#include "Parameters.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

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
// themselves, steps over malformed UTF-8 differently from how it measured it, and nests as deep as
// the text goes. A saved state is UTF-8 with its declaration first, no "<!" markup and one tag per
// parameter, so the reader only ever sees text of that shape.
bool isReadableStateText (std::string_view text)
{
    constexpr std::ptrdiff_t maxTags = 256; // twenty-one parameters take 24
    return text.find ("<!") == std::string_view::npos && text.find ("<?", 1) == std::string_view::npos
        && std::count (text.begin(), text.end(), '<') <= maxTags
        && juce::CharPointer_UTF8::isValidString (text.data(), static_cast<int> (text.size()));
}

// The parameters a loaded state gives this plug-in: each known ID once, with its value, and
// nothing else the text carried (unknown parameters, further attributes, other elements), so
// nothing foreign is kept and saved again. Nothing when a value is not a finite number, which
// would reach the host and the signal path unclamped.
std::optional<juce::ValueTree> knownParameters (const juce::XmlElement& state, const juce::AudioProcessorValueTreeState& apvts)
{
    juce::ValueTree known (apvts.state.getType());
    for (const auto* param : state.getChildWithTagNameIterator ("PARAM"))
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
} // namespace

void writeState (juce::AudioProcessorValueTreeState& apvts, juce::MemoryBlock& dest)
{
    if (const auto xml = apvts.copyState().createXml())
    {
        ParameterOrder order { apvts };
        xml->sortChildElements (order, true);
        juce::AudioProcessor::copyXmlToBinary (*xml, dest);
    }
}

std::optional<juce::ValueTree> readState (const void* data, int sizeInBytes, const juce::AudioProcessorValueTreeState& apvts)
{
    constexpr int headerSize = 8; // magic number and text length
    if (data == nullptr || sizeInBytes <= headerSize || sizeInBytes > maxStateBytes
        || ! isReadableStateText ({ static_cast<const char*> (data) + headerSize, static_cast<size_t> (sizeInBytes - headerSize) }))
        return std::nullopt;

    // A state that sets no parameter of ours is refused rather than resetting everything.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (apvts.state.getType()))
        return std::nullopt;
    auto known = knownParameters (*xml, apvts);
    if (! known || known->getNumChildren() == 0)
        return std::nullopt;

    if (! known->getChildWithProperty ("id", ParameterIDs::refModel).isValid())
        known->appendChild (juce::ValueTree ("PARAM", { { "id", ParameterIDs::refModel },
                                                         { "value", static_cast<int> (ReferenceModel::Adaptive) } }),
                            nullptr);
    return known;
}
} // namespace brivet
