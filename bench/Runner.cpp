// kestrel-bench: runs every benchmark of the suite and prints one table.
//
// Each figure is measured in the same run as its floor (a minimal program
// doing the same work), so a shared or slow machine shifts both alike and the
// ratio stays meaningful. Nothing here fails on a slow machine: the exit
// status is 0 unless a benchmark could not run at all.
//
//   kestrel-bench [--quick] [--markdown FILE] [BENCHMARK...]
#include "Process.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace kestrel::bench;
using namespace std::chrono_literals;

namespace {

// Each path comes from a build-time macro and is used as the first argument passed to execve, so
// it must be a full path to the program.
struct Programs {
    std::string cli = KESTREL_BENCH_CLI;
    std::string simulator = KESTREL_BENCH_SIMULATOR;
    std::string kestrel = KESTREL_BENCH_WINDOW_APP;
    std::string sender = KESTREL_BENCH_SENDER;
    std::string windowDriver = KESTREL_BENCH_WINDOW_DRIVER;
    std::string minimalWindow = KESTREL_BENCH_MINIMAL_WINDOW;
    std::string paintProbe = KESTREL_BENCH_PAINT_PROBE;
    std::string reader = KESTREL_BENCH_READER;
    std::string readDriver = KESTREL_BENCH_READ_DRIVER;
    std::string memoryGrid = KESTREL_BENCH_MEMORY_GRID;
};

// How much work each benchmark does; --quick shrinks it for a smoke run.
struct Sizes {
    // At 2048 bytes a frame, the default 16 MiB overhead file is 8192 frames.
    long long overheadBytes = 16LL << 20;
    int overheadRounds = 4;
    long long smallBytes = 1LL << 20;
    long long largeBytes = 256LL << 20;
    long long pacedBytes = 256LL << 10;
    long long pacedWindowBytes = 256LL << 10;
    long long pacedReadBytes = 256LL << 10;
    int idleSeconds = 10;
    long long floodBytes = 4LL << 20;
    long long memoryFloodBytes = 50LL << 20;
    int startupRuns = 11;
    long long memoryViewBytes = 16LL << 20;

    // Fields not set here keep their defaults. For example, smallBytes stays 1 MiB, so the quick
    // memory benchmark compares 1 MiB with 16 MiB.
    static Sizes quick() {
        Sizes s;
        s.overheadBytes = 2LL << 20;
        s.overheadRounds = 1;
        s.largeBytes = 16LL << 20;
        s.pacedBytes = 16LL << 10;
        s.pacedWindowBytes = 16LL << 10;
        s.pacedReadBytes = 16LL << 10;
        s.idleSeconds = 2;
        s.floodBytes = 512LL << 10;
        s.memoryFloodBytes = 4LL << 20;
        s.startupRuns = 2;
        s.memoryViewBytes = 1LL << 20;
        return s;
    }
};

// A hex string, passed as it stands on every command line that takes an address.
constexpr const char* LoadAddress = "80010000";
// The data bytes in one frame, the same figure the minimal sender uses. Each frame adds a leading
// byte and a checksum byte on the line.
constexpr long long FrameData = 2048;
constexpr double Baud = 115200;
// One start bit, eight data bits and one stop bit give 115200 / 10 = 11520 bytes a second.
constexpr double BytesPerSecondAtBaud = Baud / 10; // 10 bits a byte on the line

long long framesFor(long long bytes) {
    // Rounds up. For example, 2048 bytes is 1 frame, 2049 bytes is 2 frames and 0 bytes is 0
    // frames.
    return (bytes + FrameData - 1) / FrameData;
}

// The share of the time the line was busy with what the sender itself must
// put on it: the frames, the load header and the end byte.
double lineEfficiency(long long size, double seconds) {
    // For 256 KiB: 128 frames × 2050 bytes + 9 + 1 = 262410 bytes, which takes 22.78 s at 11520
    // B/s. Called with seconds = 1, the function returns that line-time bound itself, in seconds.
    const double lineBytes = double(framesFor(size)) * (FrameData + 2) + 9 + 1;
    return lineBytes / BytesPerSecondAtBaud / seconds;
}

struct Row {
    std::string figure;
    std::string value;
    std::string target;
    // A missed target does not change the exit status. Only entries in failures do.
    std::optional<bool> met; // nullopt: no target, only a figure
};

struct Report {
    std::vector<Row> rows;
    std::vector<std::string> commands; // how each figure was produced
    std::vector<std::string> failures; // benchmarks that could not run, and why

