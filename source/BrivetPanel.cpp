#include "BrivetPanel.h"

#include "BinaryData.h"
#include "Skin.h"

#include <algorithm>
#include <initializer_list>

namespace brivetui
{
void drawPanel (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& title)
{
    constexpr float corner = 8.0f;
    g.setColour (bg1);
    g.fillRoundedRectangle (area, corner);
    g.setColour (stroke);
    g.drawRoundedRectangle (area.reduced (0.5f), corner, 1.0f);

    if (title.isEmpty())
        return;

    const auto band = area.toNearestInt().withTrimmedLeft (16);
    g.setColour (textDim);
    g.setFont (uiFont (19.0f));
    g.drawText (title.toUpperCase(), band.withHeight (std::min (band.getHeight(), 30)), juce::Justification::centredLeft, true);
}

namespace
{
constexpr float dimmedAlpha = 0.4f;
constexpr float logoAspect = 1371.0f / 1073.0f; // the embedded logo's width : height

// The part of a section box below its title band that holds the section's controls.
juce::Rectangle<int> sectionContent (juce::Rectangle<int> box)
{
    return { box.getX(), box.getY() + 28, box.getWidth(), std::max (0, box.getHeight() - 38) };
}

// Equal-width knobs side by side, the row centred on centreX.
void placeRow (std::initializer_list<Knob*> knobs, int width, int centreX, juce::Rectangle<int> rows)
{
    int x = centreX - (int) knobs.size() * width / 2;
    for (auto* knob : knobs)
    {
        knob->setBounds (x, rows.getY(), width, rows.getHeight());
        x += width;
    }
}

void setActive (juce::Component& dimmed, juce::Component& interactive, bool on)
{
    interactive.setEnabled (on);
    dimmed.setAlpha (on ? 1.0f : dimmedAlpha);
}
} // namespace

namespace id = brivet::ParameterIDs;

BrivetPanel::BrivetPanel (BrivetAudioProcessor& processorToShow)
    : processor (processorToShow), leftBar ("Left   /   Overhead Level", [&p = processorToShow] { return p.outPeak[0].load(); }),
      rightBar ("Right   /   Overhead Level", [&p = processorToShow] { return p.outPeak[1].load(); }),
      deltaToggle (processorToShow.apvts, id::delta, "Delta"), engineSelector (*processorToShow.apvts.getParameter (id::engineMode)),
      strengthKnob (processorToShow.apvts, id::strength, "Strength"), mixKnob (processorToShow.apvts, id::mix, "Mix"),
      outputTrimKnob (processorToShow.apvts, id::outputTrim, "Output Trim"),
      protectKnob (processorToShow.apvts, id::blindProtectHz, "Cymbal Protect"),
      blindAmountKnob (processorToShow.apvts, id::blindAmount, "Blind Amount"),
      blindSensitivityKnob (processorToShow.apvts, id::blindSensitivity, "Blind Sensitivity"),
      blindReleaseKnob (processorToShow.apvts, id::blindRelease, "Blind Release"),
      refAmountKnob (processorToShow.apvts, id::refAmount, "Reference Amount"),
      refImpulseKnob (processorToShow.apvts, id::refImpulseMs, "Bleed Path"),
      refFloorKnob (processorToShow.apvts, id::refFloorDb, "Subtraction Floor"),
      refCleanupKnob (processorToShow.apvts, id::refCleanup, "Residual Cleanup"),
      blindModelSelector (*processorToShow.apvts.getParameter (id::blindModel), { "CLASSIC", "SPECTRAL" }),
      modelSelector (*processorToShow.apvts.getParameter (id::refModel), { "ADAPTIVE", "SPECTRAL" }),
      learnSelector (*processorToShow.apvts.getParameter (id::refLearn), { "LEARN", "HOLD" }),
      kickStrip (processorToShow, 0, "Kick", id::kickEnable, id::kickAmount),
      snareStrip (processorToShow, 1, "Snare", id::snareEnable, id::snareAmount),
      tomsStrip (processorToShow, 2, "Toms", id::tomsEnable, id::tomsAmount), spectrum (processorToShow),
      logo (juce::ImageCache::getFromMemory (BinaryData::quillfen_logo_dark_png, BinaryData::quillfen_logo_dark_pngSize))
{
    title.setText ("Tressel", juce::dontSendNotification);
    title.setFont (uiFont (46.0f));
    title.setColour (juce::Label::textColourId, text);
    addAndMakeVisible (title);

    subtitle.setText ("TRESSEL BLEED SUPPRESSOR", juce::dontSendNotification);
    subtitle.setFont (uiFont (16.0f));
    subtitle.setColour (juce::Label::textColourId, textDim);
    addAndMakeVisible (subtitle);

    engineLabel.setText ("ENGINE", juce::dontSendNotification);
    engineLabel.setJustificationType (juce::Justification::centred);
    engineLabel.setFont (uiFont (13.0f));
    engineLabel.setColour (juce::Label::textColourId, textDim);
    addAndMakeVisible (engineLabel);

    presetButton.onClick = [this]
    {
        presetMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&presetButton),
                                    [panel = juce::Component::SafePointer<BrivetPanel> (this)] (int result)
                                    {
                                        if (panel != nullptr)
                                            panel->applyMenuResult (result);
                                    });
    };
    addAndMakeVisible (presetButton);

    resetButton.onClick = [this] { processor.resetParametersToDefault(); };
    addAndMakeVisible (resetButton);

    forgetButton.onClick = [this] { processor.forgetLearntModels(); };
    addAndMakeVisible (forgetButton);

    referencesLabel.setJustificationType (juce::Justification::centredRight);
    referencesLabel.setFont (uiFont (16.0f));
    referencesLabel.setColour (juce::Label::textColourId, accent);
    addAndMakeVisible (referencesLabel);

    for (auto* child : std::initializer_list<juce::Component*> { &leftBar,          &rightBar,
                                                                 &deltaToggle,      &engineSelector,
                                                                 &strengthKnob,     &mixKnob,
                                                                 &outputTrimKnob,   &protectKnob,
                                                                 &blindAmountKnob,  &blindSensitivityKnob,
                                                                 &blindReleaseKnob, &refAmountKnob,
                                                                 &refImpulseKnob,   &refFloorKnob,
                                                                 &refCleanupKnob,   &blindModelSelector,
                                                                 &modelSelector,    &learnSelector,
                                                                 &kickStrip,        &snareStrip,
                                                                 &tomsStrip,        &spectrum })
        addAndMakeVisible (child);

    engineSelector.onChange = [this] { updateEnablement(); };
    modelSelector.onChange = [this] { updateEnablement(); };
    blindModelSelector.onChange = [this] { updateEnablement(); };
    updateEnablement();
    timerCallback();
    startTimerHz (5);
}

