#include "RenderJobs.h"

#include "OutputFormat.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace brivet::render
{
namespace
{
const juce::StringArray knownColumns { "overheads", "kick", "snare", "toms", "out", "preset", "learn_first", "load_state" };
const juce::String messagePrefix = "tressel-render: ";

// The cells of one line of comma-separated values; a cell in double quotes may hold commas, and
// two double quotes stand for one.
juce::StringArray cellsOf (const juce::String& line)
{
    juce::StringArray cells;
    juce::String cell;
    bool quoted = false;
    for (auto p = line.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (quoted && c == '"' && *(p + 1) == '"')
        {
            cell << '"';
            ++p;
        }
        else if (c == '"')
            quoted = ! quoted;
        else if (c == ',' && ! quoted)
        {
            cells.add (cell.trim());
            cell.clear();
        }
        else
            cell << juce::String::charToString (c);
    }
    cells.add (cell.trim());
    return cells;
}

std::optional<bool> parseYesNo (const juce::String& text)
{
    const auto lower = text.toLowerCase();
    if (lower.isEmpty() || lower == "no" || lower == "0" || lower == "false")
        return false;
    if (lower == "yes" || lower == "1" || lower == "true")
        return true;
    return std::nullopt;
}

// The options every job shares, as arguments, without the preset.
juce::StringArray sharedArguments (const RenderOptions& options)
{
    juce::StringArray args;
    for (const auto& setting : options.settings)
        args.addArray ({ "--set", setting.id + "=" + setting.value });
    args.addArray ({ "--block", juce::String (options.blockSize) });
    if (options.bitsPerSample)
        args.addArray ({ "--bits", juce::String (*options.bitsPerSample) });
    if (options.keepLatency)
        args.add ("--keep-latency");
    args.add ("--quiet");
    return args;
}

Job jobFor (const juce::StringArray& header, const juce::StringArray& cells, const RenderOptions& options, const juce::File& folder)
{
    Job job;
    if (cells.size() != header.size())
    {
        job.problem = "has " + juce::String (cells.size()) + " cells where the header has " + juce::String (header.size());
        return job;
    }
    const auto cell = [&] (const char* column) { return header.contains (column) ? cells[header.indexOf (column)] : juce::String(); };

    if (cell ("overheads").isEmpty() || cell ("out").isEmpty())
    {
        job.problem = "names no overheads or no out file";
        return job;
    }
    job.output = folder.getChildFile (cell ("out"));
    const auto learnFirst = parseYesNo (cell ("learn_first"));
    if (! learnFirst)
    {
        job.problem = "learn_first is \"" + cell ("learn_first") + "\", not yes or no";
        return job;
    }
    try
    {
        outputBitDepth (job.output, options.bitsPerSample);
    }
    catch (const RenderError& error)
    {
        job.problem = error.what();
        return job;
    }

    job.arguments.addArray ({ folder.getChildFile (cell ("overheads")).getFullPathName(), "-o", job.output.getFullPathName() });
    for (const auto* source : { "kick", "snare", "toms" })
        if (cell (source).isNotEmpty())
            job.arguments.addArray ({ "--" + juce::String (source), folder.getChildFile (cell (source)).getFullPathName() });
    if (cell ("load_state").isNotEmpty())
        job.arguments.addArray ({ "--load-state", folder.getChildFile (cell ("load_state")).getFullPathName() });
    if (const auto preset = cell ("preset").isNotEmpty() ? cell ("preset") : options.preset; preset.isNotEmpty())
        job.arguments.addArray ({ "--preset", preset });
    if (*learnFirst || options.learnFirst)
        job.arguments.add ("--learn-first");
    job.arguments.addArray (sharedArguments (options));
    return job;
}

struct Outcome
{
    bool written = false;
    juce::String detail; // the summary of the render, or why it failed
    juce::StringArray warnings;
};

// Runs one job's tressel-render and reads what it printed.
Outcome run (const Job& job, const juce::File& renderer)
{
    if (job.problem.isNotEmpty())
        return { false, job.problem, {} };

    juce::StringArray command (job.arguments);
    command.insert (0, renderer.getFullPathName());
    juce::ChildProcess process;
    if (! process.start (command))
        return { false, "cannot start " + renderer.getFullPathName(), {} };
    const auto printed = juce::StringArray::fromLines (process.readAllProcessOutput());
    process.waitForProcessToFinish (-1);

    Outcome outcome;
    outcome.written = process.getExitCode() == 0;
    for (const auto& line : printed)
    {
        if (! line.startsWith (messagePrefix))
            continue;
        const auto message = line.substring (messagePrefix.length());
        if (message.startsWith ("warning: "))
            outcome.warnings.add (message);
        else
            outcome.detail = message; // the last one: the summary or the error
    }
    if (outcome.detail.isEmpty())
        outcome.detail = "exit status " + juce::String (process.getExitCode());
    return outcome;
}

juce::String label (size_t index, const Job& job)
{
    return "job " + juce::String (index + 1) + " (line " + juce::String (job.line) + ")";
}

void printTable (const std::vector<Job>& jobs, const std::vector<Outcome>& outcomes, std::ostream& out)
{
    std::vector<juce::StringArray> rows { { "Job", "Line", "Result", "Output" } };
    for (size_t i = 0; i < jobs.size(); ++i)
        rows.push_back ({ juce::String (i + 1), juce::String (jobs[i].line), outcomes[i].written ? "written" : "FAILED",
                          outcomes[i].written ? outcomes[i].detail.fromFirstOccurrenceOf ("wrote ", false, false) : outcomes[i].detail });

    std::array<int, 3> widths {};
    for (const auto& row : rows)
        for (size_t c = 0; c < widths.size(); ++c)
            widths[c] = std::max (widths[c], row[static_cast<int> (c)].length());
    out << "\n";
    for (const auto& row : rows)
    {
        for (size_t c = 0; c < widths.size(); ++c)
            out << row[static_cast<int> (c)].paddedRight (' ', widths[c] + 2);
        out << row[3] << "\n";
    }
}
} // namespace

std::vector<Job> readJobs (const RenderOptions& options)
{
    const auto& list = options.jobs;
    if (! list.existsAsFile())
        throw RenderError ((list.getFullPathName() + ": no such file").toStdString());
    const auto lines = juce::StringArray::fromLines (list.loadFileAsString());

    int headerLine = 0;
    while (headerLine < lines.size() && lines[headerLine].trim().isEmpty())
        ++headerLine;
    if (headerLine == lines.size())
        throw RenderError ((list.getFullPathName() + ": lists no jobs").toStdString());
    juce::StringArray header;
    for (const auto& name : cellsOf (lines[headerLine]))
        header.add (name.toLowerCase());
    for (const auto& name : header)
        if (! knownColumns.contains (name))
            throw RenderError ((list.getFullPathName() + ": unknown column \"" + name + "\" in the header; the columns are "
                                + knownColumns.joinIntoString (", "))
                                   .toStdString());
    if (! header.contains ("overheads") || ! header.contains ("out"))
        throw RenderError ((list.getFullPathName() + ": the header names no overheads or no out column").toStdString());

    std::vector<Job> jobs;
    for (int i = headerLine + 1; i < lines.size(); ++i)
    {
        if (lines[i].trim().isEmpty())
            continue;
        auto job = jobFor (header, cellsOf (lines[i]), options, list.getParentDirectory());
        job.line = i + 1;
        for (const auto& earlier : jobs)
            if (job.problem.isEmpty() && earlier.problem.isEmpty() && job.output == earlier.output)
                job.problem = "writes the same file as line " + juce::String (earlier.line);
        jobs.push_back (job);
    }
    if (jobs.empty())
        throw RenderError ((list.getFullPathName() + ": lists no jobs").toStdString());
    return jobs;
}

int runJobs (const std::vector<Job>& jobs, int parallel, const juce::File& renderer, std::ostream& out)
{
    std::vector<Outcome> outcomes (jobs.size());
    std::atomic<size_t> next { 0 };
    std::mutex printing;
    const auto work = [&]
    {
        for (size_t i = next++; i < jobs.size(); i = next++)
        {
            outcomes[i] = run (jobs[i], renderer);
            const std::scoped_lock lock (printing);
            for (const auto& warning : outcomes[i].warnings)
                out << messagePrefix << label (i, jobs[i]) << ": " << warning << "\n";
            out << messagePrefix << label (i, jobs[i]) << (outcomes[i].written ? ": " : " failed: ") << outcomes[i].detail << std::endl;
        }
    };
    std::vector<std::thread> workers;
    for (int w = 0; w < std::min<int> (parallel, static_cast<int> (jobs.size())); ++w)
        workers.emplace_back (work);
    for (auto& worker : workers)
        worker.join();

    printTable (jobs, outcomes, out);
    const auto failed = std::count_if (outcomes.begin(), outcomes.end(), [] (const Outcome& o) { return ! o.written; });
    out << messagePrefix << (jobs.size() - static_cast<size_t> (failed)) << " of " << jobs.size() << " jobs written, " << failed
        << " failed" << std::endl;
    return static_cast<int> (failed);
}
} // namespace brivet::render
