/*
 * Turns the argument list into an Options value or a Usage (text plus exit status), with no side
 * effects. parseCommandLine reads the words once, looking each option word up in optionTable. The
 * same table drives the help text and decides which short flags may share a word. After the loop
 * it parses the line settings and checks rules that span several options. It then matches the
 * first positional word against the commands table for its argument count, and checkNumbers
 * validates the hexadecimal ADDRESS and LENGTH arguments. The first mistake found ends the parse.
 */
#include "CliOptions.h"

#include "AppIdentity.h"
#include "DeviceMap.h"
#include "NumberText.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <array>

namespace kestrel::cli {

namespace {

// A command word with the inclusive range of argument counts it accepts; parseCommandLine refuses
// any other count.
struct Command {
    const char* name;
    int minArgs;
    int maxArgs;
};

// Every row has minArgs equal to maxArgs, so the count message in parseCommandLine names only
// minArgs.
constexpr std::array commands{
    Command{"load", 1, 1}, Command{"dload", 2, 2},   Command{"receive", 3, 3},
    Command{"dump", 2, 2}, Command{"compare", 2, 2}, Command{"auto", 1, 1},
    Command{"term", 0, 0}, Command{"ports", 0, 0},
};

// In FlowControl's order.
constexpr std::array flowNames{"none", "xonxoff", "rts", "xonrts"};

// Every parse error goes through here: the message gets the program's prefix and a pointer to
// --help, and the status is ExitUsage (2).
Usage mistake(const QString& text) {
    return Usage{QStringLiteral("kestrel-cli: %1\nTry 'kestrel-cli --help'.\n").arg(text),
                 ExitUsage};
}

// The hexadecimal numbers of the command line: 1 to 8 digits, an optional
// 0x first. The window reads its dialog leniently; a script that mistypes an
// address must not have its file written to address 0.
std::optional<Usage> checkNumbers(const Options& o) {
    const auto notHex = [](const char* what, const QString& text) {
        return mistake(QStringLiteral("%1 '%2' is not a hexadecimal number of 1 to 8 digits "
                                      "(0x first is allowed)")
                           .arg(QLatin1String(what), text));
    };
    const bool dump = o.command == QLatin1String("dump");
    // dload, receive and compare carry ADDRESS as their second argument (after FILE); dump carries
    // it first.
    if (o.command == QLatin1String("dload") || o.command == QLatin1String("receive") ||
        o.command == QLatin1String("compare")) {
        if (!parseStrictHex32(o.arguments[1])) return notHex("ADDRESS", o.arguments[1]);
    }
    if (dump && !parseStrictHex32(o.arguments[0])) return notHex("ADDRESS", o.arguments[0]);
    if (o.command == QLatin1String("receive") || dump) {
        // LENGTH is the third argument of receive (FILE ADDRESS LENGTH) and the second of dump
        // (ADDRESS LENGTH).
        const QString& text = o.arguments[dump ? 1 : 2];
        const auto length = parseStrictHex32(text);
        if (!length) return notHex("LENGTH", text);
        // Zero and anything above LargestReceiveLength are refused; the bound is printed in
        // hexadecimal, the way LENGTH is typed.
        if (*length == 0 || *length > LargestReceiveLength)
            return mistake(QStringLiteral("LENGTH '%1' must be 1 to %2 (16 MiB, more than any "
                                          "console holds)")
                               .arg(text)
                               .arg(LargestReceiveLength, 0, 16));
        // Only dump checks that the block ends within 32 bits. ADDRESS already parsed above, so
        // dereferencing this second parse of it always finds a value.
        if (dump && !fitsAddressSpace(*parseStrictHex32(o.arguments[0]), *length))
            return mistake(QStringLiteral("ADDRESS %1 and LENGTH %2 go past ffffffff")
                               .arg(o.arguments[0], text));
    }
    // load, auto, term and ports carry no numbers and reach this line unchecked.
    return std::nullopt;
}

// How an option's value lands in Options: nullopt, or the mistake to report.
// A missing value arrives as an empty text.
using Apply = std::optional<Usage> (*)(Options&, const QString& value);

// Compares case-insensitively with flowNames and stores the matching index as the FlowControl, so
// "RTS" becomes value 2. The array order and the enum order must stay in step.
std::optional<Usage> setFlow(Options& o, const QString& v) {
    for (int k = 0; k < int(flowNames.size()); ++k) {
        if (v.compare(QLatin1String(flowNames[k]), Qt::CaseInsensitive) == 0) {
            o.flow = static_cast<FlowControl>(k);
            return std::nullopt;
        }
    }
    // An empty text matches no name, so a missing value gets this message listing the choices
    // instead of the "unknown" one.
    if (v.isEmpty()) return mistake(QStringLiteral("--flow needs none, xonxoff, rts or xonrts"));
    return mistake(QStringLiteral("unknown flow control '%1' (none, xonxoff, rts, xonrts)").arg(v));
}

// Shared by --expect and --fail-on. Each occurrence appends, which makes both repeatable; an empty
// text is refused.
std::optional<Usage> addText(QStringList& texts, const char* option, const QString& v) {
    if (v.isEmpty()) return mistake(QStringLiteral("--%1 needs a text").arg(QLatin1String(option)));
    texts << v;
    return std::nullopt;
}

std::optional<Usage> addExpected(Options& o, const QString& v) {
    return addText(o.expected, "expect", v);
}

std::optional<Usage> addFailure(Options& o, const QString& v) {
    return addText(o.failures, "fail-on", v);
}

// Seconds as timeout(1) takes them, without its unit suffixes: a whole or
// decimal number, more than 0.
std::optional<Usage> setTimeout(Options& o, const QString& v) {
    // Up to nine whole digits and three decimals, so the value fits qint64 in milliseconds. "1.5"
    // gives 1500 ms. "0" or "0.000" gives 0 and is refused. "1e3", "-2" and "0.0004" do not match,
    // become 0 and are refused the same way.
    static const QRegularExpression seconds(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,3})?$"));
    const qint64 ms = seconds.match(v).hasMatch() ? qRound64(v.toDouble() * 1000.0) : 0;
    if (ms <= 0)
        return mistake(QStringLiteral("--timeout needs a number of seconds more than 0 (such as "
                                      "60 or 1.5), not '%1'")
                           .arg(v));
    o.timeoutMs = ms;
    return std::nullopt;
}

// Flag sets a bool member and Value takes a value, inline or from the next word. Help and Version
// end the parse with their text.
enum class Kind { Flag, Value, Help, Version };

// One row per option: its names, what it takes, its lines in the help text
// and where it lands. The parser, the help text and the flags that may share
// one word ("-qt") all read this table.
struct OptionRow {
    char shortName; // 0: long name only
    const char* longName;
    // Decides which of flag, apply or text the parser reads; the other two stay null.
    Kind kind;
    const char* valueName; // how the help text names the value
    // Up to three lines; an initializer_list here would point at a temporary
    // array that is gone once the table is built.
    std::array<const char*, 3> help;
    bool Options::*flag = nullptr; // Kind::Flag
    Apply apply = nullptr;         // Kind::Value with its own check
    // Kind::Value taken as it is: where it goes, and what an empty one lacks.
    QString Options::*text = nullptr;
    const char* needs = nullptr;
};

// Rows appear in help order. The positional fields are shortName, longName, kind, valueName, help,
// then flag, apply, text and needs. Short names must stay unique, because findOption returns the
// first row that matches.
const std::array optionTable{
    OptionRow{'p',
              "port",
              Kind::Value,
              "DEVICE",
              {"serial device (a path, or COM1 to COM8), or a network",
               "port rfc2217://HOST:PORT or tcp://HOST:PORT; default:",
               "the window's stored port, else COM2 (/dev/ttyS1)"},
              nullptr,
              nullptr,
              &Options::port,
              "a device"},
    OptionRow{'s',
              "settings",
              Kind::Value,
              "TEXT",
              {"line settings \"speed,parity,data,stop\", e.g. 115200,n,8,1;",
               "default: the stored settings, else 9600,n,8,1"},
              nullptr,
              nullptr,
              &Options::settings,
              "a text"},
    OptionRow{'f',
              "flow",
              Kind::Value,
              "none|xonxoff|rts|xonrts",
              {"flow control (default none)"},
              nullptr,
              setFlow},
    OptionRow{'q', "quiet", Kind::Flag, nullptr, {"no progress display"}, &Options::quiet},
    OptionRow{'t',
              "then-terminal",
              Kind::Flag,
              nullptr,
              {"after the command, stay attached as with `term`"},
              &Options::thenTerminal},
    OptionRow{0,
              "visible-controls",
              Kind::Flag,
              nullptr,
              {"`term` shows control characters as ^[ and friends"},
              &Options::visibleControls},
    OptionRow{0,
              "log",
              Kind::Value,
              "FILE",
              {"append the terminal's text as shown, LF line ends, to",
               "FILE: a regular or new file, not the command's own FILE"},
              nullptr,
              nullptr,
              &Options::logPath,
              "a file"},
    OptionRow{
        0,
        "timestamps",
        Kind::Flag,
        nullptr,
        {"start each line of the --log file with the local time", "(2026-12-10 14:03:07.412)"},
        &Options::timestamps},
    OptionRow{0,
              "log-raw",
              Kind::Value,
              "FILE",
              {"append every byte received to FILE exactly as it came",
               "(a regular or new file, as for --log)"},
              nullptr,
              nullptr,
              &Options::rawLogPath,
              "a file"},
    OptionRow{0,
              "watch",
              Kind::Flag,
              nullptr,
              {"with load or auto: stay attached as with `term` and run",
               "the command again each time FILE changes"},
              &Options::watch},
    OptionRow{
        0,
        "verify",
        Kind::Flag,
        nullptr,
        {"with load, dload or auto: read every download back", "and compare it with what was sent"},
        &Options::verify},
    OptionRow{0,
              "raw",
              Kind::Flag,
              nullptr,
              {"with dump: write the bytes themselves, not a hex dump",
               "(standard output must not be a terminal)"},
              &Options::raw},
    OptionRow{0,
              "expect",
              Kind::Value,
              "TEXT",
              {"run as a test: show and search the console's text",
               "during and after the command; exit 0 once TEXT", "appears (repeatable)"},
              nullptr,
              addExpected},
    OptionRow{0,
              "fail-on",
              Kind::Value,
              "TEXT",
              {"run as a test: exit 1 if TEXT appears before an", "expected text (repeatable)"},
              nullptr,
              addFailure},
    OptionRow{0,
              "timeout",
              Kind::Value,
              "SECONDS",
              {"run as a test: exit 124 when no expected or fail text",
               "has appeared SECONDS after the command started"},
              nullptr,
              setTimeout},
    OptionRow{'h', "help", Kind::Help, nullptr, {"show this help"}},
    OptionRow{0, "version", Kind::Version, nullptr, {"show the version"}},
};

// The help column starts at character 27; a longer entry puts its help three
// spaces after it on the same line.
QString optionsHelp() {
    constexpr int HelpColumn = 27;
    QString out;
    for (const OptionRow& row : optionTable) {
        // Rows without a short name are indented six spaces, the width of "  -x, ", so every long
        // name starts in the same column.
        QString entry = row.shortName ? QStringLiteral("  -%1, ").arg(QLatin1Char(row.shortName))
                                      : QStringLiteral("      ");
        entry += QLatin1String("--") + QLatin1String(row.longName);
        if (row.valueName) entry += QLatin1Char(' ') + QLatin1String(row.valueName);
        // "  -p, --port DEVICE" is 19 characters and is padded to 27. "  -f, --flow
        // none|xonxoff|rts|xonrts" is 36, so its help follows after three spaces instead.
        entry = entry.size() < HelpColumn ? entry.leftJustified(HelpColumn)
                                          : entry + QLatin1String("   ");
        for (const char* line : row.help) {
            // help always has three slots; a row with fewer lines leaves the rest null, which ends
            // its lines here.
            if (!line) break;
            out += entry + QLatin1String(line) + u'\n';
            // Later lines of the same option are blank up to the help column.
            entry = QString(HelpColumn, u' ');
        }
    }
    return out;
}

// `name` is "--long" or "-s".
const OptionRow* findOption(const QString& name) {
    for (const OptionRow& row : optionTable) {
        // A long name matches only as a whole word, because the caller has already split off any
        // "=value". A short name matches any two-character word whose second character is that
        // letter; the caller passes only words that start with '-'.
        if (name == QLatin1String("--") + QLatin1String(row.longName)) return &row;
        if (row.shortName && name.size() == 2 && name[1] == QLatin1Char(row.shortName)) return &row;
    }
    return nullptr;
}

// Short options that take no value may share one word ("-qt").
bool sharesWord(QChar c) {
    // Flags, help and version qualify, so "-qh" is "-q -h". A value option's letter means the rest
    // of the word is its value, as in "-pCOM1".
    for (const OptionRow& row : optionTable)
        if (row.shortName && row.kind != Kind::Value && c == QLatin1Char(row.shortName))
            return true;
    return false;
}

} // namespace

