#include "SkinWidgets.h"

#include "Skin.h"

#include <algorithm>
#include <cmath>

namespace brivetui
{
namespace
{
constexpr int captionHeight = 26; // knob and toggle caption band
constexpr int refreshHz = 30;
constexpr float floorDb = -60.0f;

// The top band of `area` (at most `height` pixels), removed from it.
juce::Rectangle<int> takeTop (juce::Rectangle<int>& area, int height)
{
    return area.removeFromTop (std::min (area.getHeight(), height));
}
} // namespace

float displayDb (float linear) noexcept
{
    return linear > 0.0f ? std::max (20.0f * std::log10 (linear), floorDb) : floorDb;
}

//==============================================================================
Knob::Knob (juce::AudioProcessorValueTreeState& state, const juce::String& boundParamId, const juce::String& caption)
    : paramId (boundParamId), label (caption)
{
    constexpr float pi = juce::MathConstants<float>::pi;
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setRotaryParameters (pi * 1.22f, pi * 2.78f, true);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 110, 26);

    if (auto* param = state.getParameter (paramId); param != nullptr && param->getLabel().isNotEmpty())
        slider.setTextValueSuffix (" " + param->getLabel());

    addAndMakeVisible (slider);
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, paramId, slider);
}

void Knob::paint (juce::Graphics& g)
{
    g.setColour (textDim);
    g.setFont (uiFont (19.0f));
    g.drawText (label.toUpperCase(), getLocalBounds().withHeight (std::min (getHeight(), captionHeight)), juce::Justification::centred,
                true);
}

void Knob::resized()
{
    auto area = getLocalBounds();
    takeTop (area, captionHeight);
    slider.setBounds (area);
}

//==============================================================================
SegmentSelector::SegmentSelector (juce::RangedAudioParameter& choiceParam, const juce::StringArray& segmentTexts) : param (choiceParam)
{
    // Radio groups hold among siblings, and the segments are the selector's only children.
    constexpr int radioGroup = 59110;
    const int last = segmentTexts.size() - 1;

    for (int i = 0; i <= last; ++i)
    {
        auto* button = buttons.add (std::make_unique<juce::TextButton> (segmentTexts[i]));
        button->setClickingTogglesState (true);
        button->setRadioGroupId (radioGroup);
        button->setConnectedEdges ((i > 0 ? juce::Button::ConnectedOnLeft : 0) | (i < last ? juce::Button::ConnectedOnRight : 0));
        button->onClick = [this, i] { segmentClicked (i); };
        addAndMakeVisible (button);
    }

    attachment = std::make_unique<juce::ParameterAttachment> (param, [this] (float value) { syncFromParam (value); });
    attachment->sendInitialUpdate();
}

void SegmentSelector::segmentClicked (int index)
{
    if (! buttons[index]->getToggleState() || index == current)
        return;

    // On the message thread the attachment reports the new value straight back through
    // syncFromParam, which selects the segment and calls onChange once.
    attachment->setValueAsCompleteGesture ((float) index);

    // The parameter already held this value (an automation update still on its way here), so
    // nothing came back: select the segment now.
    if (current != index)
        syncFromParam ((float) index);
}

void SegmentSelector::syncFromParam (float value)
{
    current = std::clamp (juce::roundToInt (value), 0, buttons.size() - 1);
    buttons[current]->setToggleState (true, juce::dontSendNotification);

    if (onChange)
        onChange();
}

void SegmentSelector::resized()
{
    auto area = getLocalBounds();
    const int columnWidth = area.getWidth() / buttons.size();
    for (auto* button : buttons)
        button->setBounds (button == buttons.getLast() ? area : area.removeFromLeft (columnWidth));
}

//==============================================================================
GlowToggle::GlowToggle (juce::AudioProcessorValueTreeState& state, const juce::String& paramId, juce::String caption)
    : label (std::move (caption)), param (state.getParameter (paramId))
{
    attachment = std::make_unique<juce::ParameterAttachment> (*param, [this] (float) { repaint(); });
    attachment->sendInitialUpdate();
}

void GlowToggle::mouseUp (const juce::MouseEvent&)
{
    attachment->setValueAsCompleteGesture (param->getValue() > 0.5f ? 0.0f : 1.0f);
    repaint();
}

