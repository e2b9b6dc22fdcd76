#include "SkinWidgets.h"
#include "PluginEditor.h"
#include "ProcessorHarness.h"
#include "Skin.h"

#include <gtest/gtest.h>

namespace
{
using testing_support::ProcessorHarness;

// Widgets under the skin, bound to a prepared processor's parameters.
class WidgetFixture : public ::testing::Test
{
protected:
    ProcessorHarness harness;
    BrivetAudioProcessor& processor = harness.processor;
    SkinLookAndFeel skin;

    juce::RangedAudioParameter& param (const char* id) { return *processor.apvts.getParameter (id); }
    float plain (const char* id) { return processor.apvts.getRawParameterValue (id)->load(); }
};

// Counts what a host would see of one parameter.
struct GestureRecorder : juce::AudioProcessorParameter::Listener
{
    explicit GestureRecorder (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
    ~GestureRecorder() override { param.removeListener (this); }
    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }

    juce::AudioProcessorParameter& param;
    int changes = 0, begins = 0, ends = 0;
};

//==============================================================================
TEST_F (WidgetFixture, KnobShowsTheParameterValueWithItsUnitAndRange)
{
    struct Row
    {
        const char* id;
        float value;
        const char* text;
        double min, max;
    };
    const Row rows[] = {
        { "refImpulseMs", 40.0f, "40 ms", 10.0, 80.0 }, { "outputTrim", -3.5f, "-3.50 dB", -24.0, 24.0 },
        { "strength", 65.0f, "65.0 %", 0.0, 100.0 },    { "blindProtectHz", 5000.0f, "5000 Hz", 1000.0, 12000.0 },
        { "engineMode", 2.0f, "Reference", 0.0, 3.0 }, // no unit label: the value text alone
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.id);
        harness.set (row.id, row.value);
        brivetui::Knob knob (processor.apvts, row.id, "Caption");
        EXPECT_EQ (knob.slider.getTextFromValue (knob.slider.getValue()), row.text);
        EXPECT_DOUBLE_EQ (knob.slider.getMinimum(), row.min);
        EXPECT_DOUBLE_EQ (knob.slider.getMaximum(), row.max);
        EXPECT_FLOAT_EQ ((float) knob.slider.getValue(), row.value);
    }
}

