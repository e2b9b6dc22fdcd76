#pragma once

// The editor's parameter widgets and meters, drawn in the skin's style.
//
// Knob, EngineSelector and GlowToggle each bind one parameter through a JUCE attachment, so host
// automation, presets and state loading move the control and every user action reaches the host
// as one complete gesture. LevelBar and ShellStrip show the levels the processor publishes; their
// 30 Hz timers only repaint, and each paint reads the current atomics once.
//
// Threading: message thread only.

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>

namespace brivetui
{
// A linear peak as the displays show it: 20 log10, floored at -60 dB (silence included).
[[nodiscard]] float displayDb (float linear) noexcept;

// A rotary knob with its caption above and the parameter's value and unit below.
class Knob : public juce::Component
{
public:
    Knob (juce::AudioProcessorValueTreeState& state, const juce::String& paramId, const juce::String& caption);

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::Slider slider;        // the owner enables or disables it
    const juce::String paramId; // the parameter it binds

private:
    juce::String label;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};

// Segment buttons bound to a choice parameter, one per choice, left to right.
class SegmentSelector : public juce::Component
{
public:
    SegmentSelector (juce::RangedAudioParameter& choiceParam, const juce::StringArray& segmentTexts);

    void resized() override;

    // Selects the segment for a plain parameter value and calls onChange, changed or not.
    void syncFromParam (float value);

    // Called after every selection change and every sync from the parameter.
    std::function<void()> onChange;
    int current = 0; // the selected choice

private:
    void segmentClicked (int index);

    juce::RangedAudioParameter& param;
    juce::OwnedArray<juce::TextButton> buttons;
    std::unique_ptr<juce::ParameterAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SegmentSelector)
};

// Four segment buttons "OFF", "BLIND", "REF", "BOTH" bound to "engineMode".
class EngineSelector : public SegmentSelector
{
public:
    explicit EngineSelector (juce::RangedAudioParameter& engineModeParam)
        : SegmentSelector (engineModeParam, { "OFF", "BLIND", "REF", "BOTH" })
    {
    }
};

// A round on/off switch with a glow, flipping a bool parameter on every mouse release.
class GlowToggle : public juce::Component
{
public:
    GlowToggle (juce::AudioProcessorValueTreeState& state, const juce::String& paramId, juce::String caption);

    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

private:
    juce::String label;
    juce::RangedAudioParameter* param = nullptr;
    std::unique_ptr<juce::ParameterAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GlowToggle)
};

// A horizontal peak meter of 44 segments over -48 to +6 dB, with a caption and a dB scale.
class LevelBar : public juce::Component, private juce::Timer
{
public:
    static constexpr int numSegments = 44;

    LevelBar (juce::String caption, std::function<float()> valueSource);

    void paint (juce::Graphics&) override;

    // How many segments, from the left, a linear peak lights.
    [[nodiscard]] static int litSegments (float linear) noexcept;
    [[nodiscard]] static juce::Colour segmentColour (int index, int lit);

private:
    void timerCallback() override { repaint(); }

    juce::String label;
    std::function<float()> getValue;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelBar)
};

// The strip of one sidechain source: name, three activity LEDs, "ARM" (the enable parameter)
// and an "AMOUNT" knob.
class ShellStrip : public juce::Component, private juce::Timer
{
public:
    static constexpr int numLeds = 3;

    ShellStrip (BrivetAudioProcessor& processor, int sourceIndex, juce::String name, const juce::String& enableParamId,
                const juce::String& amountParamId);

    void paint (juce::Graphics&) override;
    void resized() override;

    struct SourceReading
    {
        bool present = false;
        float db = -60.0f;
    };

    // The source's presence and level as published now; nothing for an index outside 0 to 2.
    [[nodiscard]] SourceReading readSource() const;

    // What the drum's model line says: its state, the hits it learnt from and how far its bleed
    // goes down; empty while the spectral reference model does not run.
    [[nodiscard]] static juce::String modelCaption (brivet::DrumModelState state, int hits, float removedDb);
    [[nodiscard]] juce::String modelCaption() const;
    [[nodiscard]] static bool isLedLit (SourceReading reading, int led) noexcept;
    // The LED circle of one column, in local coordinates.
    [[nodiscard]] juce::Rectangle<float> ledBounds (int led) const;

private:
    void timerCallback() override { repaint(); }
    [[nodiscard]] juce::Rectangle<int> inner() const;
    [[nodiscard]] std::array<juce::Rectangle<int>, numLeds> ledColumns() const;

    BrivetAudioProcessor& processor;
    int sourceIndex;
    juce::String name;

public:
    juce::TextButton armButton { "ARM" };
    Knob amountKnob;

private:
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> armAttachment; // after the button it binds

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ShellStrip)
};
} // namespace brivetui