    void add(std::string figure, std::string value, std::string target = {},
             std::optional<bool> met = std::nullopt) {
        // Rows keep the order in which they were added, which is the order the table prints.
        rows.push_back({std::move(figure), std::move(value), std::move(target), met});
    }
};

std::string format(const char* pattern, double value) {
    char text[64];
    // The pattern must consume exactly one double. Text past 63 characters is truncated.
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// A command line as the table shows it: programs by name, the rest as run.
std::string joined(const Arguments& arguments) {
    std::string text;
    for (const auto& argument : arguments) {
        if (!text.empty()) text += ' ';
        // Only the first argument is cut down to its file name. Device paths and data files are
        // shown in full.
        text += text.empty() ? std::filesystem::path(argument).filename().string() : argument;
    }
    return text;
}

Finished mustRun(const Arguments& arguments, const Arguments& environment = {}) {
    Finished finished = runToEnd(arguments, environment);
    // A non-zero status, including -1 after a signal, becomes an exception. section turns it into
    // a FAILED row.
    if (finished.exitStatus != 0)
        throw std::runtime_error(joined(arguments) + " exited with status " +
                                 std::to_string(finished.exitStatus));
    return finished;
}

// "name value" lines, as the window driver and the paint probe write them.
std::map<std::string, double> readValues(const std::string& text) {
    std::map<std::string, double> values;
    std::istringstream lines(text);
    std::string name;
    double value = 0;
    // Reading stops at the first pair that does not parse as a word and a number, so values after
    // a malformed line are lost. A name that repeats keeps its last value.
    while (lines >> name >> value)
        values[name] = value;
    return values;
}

double valueOf(const std::map<std::string, double>& values, const std::string& name) {
    const auto found = values.find(name);
    // A figure the program did not print fails the whole benchmark, instead of leaving the value
    // at zero.
    if (found == values.end()) throw std::runtime_error("no figure '" + name + "' reported");
    return found->second;
}

double median(std::vector<double> values) {
    // Sorts a copy. For {3, 1, 2, 10}, the sorted middle pair 2 and 3 gives 2.5. For an odd count,
    // the middle element is returned.
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

class Suite {
public:
    Suite(Programs programs, Sizes sizes, std::filesystem::path work)
        : programs_(std::move(programs)), sizes_(sizes), work_(std::move(work)) {}

    // The benchmarks by name, in the order a full run takes them.
    static const std::vector<std::string>& names() {
        // Also used by main to check the names given on the command line, so each name here must
        // have a body in run.
        static const std::vector<std::string> all{
            "overhead", "line-speed",   "read-speed", "network", "memory",
            "idle",     "memory-flood", "flood",      "startup", "memory-view"};
        return all;
    }

    // Runs the named benchmarks, or all of them when none is named.
    Report run(const std::vector<std::string>& only) {
        // Each lambda captures this. The map only connects names to methods, and the order comes
        // from names().
        const std::map<std::string, std::function<void()>> bodies{
            {"overhead", [this] { frameOverhead(); }},
            {"line-speed", [this] { lineSpeed(); }},
            {"read-speed", [this] { readSpeed(); }},
            {"network", [this] { network(); }},
            {"memory", [this] { memory(); }},
            {"idle", [this] { idle(); }},
            {"memory-flood", [this] { memoryFlood(); }},
            {"flood", [this] { flood(); }},
            {"startup", [this] { startup(); }},
            {"memory-view", [this] { memoryView(); }},
        };
        // Benchmarks run in the order of names(), whatever order the command line gives, and a
        // name given twice still runs once. bodies.at is evaluated outside section's try, so a
        // name without a body would throw to main.
        for (const auto& name : names())
            if (only.empty() || std::find(only.begin(), only.end(), name) != only.end())
                section(name, bodies.at(name));
        return report_;
    }

private:
    // Progress goes to stderr, so stdout carries only the table. Rows a body added before it threw
    // stay in the report, followed by the FAILED row.
    void section(const std::string& name, const std::function<void()>& body) {
        std::fprintf(stderr, "kestrel-bench: %s...\n", name.c_str());
        try {
            body();
        } catch (const std::exception& error) {
            report_.add(name, "FAILED (see below)");
            report_.failures.push_back(name + ": " + error.what());
        }
    }

    // An existing file of that name in the work directory is reused as it is, whatever its size.
    // This lets lineSpeed and network share data-paced.bin.
    std::string dataFile(const std::string& name, long long bytes, bool sparse = false) {
        const auto path = (work_ / name).string();
        if (std::filesystem::exists(path)) return path;
        if (sparse) {
            // A sparse file is created empty and then extended, so its bytes read as zeros and
            // take no disk space.
            std::ofstream(path).close();
            std::filesystem::resize_file(path, static_cast<std::uintmax_t>(bytes));
            return path;
        }
        std::ifstream random("/dev/urandom", std::ios::binary);
        std::ofstream out(path, std::ios::binary);
        // Random bytes from /dev/urandom, 64 KiB at a time. Stream errors are checked only once,
        // after the loop.
        std::vector<char> buffer(1 << 16);
        for (long long left = bytes; left > 0;) {
            const auto take = static_cast<std::streamsize>(
                std::min<long long>(left, static_cast<long long>(buffer.size())));
            random.read(buffer.data(), take);
            out.write(buffer.data(), take);
            left -= take;
        }
        if (!out) throw std::runtime_error("cannot write " + path);
        return path;
    }

    Arguments cliDload(const std::string& device, const std::string& file,
                       const std::string& settings = {}) const {
        Arguments arguments{programs_.cli, "-q", "-p", device};
        // "-s" is added only when settings are given. Otherwise the line settings come from the
        // private settings store written in main.
        if (!settings.empty()) arguments.insert(arguments.end(), {"-s", settings});
        arguments.insert(arguments.end(), {"dload", file, LoadAddress});
        return arguments;
    }

    void frameOverhead() {
        const long long bytes = sizes_.overheadBytes;
        const auto file = dataFile("data-overhead.bin", bytes);
        const double frames = double(framesFor(bytes));
        const double mib = double(bytes) / (1 << 20);
        Simulator simulator(programs_.simulator);
        const auto& device = simulator.device();
        // All three send the same file to the same simulator, one after another within each round.
        const Arguments floor{programs_.sender, device, file, LoadAddress};
        const Arguments cli = cliDload(device, file);
        const Arguments window{programs_.windowDriver, "download", device, file, LoadAddress};

        // Interleaved rounds: each of Kestrel's runs is compared with the
        // floor run just before it, which saw nearly the same load, and the
        // median of the rounds is kept, so one lucky or unlucky run cannot
        // decide the figure.
        std::vector<double> floorTimes, cliRatios, windowRatios, cliExtra, windowExtra, cliCpu,
            windowCpu;
        for (int round = 0; round < sizes_.overheadRounds; ++round) {
            // The floor runs first in each round, and each ratio below divides by that round's
            // floor time.
            const double floorSeconds = mustRun(floor).seconds;
            const Finished c = mustRun(cli);
            // The window driver reports its own "seconds" and "cpu" lines, which are used instead
            // of its process times.
            const auto w = readValues(mustRun(window).output);
            const double windowSeconds = valueOf(w, "seconds");
            floorTimes.push_back(floorSeconds);
            cliRatios.push_back(c.seconds / floorSeconds);
            windowRatios.push_back(windowSeconds / floorSeconds);
            cliExtra.push_back(c.seconds - floorSeconds);
            windowExtra.push_back(windowSeconds - floorSeconds);
            cliCpu.push_back(c.cpuSeconds);
            windowCpu.push_back(valueOf(w, "cpu"));
        }
        const std::string size = format("%.0f MiB", mib);
        // Negative when Kestrel ran within the noise of the floor.
        const double cliFrameUs = median(cliExtra) / frames * 1e6;
        // For example, at 16 MiB (8192 frames), a median of 0.8 s over the floor is about 98 us a
        // frame.
        const double windowFrameUs = median(windowExtra) / frames * 1e6;
        const std::string rounds = " (median of " + std::to_string(sizes_.overheadRounds) + ")";
        report_.add("Minimal sender, " + size + " over the pty (floor)",
                    format("%.3f s", median(floorTimes)) + rounds);
        // The ratio and overhead rows are judged on medians, not on any single round.
        report_.add("kestrel-cli dload, " + size, format("%.2fx floor", median(cliRatios)), "<= 2x",
                    median(cliRatios) <= 2.0);
        report_.add("kestrel-cli overhead per frame", format("%.0f us", cliFrameUs), "<= 300 us",
                    cliFrameUs <= 300);
        report_.add("Window download, " + size, format("%.2fx floor", median(windowRatios)));
        report_.add("Window overhead per frame", format("%.0f us", windowFrameUs), "<= 1000 us",
                    windowFrameUs <= 1000);
        // CPU time is divided by the size in MiB and shown in milliseconds per MiB.
        report_.add("kestrel-cli CPU per MiB (user+sys)",
                    format("%.1f ms", median(cliCpu) / mib * 1000));
        report_.add("Window CPU per MiB (user+sys)",
                    format("%.1f ms", median(windowCpu) / mib * 1000));
        report_.commands.push_back("floor:  " + joined(floor));
        report_.commands.push_back("cli:    " + joined(cli));
        report_.commands.push_back("window: " + joined(window));
    }

    // One paced conversation on a simulator of its own, timed by the
    // simulator's transcript (by default, a binary write from the first byte
    // that crossed the line to "end binary"): the conversation, without the
    // program's own start and exit.
    struct PacedRun {
        // The conversation's time as the transcript shows it, beside the process's own figures.
        double lineSeconds = 0;
        Finished process;
    };
    PacedRun pacedRun(
        const std::string& name, const std::function<Arguments(const std::string& device)>& command,
        const std::function<double(const std::string& transcript)>& timed = conversationSeconds) {
        const auto transcript = (work_ / ("transcript-" + name + ".txt")).string();
        // The simulator lives only inside this block. It is destroyed, which stops it with
        // SIGTERM, before the transcript is read.
        PacedRun run;
        {
            Simulator simulator(programs_.simulator,
                                {"--baud", "115200", "--transcript", transcript});
            run.process = mustRun(command(simulator.device()));
        }
        run.lineSeconds = timed(transcript);
        return run;
    }

    static double conversationSeconds(const std::string& transcript) {
        // Each line holds a time in seconds, a kind ("in" or "out") and hex bytes. Lines of other
        // kinds are skipped.
        std::ifstream lines(transcript);
        std::string line;
        std::optional<double> firstIn;
        std::string sent;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            double seconds = 0;
            std::string kind, hex;
            words >> seconds >> kind;
            if (kind == "in" && !firstIn) firstIn = seconds;
            if (kind != "out") continue;
            while (words >> hex)
                sent += static_cast<char>(std::stoi(hex, nullptr, 16));
            // The search runs over all output bytes so far, so "end binary" split across lines is
            // still found. The time runs from the first input line to the output line that
            // completed the text.
            if (firstIn && sent.find("end binary") != std::string::npos) return seconds - *firstIn;
        }
        throw std::runtime_error("no complete binary write in " + transcript);
    }

    void lineSpeed() {
        const long long bytes = sizes_.pacedBytes;
        // The floor and kestrel-cli send the same file, and the window driver sends a file of its
        // own size.
        const auto file = dataFile("data-paced.bin", bytes);
        const auto windowFile = dataFile("data-paced-window.bin", sizes_.pacedWindowBytes);
        Arguments floor, cli, window;
        // The three wait on the line nearly all the time, so they run side by
        // side, each on a simulator of its own.
        auto floorRun = std::async(std::launch::async, [&] {
            return pacedRun("floor", [&](const std::string& device) {
                return floor = {programs_.sender, device, file, LoadAddress};
            });
        });
        auto cliRun = std::async(std::launch::async, [&] {
            return pacedRun("cli", [&](const std::string& device) {
                return cli = cliDload(device, file, "115200,n,8,1");
            });
        });
        auto windowRun = std::async(std::launch::async, [&] {
            return pacedRun("window", [&](const std::string& device) {
                return window = {programs_.windowDriver, "download", device, windowFile,
                                 LoadAddress};
            });
        });
        // get() waits for each thread and rethrows any exception it raised, which then fails this
        // section.
        const PacedRun floorResult = floorRun.get();
        const PacedRun cliResult = cliRun.get();
        const PacedRun windowResult = windowRun.get();
        const auto windowValues = readValues(windowResult.process.output);

        const auto efficiency = lineEfficiency;
        // With 1 s, lineEfficiency returns the seconds the line must be busy, which is the bound
        // row's value.
        const double bound = efficiency(bytes, 1);
        const double cliEfficiency = efficiency(bytes, cliResult.lineSeconds);
        const double windowEfficiency =
            efficiency(sizes_.pacedWindowBytes, windowResult.lineSeconds);
        // This share divides by the whole process time, start and exit included, not only the
        // conversation's time.
        const double cpuShare = cliResult.process.cpuSeconds / cliResult.process.seconds;
        const double windowShare = valueOf(windowValues, "cpu") / valueOf(windowValues, "seconds");
        const std::string size = format("%.0f KiB", double(bytes) / 1024);
        const std::string windowSize = format("%.0f KiB", double(sizes_.pacedWindowBytes) / 1024);
        report_.add("Line-time bound, " + size + " at 115200", format("%.3f s", bound));
        report_.add("Minimal sender at 115200 (floor)",
                    format("%.3f s", floorResult.lineSeconds) +
                        format(" = efficiency %.3f", efficiency(bytes, floorResult.lineSeconds)));
        report_.add("kestrel-cli dload at 115200",
                    format("%.3f s", cliResult.lineSeconds) +
                        format(" = efficiency %.3f", cliEfficiency) +
                        format(" (process %.3f s)", cliResult.process.seconds),
                    ">= 0.99", cliEfficiency >= 0.99);
        report_.add("Window download at 115200, " + windowSize,
                    format("%.3f s", windowResult.lineSeconds) +
                        format(" = efficiency %.3f", windowEfficiency),
                    ">= 0.99", windowEfficiency >= 0.99);
        report_.add("kestrel-cli CPU while the line is busy",
                    format("%.1f%% of a core", cpuShare * 100), "no busy-wait", cpuShare < 0.05);
        report_.add("Window CPU while the line is busy",
                    format("%.1f%% of a core", windowShare * 100), "no busy-wait",
                    windowShare < 0.05);
        report_.commands.push_back(
            "paced:  kestrel-monitor-sim --baud 115200 --transcript FILE, one each for " +
            joined(floor) + "; " + joined(cli) + "; " + joined(window) + " (side by side)");
    }

    // A paced binary read, timed from the "brd" that crossed the line to the
    // last byte of the prompt after the block.
    PacedRun pacedRead(const std::string& name, long long length,
                       const std::function<Arguments(const std::string& device)>& command) {
        // The default transcript timing is replaced by readSeconds, with the length bound in.
        return pacedRun(name, command, [length](const std::string& transcript) {
            return readSeconds(transcript, length);
        });
    }

    static double readSeconds(const std::string& transcript, long long length) {
        std::ifstream lines(transcript);
        std::string line, in, out;
        // Input and output are rebuilt as two separate byte streams, with the time of the line
        // each byte came on, so a byte's offset indexes its time.
        std::vector<double> inTimes, outTimes; // when each byte crossed the line
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            double seconds = 0;
            std::string kind, hex;
            words >> seconds >> kind;
            if (kind != "in" && kind != "out") continue;
            std::string& bytes = kind == "in" ? in : out;
            std::vector<double>& times = kind == "in" ? inTimes : outTimes;
            while (words >> hex) {
                bytes += static_cast<char>(std::stoi(hex, nullptr, 16));
                times.push_back(seconds);
            }
        }
        const auto asked = in.find("brd\r");
        const auto answered = out.find("brd\r\nbinary");
        // 11 is the length of "brd\r\nbinary", and 4 is the prompt after the block. For a
        // 262144-byte block, the last byte is at answered + 262158.
        const auto last = answered + 11 + std::size_t(length) + 4 - 1;
        if (asked == std::string::npos || answered == std::string::npos || last >= out.size())
            throw std::runtime_error("no complete binary read in " + transcript);
        // The time runs from the input line that carried the "b" of "brd" to the output line that
        // carried the prompt's last byte.
        return outTimes[last] - inTimes[asked];
    }

    // The same 256 KiB read at 115200 by a minimal blocking reader (the
    // floor), by the monitor layer's memory-read job with an event loop and
    // no front end, and by kestrel-cli dump, side by side.
    void readSpeed() {
        const long long bytes = sizes_.pacedReadBytes;
        const std::string length = format("%.0f", double(bytes));
        char hexLength[16];
        // The reader and the read driver parse the length as hex. For example, 256 KiB becomes
        // "40000".
        std::snprintf(hexLength, sizeof hexLength, "%llx", bytes);
        Arguments floor, job, dump;
        auto floorRun = std::async(std::launch::async, [&] {
            return pacedRead("read-floor", bytes, [&](const std::string& device) {
                return floor = {programs_.reader, device, LoadAddress, hexLength};
            });
        });
        auto jobRun = std::async(std::launch::async, [&] {
            return pacedRead("read-job", bytes, [&](const std::string& device) {
                return job = {programs_.readDriver, device, LoadAddress, hexLength};
            });
        });
        auto dumpRun = std::async(std::launch::async, [&] {
            return pacedRead("read-dump", bytes, [&](const std::string& device) {
                return dump = {programs_.cli,  "-q",    "-p",   device,      "-s",
                               "115200,n,8,1", "--raw", "dump", LoadAddress, hexLength};
            });
        });
        const PacedRun floorResult = floorRun.get();
        const PacedRun jobResult = jobRun.get();
        const PacedRun dumpResult = dumpRun.get();
        // --raw must write exactly the block to stdout, so any other size means the read went
        // wrong and fails the section.
        if (dumpResult.process.output.size() != std::size_t(bytes))
            throw std::runtime_error("kestrel-cli dump wrote " +
                                     std::to_string(dumpResult.process.output.size()) +
                                     " bytes, not " + length);
        // What the line must carry one way after the other: "brd\r" in,
        // "\nbinary" out (the echo of "brd\r" goes out as it comes in), the
        // 9-byte header in, the block and the prompt out.
        const double lineBytes = 4 + 7 + 9 + double(bytes) + 4;
        // For 256 KiB, 262168 bytes take 22.76 s at 11520 B/s. An efficiency of 1 means the line
        // never stood idle.
        const auto efficiency = [&](double seconds) {
            return lineBytes / BytesPerSecondAtBaud / seconds;
        };
        const double jobEfficiency = efficiency(jobResult.lineSeconds);
        const double dumpEfficiency = efficiency(dumpResult.lineSeconds);
        const std::string size = format("%.0f KiB", double(bytes) / 1024);
        report_.add("Line-time bound, read of " + size + " at 115200",
                    format("%.3f s", lineBytes / BytesPerSecondAtBaud));
        report_.add("Minimal reader at 115200 (floor)",
                    format("%.3f s", floorResult.lineSeconds) +
                        format(" = efficiency %.4f", efficiency(floorResult.lineSeconds)));
        report_.add("Memory-read job at 115200",
                    format("%.3f s", jobResult.lineSeconds) +
                        format(" = efficiency %.4f", jobEfficiency) +
                        format(" (process %.3f s)", jobResult.process.seconds),
                    ">= 0.995", jobEfficiency >= 0.995);
        report_.add("kestrel-cli dump at 115200",
                    format("%.3f s", dumpResult.lineSeconds) +
                        format(" = efficiency %.4f", dumpEfficiency) +
                        format(" (process %.3f s)", dumpResult.process.seconds),
                    ">= 0.995", dumpEfficiency >= 0.995);
        // Process CPU over process wall time, start and exit included.
        const auto cpuShare = [](const PacedRun& run) {
            return run.process.cpuSeconds / run.process.seconds;
        };
        report_.add("Minimal reader CPU while the line is busy (floor)",
                    format("%.1f%% of a core", cpuShare(floorResult) * 100));
        // The block arrives in small pieces all the time the line is busy,
        // so even the floor wakes up for each: the figure is its multiple.
        const auto cpuRow = [&](const std::string& figure, const PacedRun& run) {
            // A multiple of 1 means the program woke up no more than the blocking floor did.
            const double multiple = cpuShare(run) / cpuShare(floorResult);
            report_.add(figure,
                        format("%.1f%% of a core", cpuShare(run) * 100) +
                            format(" = %.1fx floor", multiple),
                        "no busy-wait: <= 3x floor", multiple <= 3);
        };
        cpuRow("Memory-read job CPU while the line is busy", jobResult);
        cpuRow("kestrel-cli dump CPU while the line is busy", dumpResult);
        report_.commands.push_back(
            "read:   kestrel-monitor-sim --baud 115200 --transcript FILE, one each for " +
            joined(floor) + "; " + joined(job) + "; " + joined(dump) + " (side by side)");
    }

    // A loopback port nobody listens on yet.
    static int freePort() {
        // Binding with port 0 lets the kernel choose a free port. getsockname reads which one it
        // chose, and closing the socket frees it for ser2net.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(fd);
        return ntohs(address.sin_port);
    }

    // Whether something listens on 127.0.0.1:port, from the kernel's table.
    static bool listening(int port) {
        char local[32];
        std::snprintf(local, sizeof local, "0100007F:%04X", port);
        std::ifstream table("/proc/net/tcp");
        std::string line;
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, address, remote, state;
            fields >> slot >> address >> remote >> state;
            if (address == local && state == "0A") return true;
        }
        return false;
    }

