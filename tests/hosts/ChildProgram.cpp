#include "ChildProgram.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace testing_support
{
namespace
{
// Waits for `fd` to become readable; false at the deadline.
bool waitReadable (int fd, Deadline deadline)
{
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());
        pollfd entry { fd, POLLIN, 0 };
        const int ready = poll (&entry, 1, static_cast<int> (std::max<std::chrono::milliseconds::rep> (0, left.count())));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}
} // namespace

ChildProgram::ChildProgram (const juce::StringArray& command)
{
    // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
    std::vector<std::string> arguments;
    for (const auto& argument : command)
        arguments.push_back (argument.toStdString());
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back (argument.data());
    argv.push_back (nullptr);

    int fds[2];
    if (arguments.empty() || pipe2 (fds, O_CLOEXEC) != 0)
        return;

    pid = fork();
    if (pid == 0)
    {
        dup2 (fds[1], STDOUT_FILENO);
        dup2 (fds[1], STDERR_FILENO);
        execvp (argv[0], argv.data());
        _exit (127);
    }
    close (fds[1]);
    outputFd = fds[0];
    if (pid > 0)
        pidFd = static_cast<int> (syscall (SYS_pidfd_open, pid, 0)); // readable once the program exits
}

ChildProgram::~ChildProgram()
{
    if (pid > 0 && ! reaped)
    {
        kill (pid, SIGKILL);
        waitpid (pid, nullptr, 0);
    }
    for (int fd : { outputFd, pidFd })
        if (fd >= 0)
            close (fd);
}

bool ChildProgram::readUntil (const std::function<bool (const juce::String&)>& done, Deadline deadline)
{
    while (! done (text))
    {
        if (outputFd < 0 || ! waitReadable (outputFd, deadline))
            return false;
        char buffer[4096];
        const auto n = read (outputFd, buffer, sizeof (buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            close (outputFd);
            outputFd = -1;
            return done (text);
        }
        text += juce::String::fromUTF8 (buffer, static_cast<int> (n));
    }
    return true;
}

std::optional<int> ChildProgram::waitForExit (Deadline deadline)
{
    if (pid <= 0 || pidFd < 0)
        return std::nullopt;
    if (! reaped)
    {
        if (! waitReadable (pidFd, deadline))
            return std::nullopt;
        int status = 0;
        waitpid (pid, &status, 0);
        reaped = true;
        exitStatus = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }
    return exitStatus;
}

void ChildProgram::sendSignal (int signalNumber)
{
    if (pid > 0 && ! reaped)
        kill (pid, signalNumber);
}

ToolRun runTool (const juce::StringArray& command, int timeLimitSeconds)
{
    const auto deadline = secondsFromNow (timeLimitSeconds);
    ChildProgram program (command);
    if (! program.started())
        return { std::nullopt, "could not start " + command.joinIntoString (" ") };
    program.readUntil ([] (const juce::String&) { return false; }, deadline);
    const auto exitCode = program.waitForExit (deadline);
    return { exitCode, program.output() + (exitCode ? "" : "\n[time limit reached: " + command[0] + " killed]") };
}
} // namespace testing_support