TEST_F (WidgetFixture, KnobGivesItsSliderEverythingBelowTheCaption)
{
    brivetui::Knob knob (processor.apvts, "mix", "Mix");
    knob.setSize (168, 108);
    EXPECT_EQ (knob.slider.getBounds(), juce::Rectangle<int> (0, 26, 168, 82));
    knob.setSize (168, 20);
    EXPECT_EQ (knob.slider.getBounds(), juce::Rectangle<int> (0, 20, 168, 0));
    EXPECT_EQ (knob.slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_TRUE (knob.slider.getRotaryParameters().stopAtEnd);
}

TEST_F (WidgetFixture, KnobMovesWithTheParameterAndWritesItBack)
{
    brivetui::Knob knob (processor.apvts, "mix", "Mix");
    harness.set ("mix", 40.0f);
    EXPECT_DOUBLE_EQ (knob.slider.getValue(), 40.0);

    knob.slider.setValue (25.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (plain ("mix"), 25.0f);
}

//==============================================================================
struct SelectorFixture : WidgetFixture
{
    brivetui::EngineSelector selector { param ("engineMode") };
    int changes = 0;

    SelectorFixture()
    {
        selector.onChange = [this] { ++changes; };
    }

    juce::Button& segment (int i) { return *dynamic_cast<juce::Button*> (selector.getChildComponent (i)); }

    // What JUCE does for a click on a radio button that toggles its state.
    void click (int i)
    {
        auto& button = segment (i);
        if (button.getToggleState())
            button.onClick();
        else
            button.setToggleState (true, juce::sendNotification);
    }

    std::vector<bool> toggles()
    {
        std::vector<bool> states;
        for (int i = 0; i < 4; ++i)
            states.push_back (segment (i).getToggleState());
        return states;
    }
};

TEST_F (SelectorFixture, StartsOnTheParameterValueWithFourSegments)
{
    EXPECT_EQ (selector.current, 1);
    EXPECT_EQ (toggles(), (std::vector<bool> { false, true, false, false }));
    const char* texts[] = { "OFF", "BLIND", "REF", "BOTH" };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (segment (i).getButtonText(), texts[i]);
}

TEST_F (SelectorFixture, SplitsItsWidthIntoFourSegments)
{
    selector.setSize (301, 38);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (segment (i).getBounds(), juce::Rectangle<int> (75 * i, 0, i < 3 ? 75 : 76, 38)) << i;
}

TEST_F (SelectorFixture, AutomationSelectsTheSegmentAndNotifiesEveryTime)
{
    harness.set ("engineMode", 3.0f);
    EXPECT_EQ (selector.current, 3);
    EXPECT_EQ (toggles(), (std::vector<bool> { false, false, false, true }));
    EXPECT_EQ (changes, 1);

    harness.set ("engineMode", 3.0f);
    EXPECT_EQ (changes, 2);

    selector.syncFromParam (7.0f); // out of range: the nearest end segment
    EXPECT_EQ (selector.current, 3);
    selector.syncFromParam (-2.0f);
    EXPECT_EQ (selector.current, 0);
}

TEST_F (SelectorFixture, AClickIsOneGestureAndAClickOnTheSelectedSegmentDoesNothing)
{
    GestureRecorder recorder (param ("engineMode"));
    click (2);
    EXPECT_EQ (plain ("engineMode"), 2.0f);
    EXPECT_EQ (selector.current, 2);
    EXPECT_EQ (toggles(), (std::vector<bool> { false, false, true, false }));
    EXPECT_EQ (recorder.begins, 1);
    EXPECT_EQ (recorder.ends, 1);
    EXPECT_EQ (recorder.changes, 1);
    EXPECT_EQ (changes, 1);

    click (2);
    EXPECT_EQ (recorder.changes, 1);
    EXPECT_EQ (recorder.begins, 1);
    EXPECT_EQ (changes, 1);
}

//==============================================================================
TEST_F (WidgetFixture, GlowToggleFlipsItsParameterOnEveryRelease)
{
    brivetui::GlowToggle toggle (processor.apvts, "delta", "Delta");
    toggle.setSize (104, 80);
    GestureRecorder recorder (param ("delta"));
    const juce::MouseEvent release (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &toggle,
                                    &toggle, juce::Time(), {}, juce::Time(), 1, false);

    harness.set ("delta", 1.0f);
    toggle.mouseUp (release);
    EXPECT_EQ (plain ("delta"), 0.0f);
    toggle.mouseUp (release);
    EXPECT_EQ (plain ("delta"), 1.0f);
    EXPECT_EQ (recorder.begins, 2);
    EXPECT_EQ (recorder.ends, 2);
}

//==============================================================================
// Colour of each of the 44 segments as drawn in a 224 x 100 bar: 4-pixel segments from x = 2.
std::vector<juce::Colour> drawnSegments (float value)
{
    brivetui::LevelBar bar ("Left", [value] { return value; });
    bar.setSize (224, 100);
    const auto image = bar.createComponentSnapshot (bar.getLocalBounds());
    std::vector<juce::Colour> colours;
    for (int i = 0; i < brivetui::LevelBar::numSegments; ++i)
        colours.push_back (image.getPixelAt (2 + 5 * i + 2, 50)); // the bar row is y 37 to 63
    return colours;
}

TEST (LevelBar, LightsSegmentsFromTheLeftInAccentThenPeak)
{
    using namespace brivetui;
    struct Row
    {
        float value;
        int lit;
    };
    const Row rows[] = { { 1.0f, 39 }, { 0.1f, 23 }, { 2.0f, 44 }, { 0.001f, 0 }, { 0.0f, 0 }, { -1.0f, 0 } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.value);
        EXPECT_EQ (LevelBar::litSegments (row.value), row.lit);
        const auto colours = drawnSegments (row.value);
        for (int i = 0; i < LevelBar::numSegments; ++i)
        {
            const auto expected = i >= row.lit ? ledOff : i >= 37 ? peak : accent;
            EXPECT_EQ (colours[(size_t) i], expected) << "segment " << i;
        }
    }
}

TEST (LevelBar, WithoutAValueSourceShowsNothingLit)
{
    brivetui::LevelBar bar ("Left", {});
    bar.setSize (224, 100);
    const auto image = bar.createComponentSnapshot (bar.getLocalBounds());
    EXPECT_EQ (image.getPixelAt (4, 50), brivetui::ledOff);
}

//==============================================================================
TEST_F (WidgetFixture, ShellStripLaysOutItsButtonKnobAndLeds)
{
    brivetui::ShellStrip strip (processor, 0, "Kick", "kickEnable", "kickAmount");
    strip.setSize (150, 200);
    EXPECT_EQ (strip.armButton.getBounds(), juce::Rectangle<int> (26, 72, 98, 26));
    EXPECT_EQ (strip.amountKnob.getBounds(), juce::Rectangle<int> (10, 100, 130, 92));
    const float ledX[] = { 26.5f, 69.5f, 112.5f };
    for (int led = 0; led < 3; ++led)
        EXPECT_EQ (strip.ledBounds (led), juce::Rectangle<float> (ledX[led], 32.5f, 9.0f, 9.0f)) << led;
}

TEST (ShellStrip, ModelLineSaysWhatTheDrumsModelDoes)
{
    using State = brivet::DrumModelState;
    EXPECT_EQ (brivetui::ShellStrip::modelCaption (State::notShown, 5, 7.0f), "");
    EXPECT_EQ (brivetui::ShellStrip::modelCaption (State::noSignal, 0, 0.0f), "NO SIGNAL");
    EXPECT_EQ (brivetui::ShellStrip::modelCaption (State::waiting, 0, 0.0f), "WAITING FOR ITS HIT");
    EXPECT_EQ (brivetui::ShellStrip::modelCaption (State::learning, 1, 3.04f), "LEARNING 1 HIT / -3.0 dB");
    EXPECT_EQ (brivetui::ShellStrip::modelCaption (State::learnt, 12, 8.46f), "LEARNT / -8.5 dB");
}

TEST_F (WidgetFixture, ShellStripLightsLedsAtTheirThresholdsOnlyForAPresentSource)
{
    struct Row
    {
        const char* name;
        int index;
        bool present;
        float level;
        std::array<bool, 3> lit;
    };
    const Row rows[] = {
        { "minus14dB", 1, true, 0.2f, { true, false, false } },   { "justBelowMinus6dB", 1, true, 0.5f, { true, false, false } },
        { "minus1dB", 1, true, 0.9f, { true, true, true } },      { "silent", 1, true, 0.0f, { false, false, false } },
        { "absentBus", 1, false, 0.9f, { false, false, false } }, { "noSuchSource", 3, true, 0.9f, { false, false, false } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        processor.srcPresent[1].store (row.present);
        processor.srcLevel[1].store (row.level);
        brivetui::ShellStrip strip (processor, row.index, "Snare", "snareEnable", "snareAmount");
        for (int led = 0; led < 3; ++led)
            EXPECT_EQ (brivetui::ShellStrip::isLedLit (strip.readSource(), led), row.lit[(size_t) led]) << led;
    }
}

TEST_F (WidgetFixture, ArmButtonFollowsTheEnableParameterBothWays)
{
    brivetui::ShellStrip strip (processor, 2, "Toms", "tomsEnable", "tomsAmount");
    EXPECT_TRUE (strip.armButton.getToggleState());

    strip.armButton.setToggleState (false, juce::sendNotification); // what a click does
    EXPECT_EQ (plain ("tomsEnable"), 0.0f);

    harness.set ("tomsEnable", 1.0f);
    EXPECT_TRUE (strip.armButton.getToggleState());
}
} // namespace
