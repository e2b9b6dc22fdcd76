#include "RenderCommand.h"

#include "RenderJobs.h"
#include "Renderer.h"

namespace brivet::render
{
namespace
{
// A one-line bar redrawn in place; redraws at most ten times a second.
class ProgressBar
{
public:
    explicit ProgressBar (std::ostream& stream) : out (stream) {}

    void update (double fractionDone, double realTimeFactor)
    {
        const double now = juce::Time::getMillisecondCounterHiRes();
        if (now - lastDrawMs < 100.0 && fractionDone < 1.0)
            return;
        lastDrawMs = now;

        constexpr int width = 40;
        const int filled = juce::jlimit (0, width, static_cast<int> (fractionDone * width));
        out << "\r[" << std::string (static_cast<size_t> (filled), '#') << std::string (static_cast<size_t> (width - filled), '.') << "] "
            << juce::String (juce::roundToInt (fractionDone * 100.0)).paddedLeft (' ', 3) << "%  " << juce::String (realTimeFactor, 1)
            << "x real time" << std::flush;
        drawn = true;
    }

    void finish()
    {
        if (drawn)
            out << "\r\x1b[2K" << std::flush; // the summary line takes its place
    }

private:
    std::ostream& out;
    double lastDrawMs = -1.0e9;
    bool drawn = false;
};

juce::String summaryLine (const RenderOptions& options, const RenderSummary& summary)
{
    return "tressel-render: wrote " + options.output.getFullPathName() + " (" + juce::String (summary.durationSeconds, 2) + " s, "
        + juce::String (summary.realTimeFactor, 1) + "x real time, " + juce::String (summary.removedDb, 2) + " dB removed)";
}
} // namespace

int runRenderCommand (const juce::StringArray& args, const juce::File& workingDirectory, const juce::File& renderer, CommandStreams streams)
{
    std::optional<RenderOptions> options;
    try
    {
        options = parseArguments (args, workingDirectory);
    }
    catch (const RenderError& error)
    {
        streams.err << "tressel-render: " << error.what() << "\n" << usage() << std::flush;
        return exitBadInput;
    }

    if (! options)
    {
        streams.out << usage() << std::flush;
        return exitSuccess;
    }

    if (options->jobs != juce::File())
    {
        try
        {
            const auto jobs = readJobs (*options);
            const int parallel = options->parallel > 0 ? options->parallel : juce::SystemStats::getNumCpus();
            return std::min (runJobs (jobs, parallel, renderer, streams.out), maxFailedJobsStatus);
        }
        catch (const RenderError& error)
        {
            streams.err << "tressel-render: " << error.what() << std::endl;
            return exitBadInput;
        }
    }

    ProgressBar bar (streams.err);
    RenderCallbacks callbacks;
    callbacks.warning = [&] (const juce::String& message) { streams.err << "tressel-render: " << message << "\n"; };
    if (streams.errIsTerminal && ! options->quiet)
        callbacks.progress = [&] (double done, double speed) { bar.update (done, speed); };

    try
    {
        const auto summary = render (*options, callbacks);
        bar.finish();
        streams.out << summaryLine (*options, summary) << std::endl;
        return exitSuccess;
    }
    catch (const RenderError& error)
    {
        bar.finish();
        streams.err << "tressel-render: " << error.what() << std::endl;
        return exitBadInput;
    }
}
} // namespace brivet::render
