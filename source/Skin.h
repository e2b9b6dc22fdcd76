#pragma once

// The editor's skin as every editor unit sees it: the eleven palette colours and the two font
// roles. Text is always asked for through uiFont or monoFont at an explicit pixel height.
//
// Threading: message thread only. The font store is built on first use and only read afterwards.

#include <juce_gui_basics/juce_gui_basics.h>

namespace brivetui
{
inline const juce::Colour bg0 { 0xff0b0e13 };       // window and main panel
inline const juce::Colour bg1 { 0xff11161e };       // section panels, popup menus
inline const juce::Colour bg2 { 0xff171d27 };       // button, switch and strip fills
inline const juce::Colour raised { 0xff1f2833 };    // top of the knob body
inline const juce::Colour stroke { 0xff2b3543 };    // outlines, rims, grid lines
inline const juce::Colour text { 0xffe7ecf3 };      // primary text, read-outs, knob pointer
inline const juce::Colour textDim { 0xff8a94a2 };   // titles, captions, idle button text
inline const juce::Colour accent { 0xff3f9dff };    // active state, value arcs, highlights
inline const juce::Colour accentDim { 0xff2a4d6d }; // knob track
inline const juce::Colour peak { 0xffe8503a };      // peaks and overs
inline const juce::Colour ledOff { 0xff1a2029 };    // unlit meter segments

// Rajdhani SemiBold, or "Arial" bold when the embedded typeface is missing.
juce::Font uiFont (float height);
// IBM Plex Mono Regular, or "Consolas" plain when the embedded typeface is missing.
juce::Font monoFont (float height);

namespace detail
{
// The typefaces behind the two roles, created from the embedded fonts on first use and deleted
// when JUCE shuts down (when a host unloads the last instance), not at the process's exit; a slot
// stays null when its font cannot be loaded.
struct FontStore : private juce::DeletedAtShutdown
{
    FontStore();
    ~FontStore() override;

    juce::Typeface::Ptr ui;
    juce::Typeface::Ptr mono;

    JUCE_DECLARE_SINGLETON (FontStore, false)
};

FontStore& fonts();

// A font of `height` pixels on `typeface`, or the named system font when the typeface is null.
juce::Font from (const juce::Typeface::Ptr& typeface, float height, const char* fallbackName, bool bold);
} // namespace detail
} // namespace brivetui
