#include "VirtualDisplay.h"

#include <csignal>

namespace testing_support
{
namespace
{
constexpr int timeLimitSeconds = 60;

// The display number Xvfb prints on a line of its own once it accepts connections, or "".
juce::String displayNumber (const juce::String& output)
{
    for (const auto& line : juce::StringArray::fromLines (output.upToLastOccurrenceOf ("\n", false, false)))
        if (line.isNotEmpty() && line.containsOnly ("0123456789"))
            return line;
    return {};
}
} // namespace

VirtualDisplay::VirtualDisplay() : server ({ "Xvfb", "-displayfd", "1", "-screen", "0", "1920x1200x24", "-nolisten", "tcp" })
{
    if (server.readUntil ([] (const juce::String& output) { return displayNumber (output).isNotEmpty(); },
                          secondsFromNow (timeLimitSeconds)))
        name = ":" + displayNumber (server.output());
}

VirtualDisplay::~VirtualDisplay()
{
    server.sendSignal (SIGTERM);
    server.waitForExit (secondsFromNow (timeLimitSeconds));
}
} // namespace testing_support