// Only the head and the command notes are fixed here; the options part is built from optionTable.
QString helpText() {
    const QString head =
        QStringLiteral("Usage: kestrel-cli [OPTIONS] COMMAND [ARGUMENTS]\n"
                       "\n"
                       "Talks to the Net Yaroze console's resident monitor over a serial line.\n"
                       "\n"
                       "Options:\n");
    return head + optionsHelp() +
           QStringLiteral(
               "\n"
               "Commands:\n"
               "  load FILE                      classify and download an executable, then set "
               "the\n"
               "                                 start registers (only after a download that\n"
               "                                 went through; exit 1 if the monitor does not\n"
               "                                 echo them)\n"
               "  dload FILE ADDRESS             download a data file to a hexadecimal address\n"
               "  receive FILE ADDRESS LENGTH    receive a memory block into FILE (LENGTH at most\n"
               "                                 1000000, 16 MiB); FILE is replaced only when the\n"
               "                                 whole block has arrived, else FILE.partial holds\n"
               "                                 what did\n"
               "  dump ADDRESS LENGTH            read a memory block and show it as a hex dump\n"
               "                                 (the layout of xxd); --raw: the bytes themselves\n"
               "  compare FILE ADDRESS           read back FILE's length from ADDRESS and compare\n"
               "                                 (exit 0 identical, 1 different, 2 usage)\n"
               "  auto FILE                      run an auto file (- or a pipe: read as a stream)\n"
               "  term                           interactive terminal; Ctrl-] ends it\n"
               "  ports                          list the serial devices of this machine\n"
               "\n"
               "In term and with --watch, a device or connection that goes away is said once\n"
               "and looked for every second; the terminal goes on once it is back (piped input\n"
               "waits for it). A transfer it cuts short fails.\n"
               "\n"
               "Run as a test (--expect, --fail-on, --timeout): the console's text is shown\n"
               "and searched, during the command and after it (term included), until an\n"
               "expected text appears (exit 0), a fail text appears first (exit 1), the\n"
               "device is lost (exit 1) or SECONDS have passed since the command started\n"
               "(exit 124; a command still running is stopped). A command that fails ends\n"
               "the run with its own status. Example:\n"
               "  kestrel-cli -p /dev/ttyUSB0 --expect \"ALL TESTS PASSED\" --fail-on FAILED \\\n"
               "      --timeout 60 auto run-tests.sio\n"
               "\n"
               "ADDRESS and LENGTH are 1 to 8 hexadecimal digits, 0x first allowed. Binary\n"
               "transfers are refused under xonxoff flow control (it cannot carry binary data).\n"
               "\n"
               "Ctrl-C stops a running transfer as the Stop button does; a second Ctrl-C ends\n"
               "the program. SIGTERM and SIGHUP stop a running command the same way and then\n"
               "end the program (status 1); with nothing running they end it at once (status\n"
               "128 plus the signal number).\n"
               "\n"
               "The program ends once everything sent has crossed the line at the speed of\n"
               "the line settings (at most its line time plus 2 seconds; Ctrl-C ends the wait).\n"
               "\n"
               "Exit status: 0 done and acknowledged; 1 a transfer failed or was stopped, what\n"
               "was sent could not be delivered, or `ports` could not write its list; 2 bad\n"
               "usage, an unreadable file, a port that cannot be opened, or a file that is not\n"
               "an executable for load; 124 the time of --timeout ran out.\n");
}

