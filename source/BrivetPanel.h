#pragma once

// The editor's main panel: header with logo, title and the preset and reset buttons; the output
// level bars and the delta switch; the blind and reference engine sections; the three source
// strips beside cymbal protect; the global controls with the engine selector; the spectrum view.
// It is laid out at its design size and the editor draws it scaled. Controls of an engine the
// selected mode does not run are disabled and dimmed.
//
// Threading: message thread only.

#include "PluginProcessor.h"
#include "SkinWidgets.h"
#include "SpectrumView.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace brivetui
{
// A section box: bg1 rounded fill, stroke outline and, unless empty, the title in upper case in
// a 30-pixel band 16 pixels in from the left edge.
void drawPanel (juce::Graphics&, juce::Rectangle<float> area, const juce::String& title);

// A component laid out at a fixed design size that its owner scales to fit.
class SkinPanel : public juce::Component
{
public:
    [[nodiscard]] virtual int designWidth() const = 0;
    [[nodiscard]] virtual int designHeight() const = 0;
};

class BrivetPanel : public SkinPanel, private juce::Timer
{
public:
    explicit BrivetPanel (BrivetAudioProcessor& processor);

    void paint (juce::Graphics&) override;
    void resized() override;
    int designWidth() const override { return 1000; }
    int designHeight() const override { return 1150; }

    // Enables and undims the controls the selected engine mode and reference model read; dims the rest.
    void updateEnablement();

    // The note beside the sources' title: set while the close microphones carry sound that the
    // selected mode ignores.
    [[nodiscard]] static juce::String referencesNote (brivet::EngineMode mode, bool referencesCarrySound);

    // The engine sections' titles, naming the model that runs.
    [[nodiscard]] static juce::String blindTitle (brivet::BlindModel model);
    [[nodiscard]] static juce::String referenceTitle (brivet::ReferenceModel model);

    // The factory presets, item ID = list index + 1; applyMenuResult applies the chosen one
    // (0, a dismissed menu, changes nothing).
    [[nodiscard]] static juce::PopupMenu presetMenu();
    void applyMenuResult (int result);

private:
    BrivetAudioProcessor& processor;

public:
    juce::Label title, subtitle, engineLabel;
    juce::TextButton presetButton { "PRESET" };
    juce::TextButton resetButton { "RESET" };
    LevelBar leftBar, rightBar;
    GlowToggle deltaToggle;
    EngineSelector engineSelector;
    Knob strengthKnob, mixKnob, outputTrimKnob, protectKnob;
    Knob blindAmountKnob, blindSensitivityKnob, blindReleaseKnob;
    Knob refAmountKnob, refImpulseKnob, refFloorKnob, refCleanupKnob;
    SegmentSelector blindModelSelector;         // "Blind Model", in the blind section's title band
    SegmentSelector modelSelector;              // "Reference Model", in the reference section's title band
    SegmentSelector learnSelector;              // "Reference Learning", beside it
    juce::TextButton forgetButton { "FORGET" }; // clears what the reference engine learnt
    juce::Label referencesLabel;                // the note beside the sources' title
    ShellStrip kickStrip, snareStrip, tomsStrip;
    SpectrumView spectrum;

private:
    void timerCallback() override;

    juce::Image logo;

public:
    // Section boxes and the logo's place, computed by resized() and drawn by paint().
    juce::Rectangle<int> logoArea, meterArea, blindArea, refArea, shellArea, protectArea, controlsArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrivetPanel)
};
} // namespace brivetui
