#include "RenderCommand.h"

#include <juce_events/juce_events.h>

#include <iostream>
#include <unistd.h>

// The processor's parameter state needs JUCE's message manager; no display is opened.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    return brivet::render::runRenderCommand (args, juce::File::getCurrentWorkingDirectory(),
                                             juce::File::getSpecialLocation (juce::File::currentExecutableFile),
                                             { std::cout, std::cerr, isatty (STDERR_FILENO) == 1 });
}
