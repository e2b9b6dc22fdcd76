// tressel-multitrack KIT FOLDER [--seconds S] [--seed N]: builds a seeded drum multitrack from a
// hydrogen-drumkits kit, with spill in the close microphones, and writes its stems into FOLDER.

#include "Stems.h"

#include <iostream>

namespace
{
int fail (const juce::String& message)
{
    std::cerr << "tressel-multitrack: " << message << "\n"
              << "usage: tressel-multitrack KIT FOLDER [--seconds S] [--seed N]\n"
              << "kits: " << drumkit::supportedKits().joinIntoString (", ") << "\n";
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray positional;
    drumkit::Options options;
    options.closeMicSpill = true; // close microphones hear the rest of the kit, as real ones do
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if ((arg == "--seconds" || arg == "--seed") && i + 1 < argc)
        {
            const juce::String value (argv[++i]);
            if (arg == "--seconds")
                options.seconds = value.getDoubleValue();
            else
                options.seed = value.getLargeIntValue();
        }
        else if (arg.startsWith ("-"))
            return fail ("unknown option " + arg);
        else
            positional.add (arg);
    }

    if (positional.size() != 2)
        return fail ("expects a kit name and a folder");
    if (options.seconds <= 0.0 || options.seconds > 600.0)
        return fail ("--seconds expects a duration from 0 to 600");

    const auto& kit = positional[0];
    const auto multitrack = drumkit::render (kit, options);
    if (! multitrack)
        return fail (juce::String ("cannot build kit \"") + kit + "\" (unknown kit, or hydrogen-drumkits is not installed)");

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (positional[1]);
    if (const auto error = brivet::stems::writeStems (*multitrack, folder); error.isNotEmpty())
        return fail (error);
    std::cout << "tressel-multitrack: " << kit << ", " << options.seconds << " s, seed " << options.seed << ": stems in "
              << folder.getFullPathName() << "\n";
    return 0;
}
