#pragma once

// The editor's spectrum display: the output level per display point (accent, filled down to the
// bottom) and the reduction against the input (peak colour, filled from the top) over a
// logarithmic grid from 20 Hz to 20 kHz. The dB grid from 0 to -60 belongs to the output
// curve; the reduction has its own scale, +1 dB at the top to -30 dB near the bottom.
//
// Threading: message thread only. A 30 Hz timer repaints; each paint loads the analyser's
// published points once, without a lock, so a picture may mix two consecutive publishes.

#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace brivetui
{
// Where the plot sits in a view of a given size, and the mappings onto it.
struct SpectrumGeometry
{
    [[nodiscard]] static SpectrumGeometry forSize (float width, float height) noexcept;

    [[nodiscard]] float xForHz (float hz) const noexcept;
    [[nodiscard]] float yForDb (float outputDb) const noexcept;
    [[nodiscard]] float yForReduction (float reductionDb) const noexcept;

    // Where the texts go: a level label `dbBelowTop` under the top of the output scale (above its
    // grid line, at the left), a frequency label under the plot, and the two curves' captions,
    // in the margin above the plot, clear of the labels.
    [[nodiscard]] juce::Rectangle<float> levelLabel (int dbBelowTop) const noexcept;
    [[nodiscard]] juce::Rectangle<float> frequencyLabel (float hz) const noexcept;
    [[nodiscard]] juce::Rectangle<float> outputCaption() const noexcept;
    [[nodiscard]] juce::Rectangle<float> reductionCaption() const noexcept;

    float plotX, top, plotW, plotH, bottom, right;
    float rTop, rH; // the reduction scale: +1 dB at rTop, -30 dB at rTop + rH
};

class SpectrumView : public juce::Component, private juce::Timer
{
public:
    explicit SpectrumView (BrivetAudioProcessor& processor);

    void paint (juce::Graphics&) override;

private:
    void timerCallback() override { repaint(); }

    BrivetAudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectrumView)
};
} // namespace brivetui
