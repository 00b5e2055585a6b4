/*
 * Starts the suite's programs as child processes with stdout on a pipe and measures them. runToEnd
 * spawns a program, drains its pipe to the end and only then reaps it with wait4, which yields
 * wall time, CPU time and peak resident memory together. Child keeps the pipe open and buffers
 * partial text in pending_ so readLine can hand out whole lines; stop sends SIGTERM and reaps.
 * Simulator wraps a Child and takes its first stdout line as the device path. The /proc readers
 * sample a live process's threads and memory, and PseudoTerminal opens a raw, non-blocking master
 * for a program to use as its port.
 */
#include "Process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <poll.h>
#include <stdexcept>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace kestrel::bench {

namespace {

// errno is read while the message is built, so this must be called straight after the failing
// call, before anything else can change errno.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// fork + exec with stdout on a pipe; the parent keeps the read end. Everything
// the child needs is built before the fork, so the runner may start programs
// from several threads at once.
pid_t spawn(const Arguments& arguments, const Arguments& environment, int& outputFd) {
    // These pointers point into the strings of `arguments`, which must outlive the execve. The
    // first argument is passed to execve as a path, with no PATH search.
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // An inherited variable is dropped only when some entry of `environment` starts with its name
    // followed by "=". For example, "LD_PRELOAD=x" replaces an inherited LD_PRELOAD, but not an
    // inherited "LD", because "LD=" does not match.
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view name(*entry, std::strcspn(*entry, "="));
        const bool replaced = std::any_of(environment.begin(), environment.end(), [&](auto& e) {
            return e.compare(0, name.size() + 1, std::string(name) + "=") == 0;
        });
        if (!replaced) envp.push_back(*entry);
    }
    // The given entries go after the inherited ones that were kept.
    for (const auto& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    int pipeFds[2];
    // With O_CLOEXEC, a child forked by another runner thread does not inherit this pipe. Such a
    // child would otherwise hold the write end open and keep the reader here from ever seeing end
    // of file.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) fail("pipe");
    const pid_t pid = fork();
    if (pid < 0) fail("fork");
    // In the child of a possibly multi-threaded process, only dup2, execve, write and _exit run,
    // and nothing is allocated. This is why argv and envp are built before the fork.
    if (pid == 0) {
        // dup2 gives the new descriptor no close-on-exec flag. So stdout survives the execve,
        // while both original pipe ends are closed by it.
        dup2(pipeFds[1], STDOUT_FILENO);
        execve(argv[0], argv.data(), envp.data());
        static const char message[] = "kestrel-bench: cannot run a benchmark program\n";
        [[maybe_unused]] auto ignored = ::write(STDERR_FILENO, message, sizeof message - 1);
        // When the exec fails, the runner sees exit status 127 and mustRun turns it into an error.
        _exit(127);
    }
    ::close(pipeFds[1]);
    outputFd = pipeFds[0];
    return pid;
}

int exitStatusOf(int status) {
    // A child ended by a signal maps to -1, the value Finished documents for that case.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

} // namespace

long long monotonicNanos() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds scaled to nanoseconds, plus the nanosecond part, as one count on the monotonic
    // clock.
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

Finished runToEnd(const Arguments& arguments, const Arguments& environment) {
    Finished finished;
    int output = -1;
    finished.startedAt = monotonicNanos();
    // The clock is read before the fork, so startedAt is earlier than anything the child can
    // report on the same clock.
    const pid_t pid = spawn(arguments, environment, output);
    char buffer[4096];
    // The pipe is drained to the end before the child is reaped. A child that writes more than the
    // pipe holds would otherwise block forever, and wait4 would never return.
    for (;;) {
        const ssize_t n = ::read(output, buffer, sizeof buffer);
        if (n > 0) {
            finished.output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(output);
    int status = 0;
    rusage usage{};
    // wait4 is retried on EINTR. The same call fills `usage` with the child's user and system time
    // and its peak resident set, which Linux reports in KiB.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    // This covers fork to reap, so it includes the time after the last output until the child
    // exits.
    finished.seconds = double(monotonicNanos() - finished.startedAt) / 1e9;
    finished.exitStatus = exitStatusOf(status);
    finished.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    finished.peakKiB = usage.ru_maxrss;
    return finished;
}

Child::Child(const Arguments& arguments, const Arguments& environment) {
    pid_ = spawn(arguments, environment, output_);
}

Child::~Child() {
    stop();
}

// The deadline is fixed once, so repeated polls share one timeout. A line already in pending_ is
// returned before any read. A returned line has no '\n'. Text after the last newline stays
// buffered and is never returned at end of file.
std::optional<std::string> Child::readLine(std::chrono::milliseconds timeout) {
    const long long deadline = monotonicNanos() + timeout.count() * 1'000'000LL;
    for (;;) {
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        // The remaining time is rounded down to whole milliseconds. Less than 1 ms left counts as
        // timed out.
        const long long left = (deadline - monotonicNanos()) / 1'000'000LL;
        if (output_ < 0 || left <= 0) return std::nullopt;
        pollfd ready{output_, POLLIN, 0};
        // A poll timeout or an interrupted poll goes back to the top, where the deadline is
        // checked again.
        if (::poll(&ready, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[512];
        const ssize_t n = ::read(output_, buffer, sizeof buffer);
        if (n <= 0) return std::nullopt;
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

// After the first call pid_ is -1, so later calls, including the one from the destructor, return
// -1 and signal nothing.
int Child::stop() {
    if (pid_ < 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (output_ >= 0) ::close(output_);
    output_ = -1;
    return exitStatusOf(status);
}

// The program path is prepended to the options. If the constructor throws, child_ is already
// constructed, so its destructor stops the simulator.
Simulator::Simulator(const std::string& program, const Arguments& options)
    : child_([&] {
          Arguments arguments{program};
          arguments.insert(arguments.end(), options.begin(), options.end());
          return arguments;
      }()) {
    const auto line = child_.readLine(std::chrono::seconds(5));
    // The simulator's first stdout line must be its device path, and it must arrive within 5 s.
    if (!line || line->empty()) throw std::runtime_error("the simulator named no device");
    device_ = *line;
}

namespace {

// Every thread of the process, as /proc paths.
std::vector<std::string> threadDirectories(pid_t pid) {
    // A process that has gone, or an unreadable directory, gives an empty list. "." and ".." are
    // skipped by their leading dot.
    std::vector<std::string> threads;
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* dir = opendir(base.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') threads.push_back(base + "/" + entry->d_name);
        closedir(dir);
    }
    return threads;
}

} // namespace

double processCpuSeconds(pid_t pid) {
    double total = 0;
    for (const auto& thread : threadDirectories(pid)) {
        std::ifstream schedstat(thread + "/schedstat");
        unsigned long long onCpuNanos = 0;
        // The first field of schedstat is the time on CPU, in nanoseconds. A thread that exited
        // after the listing fails to parse and adds nothing.
        if (schedstat >> onCpuNanos) total += double(onCpuNanos) / 1e9;
    }
    return total;
}

int runningThreads(pid_t pid) {
    int running = 0;
    for (const auto& thread : threadDirectories(pid)) {
        std::ifstream stat(thread + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The state follows the command name, which is in parentheses and
        // may itself hold blanks.
        const auto close = text.rfind(')');
        // The state is the letter two characters after the last ')', as in "1234 (a b) R ...".
        // Searching from the end keeps a ')' inside the name from misleading it.
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'R')
            ++running;
    }
    return running;
}

long statusKiB(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string name;
    long value = 0;
    while (status >> name) {
        // Tokens are read until one equals "FIELD:". After any other token, the rest of its line
        // is skipped, so only the first word of each line is compared.
        if (name == field + ":" && status >> value) return value;
        status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    throw std::runtime_error("no " + field + " for process " + std::to_string(pid));
}

// Because the descriptor is non-blocking, the runner's own reads and writes on the master return
// EAGAIN instead of waiting.
PseudoTerminal::PseudoTerminal() : fd_(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK)) {
    if (fd_ < 0) fail("posix_openpt");
    termios raw{};
    // The slave cannot be opened until grantpt and unlockpt succeed.
    if (grantpt(fd_) != 0 || unlockpt(fd_) != 0 || tcgetattr(fd_, &raw) != 0) {
        // errno is saved across close, so fail reports the error that actually happened.
        const int error = errno;
        ::close(fd_);
        errno = error;
        fail("pseudo-terminal");
    }
    cfmakeraw(&raw);
    tcsetattr(fd_, TCSANOW, &raw);
    // ptsname gives the slave's path, which a program under test opens as its port.
    device_ = ptsname(fd_);
}

PseudoTerminal::~PseudoTerminal() {
    ::close(fd_);
}

} // namespace kestrel::bench