    // ser2net serving `device` through a telnet(rfc2217) accepter; returns
    // the port name Kestrel opens.
    std::string startSer2net(std::optional<Child>& server, const std::string& device) {
        const int port = freePort();
        const auto config = (work_ / ("ser2net-" + std::to_string(port) + ".yaml")).string();
        // The temporary stream writes the file in full and closes it before ser2net is started
        // with it.
        std::ofstream(config) << "connection: &console\n"
                              << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << port << "\n"
                              << "  connector: serialdev," << device
                              << ",115200n81,local\n"
                              // As the README advises for a loader: the
                              // monitor's one-byte answers go on at once
                              // instead of after ser2net's character delay.
                              << "  options:\n    chardelay: false\n    mdns: false\n";
        // The absolute path is needed because spawn passes it to execve, which does not search
        // PATH.
        const std::string program =
            std::filesystem::exists("/usr/sbin/ser2net") ? "/usr/sbin/ser2net" : "/usr/bin/ser2net";
        // The server lives in the caller's optional, so it outlives this call and the async task.
        // network() stops it with reset().
        server.emplace(Arguments{program, "-n", "-u", "-c", config});
        // Up to 500 checks 10 ms apart, about 5 s, before giving up.
        for (int tries = 0; !listening(port); ++tries) {
            if (tries == 500) throw std::runtime_error(program + " did not start listening");
            std::this_thread::sleep_for(10ms);
        }
        // The port name kestrel-cli opens instead of a device path.
        return "rfc2217://127.0.0.1:" + std::to_string(port);
    }

