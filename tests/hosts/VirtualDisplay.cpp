#include "VirtualDisplay.h"

#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace testing_support
{
VirtualDisplay* VirtualDisplay::shared = nullptr;

namespace
{
constexpr int timeLimitSeconds = 60;
constexpr int maxAttempts = 3;

// The display number Xvfb prints on a line of its own once it accepts connections, or "".
juce::String displayNumber (const juce::String& output)
{
    for (const auto& line : juce::StringArray::fromLines (output.upToLastOccurrenceOf ("\n", false, false)))
        if (line.isNotEmpty() && line.containsOnly ("0123456789"))
            return line;
    return {};
}

// Whether a client can connect to the display while its server runs, trying until the deadline.
bool acceptsClients (ChildProgram& server, const juce::String& display, Deadline deadline)
{
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (auto* connection = XOpenDisplay (display.toRawUTF8()))
        {
            XCloseDisplay (connection);
            return true;
        }
        if (server.waitForExit (std::chrono::steady_clock::now() + std::chrono::milliseconds (100)))
            return false;
    }
    return false;
}

void stop (ChildProgram& server)
{
    server.sendSignal (SIGTERM);
    server.waitForExit (secondsFromNow (timeLimitSeconds));
}
} // namespace

VirtualDisplay::VirtualDisplay()
{
    for (int attempt = 1; attempt <= maxAttempts && name.isEmpty(); ++attempt)
    {
        // Without -noreset the server resets whenever its last client leaves, and refuses
        // connections while it does: a client arriving just then finds no display.
        server = std::make_unique<ChildProgram> (
            juce::StringArray { "Xvfb", "-displayfd", "1", "-screen", "0", "1920x1200x24", "-nolisten", "tcp", "-noreset" });
        const auto deadline = secondsFromNow (timeLimitSeconds);
        if (server->readUntil ([] (const juce::String& output) { return displayNumber (output).isNotEmpty(); }, deadline)
            && acceptsClients (*server, ":" + displayNumber (server->output()), deadline))
        {
            name = ":" + displayNumber (server->output());
            continue;
        }
        stop (*server);
        server->readUntil ([] (const juce::String&) { return false; }, secondsFromNow (0));
        earlierAttempts << "Xvfb, attempt " << attempt << ", exit status "
                        << juce::String (server->waitForExit (secondsFromNow (0)).value_or (-1)) << ":\n"
                        << server->output() << "\n";
    }
}

VirtualDisplay::~VirtualDisplay()
{
    if (server != nullptr)
        stop (*server);
}

juce::String VirtualDisplay::report()
{
    juce::String text = earlierAttempts;
    if (name.isNotEmpty())
    {
        server->readUntil ([] (const juce::String&) { return false; }, secondsFromNow (0));
        const auto exit = server->waitForExit (secondsFromNow (0));
        text << "Xvfb on " << name << (exit ? ", exited with status " + juce::String (*exit) : juce::String (", running")) << ":\n"
             << server->output();
    }
    return text;
}
} // namespace testing_support
