#pragma once

// The plug-in's editor window and its look-and-feel.
//
// The editor shows one BrivetPanel, laid out at its design size (1000 x 1150) and drawn at
// scale 0.8, so the window is 800 x 920 and fixed. SkinLookAndFeel draws text buttons, rotary
// knobs, slider read-outs and popup menus in the skin's palette and fonts.
//
// Threading: message thread only; the host creates and deletes the editor.

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace brivetui
{
class BrivetPanel;
}

class SkinLookAndFeel : public juce::LookAndFeel_V4
{
public:
    SkinLookAndFeel();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour, bool shouldDrawButtonAsHighlighted,
                               bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getPopupMenuFont() override;
    juce::Font getLabelFont (juce::Label&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional, float rotaryStartAngle,
                           float rotaryEndAngle, juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;
};

class BrivetAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr float scale = 0.8f;

    explicit BrivetAudioProcessorEditor (BrivetAudioProcessor&);
    ~BrivetAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    BrivetAudioProcessor& processorRef;
    std::unique_ptr<SkinLookAndFeel> skin;
    std::unique_ptr<brivetui::BrivetPanel> panel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrivetAudioProcessorEditor)
};
