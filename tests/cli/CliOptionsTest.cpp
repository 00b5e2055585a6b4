/*
 * Tests parseCommandLine, which turns an argument list into either an Options record or a Usage
 * carrying help or error text and an exit status. parseOk unwraps the Options and reports any
 * Usage it gets as a test failure. The tests cover defaults, the long, short, inline and attached
 * value forms, and options placed after the command. They also cover exit status 0 for help and
 * version and exit status 2, with a reason, for each kind of mistake. The rest check the test
 * options (--expect, --fail-on, --timeout), the log options, port names and combined short flags.
 */
#include "CliOptions.h"

#include <gtest/gtest.h>

using namespace kestrel::cli;
using kestrel::FlowControl;
using kestrel::LineSettings;

namespace {

// A Usage result is reported with ADD_FAILURE, which does not stop the test, and a default Options
// is returned in its place, so later checks fail on default values instead of throwing from
// std::get.
Options parseOk(const QStringList& args) {
    auto r = parseCommandLine(args);
    if (auto* u = std::get_if<Usage>(&r)) ADD_FAILURE() << u->text.toStdString();
    return std::holds_alternative<Options>(r) ? std::get<Options>(r) : Options{};
}

// With only a command given, each field must show its empty or off default; only command is
// filled.
TEST(CliOptions, DefaultsComeFromOneTable) {
    const Options o = parseOk({"term"});
    EXPECT_TRUE(o.port.isEmpty());
    EXPECT_TRUE(o.settings.isEmpty());
    EXPECT_FALSE(o.line.has_value());
    EXPECT_EQ(o.flow, FlowControl::None);
    EXPECT_FALSE(o.quiet);
    EXPECT_FALSE(o.thenTerminal);
    EXPECT_EQ(o.command, "term");
}

// Mixes a separated value (-p X), an inline value (--settings=...), and a value attached to a
// short flag (-fxonrts). The words after "dload" are collected in order as arguments.
TEST(CliOptions, LongShortAndInlineForms) {
    const Options o = parseOk({"-p", "/dev/ttyUSB0", "--settings=115200,n,8,1", "-fxonrts", "-q",
                               "--then-terminal", "dload", "game.bin", "80100000"});
    EXPECT_EQ(o.port, "/dev/ttyUSB0");
    EXPECT_EQ(o.settings, "115200,n,8,1");
    // The settings text is kept as typed in settings and also parsed into line, so both must agree
    // with LineSettings::parse of the same text.
    EXPECT_EQ(o.line, LineSettings::parse(u"115200,n,8,1"));
    EXPECT_EQ(o.flow, FlowControl::RtsCtsXonXoff);
    EXPECT_TRUE(o.quiet);
    EXPECT_TRUE(o.thenTerminal);
    EXPECT_EQ(o.command, "dload");
    EXPECT_EQ(o.arguments, (QStringList{"game.bin", "80100000"}));
}

TEST(CliOptions, FlowNamesAndSettingsTextsLandTyped) {
    // Each accepted flow name, written in the mixed case shown, must land as its FlowControl
    // value; the name is streamed on failure to show which row broke.
    const std::pair<const char*, FlowControl> flows[] = {
        {"none", FlowControl::None},
        {"XonXoff", FlowControl::XonXoff},
        {"rts", FlowControl::RtsCts},
        {"xonrts", FlowControl::RtsCtsXonXoff},
    };
    for (const auto& [name, flow] : flows)
        EXPECT_EQ(parseOk({"-f", name, "term"}).flow, flow) << name;

    // Parsed settings keep the text as written, so the upper-case parity letter survives in
    // text().
    const Options upper = parseOk({"-s", "57600,E,7,2", "term"});
    ASSERT_TRUE(upper.line.has_value());
    EXPECT_EQ(upper.line->text(), "57600,E,7,2");
    // A text that says no settings is kept as given for the refusal, which
    // comes once the port is known.
    const Options bad = parseOk({"-s", "fast,q,9,9", "term"});
    // Unparsable settings do not produce a Usage here: the raw text stays in settings and line
    // stays empty.
    EXPECT_EQ(bad.settings, "fast,q,9,9");
    EXPECT_FALSE(bad.line.has_value());
}

// Options are recognised after the command and its arguments. A lone "--" ends option parsing, so
// a file name that starts with a dash becomes an argument. --watch and --verify are set only when
// given.
TEST(CliOptions, OptionsMayFollowTheCommandAndDoubleDashEndsThem) {
    const Options o = parseOk({"load", "game.exe", "--port", "/dev/pts/4"});
    EXPECT_EQ(o.port, "/dev/pts/4");
    EXPECT_EQ(o.arguments, QStringList{"game.exe"});
    EXPECT_EQ(parseOk({"load", "--", "-odd-name.exe"}).arguments, QStringList{"-odd-name.exe"});
    EXPECT_TRUE(parseOk({"load", "game.exe", "--watch"}).watch);
    EXPECT_FALSE(parseOk({"load", "game.exe"}).watch);
    EXPECT_TRUE(parseOk({"auto", "boot.sio", "--verify"}).verify);
    EXPECT_FALSE(parseOk({"auto", "boot.sio"}).verify);
}

// Help in short or long form, help after a command, and --version all return a Usage with exit
// status 0 rather than Options.
TEST(CliOptions, HelpAndVersionExitZero) {
    for (const QStringList& args : {QStringList{"--help"}, QStringList{"-h"},
                                    QStringList{"--version"}, QStringList{"load", "--help"}}) {
        auto r = parseCommandLine(args);
        ASSERT_TRUE(std::holds_alternative<Usage>(r)) << args.join(' ').toStdString();
        EXPECT_EQ(std::get<Usage>(r).exitStatus, 0);
    }
    // The help text must mention the terminal's Ctrl-] key and the receive usage line.
    const auto help = std::get<Usage>(parseCommandLine({"--help"})).text;
    EXPECT_TRUE(help.contains("Ctrl-]"));
    EXPECT_TRUE(help.contains("receive FILE ADDRESS LENGTH"));
}

TEST(CliOptions, MistakesExitTwoWithAReason) {
    // Each row pairs arguments with a fragment that the Usage text must contain. The length and
    // address rows show that LENGTH must lie in 1 to 1000000, that nine hex digits are refused as
    // an ADDRESS, and that the range must end by ffffffff: ffffff00 plus 0x101 bytes ends at
    // 100000000. The last rows refuse the test options with --watch, -t or ports.
    const std::pair<QStringList, const char*> cases[] = {
        {{}, "no command"},
        {{"frobnicate"}, "unknown command"},
        {{"load"}, "'load' takes 1 argument"},
        {{"load", "a", "b"}, "'load' takes 1 argument"},
        {{"dload", "a"}, "'dload' takes 2 arguments"},
        {{"receive", "f", "0"}, "'receive' takes 3 arguments"},
        {{"term", "extra"}, "'term' takes 0 arguments"},
        {{"-x", "term"}, "unknown option '-x'"},
        {{"--port"}, "--port needs a device"},
        {{"--flow", "sideways", "term"}, "unknown flow control 'sideways'"},
        {{"--quiet=yes", "term"}, "takes no value"},
        {{"load", ""}, "empty argument"},
        {{"--log", "", "term"}, "--log needs a file"},
        {{"--log-raw"}, "--log-raw needs a file"},
        {{"--timestamps", "term"}, "give --log too"},
        {{"--watch", "term"}, "--watch goes with load or auto, not 'term'"},
        {{"--watch", "dload", "f", "0"}, "--watch goes with load or auto, not 'dload'"},
        {{"--watch", "auto", "-"}, "standard input cannot be watched"},
#ifndef Q_OS_WIN // there COM9 and above are the system's ports of those names
        {{"-p", "COM9", "term"}, "COM1 to COM8"},
#endif
        {{"--port=com0", "term"}, "COM1 to COM8"},
        {{"--verify", "term"}, "--verify goes with load, dload or auto, not 'term'"},
        {{"--verify", "receive", "f", "0", "1"},
         "--verify goes with load, dload or auto, not 'receive'"},
        {{"dump", "80010000"}, "'dump' takes 2 arguments"},
        {{"dump", "8001000g", "10"}, "ADDRESS '8001000g' is not a hexadecimal number"},
        {{"dump", "80010000", "0"}, "LENGTH '0' must be 1 to 1000000"},
        {{"dump", "80010000", "1000001"}, "LENGTH '1000001' must be 1 to 1000000"},
        {{"dump", "80010000", "0x"}, "LENGTH '0x' is not a hexadecimal number"},
        {{"dump", "ffffff00", "101"}, "ADDRESS ffffff00 and LENGTH 101 go past ffffffff"},
        {{"compare", "f"}, "'compare' takes 2 arguments"},
        {{"compare", "f", "-1"}, "ADDRESS '-1' is not a hexadecimal number"},
        {{"compare", "f", "123456789"}, "ADDRESS '123456789' is not a hexadecimal number"},
        {{"--raw", "receive", "f", "0", "1"}, "--raw goes with dump, not 'receive'"},
        {{"--expect", "", "term"}, "--expect needs a text"},
        {{"--fail-on=", "term"}, "--fail-on needs a text"},
        {{"--timeout", "0", "term"}, "--timeout needs a number of seconds more than 0"},
        {{"--timeout", "1m", "term"}, "not '1m'"},
        {{"--timeout", "-1", "term"}, "not '-1'"},
        {{"--timeout"}, "--timeout needs a number of seconds"},
        {{"--expect", "x", "--watch", "load", "f"}, "do not go with --watch, --then-terminal"},
        {{"--timeout", "5", "-t", "load", "f"}, "do not go with --watch, --then-terminal"},
        {{"--fail-on", "x", "ports"}, "do not go with --watch, --then-terminal or ports"},
    };
    // ASSERT inside the loop stops the test at the first row that parses, since the later checks
    // would read a missing Usage.
    for (const auto& [args, reason] : cases) {
        auto r = parseCommandLine(args);
        ASSERT_TRUE(std::holds_alternative<Usage>(r)) << args.join(' ').toStdString();
        const Usage& u = std::get<Usage>(r);
        EXPECT_EQ(u.exitStatus, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(u.text.contains(reason)) << u.text.toStdString();
    }
}

// Repeated --expect and --fail-on gather in the order given, whatever their form. --timeout takes
// fractional seconds, so 1.5 becomes 1500 ms and 60 becomes 60000.
TEST(CliOptions, TestOptionsGatherTheirTextsAndTime) {
    const Options o = parseOk({"--expect", "ALL TESTS PASSED", "--fail-on=FAILED", "--expect", "OK",
                               "--fail-on", "PANIC", "--timeout", "1.5", "auto", "t.sio"});
    EXPECT_EQ(o.expected, (QStringList{"ALL TESTS PASSED", "OK"}));
    EXPECT_EQ(o.failures, (QStringList{"FAILED", "PANIC"}));
    EXPECT_EQ(o.timeoutMs, 1500);
    EXPECT_TRUE(runsAsTest(o));
    EXPECT_EQ(parseOk({"--timeout=60", "term"}).timeoutMs, 60000);
    EXPECT_FALSE(runsAsTest(parseOk({"term"})));
    // dump accepts 0x and 0X prefixes, and its arguments are kept as typed, not normalised.
    const Options dump = parseOk({"--raw", "dump", "0x80010000", "0X800"});
    EXPECT_TRUE(dump.raw);
    EXPECT_EQ(dump.arguments, (QStringList{"0x80010000", "0X800"}));
    // ffffff00 plus 0x100 bytes ends exactly at ffffffff, the highest allowed last byte, so this
    // is accepted.
    EXPECT_EQ(parseOk({"dump", "ffffff00", "100"}).command, "dump") << "up to the last byte";
}

// The log options are accepted with both term and ports, the command placed last each time.
TEST(CliOptions, LogOptionsGoWithEveryCommand) {
    for (const char* command : {"term", "ports"}) {
        const Options o = parseOk({"--log", "s.log", "--timestamps", "--log-raw=r.bin", command});
        EXPECT_EQ(o.logPath, "s.log");
        EXPECT_TRUE(o.timestamps);
        EXPECT_EQ(o.rawLogPath, "r.bin");
    }
    // timestamps is set only by its own flag, not implied by --log.
    EXPECT_FALSE(parseOk({"--log", "s.log", "load", "x.exe"}).timestamps);
}

// The Windows device path form is accepted on every platform; COM12 is checked only on Windows,
// where the parser must not refuse it.
TEST(CliOptions, PortTakesWindowsPortNames) {
    EXPECT_EQ(parseOk({"-p", "\\\\.\\COM3", "term"}).port, "\\\\.\\COM3");
#ifdef Q_OS_WIN
    EXPECT_EQ(parseOk({"--port", "COM12", "term"}).port, "COM12");
#endif
}

// Short flags without values combine in one word.
TEST(CliOptions, ShortFlagsCombine) {
    const Options o = parseOk({"-qt", "load", "game.exe"});
    EXPECT_TRUE(o.quiet);
    EXPECT_TRUE(o.thenTerminal);
    // A short option that takes a value still takes the rest of the word.
    EXPECT_EQ(parseOk({"-qp/dev/pts/4", "term"}).port, "/dev/pts/4");
}

} // namespace
