#include "PluginEditor.h"
#include "BrivetPanel.h"
#include "ProcessorHarness.h"
#include "Skin.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using testing_support::ProcessorHarness;

//==============================================================================
TEST (SkinFonts, BothEmbeddedTypefacesLoad)
{
    const auto& store = brivetui::detail::fonts();
    ASSERT_NE (store.ui, nullptr);
    ASSERT_NE (store.mono, nullptr);
    EXPECT_EQ (store.ui->getName(), "Rajdhani SemiBold");
    EXPECT_EQ (store.mono->getName(), "IBM Plex Mono");

    const auto ui = brivetui::uiFont (19.0f);
    EXPECT_EQ (ui.getTypefacePtr(), store.ui);
    EXPECT_FLOAT_EQ (ui.getHeight(), 19.0f);
    const auto mono = brivetui::monoFont (18.0f);
    EXPECT_EQ (mono.getTypefacePtr(), store.mono);
    EXPECT_FLOAT_EQ (mono.getHeight(), 18.0f);
}

// Empties the font store for one test, as if the embedded fonts could not be loaded.
struct WithoutEmbeddedFonts
{
    WithoutEmbeddedFonts()
    {
        std::swap (saved.ui, brivetui::detail::fonts().ui);
        std::swap (saved.mono, brivetui::detail::fonts().mono);
    }
    ~WithoutEmbeddedFonts()
    {
        std::swap (saved.ui, brivetui::detail::fonts().ui);
        std::swap (saved.mono, brivetui::detail::fonts().mono);
    }
    struct
    {
        juce::Typeface::Ptr ui, mono;
    } saved;
};

TEST (SkinFonts, MissingTypefacesFallBackToTheSystemFontsAtTheSameHeights)
{
    const WithoutEmbeddedFonts removed;
    SkinLookAndFeel skin;
    juce::TextButton button ("PRESET");
    juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow);
    const std::unique_ptr<juce::Label> textBox (skin.createSliderTextBox (slider));

    struct Row
    {
        const char* role;
        juce::Font font;
        const char* name;
        bool bold;
        float height;
    };
    const Row rows[] = {
        { "uiFont", brivetui::uiFont (19.0f), "Arial", true, 19.0f },
        { "monoFont", brivetui::monoFont (10.5f), "Consolas", false, 10.5f },
        { "button", skin.getTextButtonFont (button, 34), "Arial", true, 16.5f },
        { "popupMenu", skin.getPopupMenuFont(), "Arial", true, 15.0f },
        { "sliderTextBox", textBox->getFont(), "Consolas", false, 18.0f },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.role);
        EXPECT_EQ (row.font.getTypefaceName(), row.name);
        EXPECT_EQ (row.font.isBold(), row.bold);
        EXPECT_FLOAT_EQ (row.font.getHeight(), row.height);
    }
}

//==============================================================================
class EditorFixture : public ::testing::Test
{
protected:
    EditorFixture() { editor.reset (dynamic_cast<BrivetAudioProcessorEditor*> (processor.createEditor())); }

    brivetui::BrivetPanel& panel() { return *dynamic_cast<brivetui::BrivetPanel*> (editor->getChildComponent (0)); }

    ProcessorHarness harness;
    BrivetAudioProcessor& processor = harness.processor;
    std::unique_ptr<BrivetAudioProcessorEditor> editor;
};

TEST_F (EditorFixture, IsAnEightHundredByNineHundredTwentyWindowShowingThePanelAtScale08)
{
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 800);
    EXPECT_EQ (editor->getHeight(), 920);
    EXPECT_FALSE (editor->isResizable());
    ASSERT_EQ (editor->getNumChildComponents(), 1);

    auto& shown = panel();
    EXPECT_EQ (shown.designWidth(), 1000);
    EXPECT_EQ (shown.designHeight(), 1150);
    EXPECT_EQ (shown.getBounds(), juce::Rectangle<int> (0, 0, 1000, 1150));
    const auto t = shown.getTransform();
    EXPECT_FLOAT_EQ (t.mat00, 0.8f);
    EXPECT_FLOAT_EQ (t.mat11, 0.8f);
    EXPECT_FLOAT_EQ (t.mat01, 0.0f);
    EXPECT_FLOAT_EQ (t.mat02, 0.0f);
    EXPECT_FLOAT_EQ (t.mat12, 0.0f);
    EXPECT_NE (dynamic_cast<SkinLookAndFeel*> (&shown.getLookAndFeel()), nullptr);
}