// Works on a copy because grouped short flags are split by inserting the remainder back into the
// list after the current word. Returns at the first mistake, on --help or on --version; otherwise
// all words are read before any check that spans options.
ParseResult parseCommandLine(const QStringList& given) {
    Options options;
    QStringList args = given;
    QStringList positional;
    bool optionsEnded = false;

    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        // No option starts with a digit: "-1" is a (bad) number, said as such.
        if (optionsEnded || !arg.startsWith(u'-') || arg == u'-' || arg[1].isDigit()) {
            // Positional words keep their order; options may stand before, between or after them.
            // A lone "-" and every word after "--" land here too.
            positional << arg;
            continue;
        }
        if (arg == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        QString name = arg;
        std::optional<QString> inlineValue;
        if (arg.startsWith(QLatin1String("--"))) {
            const qsizetype eq = arg.indexOf(u'=');
            // "--port=COM1" splits into "--port" and "COM1". "--port=" gives an empty inline
            // value, which a value option then reports as missing and a flag refuses as a value.
            if (eq > 0) {
                name = arg.left(eq);
                inlineValue = arg.mid(eq + 1);
            }
        } else if (arg.size() > 2) {
            // For a single-dash word longer than two characters, its first two characters name the
            // option.
            name = arg.left(2);
            if (sharesWord(arg[1])) {
                // "-qt" is "-q -t": the rest of the word is the next flag.
                args.insert(i + 1, QLatin1Char('-') + arg.mid(2));
            } else {
                // "-p/dev/ttyUSB0" gives -p the value "/dev/ttyUSB0". An unknown letter also lands
                // here and is then reported by its whole word.
                inlineValue = arg.mid(2);
            }
        }
        // Takes the inline value, else consumes the next word whatever it looks like, so "--log
        // --quiet" logs to a file named "--quiet". Returns nullopt only when the list has ended.
        auto value = [&]() -> std::optional<QString> {
            if (inlineValue) return inlineValue;
            if (i + 1 < args.size()) return args[++i];
            return std::nullopt;
        };
        const OptionRow* row = findOption(name);
        if (!row) return mistake(QStringLiteral("unknown option '%1'").arg(arg));
        switch (row->kind) {
        case Kind::Help:
            // Help and version answer at once; a mistake in a later word is never reached.
            return Usage{helpText(), ExitOk};
        case Kind::Version:
            return Usage{QStringLiteral("kestrel-cli %1\n").arg(fullVersion()), ExitOk};
        case Kind::Flag:
            if (inlineValue) return mistake(QStringLiteral("option %1 takes no value").arg(name));
            // A flag given twice is just set again.
            options.*(row->flag) = true;
            break;
        case Kind::Value: {
            // A value missing at the end of the list becomes an empty text, so each path below
            // reports it as missing.
            const QString v = value().value_or(QString());
            if (row->apply) {
                if (auto u = row->apply(options, v)) return *u;
            } else if (v.isEmpty()) {
                return mistake(QStringLiteral("--%1 needs %2")
                                   .arg(QLatin1String(row->longName), QLatin1String(row->needs)));
            } else {
                // A plain text option given twice keeps its last value.
                options.*(row->text) = v;
            }
            break;
        }
        }
    }
    // A text that does not parse leaves `line` empty; the refusal is said
    // where the port would have refused it, after the port is known.
    if (!options.settings.isEmpty()) options.line = LineSettings::parse(options.settings);

    // A port word that commPortInName reads as a COM number is refused when that number is outside
    // FirstCommPort to LastNamedCommPort. Words it does not read as a number pass on to the port.
    if (const auto number = commPortInName(options.port);
        number && (*number < FirstCommPort || *number > LastNamedCommPort))
        return mistake(QStringLiteral("--port %1: COM1 to COM8 name the serial ports by number; "
                                      "give any other device by its path")
                           .arg(options.port));
    // Checked only after every word has been read, so --timestamps may come before or after --log.
    if (options.timestamps && options.logPath.isEmpty())
        return mistake(
            QStringLiteral("--timestamps stamps the lines of --log FILE; give --log too"));
    // The first positional word is the command, wherever it stood among the options; the rest
    // become its arguments.
    if (positional.isEmpty()) return mistake(QStringLiteral("no command given"));
    options.command = positional.takeFirst();
    options.arguments = positional;
    // Only the matching row's checks run, and they return from inside the loop; leaving the loop
    // means no command matched.
    for (const Command& c : commands) {
        if (options.command != QLatin1String(c.name)) continue;
        const auto n = options.arguments.size();
        // "receive a.bin 80010000" has 2 arguments where receive wants 3, which gives "'receive'
        // takes 3 arguments".
        if (n < c.minArgs || n > c.maxArgs)
            return mistake(QStringLiteral("'%1' takes %2 argument%3")
                               .arg(options.command)
                               .arg(c.minArgs)
                               .arg(c.minArgs == 1 ? QString() : QStringLiteral("s")));
        for (const QString& a : options.arguments)
            if (a.isEmpty()) return mistake(QStringLiteral("empty argument"));
        // checkNumbers indexes arguments directly, so it must run only after the count check
        // above.
        if (auto u = checkNumbers(options)) return *u;
        if (options.verify && options.command != QLatin1String("load") &&
            options.command != QLatin1String("dload") && options.command != QLatin1String("auto"))
            return mistake(QStringLiteral("--verify goes with load, dload or auto, not '%1'")
                               .arg(options.command));
        if (options.raw && options.command != QLatin1String("dump"))
            return mistake(QStringLiteral("--raw goes with dump, not '%1'").arg(options.command));
        // runsAsTest is true once any of --expect, --fail-on or --timeout was given.
        if (runsAsTest(options) &&
            (options.watch || options.thenTerminal || options.command == QLatin1String("ports")))
            return mistake(QStringLiteral(
                "--expect, --fail-on and --timeout end the program at their verdict: they do not "
                "go with --watch, --then-terminal or ports"));
        if (options.watch && options.command != QLatin1String("load") &&
            options.command != QLatin1String("auto"))
            return mistake(
                QStringLiteral("--watch goes with load or auto, not '%1'").arg(options.command));
        // The watched file is read again at each change; a stream is read once.
        if (options.watch && options.command == QLatin1String("auto") &&
            options.arguments[0] == u'-')
            return mistake(QStringLiteral("--watch needs a file: '-' is standard input, and "
                                          "standard input cannot be watched"));
        // Reached only when the command and every rule that spans options have passed.
        return options;
    }
    return mistake(QStringLiteral("unknown command '%1'").arg(options.command));
}

} // namespace kestrel::cli
