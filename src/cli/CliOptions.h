#pragma once
// The command line of kestrel-cli: one table of options (names, help, effect),
// parsed without side effects so it can be tested and fuzzed.
#include "FlowControl.h"
#include "LineSettings.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace kestrel::cli {

struct Options {
    QString port;                     // device; empty: the port stored by the window
    QString settings;                 // line settings as given; empty: stored, else 9600,n,8,1
    std::optional<LineSettings> line; // what `settings` says; empty when it says nothing
    FlowControl flow = FlowControl::None;
    bool quiet = false; // no progress display
    bool thenTerminal = false;
    bool visibleControls = false; // term shows control characters as ^[ and friends
    QString logPath;              // the terminal's text goes here too
    bool timestamps = false;      // each line of that log starts with the time
    QString rawLogPath;           // every received byte goes here as it came
    bool watch = false;           // load/auto again whenever the file changes
    bool verify = false;          // every download is read back and compared
    bool raw = false;             // dump writes the bytes themselves
    // Run as a test: the console's text is watched for these, within this
    // many milliseconds of the start of the command.
    QStringList expected;
    QStringList failures;
    std::optional<qint64> timeoutMs;
    QString command; // load, dload, receive, dump, compare, auto, term, ports
    QStringList arguments;
};

// What the command line asks for when it is not a command to run.
struct Usage {
    QString text;   // for stdout (help, version) or stderr (errors)
    int exitStatus; // 0 for --help and --version, 2 for mistakes
};

// The command runs as a test (--expect, --fail-on or --timeout).
inline bool runsAsTest(const Options& o) {
    return !o.expected.isEmpty() || !o.failures.isEmpty() || o.timeoutMs.has_value();
}

using ParseResult = std::variant<Options, Usage>;

// `args` excludes the program name.
ParseResult parseCommandLine(const QStringList& args);

QString helpText();

// Exit statuses.
inline constexpr int ExitOk = 0;
inline constexpr int ExitTransferFailed = 1;
inline constexpr int ExitUsage = 2;
// The time of --timeout ran out, as timeout(1) says it.
inline constexpr int ExitTimedOut = 124;

} // namespace kestrel::cli