void GlowToggle::paint (juce::Graphics& g)
{
    const bool on = param != nullptr && param->getValue() > 0.5f;
    auto area = getLocalBounds().toFloat();

    const auto band = area.removeFromTop (std::min (area.getHeight(), (float) captionHeight));
    g.setColour (on ? accent : text);
    g.setFont (uiFont (19.0f));
    g.drawText (label.toUpperCase(), band.toNearestInt(), juce::Justification::centred, true);

    area.removeFromTop (std::min (area.getHeight(), 2.0f));
    const float d = std::min (area.getHeight(), area.getWidth()) - 4.0f;
    const auto circle = juce::Rectangle<float> (d, d).withCentre (area.getCentre());

    if (on)
    {
        const float glow = std::max (d + 10.0f, 0.0f);
        g.setColour (accent.withAlpha (0.25f));
        g.fillEllipse (juce::Rectangle<float> (glow, glow).withCentre (circle.getCentre()));
    }

    g.setColour (bg2);
    g.fillEllipse (circle);

    const float rim = std::max (d - 2.0f, 0.0f);
    g.setColour (on ? accent : stroke);
    g.drawEllipse (juce::Rectangle<float> (rim, rim).withCentre (circle.getCentre()), on ? 2.4f : 1.5f);

    if (on)
    {
        const float dot = 0.34f * d;
        g.setColour (accent);
        g.fillEllipse (juce::Rectangle<float> (dot, dot).withCentre (circle.getCentre()));
    }
}

//==============================================================================
namespace
{
constexpr float scaleBottomDb = -48.0f;
constexpr float scaleRangeDb = 54.0f; // -48 to +6 dB
constexpr float peakFraction = 0.82f; // segments beyond this share of the bar show as peaks
constexpr int scaleLabelsDb[] = { -20, -12, -6, 0, 6 };
} // namespace

LevelBar::LevelBar (juce::String caption, std::function<float()> valueSource)
    : label (std::move (caption)), getValue (std::move (valueSource))
{
    startTimerHz (refreshHz);
}

int LevelBar::litSegments (float linear) noexcept
{
    const float position = std::clamp ((displayDb (linear) - scaleBottomDb) / scaleRangeDb, 0.0f, 1.0f);
    return juce::roundToInt (position * (float) numSegments);
}

juce::Colour LevelBar::segmentColour (int index, int lit)
{
    if (index >= lit)
        return ledOff;
    return (float) index / (float) numSegments > peakFraction ? peak : accent;
}

void LevelBar::paint (juce::Graphics& g)
{
    const int width = getWidth();
    const int height = getHeight();
    const int padY = std::max ((height - 72) / 2, 0);
    auto content = juce::Rectangle<int> (0, padY, std::max (width, 0), std::max (height - 2 * padY, 0));

    g.setColour (textDim);
    g.setFont (uiFont (15.0f));
    g.drawText (label.toUpperCase(), takeTop (content, 20), juce::Justification::centred, true);
    takeTop (content, 3);
    const auto bar = takeTop (content, 26);

    const int lit = litSegments (getValue ? getValue() : 0.0f);
    const float barsW = (float) std::max (width - 4, 0);
    const float segW = barsW / (float) numSegments;
    for (int i = 0; i < numSegments; ++i)
    {
        g.setColour (segmentColour (i, lit));
        g.fillRect (juce::Rectangle<float> (2.0f + (float) i * segW, (float) bar.getY(), segW - 1.0f, (float) bar.getHeight()));
    }

    g.setColour (textDim);
    g.setFont (monoFont (11.0f));
    for (const int db : scaleLabelsDb)
    {
        const int px = juce::roundToInt (2.0f + barsW * (((float) db - scaleBottomDb) / scaleRangeDb));
        g.drawText (juce::String (db), px - 14, bar.getBottom() + 2, 28, 14, juce::Justification::centred, true);
    }
}

//==============================================================================
namespace
{
struct Led
{
    float thresholdDb;
    const juce::Colour& colour;
    const char* caption;
};

const Led leds[ShellStrip::numLeds] = { { -18.0f, accent, "-18" }, { -6.0f, accent, "-6" }, { -1.0f, peak, "OL" } };
constexpr int nameRowHeight = 24;
constexpr int ledRowHeight = 22;
constexpr int modelRowHeight = 18;
} // namespace

ShellStrip::ShellStrip (BrivetAudioProcessor& processorToShow, int index, juce::String sourceName, const juce::String& enableParamId,
                        const juce::String& amountParamId)
    : processor (processorToShow), sourceIndex (index), name (std::move (sourceName)),
      amountKnob (processorToShow.apvts, amountParamId, "AMOUNT")
{
    armButton.setClickingTogglesState (true);
    addAndMakeVisible (armButton);
    armAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (processor.apvts, enableParamId, armButton);
    addAndMakeVisible (amountKnob);
    startTimerHz (refreshHz);
}