juce::String BrivetPanel::referencesNote (brivet::EngineMode mode, bool referencesCarrySound)
{
    if (! referencesCarrySound || brivet::runsReference (mode))
        return {};
    return juce::String ("references unused in ") + brivet::engineModeNames[static_cast<size_t> (mode)];
}

juce::String BrivetPanel::blindTitle (brivet::BlindModel model)
{
    return juce::String ("Blind Engine   /   ") + brivet::blindModelNames[static_cast<size_t> (model)];
}

juce::String BrivetPanel::referenceTitle (brivet::ReferenceModel model)
{
    return juce::String ("Reference Engine   /   ") + brivet::referenceModelNames[static_cast<size_t> (model)];
}

void BrivetPanel::timerCallback()
{
    constexpr float soundLevel = 0.001f; // -60 dB, the bottom of the meters
    bool carrySound = false;
    for (int i = 0; i < brivet::numSources; ++i)
        carrySound = carrySound || (processor.srcPresent[(size_t) i].load() && processor.srcLevel[(size_t) i].load() > soundLevel);
    const auto mode = brivet::engineModeFromValue (static_cast<float> (engineSelector.current));
    referencesLabel.setText (referencesNote (mode, carrySound), juce::dontSendNotification);
}

juce::PopupMenu BrivetPanel::presetMenu()
{
    juce::PopupMenu menu;
    int itemId = 1;
    for (const auto& preset : brivet::factoryPresets())
        menu.addItem (itemId++, preset.name);
    return menu;
}

void BrivetPanel::applyMenuResult (int result)
{
    if (result > 0)
        processor.applyPreset (result - 1);
}

void BrivetPanel::updateEnablement()
{
    const auto mode = brivet::engineModeFromValue (static_cast<float> (engineSelector.current));
    const auto model = brivet::referenceModelFromValue (static_cast<float> (modelSelector.current));
    const brivet::EngineSelection selection { mode, model, brivet::blindModelFromValue (static_cast<float> (blindModelSelector.current)) };
    const auto used = [&selection] (const char* id) { return brivet::isParameterUsed (id, selection); };

    for (auto* knob : { &strengthKnob, &blindAmountKnob, &blindSensitivityKnob, &blindReleaseKnob, &refAmountKnob, &refImpulseKnob,
                        &refFloorKnob, &refCleanupKnob, &protectKnob })
        setActive (*knob, knob->slider, used (knob->paramId.toRawUTF8()));
    for (auto* strip : { &kickStrip, &snareStrip, &tomsStrip })
        setActive (*strip, *strip, used (id::kickAmount));
    setActive (modelSelector, modelSelector, used (id::refModel));
    setActive (blindModelSelector, blindModelSelector, used (id::blindModel));
    setActive (learnSelector, learnSelector, used (id::refLearn));
    setActive (forgetButton, forgetButton, used (id::refLearn));
    repaint (refArea);
    repaint (blindArea);
}