    // The median time from an answer of the monitor to the next byte it
    // receives: the sender's turn-around per frame as the device sees it.
    static double medianTurnaround(const std::string& transcript) {
        std::ifstream lines(transcript);
        std::string line;
        double lastOut = -1; // none since the last byte received
        std::vector<double> gaps;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            double seconds = 0;
            std::string kind;
            words >> seconds >> kind;
            // Every output line moves lastOut, so a gap runs from the last answer before an input
            // line. For example, outputs at 1.000 and 1.002 and an input at 1.0025 give one gap of
            // 0.5 ms.
            if (kind == "out") lastOut = seconds;
            if (kind == "in" && lastOut >= 0) {
                gaps.push_back(seconds - lastOut);
                // Resetting lastOut means further input lines before the next answer add no gaps.
                lastOut = -1;
            }
        }
        if (gaps.empty()) throw std::runtime_error("no answers in " + transcript);
        return median(gaps);
    }

    // The same paced download on the pseudo-terminal and through ser2net's
    // RFC 2217 accepter, side by side.
    void network() {
        const long long bytes = sizes_.pacedBytes;
        // Each download holds its file for exclusive use.
        const auto file = dataFile("data-paced.bin", bytes);
        // Each concurrent download gets its own file, even though the two have the same size.
        const auto netFile = dataFile("data-paced-net.bin", bytes);
        Arguments direct, viaNet;
        auto directRun = std::async(std::launch::async, [&] {
            return pacedRun("direct", [&](const std::string& device) {
                return direct = cliDload(device, file, "115200,n,8,1");
            });
        });
        // Declared outside the tasks, so ser2net is still running when directRun and netRun are
        // collected.
        std::optional<Child> server;
        auto netRun = std::async(std::launch::async, [&] {
            return pacedRun("ser2net", [&](const std::string& device) {
                return viaNet = cliDload(startSer2net(server, device), netFile, "115200,n,8,1");
            });
        });
        const PacedRun directResult = directRun.get();
        const PacedRun netResult = netRun.get();
        // Stopped only after both downloads are done, and before the transcripts are read.
        server.reset();

        const double directEfficiency = lineEfficiency(bytes, directResult.lineSeconds);
        const double netEfficiency = lineEfficiency(bytes, netResult.lineSeconds);
        // A ratio of 1 means the network path kept the line exactly as busy as the pseudo-terminal
        // did.
        const double ratio = netEfficiency / directEfficiency;
        const std::string size = format("%.0f KiB", double(bytes) / 1024);
        report_.add("kestrel-cli dload " + size + " at 115200, pty",
                    format("%.3f s", directResult.lineSeconds) +
                        format(" = efficiency %.3f", directEfficiency));
        report_.add("kestrel-cli dload " + size + " at 115200, ser2net RFC 2217",
                    format("%.3f s", netResult.lineSeconds) +
                        format(" = efficiency %.3f", netEfficiency) +
                        format(" = %.3f of the pty's", ratio),
                    ">= 0.98 of the pty's", ratio >= 0.98);
        report_.add("Per-frame round trip at the device, pty",
                    format("%.0f us", medianTurnaround(work_ / "transcript-direct.txt") * 1e6));
        report_.add("Per-frame round trip at the device, ser2net RFC 2217",
                    format("%.0f us", medianTurnaround(work_ / "transcript-ser2net.txt") * 1e6));
        report_.commands.push_back(
            "network: kestrel-monitor-sim --baud 115200 --transcript FILE, one each for " +
            joined(direct) + "; " + joined(viaNet) +
            " with ser2net -n -u -c FILE (telnet(rfc2217) accepter) (side by side)");
    }

    void memory() {
        Simulator simulator(programs_.simulator);
        const auto small = dataFile("data-small.bin", sizes_.smallBytes);
        // The large file is sparse, so 256 MiB takes no disk space and is created quickly. It is
        // removed once it has been sent.
        const auto large = dataFile("data-large.bin", sizes_.largeBytes, true);
        const Finished smallRun = mustRun(cliDload(simulator.device(), small));
        const Finished largeRun = mustRun(cliDload(simulator.device(), large));
        std::filesystem::remove(large);
        // The growth in peak resident memory from the small to the large download, in MiB. A
        // figure near zero means memory does not grow with the file.
        const double growth = double(largeRun.peakKiB - smallRun.peakKiB) / 1024;
        report_.add(format("kestrel-cli peak RSS, %.0f MiB", double(sizes_.smallBytes) / (1 << 20)),
                    format("%.1f MiB", double(smallRun.peakKiB) / 1024));
        report_.add(format("kestrel-cli peak RSS, %.0f MiB", double(sizes_.largeBytes) / (1 << 20)),
                    format("%.1f MiB", double(largeRun.peakKiB) / 1024) +
                        format(" (%+.2f MiB)", growth),
                    "<= +2 MiB", growth <= 2.0);
        report_.commands.push_back("memory: " + joined(cliDload(simulator.device(), large)) +
                                   " (sparse file; peak RSS from wait4)");
    }

    void idle() {
        Simulator simulator(programs_.simulator);
        const Arguments kestrel{programs_.kestrel, "--port", simulator.device()};
        Child window(kestrel);
        std::this_thread::sleep_for(2s); // start-up is not idle time
        // Only CPU time used after start-up counts. It is the sum of the schedstat times of all
        // threads, read before and after.
        const double before = processCpuSeconds(window.pid());
        const long long start = monotonicNanos();
        int samples = 0, running = 0;
        const long long end = start + sizes_.idleSeconds * 1'000'000'000LL;
        while (monotonicNanos() < end) {
            std::this_thread::sleep_for(100ms);
            // Each sample counts 1 if any thread is in state R, whatever the number of such
            // threads.
            running += runningThreads(window.pid()) > 0 ? 1 : 0;
            ++samples;
        }
        const double cpu = processCpuSeconds(window.pid()) - before;
        const double elapsed = double(monotonicNanos() - start) / 1e9;
        window.stop();
        // For example, 0.03 s of CPU over 10 s is 0.3% of a core, under the 0.5% target.
        const double share = cpu / elapsed;
        report_.add(format("Window idle, port open, %.0f s", elapsed),
                    format("%.3f%% of a core", share * 100) + " (" + std::to_string(running) + "/" +
                        std::to_string(samples) + " samples running)",
                    "< 0.5%", share < 0.005);
        report_.commands.push_back("idle:   " + joined(kestrel) +
                                   " (CPU from /proc/PID/task/*/schedstat)");
    }

    // The real window on a pseudo-terminal of the runner's own, resident
    // memory before and after a long flood of console text: the terminal
    // keeps a bounded amount of text, so the flood must not stay in memory.
    void memoryFlood() {
        // The runner holds the master, and the window opens the slave as its port, so the runner
        // writes the console text itself.
        const PseudoTerminal line;
        const Arguments kestrel{programs_.kestrel, "--port", line.device()};
        Child window(kestrel);
        std::this_thread::sleep_for(2s); // start-up is not part of the flood
        const long before = statusKiB(window.pid(), "VmRSS");

        std::string block;
        long long written = 0;
        int lineNumber = 0;
        const long long start = monotonicNanos();
        while (written < sizes_.memoryFloodBytes) {
            block.clear();
            // Each block is 1000 numbered lines. The numbers run from 00000 to 99999 and then
            // start again.
            for (int i = 0; i < 1000; ++i) {
                char text[96];
                std::snprintf(text, sizeof text,
                              "%05d The console prints a line of text, as a test program "
                              "would.\r\n",
                              lineNumber++ % 100000);
                block += text;
            }
            writeWhenTaken(line.fd(), block);
            written += static_cast<long long>(block.size());
        }
        const double seconds = double(monotonicNanos() - start) / 1e9;
        // Whatever is still in the pseudo-terminal or the window's queues is worked off before
        // memory is measured.
        waitForQuiet(window.pid());
        std::this_thread::sleep_for(2s);
        const long after = statusKiB(window.pid(), "VmRSS");
        // VmHWM is the highest resident memory ever reached, taken from the same process as VmRSS.
        const long peak = statusKiB(window.pid(), "VmHWM");
        window.stop();

        // Growth is measured from after start-up to after the flood, in MiB, so what start-up
        // takes does not count.
        const double growth = double(after - before) / 1024;
        report_.add(
            format("Window RSS after a %.0f MiB console-text flood", double(written) / (1 << 20)),
            format("%.1f MiB", double(after) / 1024) + format(" (%+.1f MiB", growth) +
                format(" from %.1f MiB", double(before) / 1024) +
                format("; peak %.1f MiB", double(peak) / 1024) +
                format("; flood written in %.1f s)", seconds),
            "<= +20 MiB", growth <= 20);
        report_.commands.push_back("memory-flood: " + joined(kestrel) +
                                   " (RSS from /proc/PID/status, VmRSS and VmHWM)");
    }

    // Writes all of `bytes` as fast as the window reads the line. What the
    // window sends back is dropped, so the line cannot stall on it.
    static void writeWhenTaken(int fd, const std::string& bytes) {
        // The master is non-blocking. Draining the window's replies before each write keeps the
        // other direction of the line from filling.
        std::size_t done = 0;
        while (done < bytes.size()) {
            char ignored[4096];
            while (::read(fd, ignored, sizeof ignored) > 0) {
            }
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            // EAGAIN and EINTR are retried. Any other write error fails the section.
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                throw std::runtime_error(std::string("writing the flood: ") + std::strerror(errno));
            pollfd room{fd, POLLOUT, 0};
            // On EAGAIN, the loop waits up to 10 s for room. A poll that is ready or fails simply
            // loops back to try again.
            if (n < 0 && errno == EAGAIN && ::poll(&room, 1, 10'000) == 0)
                throw std::runtime_error("the window took nothing from the line for 10 s");
        }
    }

    // Waits until the window has worked through what is still on its way:
    // the pseudo-terminal does not tell how much its reader has yet to take,
    // so the window's own CPU time tells, which stands still once it is done.
    static void waitForQuiet(pid_t pid) {
        // Samples every 500 ms for up to 60 s. The window counts as quiet when it used less than
        // 20 ms of CPU in one sample, which is under 4% of a core.
        const long long deadline = monotonicNanos() + 60'000'000'000LL;
        double last = processCpuSeconds(pid);
        while (monotonicNanos() < deadline) {
            std::this_thread::sleep_for(500ms);
            const double now = processCpuSeconds(pid);
            if (now - last < 0.02) return;
            last = now;
        }
        throw std::runtime_error("the window was still busy 60 s after the flood");
    }

    void flood() {
        const Arguments driver{programs_.windowDriver, "flood", std::to_string(sizes_.floodBytes)};
        const auto values = readValues(mustRun(driver).output);
        const double seconds = valueOf(values, "seconds");
        // Bytes a second over 11520. For example, 4 MiB in 5 s is about 838861 B/s, about 73x.
        const double multiple = valueOf(values, "bytes") / seconds / BytesPerSecondAtBaud;
        const double silence = valueOf(values, "longest-silence") * 1000;
        // Both checks must report 1 for the row to say exact.
        const bool exact =
            valueOf(values, "text-exact") == 1 && valueOf(values, "received-intact") == 1;
        report_.add(format("Terminal flood, %.0f MiB, until the last line is shown",
                           valueOf(values, "bytes") / (1 << 20)),
                    format("%.3f s", seconds) + format(" = %.0fx 115200 baud", multiple), ">= 50x",
                    multiple >= 50);
        report_.add("Longest event-loop silence during the flood", format("%.1f ms", silence),
                    "<= 100 ms", silence <= 100);
        report_.add("Final view text equals the filter model", exact ? "exact" : "DIFFERS", "exact",
                    exact);
        report_.commands.push_back("flood:  " + joined(driver));
        // This is part of the flood section, so a failure here still leaves flood's earlier rows
        // in the report.
        floodWithLog();
    }

    // The same flood with the session log on, timestamps included. Each
    // variant runs three times, alternating, and keeps its best: one run of
    // each would compare the machine's moods more than the log's cost.
    void floodWithLog() {
        // The log file's name carries the runner's pid, and it is removed before each run and at
        // the end.
        const std::string logFile =
            "/tmp/kestrel-bench-flood-" + std::to_string(::getpid()) + ".log";
        const Arguments plain{programs_.windowDriver, "flood", std::to_string(sizes_.floodBytes)};
        Arguments logged = plain;
        logged.push_back(logFile);
        // Starts at 1e9 s so the first run of each variant always replaces it.
        double best[2] = {1e9, 1e9};
        for (int round = 0; round < 3; ++round) {
            // v = 0 is the plain flood and v = 1 the flood with the log. The two alternate within
            // each round.
            for (int v = 0; v < 2; ++v) {
                std::remove(logFile.c_str());
                const auto values = readValues(mustRun(v ? logged : plain).output);
                best[v] = std::min(best[v], valueOf(values, "seconds"));
            }
        }
        std::remove(logFile.c_str());
        // Best plain time over best logged time. For example, 2.0 s / 2.2 s keeps 91%.
        const double kept = best[0] / best[1];
        report_.add("Terminal flood with the session log and timestamps on, throughput kept",
                    format("%.0f%%", kept * 100) + format(" (%.3f s", best[1]) +
                        format(" with the log, %.3f s without)", best[0]),
                    ">= 90%", kept >= 0.9);
        report_.commands.push_back("flood-log: " + joined(logged) + " (best of 3, alternating)");
    }

    double firstPaintMs(const Arguments& arguments) {
        const Finished run =
            mustRun(arguments, {"LD_PRELOAD=" + programs_.paintProbe, "KESTREL_BENCH_PAINT_FD=1"});
        const auto values = readValues(run.output);
        // The probe's "first-paint" is a monotonic nanosecond count, the clock startedAt is read
        // on, so the difference runs from just before the fork to the first paint.
        return (valueOf(values, "first-paint") - double(run.startedAt)) / 1e6;
    }

    void startup() {
        Simulator simulator(programs_.simulator);
        const Arguments minimal{programs_.minimalWindow};
        const Arguments kestrel{programs_.kestrel, "--port", simulator.device()};
        std::vector<double> minimalTimes, kestrelTimes;
        // Warm the file cache for both alike.
        firstPaintMs(minimal);
        firstPaintMs(kestrel);
        // The two alternate, so any drift in the machine's load affects both alike.
        for (int run = 0; run < sizes_.startupRuns; ++run) {
            minimalTimes.push_back(firstPaintMs(minimal));
            kestrelTimes.push_back(firstPaintMs(kestrel));
        }
        const double floor = median(minimalTimes);
        const double measured = median(kestrelTimes);
        report_.add("Minimal Qt window, start to first paint (floor)", format("%.1f ms", floor));
        // Judged on the ratio of medians, not on each run.
        report_.add("kestrel, start to first paint",
                    format("%.1f ms", measured) + format(" = %.2fx floor", measured / floor),
                    "<= 1.5x", measured / floor <= 1.5);
        report_.commands.push_back("start:  " + joined(kestrel) + " vs " + joined(minimal) +
                                   " (LD_PRELOAD first-paint probe, median of " +
                                   std::to_string(sizes_.startupRuns) + ")");
    }

    // The memory view's grid on a block as large as a read takes: from the
    // block set to its first paint, a compare with a file of its size, and
    // the event loop while it is scrolled from one end to the other.
    void memoryView() {
        const Arguments driver{programs_.memoryGrid, std::to_string(sizes_.memoryViewBytes)};
        const auto values = readValues(mustRun(driver).output);
        const std::string size = format("%.0f MiB", valueOf(values, "bytes") / (1 << 20));
        const double paint = valueOf(values, "first-paint") * 1000;
        const double compare = valueOf(values, "compare") * 1000;
        const double silence = valueOf(values, "scroll-longest-silence") * 1000;
        const double slowest = valueOf(values, "scroll-slowest-paint") * 1000;
        // A scroll that stopped short would make the silence figures cover less than the whole
        // block, so the section fails.
        if (valueOf(values, "at-end") != 1)
            throw std::runtime_error("the scroll did not reach the end");
        report_.add("Memory view, " + size + " block, set to first paint", format("%.1f ms", paint),
                    "<= 100 ms", paint <= 100);
        report_.add("Memory view, compare " + size + " with a file",
                    format("%.1f ms", compare) +
                        format(" (%.0f bytes differ)", valueOf(values, "compare-differing")));
        report_.add("Longest event-loop silence scrolling " + size + " (wheel, pages, thumb)",
                    format("%.1f ms", silence) + format(", slowest paint %.1f ms", slowest),
                    "<= 50 ms", silence <= 50);
        report_.commands.push_back("memory-view: " + joined(driver));
    }

    Programs programs_;
    Sizes sizes_;
    std::filesystem::path work_;
    Report report_;
};

std::string verdict(const Row& row) {
    // An empty verdict for a row without a target.
    if (!row.met) return "";
    return *row.met ? "met" : "MISSED";
}

void printTable(const Report& report, std::FILE* out) {
    // The starting widths are the header lengths ("Figure", "Value", "Target"). The last column is
    // never padded.
    std::size_t widths[4] = {6, 5, 6, 0};
    for (const Row& row : report.rows) {
        widths[0] = std::max(widths[0], row.figure.size());
        widths[1] = std::max(widths[1], row.value.size());
        widths[2] = std::max(widths[2], row.target.size());
    }
    const auto line = [&](const std::string& a, const std::string& b, const std::string& c,
                          const std::string& d) {
        std::fprintf(out, "%-*s  %-*s  %-*s  %s\n", int(widths[0]), a.c_str(), int(widths[1]),
                     b.c_str(), int(widths[2]), c.c_str(), d.c_str());
    };
    line("Figure", "Value", "Target", "");
    line(std::string(widths[0], '-'), std::string(widths[1], '-'), std::string(widths[2], '-'), "");
    for (const Row& row : report.rows)
        line(row.figure, row.value, row.target, verdict(row));
    std::fputs("\nCommands:\n", out);
    for (const auto& command : report.commands)
        std::fprintf(out, "  %s\n", command.c_str());
    // The heading appears only when there are failures. The failures list is not written by
    // writeMarkdown.
    if (!report.failures.empty()) std::fputs("\nFailed:\n", out);
    for (const auto& failure : report.failures)
        std::fprintf(out, "  %s\n", failure.c_str());
}

void writeMarkdown(const Report& report, const std::string& path) {
    std::ofstream out(path);
    // A Markdown table. The commands are indented four spaces, so they show as a code block.
    out << "| Figure | Value | Target | |\n|---|---|---|---|\n";
    for (const Row& row : report.rows)
        out << "| " << row.figure << " | " << row.value << " | " << row.target << " | "
            << verdict(row) << " |\n";
    out << "\nCommands:\n\n";
    for (const auto& command : report.commands)
        out << "    " << command << "\n";
}

// The scratch directory and the private settings store, removed however the
// run ends.
class WorkDirectory {
public:
    WorkDirectory() {
        // mkdtemp replaces the XXXXXX in place, which is why the pattern is a writable array.
        char pattern[] = "/tmp/kestrel-bench-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("cannot create a scratch directory");
        path_ = pattern;
    }
    ~WorkDirectory() {
        // The error_code overload keeps remove_all from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace

int main(int argc, char** argv) {
    Sizes sizes;
    std::string markdown;
    std::vector<std::string> only;
    // "--markdown" without a file after it falls through to the usage message. --quick replaces
    // all the sizes wherever it appears on the command line.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const auto& names = Suite::names();
        if (argument == "--quick") {
            sizes = Sizes::quick();
        } else if (argument == "--markdown" && i + 1 < argc) {
            markdown = argv[++i];
        } else if (std::find(names.begin(), names.end(), argument) != names.end()) {
            only.push_back(argument);
        } else {
            std::fputs("usage: kestrel-bench [--quick] [--markdown FILE] [BENCHMARK...]\n"
                       "benchmarks: overhead line-speed read-speed network memory idle "
                       "memory-flood flood startup memory-view\n",
                       stderr);
            return 2;
        }
    }
    try {
        // The work directory is destroyed when the try block is left, so the scratch files go on
        // success, on failure and on an exception alike.
        WorkDirectory work;
        // The window and the command line read and write the per-user
        // settings store; a private one keeps the user's own untouched.
        // It holds a working port, as a user's store would; the benchmarks
        // name the device itself on the command line.
        const auto config = work.path() / "config";
        std::filesystem::create_directories(config / "Tamsworth");
        // A private settings file for the window and the command line, with a working port and
        // 115200,n,8,1.
        std::ofstream(config / "Tamsworth" / "Kestrel.conf")
            << "[Config]\nCommPort=1\nCommSettings=\"115200,n,8,1\"\n";
        // Set before any child starts. spawn copies environ, so every benchmark program inherits
        // these values.
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        const auto runtime = work.path() / "runtime";
        std::filesystem::create_directory(runtime);
        // owner_all gives 0700, the mode a runtime directory is expected to have.
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        // The offscreen platform lets the windows run and paint without a display.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

        const Report report = Suite(Programs{}, sizes, work.path()).run(only);
        printTable(report, stdout);
        if (!markdown.empty()) writeMarkdown(report, markdown);
        // Exit status 1 only when a benchmark could not run. Missed targets still give 0.
        return report.failures.empty() ? 0 : 1;
    } catch (const std::exception& error) {
        // Reached when the work directory cannot be made or a benchmark name has no body. Each
        // benchmark's own failures stay in its section.
        std::fprintf(stderr, "kestrel-bench: %s\n", error.what());
        return 1;
    }
}
