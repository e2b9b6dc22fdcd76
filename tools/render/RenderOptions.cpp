#include "RenderOptions.h"

#include "OutputFormat.h"

namespace brivet::render
{
namespace
{
std::optional<int> parseInteger (const juce::String& text)
{
    if (text.isEmpty() || text.length() > 9 || ! text.containsOnly ("0123456789"))
        return std::nullopt;
    return text.getIntValue();
}

class ArgumentReader
{
public:
    explicit ArgumentReader (const juce::StringArray& argsToRead) : args (argsToRead) {}

    bool atEnd() const { return next >= args.size(); }
    juce::String take() { return args[next++]; }

    juce::String valueOf (const juce::String& option)
    {
        if (atEnd())
            throw RenderError ((option + " needs a value").toStdString());
        return take();
    }

private:
    const juce::StringArray& args;
    int next = 0;
};

void setOnce (juce::File& target, const juce::String& option, const juce::String& path, const juce::File& cwd)
{
    if (target != juce::File())
        throw RenderError ((option + " is given twice").toStdString());
    if (path.isEmpty())
        throw RenderError ((option + " needs a file name").toStdString());
    target = cwd.getChildFile (path);
}

ParameterSetting parseSetting (const juce::String& text)
{
    const auto id = text.upToFirstOccurrenceOf ("=", false, false).trim();
    if (! text.contains ("=") || id.isEmpty())
        throw RenderError (("--set expects ID=VALUE, got \"" + text + "\"").toStdString());
    return { id, text.fromFirstOccurrenceOf ("=", false, false).trim() };
}

int parseChoice (const juce::String& option, const juce::String& text, int low, int high)
{
    const auto value = parseInteger (text);
    if (! value || *value < low || *value > high)
        throw RenderError (
            (option + " expects a whole number from " + juce::String (low) + " to " + juce::String (high) + ", got \"" + text + "\"")
                .toStdString());
    return *value;
}
} // namespace

juce::String usage()
{
    return "usage: tressel-render OVERHEAD [--kick FILE] [--snare FILE] [--toms FILE] -o OUT\n"
           "                      [--preset NAME|INDEX] [--set ID=VALUE]... [--block N]\n"
           "                      [--keep-latency] [--learn-first] [--load-state FILE] [--save-state FILE]\n"
           "                      [--bits 16|24|32] [--report PNG] [--quiet]\n"
           "       tressel-render --jobs LIST.csv [--parallel N] [--preset NAME|INDEX] [--set ID=VALUE]...\n"
           "                      [--block N] [--keep-latency] [--learn-first] [--bits 16|24|32]\n"
           "\n"
           "Runs the Tressel processor over an overhead recording (WAV, AIFF or FLAC; mono or stereo)\n"
           "with optional close-microphone references, and writes the result at the input's sample rate.\n"
           "\n"
           "  --kick/--snare/--toms FILE  close-microphone reference on that sidechain (mono or stereo)\n"
           "  -o OUT                      output file, WAV (.wav), FLAC (.flac) or AIFF (.aif, .aiff) by its\n"
           "                              extension; written only when the render is complete\n"
           "  --preset NAME|INDEX         factory preset, applied before any --set\n"
           "  --set ID=VALUE              parameter by ID in its own units (e.g. refFloorDb=-24,\n"
           "                              engineMode=2 or engineMode=Reference)\n"
           "  --block N                   block size in samples (default 512)\n"
           "  --keep-latency              keep the 4096-sample latency at the start of the output\n"
           "  --learn-first               run the file once for the engines to learn, re-activate the\n"
           "                              processor as a host does before a bounce (what was learnt stays),\n"
           "                              then run it again to write, so the start is cleaned as the end is\n"
           "  --load-state FILE           start from a saved state (the bytes a host stores: parameters and\n"
           "                              what the reference engine learnt), before --preset and --set\n"
           "  --save-state FILE           save the state after the render, for --load-state or a host\n"
           "  --bits 16|24|32             output sample size: WAV 16, 24 or 32 (float, the default);\n"
           "                              FLAC and AIFF 16 or 24 (the default)\n"
           "  --report PNG                draw input and output spectrograms and the reduction over time\n"
           "  --quiet                     no progress bar\n"
           "  --jobs LIST.csv             render every job of the list: a header row naming the columns\n"
           "                              overheads, out (required), kick, snare, toms, preset, learn_first\n"
           "                              (yes or no), load_state; an empty cell leaves that input out;\n"
           "                              paths are relative to the list's folder. The other options apply\n"
           "                              to every job; a job's preset replaces --preset. Prints a line per\n"
           "                              job and a table; a job that fails does not stop the others, and\n"
           "                              the exit status is the number that failed (at most 100)\n"
           "  --parallel N                with --jobs: how many jobs run at once (default: one per core)\n"
           "\n"
           "Exit status 2: nothing was written, because of the command line, an input, the output\n"
           "path or the job list.\n";
}

std::optional<RenderOptions> parseArguments (const juce::StringArray& args, const juce::File& workingDirectory)
{
    RenderOptions options;
    ArgumentReader reader (args);

    while (! reader.atEnd())
    {
        const auto arg = reader.take();

        if (arg == "-h" || arg == "--help")
            return std::nullopt;

        if (arg == "--kick" || arg == "--snare" || arg == "--toms")
        {
            const auto source = arg == "--kick" ? 0 : arg == "--snare" ? 1 : 2;
            setOnce (options.sidechains[static_cast<size_t> (source)], arg, reader.valueOf (arg), workingDirectory);
        }
        else if (arg == "-o")
            setOnce (options.output, arg, reader.valueOf (arg), workingDirectory);
        else if (arg == "--report")
            setOnce (options.report, arg, reader.valueOf (arg), workingDirectory);
        else if (arg == "--load-state")
            setOnce (options.loadState, arg, reader.valueOf (arg), workingDirectory);
        else if (arg == "--save-state")
            setOnce (options.saveState, arg, reader.valueOf (arg), workingDirectory);
        else if (arg == "--preset")
        {
            if (options.preset.isNotEmpty())
                throw RenderError ("--preset is given twice");
            options.preset = reader.valueOf (arg);
        }
        else if (arg == "--set")
            options.settings.push_back (parseSetting (reader.valueOf (arg)));
        else if (arg == "--block")
            options.blockSize = parseChoice (arg, reader.valueOf (arg), 1, maxBlockSize);
        else if (arg == "--bits")
        {
            options.bitsPerSample = parseChoice (arg, reader.valueOf (arg), 16, 32);
            if (*options.bitsPerSample % 8 != 0)
                throw RenderError ("--bits expects 16, 24 or 32");
        }
        else if (arg == "--jobs")
            setOnce (options.jobs, arg, reader.valueOf (arg), workingDirectory);
        else if (arg == "--parallel")
            options.parallel = parseChoice (arg, reader.valueOf (arg), 1, maxParallelJobs);
        else if (arg == "--keep-latency")
            options.keepLatency = true;
        else if (arg == "--learn-first")
            options.learnFirst = true;
        else if (arg == "--quiet")
            options.quiet = true;
        else if (arg.startsWith ("-") && arg.length() > 1)
            throw RenderError (("unknown option " + arg).toStdString());
        else
            setOnce (options.overhead, "the overhead file", arg, workingDirectory);
    }

    if (options.jobs != juce::File())
    {
        for (const auto* file : { &options.overhead, &options.sidechains[0], &options.sidechains[1], &options.sidechains[2],
                                  &options.output, &options.report, &options.loadState, &options.saveState })
            if (*file != juce::File())
                throw RenderError ("--jobs takes the files from its list: no overhead, -o, --kick, --snare, --toms, --report, "
                                   "--load-state or --save-state with it");
        return options;
    }
    if (options.parallel != 0)
        throw RenderError ("--parallel needs --jobs");
    if (options.overhead == juce::File())
        throw RenderError ("no overhead file given");
    if (options.output == juce::File())
        throw RenderError ("no output file given (-o OUT)");
    outputBitDepth (options.output, options.bitsPerSample);
    return options;
}
} // namespace brivet::render
