#include "PluginEditor.h"

#include "BrivetPanel.h"
#include "Skin.h"

#include <algorithm>

//==============================================================================
namespace
{
constexpr float buttonCorner = 6.0f;
juce::PathStrokeType roundedStroke (float width)
{
    return { width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded };
}
} // namespace

SkinLookAndFeel::SkinLookAndFeel()
{
    using namespace brivetui;
    setColour (juce::ResizableWindow::backgroundColourId, bg0);
    setColour (juce::Label::textColourId, text);
    setColour (juce::Slider::textBoxTextColourId, text);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::TextButton::buttonColourId, bg2);
    setColour (juce::TextButton::textColourOffId, textDim);
    setColour (juce::TextButton::textColourOnId, bg0);
    setColour (juce::PopupMenu::backgroundColourId, bg1);
    setColour (juce::PopupMenu::textColourId, text);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, accent.withAlpha (0.22f));
    setColour (juce::PopupMenu::highlightedTextColourId, text);
}

void SkinLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                            bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    using namespace brivetui;
    const auto box = button.getLocalBounds().toFloat().reduced (0.5f);
    const bool on = button.getToggleState();

    g.setColour (on ? accent.withAlpha (0.16f) : bg2);
    g.fillRoundedRectangle (box, buttonCorner);
    g.setColour (on ? accent : stroke);
    g.drawRoundedRectangle (box.reduced (0.5f), buttonCorner, on ? 1.4f : 1.0f);

    if (shouldDrawButtonAsDown || shouldDrawButtonAsHighlighted)
    {
        g.setColour (juce::Colours::black.withAlpha (shouldDrawButtonAsDown ? 0.25f : 0.10f));
        g.fillRoundedRectangle (box, buttonCorner);
    }
}

juce::Font SkinLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return brivetui::uiFont (16.5f);
}

void SkinLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setColour (button.getToggleState() ? brivetui::accent : brivetui::textDim);
    g.setFont (getTextButtonFont (button, button.getHeight()));
    g.drawText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, true);
}

juce::Font SkinLookAndFeel::getPopupMenuFont()
{
    return brivetui::uiFont (15.0f);
}

juce::Font SkinLookAndFeel::getLabelFont (juce::Label& label)
{
    return label.getFont();
}

void SkinLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                                        float rotaryStartAngle, float rotaryEndAngle, juce::Slider&)
{
    using namespace brivetui;
    const float radius = (float) std::min (width, height) * 0.5f - 2.0f;
    const juce::Point<float> centre ((float) x + (float) width * 0.5f, (float) y + (float) height * 0.5f);
    const float arcRadius = radius * 0.97f;
    const float valueAngle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);

    juce::Path track;
    track.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    juce::Path value;
    value.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, rotaryStartAngle, valueAngle, true);

    g.setColour (accentDim);
    g.strokePath (track, roundedStroke (4.0f));
    g.setColour (accent.withAlpha (0.2f));
    g.strokePath (value, roundedStroke (10.0f));
    g.setColour (accent);
    g.strokePath (value, roundedStroke (4.5f));

    const float knobRadius = radius * 0.84f;
    const auto body = juce::Rectangle<float> (knobRadius * 2.0f, knobRadius * 2.0f).withCentre (centre);
    g.setGradientFill (juce::ColourGradient (raised, centre.x, centre.y - knobRadius, bg2, centre.x, centre.y + knobRadius, false));
    g.fillEllipse (body);
    g.setColour (stroke);
    g.drawEllipse (body, 1.0f);

    const auto pointerAt = [&] (float distance) { return centre.getPointOnCircumference (distance, valueAngle); };
    g.setColour (text);
    g.drawLine ({ pointerAt (0.28f * knobRadius), pointerAt (0.94f * knobRadius) }, 4.0f);
}

juce::Label* SkinLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    auto* box = juce::LookAndFeel_V4::createSliderTextBox (slider);
    box->setFont (brivetui::monoFont (18.0f));
    box->setColour (juce::Label::textColourId, brivetui::text);
    box->setJustificationType (juce::Justification::centred);
    return box;
}

//==============================================================================
BrivetAudioProcessorEditor::BrivetAudioProcessorEditor (BrivetAudioProcessor& p)
    : juce::AudioProcessorEditor (p), processorRef (p), skin (std::make_unique<SkinLookAndFeel>())
{
    setLookAndFeel (skin.get());

    panel = std::make_unique<brivetui::BrivetPanel> (processorRef);
    addAndMakeVisible (*panel);
    // The panel built its children before it had a parent; let them pick up the skin now
    // (sliders re-create their read-outs through createSliderTextBox).
    panel->sendLookAndFeelChange();

    setSize (juce::roundToInt ((float) panel->designWidth() * scale), juce::roundToInt ((float) panel->designHeight() * scale));
    resized();
}

BrivetAudioProcessorEditor::~BrivetAudioProcessorEditor()
{
    panel.reset();
    setLookAndFeel (nullptr);
}

void BrivetAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff0a0c10));
}

void BrivetAudioProcessorEditor::resized()
{
    if (panel == nullptr)
        return;

    panel->setBounds (0, 0, panel->designWidth(), panel->designHeight());
    panel->setTransform (juce::AffineTransform::scale (scale));
}