void BrivetPanel::resized()
{
    auto area = getLocalBounds().reduced (16);

    auto header = area.removeFromTop (76);
    auto buttons = header.removeFromRight (184);
    buttons.removeFromTop (10);
    auto row = buttons.removeFromTop (34);
    resetButton.setBounds (row.removeFromRight (80));
    row.removeFromRight (8);
    presetButton.setBounds (row.removeFromRight (92));
    logoArea = header.removeFromLeft (juce::roundToInt ((float) header.getHeight() * logoAspect));
    header.removeFromLeft (14);
    title.setBounds (header.removeFromTop (48));
    subtitle.setBounds (header.withTrimmedLeft (3));

    area.removeFromTop (8);
    meterArea = area.removeFromTop (104);
    auto meters = meterArea.reduced (18, 12);
    deltaToggle.setBounds (meters.withSizeKeepingCentre (104, meters.getHeight()));
    const int barWidth = (meters.getWidth() - 120) / 2;
    leftBar.setBounds (meters.removeFromLeft (barWidth));
    rightBar.setBounds (meters.removeFromRight (barWidth));

    area.removeFromTop (8);
    blindArea = area.removeFromTop (192);
    blindModelSelector.setBounds (blindArea.getRight() - 16 - 240, blindArea.getY() + 3, 240, 24);
    placeRow ({ &blindAmountKnob, &blindSensitivityKnob, &blindReleaseKnob }, 190, blindArea.reduced (14, 0).getCentreX(),
              sectionContent (blindArea));

    area.removeFromTop (8);
    refArea = area.removeFromTop (192);
    placeRow ({ &refAmountKnob, &refImpulseKnob, &refFloorKnob, &refCleanupKnob }, 176, refArea.reduced (14, 0).getCentreX(),
              sectionContent (refArea));
    auto refTitleBand = juce::Rectangle<int> (refArea.getX(), refArea.getY() + 3, refArea.getWidth() - 16, 24);
    modelSelector.setBounds (refTitleBand.removeFromRight (240));
    refTitleBand.removeFromRight (10);
    learnSelector.setBounds (refTitleBand.removeFromRight (150));
    refTitleBand.removeFromRight (10);
    forgetButton.setBounds (refTitleBand.removeFromRight (90));

    area.removeFromTop (8);
    auto sources = area.removeFromTop (222);
    protectArea = sources.removeFromRight (320);
    sources.removeFromRight (8);
    shellArea = sources;
    auto strips = sectionContent (shellArea.reduced (14, 0));
    const int columnWidth = strips.getWidth() / 3;
    kickStrip.setBounds (strips.removeFromLeft (columnWidth).reduced (6, 0));
    snareStrip.setBounds (strips.removeFromLeft (columnWidth).reduced (6, 0));
    tomsStrip.setBounds (strips.reduced (6, 0));
    referencesLabel.setBounds (shellArea.getRight() - 16 - 360, shellArea.getY() + 3, 360, 24);
    protectKnob.setBounds (sectionContent (protectArea.reduced (28, 0)));

    area.removeFromTop (8);
    controlsArea = area.removeFromTop (128);
    auto controls = controlsArea.reduced (16, 10);
    auto engine = controls.removeFromRight (300);
    engineLabel.setBounds (engine.removeFromTop (16));
    engine.removeFromTop (4);
    engineSelector.setBounds (engine.removeFromTop (38));
    controls.removeFromRight (10);
    placeRow ({ &strengthKnob, &mixKnob, &outputTrimKnob }, 168, controls.getCentreX(), controls);

    area.removeFromTop (8);
    spectrum.setBounds (area);
}

void BrivetPanel::paint (juce::Graphics& g)
{
    g.fillAll (bg0);

    drawPanel (g, meterArea.toFloat(), {});
    drawPanel (g, blindArea.toFloat(), blindTitle (brivet::blindModelFromValue (static_cast<float> (blindModelSelector.current))));
    drawPanel (g, refArea.toFloat(), referenceTitle (brivet::referenceModelFromValue (static_cast<float> (modelSelector.current))));
    drawPanel (g, shellArea.toFloat(), "Shell Sources   /   Sidechain");
    drawPanel (g, protectArea.toFloat(), "Cymbal Protect");
    drawPanel (g, controlsArea.toFloat(), {});

    if (logo.isValid() && ! logoArea.isEmpty())
        g.drawImageWithin (logo, logoArea.getX(), logoArea.getY(), logoArea.getWidth(), logoArea.getHeight(),
                           juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yMid, false);
}
} // namespace brivetui