TEST_F (EditorFixture, ReadOutsUseTheSkinsMonoFont)
{
    auto* textBox = dynamic_cast<juce::Label*> (panel().strengthKnob.slider.getChildComponent (0));
    ASSERT_NE (textBox, nullptr);
    EXPECT_EQ (textBox->getFont().getTypefacePtr(), brivetui::detail::fonts().mono);
    EXPECT_FLOAT_EQ (textBox->getFont().getHeight(), 18.0f);
    EXPECT_EQ (textBox->getText(), "65.0 %");
}

//==============================================================================
// A point of a component, in the editor's (scaled) pixel grid.
juce::Point<int> inEditor (juce::Component& editor, juce::Component& child, juce::Point<float> local)
{
    return editor.getLocalPoint (&child, local).roundToInt();
}

// A point on a rotary knob's arc at slider proportion `proportion`.
juce::Point<float> onKnobArc (brivetui::Knob& knob, float proportion)
{
    auto& slider = knob.slider;
    const auto area = slider.getLookAndFeel().getSliderLayout (slider).sliderBounds.toFloat();
    const auto rotary = slider.getRotaryParameters();
    const float radius = std::min (area.getWidth(), area.getHeight()) * 0.5f - 2.0f;
    const float angle = rotary.startAngleRadians + proportion * (rotary.endAngleRadians - rotary.startAngleRadians);
    return area.getCentre().getPointOnCircumference (radius * 0.97f, angle) + slider.getPosition().toFloat();
}

bool near (juce::Colour actual, juce::Colour expected, int tolerance = 3)
{
    return std::abs (actual.getRed() - expected.getRed()) <= tolerance && std::abs (actual.getGreen() - expected.getGreen()) <= tolerance
        && std::abs (actual.getBlue() - expected.getBlue()) <= tolerance;
}

TEST_F (EditorFixture, SnapshotShowsBackgroundPanelMeterAndKnobInThePaletteColours)
{
    processor.outPeak[0].store (1.0f); // 0 dB: segments 0 to 36 accent, 37 and 38 peak
    auto& p = panel();
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
    ASSERT_EQ (image.getWidth(), 800);
    ASSERT_EQ (image.getHeight(), 920);

    // Kept beside the test binary, in the build folder, for a person to look at.
    const auto artefact = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("editor-snapshot.png");
    artefact.deleteFile();
    juce::FileOutputStream out (artefact);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));

    const float segW = (406.0f - 4.0f) / 44.0f;
    const float barMiddleY = 4.0f + 20.0f + 3.0f + 13.0f; // padY, caption, gap, half the bar
    struct Row
    {
        const char* name;
        juce::Point<int> at;
        juce::Colour expected;
    };
    const Row rows[] = {
        { "window background", inEditor (*editor, p, { 8.0f, 600.0f }), brivetui::bg0 },
        { "section panel", inEditor (*editor, p, { 100.0f, 330.0f }), brivetui::bg1 },
        { "lit level segment", inEditor (*editor, p.leftBar, { 2.0f + 10.5f * segW, barMiddleY }), brivetui::accent },
        { "peak level segment", inEditor (*editor, p.leftBar, { 2.0f + 37.5f * segW, barMiddleY }), brivetui::peak },
        { "unlit level segment", inEditor (*editor, p.rightBar, { 2.0f + 10.5f * segW, barMiddleY }), brivetui::ledOff },
        { "strength arc at 30 %", inEditor (*editor, p.strengthKnob, onKnobArc (p.strengthKnob, 0.3f)), brivetui::accent },
        { "strength track at 90 %", inEditor (*editor, p.strengthKnob, onKnobArc (p.strengthKnob, 0.9f)), brivetui::accentDim },
    };
    for (const auto& row : rows)
    {
        const auto actual = image.getPixelAt (row.at.x, row.at.y);
        EXPECT_TRUE (near (actual, row.expected)) << row.name << " at " << row.at.toString() << ": " << actual.toDisplayString (true)
                                                  << " expected " << row.expected.toDisplayString (true);
    }

    // The reference section is off in the default "Blind" mode: its arcs are drawn at alpha 0.4
    // over the section panel.
    const auto dimmedAt = inEditor (*editor, p.refAmountKnob, onKnobArc (p.refAmountKnob, 0.3f));
    const auto dimmed = image.getPixelAt (dimmedAt.x, dimmedAt.y);
    EXPECT_TRUE (near (dimmed, brivetui::bg1.interpolatedWith (brivetui::accent, 0.4f), 12)) << dimmed.toDisplayString (true);
}
} // namespace
