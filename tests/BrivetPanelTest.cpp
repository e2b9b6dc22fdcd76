#include "BrivetPanel.h"
#include "PluginEditor.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

namespace
{
using testing_support::ProcessorHarness;

class PanelFixture : public ::testing::Test
{
protected:
    PanelFixture()
    {
        holder.setLookAndFeel (&skin);
        holder.addAndMakeVisible (panel);
        panel.setBounds (0, 0, 1000, 1150);
    }
    ~PanelFixture() override { holder.setLookAndFeel (nullptr); }

    float plain (const char* id) { return processor.apvts.getRawParameterValue (id)->load(); }

    ProcessorHarness harness;
    BrivetAudioProcessor& processor = harness.processor;
    SkinLookAndFeel skin;
    juce::Component holder;
    brivetui::BrivetPanel panel { processor };
};

TEST_F (PanelFixture, LaysOutEveryElementAtItsDesignBounds)
{
    using R = juce::Rectangle<int>;
    struct Row
    {
        const char* name;
        R actual;
        R expected;
    };
    const Row rows[] = {
        { "presetButton", panel.presetButton.getBounds(), { 804, 26, 92, 34 } },
        { "resetButton", panel.resetButton.getBounds(), { 904, 26, 80, 34 } },
        { "logoArea", panel.logoArea, { 16, 16, 97, 76 } },
        { "title", panel.title.getBounds(), { 127, 16, 673, 48 } },
        { "subtitle", panel.subtitle.getBounds(), { 130, 64, 670, 28 } },
        { "meterArea", panel.meterArea, { 16, 100, 968, 104 } },
        { "leftBar", panel.leftBar.getBounds(), { 34, 112, 406, 80 } },
        { "deltaToggle", panel.deltaToggle.getBounds(), { 448, 112, 104, 80 } },
        { "rightBar", panel.rightBar.getBounds(), { 560, 112, 406, 80 } },
        { "blindArea", panel.blindArea, { 16, 212, 968, 192 } },
        { "blindAmountKnob", panel.blindAmountKnob.getBounds(), { 215, 240, 190, 154 } },
        { "blindSensitivityKnob", panel.blindSensitivityKnob.getBounds(), { 405, 240, 190, 154 } },
        { "blindReleaseKnob", panel.blindReleaseKnob.getBounds(), { 595, 240, 190, 154 } },
        { "refArea", panel.refArea, { 16, 412, 968, 192 } },
        { "refAmountKnob", panel.refAmountKnob.getBounds(), { 148, 440, 176, 154 } },
        { "refImpulseKnob", panel.refImpulseKnob.getBounds(), { 324, 440, 176, 154 } },
        { "refFloorKnob", panel.refFloorKnob.getBounds(), { 500, 440, 176, 154 } },
        { "refCleanupKnob", panel.refCleanupKnob.getBounds(), { 676, 440, 176, 154 } },
        { "blindModelSelector", panel.blindModelSelector.getBounds(), { 728, 215, 240, 24 } },
        { "modelSelector", panel.modelSelector.getBounds(), { 728, 415, 240, 24 } },
        { "learnSelector", panel.learnSelector.getBounds(), { 568, 415, 150, 24 } },
        { "forgetButton", panel.forgetButton.getBounds(), { 468, 415, 90, 24 } },
        { "shellArea", panel.shellArea, { 16, 612, 640, 222 } },
        { "referencesLabel", panel.referencesLabel.getBounds(), { 280, 615, 360, 24 } },
        { "kickStrip", panel.kickStrip.getBounds(), { 36, 640, 192, 184 } },
        { "snareStrip", panel.snareStrip.getBounds(), { 240, 640, 192, 184 } },
        { "tomsStrip", panel.tomsStrip.getBounds(), { 444, 640, 192, 184 } },
        { "protectArea", panel.protectArea, { 664, 612, 320, 222 } },
        { "protectKnob", panel.protectKnob.getBounds(), { 692, 640, 264, 184 } },
        { "controlsArea", panel.controlsArea, { 16, 842, 968, 128 } },
        { "strengthKnob", panel.strengthKnob.getBounds(), { 93, 852, 168, 108 } },
        { "mixKnob", panel.mixKnob.getBounds(), { 261, 852, 168, 108 } },
        { "outputTrimKnob", panel.outputTrimKnob.getBounds(), { 429, 852, 168, 108 } },
        { "engineLabel", panel.engineLabel.getBounds(), { 668, 852, 300, 16 } },
        { "engineSelector", panel.engineSelector.getBounds(), { 668, 872, 300, 38 } },
        { "spectrum", panel.spectrum.getBounds(), { 16, 978, 968, 156 } },
    };
    for (const auto& row : rows)
        EXPECT_EQ (row.actual, row.expected) << row.name;
}

// Which controls the selected engine mode and reference model enable; every disabled one is drawn
// at alpha 0.4.
struct Enablement
{
    bool blind, reference, cleanup, protect, strength;
};

void expectEnablement (brivetui::BrivetPanel& panel, Enablement expected)
{
    const auto check = [] (juce::Component& dimmed, juce::Component& interactive, bool on, const char* what)
    {
        EXPECT_EQ (interactive.isEnabled(), on) << what;
        EXPECT_EQ (dimmed.getAlpha(), on ? 1.0f : 0.4f) << what;
    };
    for (auto* knob : { &panel.blindAmountKnob, &panel.blindSensitivityKnob, &panel.blindReleaseKnob })
        check (*knob, knob->slider, expected.blind, "blind knob");
    for (auto* knob : { &panel.refAmountKnob, &panel.refImpulseKnob, &panel.refFloorKnob })
        check (*knob, knob->slider, expected.reference, "reference knob");
    check (panel.refCleanupKnob, panel.refCleanupKnob.slider, expected.cleanup, "residual cleanup");
    for (auto* strip : { &panel.kickStrip, &panel.snareStrip, &panel.tomsStrip })
        check (*strip, *strip, expected.reference, "source strip");
    for (auto* selector : { &panel.modelSelector, &panel.learnSelector })
        check (*selector, *selector, expected.reference, "reference model and learning");
    check (panel.forgetButton, panel.forgetButton, expected.reference, "forget");
    check (panel.protectKnob, panel.protectKnob.slider, expected.protect, "cymbal protect");
    check (panel.strengthKnob, panel.strengthKnob.slider, expected.strength, "strength");

    for (auto* knob : { &panel.mixKnob, &panel.outputTrimKnob })
        check (*knob, knob->slider, true, "global knob");
    for (auto* always :
         std::initializer_list<juce::Component*> { &panel.deltaToggle, &panel.engineSelector, &panel.presetButton, &panel.resetButton })
        check (*always, *always, true, "always on");
}

TEST_F (PanelFixture, EnablesOnlyTheControlsTheSelectedEnginesAndModelRead)
{
    struct Row
    {
        const char* name;
        float mode, model;
        Enablement expected;
    };
    const Row rows[] = {
        { "Off", 0.0f, 1.0f, { false, false, false, false, false } },
        { "Blind", 1.0f, 1.0f, { true, false, false, true, true } },
        { "Reference, spectral", 2.0f, 1.0f, { false, true, false, true, true } },
        { "Reference, adaptive", 2.0f, 0.0f, { false, true, true, false, true } },
        { "Reference + Blind, spectral", 3.0f, 1.0f, { true, true, false, true, true } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        harness.set ("engineMode", row.mode);
        harness.set ("refModel", row.model);
        expectEnablement (panel, row.expected);
    }
}

TEST_F (PanelFixture, EnablementFollowsPresetsAndReset)
{
    expectEnablement (panel, { true, false, false, true, true }); // the default mode, "Blind"

    panel.applyMenuResult (2); // "Reference - Kick + Snare"
    EXPECT_EQ (panel.engineSelector.current, 2);
    expectEnablement (panel, { false, true, false, true, true });

    panel.resetButton.onClick();
    EXPECT_EQ (panel.engineSelector.current, 1);
    expectEnablement (panel, { true, false, false, true, true });
}

TEST (PanelTexts, TitleNamesTheModelAndTheNoteSaysWhenReferencesGoUnused)
{
    using brivet::EngineMode;
    EXPECT_EQ (brivetui::BrivetPanel::referenceTitle (brivet::ReferenceModel::Spectral), "Reference Engine   /   Spectral");
    EXPECT_EQ (brivetui::BrivetPanel::referencesNote (EngineMode::Blind, true), "references unused in Blind");
    EXPECT_EQ (brivetui::BrivetPanel::referencesNote (EngineMode::Off, true), "references unused in Off");
    EXPECT_EQ (brivetui::BrivetPanel::referencesNote (EngineMode::Blind, false), "");
    EXPECT_EQ (brivetui::BrivetPanel::referencesNote (EngineMode::ReferencePlusBlind, true), "");
}

TEST_F (PanelFixture, PresetMenuListsTheFactoryPresetsAndAppliesTheChosenOne)
{
    const char* names[] = { "Init",           "Reference - Kick + Snare", "Reference - Full Kit",    "Reference - Aggressive",
                            "Blind - Gentle", "Blind - Strong",           "De-bleed + Polish (Both)" };
    const auto menu = brivetui::BrivetPanel::presetMenu();
    juce::PopupMenu::MenuItemIterator items (menu);
    int index = 0;
    while (items.next())
    {
        ASSERT_LT (index, 7);
        EXPECT_EQ (items.getItem().itemID, index + 1);
        EXPECT_EQ (items.getItem().text, names[index]);
        EXPECT_TRUE (items.getItem().isEnabled);
        EXPECT_FALSE (items.getItem().isTicked);
        ++index;
    }
    EXPECT_EQ (index, 7);

    harness.set ("mix", 40.0f);
    panel.applyMenuResult (0); // dismissed
    EXPECT_EQ (plain ("mix"), 40.0f);

    panel.applyMenuResult (5); // "Blind - Gentle"
    EXPECT_EQ (plain ("mix"), 100.0f);
    EXPECT_EQ (plain ("engineMode"), 1.0f);
    EXPECT_FLOAT_EQ (plain ("strength"), 70.0f);
    EXPECT_FLOAT_EQ (plain ("blindProtectHz"), 6000.0f);
    EXPECT_FLOAT_EQ (plain ("blindRelease"), 150.0f);
    EXPECT_EQ (panel.engineSelector.current, 1);
}
} // namespace
