#pragma once

// tressel-render --jobs: a list of renders, each run as a tressel-render process of its own, so
// that each output is exactly the single render of the same job, several at once.

#include "RenderOptions.h"

#include <ostream>
#include <vector>

namespace brivet::render
{
// One row of the list as the command line of a single render.
struct Job
{
    int line = 0; // in the list, counting the header as line 1
    juce::File output;
    juce::StringArray arguments; // for tressel-render, without the program's name
    juce::String problem;        // why the job cannot run; empty when it can
};

// Reads the list that options.jobs names; the options' other settings apply to every job, a row's
// preset replacing options.preset. Paths are relative to the list's folder. Throws RenderError
// when the list cannot be read, has no rows, or its header lacks the overheads or out column or
// names a column this program does not know; a row that cannot run is a job with a problem.
std::vector<Job> readJobs (const RenderOptions& options);

// Runs the jobs through the tressel-render executable, `parallel` at once, printing a line for
// each job as it ends and a table once all have. Returns how many failed.
int runJobs (const std::vector<Job>& jobs, int parallel, const juce::File& renderer, std::ostream& out);
} // namespace brivet::render
