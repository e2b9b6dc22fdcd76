// The VST3 host tests: a private X display for the editor, JUCE's message manager, then the
// tests on the bundle this build made or on the one named first on the command line (the demo
// checks the installed bundle this way).
//
// Usage: tressel_vst3_host_tests [path to Tressel.vst3] [GoogleTest options]

#include "VirtualDisplay.h"
#include "Vst3Host.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

namespace
{
// Xlib's own handler ends the process on any protocol error. A JUCE application replaces it with
// one that carries on, and hosts do the same; the plug-in's window code relies on that.
int reportXError (Display*, XErrorEvent* event)
{
    std::fprintf (stderr, "X error %d (request %d) ignored\n", event->error_code, event->request_code);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    if (argc > 2)
    {
        std::fprintf (stderr, "usage: tressel_vst3_host_tests [path to Tressel.vst3] [GoogleTest options]\n");
        return 2;
    }
    if (argc == 2)
        testing_support::vst3BundlePath() = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]).getFullPathName();

    // JUCE connects to the X server named by DISPLAY once, as it starts.
    testing_support::VirtualDisplay display;
    if (display.name.isEmpty())
    {
        std::fprintf (stderr, "Xvfb did not start:\n%s\n", display.report().toRawUTF8());
        return 1;
    }
    testing_support::VirtualDisplay::shared = &display;
    setenv ("DISPLAY", display.name.toRawUTF8(), 1);

    XSetErrorHandler (reportXError);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
