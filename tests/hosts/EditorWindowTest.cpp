// Opens the plug-in's editor the way a host does and photographs it: loads the VST3 bundle
// through JUCE's VST3 hosting, shows the editor in a top-level window on the X display while
// the plug-in processes a drum-like signal with its close microphones in "Reference", waits until the plug-in has drawn into the window,
// checks that the window and the plug-in's own embedded X window are 800 x 920, and saves what
// the X server shows as a PNG beside the test program.

#include "VirtualDisplay.h"
#include "Vst3Host.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr int expectedWidth = 800;
constexpr int expectedHeight = 920;
constexpr int pollMs = 100;
constexpr int giveUpAfterPolls = 300; // 30 s for the plug-in to draw its first frame
constexpr int pollsOfAudioFirst = 10; // let meters and spectrum show a second of audio
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
const juce::Colour panelBackground { 0xff0b0e13 }; // the main panel's fill, where no control is

// A read-only connection of our own to the X server, for what JUCE does not expose.
class XConnection
{
public:
    XConnection() : display (XOpenDisplay (nullptr)) {}
    ~XConnection()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    bool isOpen() const { return display != nullptr; }

    // What the server shows in a rectangle of the screen.
    juce::Image grab (juce::Rectangle<int> area) const
    {
        juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), true);
        auto* pixels = XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(), (unsigned) area.getWidth(),
                                  (unsigned) area.getHeight(), AllPlanes, ZPixmap);
        if (pixels == nullptr)
            return {};

        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
            {
                const auto p = XGetPixel (pixels, x, y);
                image.setPixelAt (x, y,
                                  juce::Colour ((juce::uint8) ((p & pixels->red_mask) >> 16), (juce::uint8) ((p & pixels->green_mask) >> 8),
                                                (juce::uint8) (p & pixels->blue_mask)));
            }
        XDestroyImage (pixels);
        return image;
    }

    // Sizes of the windows nested `depth` levels below `window` (1 = its children).
    std::vector<juce::Rectangle<int>> sizesAtDepth (::Window window, int depth) const
    {
        std::vector<juce::Rectangle<int>> sizes;
        ::Window root, parent, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
            return sizes;

        for (unsigned i = 0; i < count; ++i)
        {
            if (depth > 1)
            {
                const auto below = sizesAtDepth (children[i], depth - 1);
                sizes.insert (sizes.end(), below.begin(), below.end());
            }
            else if (XWindowAttributes attributes; XGetWindowAttributes (display, children[i], &attributes) != 0)
            {
                sizes.emplace_back (attributes.width, attributes.height);
            }
        }
        if (children != nullptr)
            XFree (children);
        return sizes;
    }

private:
    Display* display;
};

// A drum kit, roughly: a kick (a low, decaying thump) and a snare (a band of noise) each every
// half second, a quarter apart, on their close microphones (channels 2 and 3; the toms'
// microphone, channel 4, stays silent), and in the overheads with a quiet wide-band wash.
class DrumLikeSignal
{
public:
    void fill (juce::AudioBuffer<float>& buffer)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i, ++position)
        {
            const double t = (double) (position % 24000) / sampleRate;
            const double u = (double) ((position + 12000) % 24000) / sampleRate;
            const float kick = 0.7f * (float) (std::exp (-t / 0.08) * std::sin (juce::MathConstants<double>::twoPi * 65.0 * t));
            const float snare = 0.5f * (float) std::exp (-u / 0.05) * (random.nextFloat() * 2.0f - 1.0f);
            const float wash = 0.05f * (random.nextFloat() * 2.0f - 1.0f);
            const float sources[] = { kick + 0.5f * snare + wash, kick + 0.5f * snare + wash, kick, snare, 0.0f };
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.setSample (ch, i, sources[std::min (ch, 4)]);
        }
    }

private:
    juce::Random random { 3 };
    juce::int64 position = 0;
};

// Runs the plug-in over as much audio as plays in `ms`, as a host's audio thread would.
void playAudio (juce::AudioPluginInstance& instance, DrumLikeSignal& signal, juce::AudioBuffer<float>& audio, int ms)
{
    juce::MidiBuffer midi;
    for (int done = 0; done < (int) (sampleRate * ms / 1000); done += blockSize)
    {
        signal.fill (audio);
        instance.processBlock (audio, midi);
    }
}

TEST (EditorWindow, OpensAt800By920AndDrawsItself)
{
    XConnection x;
    auto* display = testing_support::VirtualDisplay::shared;
    ASSERT_TRUE (x.isOpen()) << "no X display at DISPLAY=" << juce::SystemStats::getEnvironmentVariable ("DISPLAY", "(unset)") << "\n"
                             << (display != nullptr ? display->report() : juce::String ("no display was started for the tests"));

    testing_support::Vst3Host host;
    auto instance = host.createInstance (sampleRate, blockSize);
    ASSERT_NE (instance, nullptr);

    // The close microphones on the sidechains and the reference engine's spectral model, which
    // has heard a few seconds of the drums: the source strips show what it learnt.
    juce::AudioProcessor::BusesLayout layout;
    const auto mono = juce::AudioChannelSet::mono();
    layout.inputBuses = { juce::AudioChannelSet::stereo(), mono, mono, mono };
    layout.outputBuses = { juce::AudioChannelSet::stereo() };
    ASSERT_TRUE (instance->setBusesLayout (layout));
    instance->getParameters()[1]->setValueNotifyingHost (2.0f / 3.0f); // "Engine": "Reference"
    instance->prepareToPlay (sampleRate, blockSize);
    juce::AudioBuffer<float> audio (instance->getTotalNumInputChannels(), blockSize);
    DrumLikeSignal signal;
    playAudio (*instance, signal, audio, 6000);

    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr) << "the plug-in has no editor";
    editor->addToDesktop (0);
    editor->setTopLeftPosition (0, 0);
    editor->setVisible (true);

    // The panel's fill shows in the margin left of the meter section once the plug-in has drawn.
    juce::Image image;
    bool drawn = false;
    for (int polls = 1; polls <= giveUpAfterPolls && ! (drawn && polls > pollsOfAudioFirst); ++polls)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (pollMs);
        playAudio (*instance, signal, audio, pollMs);
        image = x.grab (editor->getScreenBounds());
        drawn = image.isValid() && image.getPixelAt (6, 120) == panelBackground;
    }
    ASSERT_TRUE (drawn) << "the plug-in's editor did not draw within " << giveUpAfterPolls * pollMs / 1000 << " s";

    const juce::Rectangle<int> expected (expectedWidth, expectedHeight);
    EXPECT_EQ (editor->getScreenBounds().withZeroOrigin(), expected);

    // JUCE's host side embeds the plug-in's own X window in a window of its own (XEmbed).
    const auto peer = (::Window) (juce::pointer_sized_uint) editor->getPeer()->getNativeHandle();
    const auto embedded = x.sizesAtDepth (peer, 2);
    EXPECT_NE (std::find (embedded.begin(), embedded.end(), expected), embedded.end()) << "the plug-in's own X window is not 800 x 920";

    const auto screenshot = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("editor-window.png");
    screenshot.deleteFile();
    juce::FileOutputStream out (screenshot);
    ASSERT_TRUE (out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out)) << screenshot.getFullPathName();
}
} // namespace