juce::Rectangle<int> ShellStrip::inner() const
{
    return { 10, 8, std::max (getWidth() - 20, 0), std::max (getHeight() - 16, 0) };
}

std::array<juce::Rectangle<int>, ShellStrip::numLeds> ShellStrip::ledColumns() const
{
    auto area = inner();
    takeTop (area, nameRowHeight);
    auto row = takeTop (area, ledRowHeight);
    const int third = row.getWidth() / numLeds;

    std::array<juce::Rectangle<int>, numLeds> columns;
    for (auto& column : columns)
        column = row.removeFromLeft (std::min (row.getWidth(), third));
    return columns;
}

juce::Rectangle<float> ShellStrip::ledBounds (int led) const
{
    const auto column = ledColumns()[(size_t) led];
    const float cx = (float) (column.getX() + column.getWidth() / 2);
    return { cx - 4.5f, (float) column.getY() + 0.5f, 9.0f, 9.0f };
}

ShellStrip::SourceReading ShellStrip::readSource() const
{
    if (sourceIndex < 0 || sourceIndex >= brivet::numSources)
        return {};

    const auto i = (size_t) sourceIndex;
    return { processor.srcPresent[i].load(), displayDb (processor.srcLevel[i].load()) };
}

juce::String ShellStrip::modelCaption (brivet::DrumModelState state, int hits, float removedDb)
{
    using State = brivet::DrumModelState;
    const auto removal = " / -" + juce::String (removedDb, 1) + " dB";
    switch (state)
    {
        case State::notShown: return {};
        case State::noSignal: return "NO SIGNAL";
        case State::waiting: return "WAITING FOR ITS HIT";
        case State::learning: return "LEARNING " + juce::String (hits) + (hits == 1 ? " HIT" : " HITS") + removal;
        case State::learnt: return "LEARNT" + removal;
    }
    return {};
}

juce::String ShellStrip::modelCaption() const
{
    if (sourceIndex < 0 || sourceIndex >= brivet::numSources)
        return {};
    const auto i = (size_t) sourceIndex;
    return modelCaption (processor.srcModel[i].load(), processor.srcHits[i].load(), processor.srcRemovedDb[i].load());
}

bool ShellStrip::isLedLit (SourceReading reading, int led) noexcept
{
    return reading.present && reading.db >= leds[led].thresholdDb;
}

void ShellStrip::resized()
{
    auto area = inner();
    takeTop (area, nameRowHeight);
    takeTop (area, ledRowHeight);
    takeTop (area, modelRowHeight);
    armButton.setBounds (takeTop (area, 26).reduced (16, 0));
    takeTop (area, 2);
    amountKnob.setBounds (area);
}

void ShellStrip::paint (juce::Graphics& g)
{
    const auto reading = readSource();

    const auto box = getLocalBounds().toFloat().reduced (3.0f);
    g.setColour (bg2);
    g.fillRoundedRectangle (box, 6.0f);
    g.setColour (stroke);
    g.drawRoundedRectangle (box.reduced (0.5f), 6.0f, 1.0f);

    auto area = inner();
    g.setColour (text);
    g.setFont (uiFont (20.0f));
    g.drawText (name.toUpperCase(), takeTop (area, nameRowHeight), juce::Justification::centred, true);

    const auto columns = ledColumns();
    for (int led = 0; led < numLeds; ++led)
    {
        g.setColour (isLedLit (reading, led) ? leds[led].colour : ledOff);
        g.fillEllipse (ledBounds (led));

        const auto column = columns[(size_t) led];
        g.setColour (textDim);
        g.setFont (monoFont (10.5f));
        g.drawText (leds[led].caption, column.getX(), column.getY() + 12, column.getWidth(), std::max (column.getHeight() - 12, 0),
                    juce::Justification::centred, true);
    }

    takeTop (area, ledRowHeight);
    const bool learnt = sourceIndex >= 0 && sourceIndex < brivet::numSources
        && processor.srcModel[(size_t) sourceIndex].load() == brivet::DrumModelState::learnt;
    g.setColour (learnt ? accent : textDim);
    g.setFont (monoFont (12.0f));
    g.drawText (modelCaption(), takeTop (area, modelRowHeight), juce::Justification::centred, true);
}
} // namespace brivetui
