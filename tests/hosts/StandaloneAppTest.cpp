// The Standalone app under Xvfb: it starts, shows its window sized for the processor's editor, and
// quits cleanly when the window is closed the way a window manager closes it.

#include "ChildProgram.h"
#include "PluginProcessor.h"
#include "VirtualDisplay.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <poll.h>

namespace
{
using testing_support::ChildProgram;
using testing_support::Deadline;
using testing_support::secondsFromNow;
using testing_support::VirtualDisplay;

constexpr int timeLimitSeconds = 60;

// What JUCE's standalone window adds around the editor: a one-pixel border on each side, its own
// 26-pixel title bar and the 30-pixel notice that the input is muted against feedback, which it
// shows on a first start. The title bar's close button is its rightmost 31 pixels.
constexpr int border = 1;
constexpr int titleBarHeight = 26;
constexpr int frameWidth = 2 * border;
constexpr int frameHeight = 2 * border + titleBarHeight + 30;
constexpr int closeButtonWidth = 31;

// The window's title, whichever text encoding it was set in.
juce::String windowName (Display* display, Window window)
{
    XTextProperty name {};
    if (XGetWMName (display, window, &name) == 0 || name.value == nullptr)
        return {};
    const auto result = juce::String::fromUTF8 (reinterpret_cast<const char*> (name.value), static_cast<int> (name.nitems));
    XFree (name.value);
    return result;
}

// Waits for a top-level window with the given name to be mapped; returns it, or 0 at the deadline.
Window waitForMappedWindow (Display* display, const juce::String& name, Deadline deadline)
{
    for (;;)
    {
        while (XPending (display) > 0)
        {
            XEvent event;
            XNextEvent (display, &event);
            if (event.type == MapNotify && windowName (display, event.xmap.window) == name)
                return event.xmap.window;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return 0;
        pollfd entry { ConnectionNumber (display), POLLIN, 0 };
        poll (&entry, 1, static_cast<int> (left.count()));
    }
}

// Clicks the close button in the window's title bar, as a user closes the app.
void clickCloseButton (Display* display, const XWindowAttributes& window)
{
    const int x = window.x + window.width - border - closeButtonWidth / 2;
    const int y = window.y + border + titleBarHeight / 2;
    XTestFakeMotionEvent (display, DefaultScreen (display), x, y, CurrentTime);
    XTestFakeButtonEvent (display, Button1, True, CurrentTime);
    XTestFakeButtonEvent (display, Button1, False, CurrentTime);
    XFlush (display);
}

juce::Rectangle<int> editorBounds()
{
    BrivetAudioProcessor processor;
    const std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    return editor->getLocalBounds();
}

TEST (StandaloneApp, OpensItsWindowAtTheEditorsSizeAndQuitsWhenClosed)
{
    const auto expected = editorBounds();

    VirtualDisplay server;
    ASSERT_TRUE (server.name.isNotEmpty()) << server.report();
    Display* display = XOpenDisplay (server.name.toRawUTF8());
    ASSERT_NE (display, nullptr);
    XSelectInput (display, DefaultRootWindow (display), SubstructureNotifyMask);
    XFlush (display);

    // A fresh home keeps the app's saved settings and window position out of the way.
    const auto home =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tressel-standalone-" + juce::Uuid().toString());
    ASSERT_TRUE (home.createDirectory());
    const juce::ScopeGuard removeHome { [&] { home.deleteRecursively(); } };
    ChildProgram app ({ "env", "DISPLAY=" + server.name, "HOME=" + home.getFullPathName(), TRESSEL_STANDALONE_APP });
    ASSERT_TRUE (app.started());

    const Window window = waitForMappedWindow (display, JucePlugin_Name, secondsFromNow (timeLimitSeconds));
    ASSERT_NE (window, 0u) << "no window named " << JucePlugin_Name << " appeared\n" << app.output();

    XWindowAttributes attributes {};
    XGetWindowAttributes (display, window, &attributes);
    EXPECT_EQ (attributes.width, expected.getWidth() + frameWidth);
    EXPECT_EQ (attributes.height, expected.getHeight() + frameHeight);

    clickCloseButton (display, attributes);
    const auto exitCode = app.waitForExit (secondsFromNow (timeLimitSeconds));
    app.readUntil ([] (const juce::String&) { return false; }, secondsFromNow (timeLimitSeconds));
    EXPECT_EQ (exitCode, 0) << app.output();
    XCloseDisplay (display);
}
} // namespace
