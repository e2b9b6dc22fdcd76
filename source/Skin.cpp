#include "Skin.h"

#include "BinaryData.h"

namespace brivetui
{
namespace detail
{
FontStore::FontStore()
    : ui (juce::Typeface::createSystemTypefaceFor (BinaryData::RajdhaniSemiBold_ttf, BinaryData::RajdhaniSemiBold_ttfSize)),
      mono (juce::Typeface::createSystemTypefaceFor (BinaryData::IBMPlexMonoRegular_ttf, BinaryData::IBMPlexMonoRegular_ttfSize))
{
}

FontStore::~FontStore()
{
    clearSingletonInstance();
}

JUCE_IMPLEMENT_SINGLETON (FontStore)

FontStore& fonts()
{
    return *FontStore::getInstance();
}

// JUCE 7 has no FontOptions: a Font made from a typeface and given a height measures that height
// in pixels, as FontOptions::withHeight does.
juce::Font from (const juce::Typeface::Ptr& typeface, float height, const char* fallbackName, bool bold)
{
    if (typeface != nullptr)
        return juce::Font (typeface).withHeight (height);

    return juce::Font (fallbackName, height, bold ? juce::Font::bold : juce::Font::plain);
}
} // namespace detail

juce::Font uiFont (float height)
{
    return detail::from (detail::fonts().ui, height, "Arial", true);
}

juce::Font monoFont (float height)
{
    return detail::from (detail::fonts().mono, height, "Consolas", false);
}
} // namespace brivetui
