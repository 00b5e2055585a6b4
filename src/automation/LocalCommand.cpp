/*
 * Runs one local command by finding its keyword in a fixed table and awaiting the matching
 * handler, with a MonitorLink::Operation held for the whole command. Each handler receives a
 * Command that bundles the link, its host and references to the arguments. Only "dload" and "load"
 * report a TransferOutcome; the other handlers return an empty optional. onDownloadExecutable
 * refuses while the line is taken, asks for a file, holds the line and passes the path through
 * "load".
 */
#include "LocalCommand.h"

#include "DataDownload.h"
#include "ExecutableDownload.h"
#include "ExecutableFormat.h"
#include "FileAccess.h"
#include "MonitorLink.h"
#include "NumberText.h"
#include "Strings.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <utility>

namespace kestrel {

namespace {

// A count of seconds whose milliseconds still fit the host's int sleep.
constexpr qint32 LongestSleepSeconds = 2147483;
// Given after every "dload", whether or not the download succeeded.
constexpr int PauseAfterDataLoadMs = 1000;

// The argument fields refer to runLocalCommand's own parameters, which live in its coroutine
// frame, so a Command is valid only while that call is running.
struct Command {
    MonitorLink& link;
    Host& host;
    const QByteArray& firstArg;
    const QByteArray& secondArg;
    const QByteArray& rest;

    void append(const QByteArray& piece) { host.appendToTerminal(piece); }
};

using Handler = Task<std::optional<TransferOutcome>> (*)(Command&);

Task<std::optional<TransferOutcome>> dataLoad(Command& c) {
    // The second argument is the load address in hexadecimal, and the first is the file path.
    const quint32 address = parseHex32(c.secondArg);
    // Only a wait for the monitor to be ready: without the prompt the
    // download still goes ahead and reports its own failures.
    co_await c.link.awaitPrompt();
    const TransferOutcome outcome =
        co_await downloadDataFile(c.link, QFile::decodeName(c.firstArg), address);
    co_await c.link.sleep(PauseAfterDataLoadMs);
    co_return outcome;
}

Task<std::optional<TransferOutcome>> executableLoad(Command& c) {
    const QString path = QFile::decodeName(c.firstArg);
    c.append(QByteArrayLiteral("\r"));
    // The format is classified before the name is echoed, so the terminal shows a CR and then, for
    // example, "game.exe: PSX-EXE format.".
    const ExecutableFormat format = classifyExecutable(path);
    c.append(c.firstArg);
    switch (format) {
    case ExecutableFormat::PsExe:
        c.append(QByteArrayLiteral(": PSX-EXE format.\r"));
        co_return co_await downloadPsExe(c.link, path);
    case ExecutableFormat::AOut:
        c.append(QByteArrayLiteral(": A-OUT format.\r"));
        co_return co_await downloadAOut(c.link, path);
    // S-Format is recognised but never sent, so the result is NotStarted.
    case ExecutableFormat::SFormat:
        c.append(QByteArrayLiteral(": S-Format.\r"));
        co_return TransferOutcome::NotStarted;
    case ExecutableFormat::NotExecutable:
        break;
    }
    // A file that cannot be read is no executable either, but what the user
    // needs to hear is why it cannot be read.
    ExclusiveFile file;
    // This open is reached only for NotExecutable, and it separates an unreadable file from one
    // that is readable but not an executable.
    if (const FileErrorCategory error = file.open(path, ExclusiveFile::Mode::Read);
        error != FileErrorCategory::None) {
        c.host.messageBox(cantOpenFileMessage(path, error));
        c.append(QByteArrayLiteral("\t\t: Cannot open file for download.\r"));
        co_return TransferOutcome::NotStarted;
    }
    c.append(
        QByteArrayLiteral(": Not a PlayStation executable - Use Download Datafile instead.\r"));
    co_return TransferOutcome::NotStarted;
}

Task<std::optional<TransferOutcome>> messageBox(Command& c) {
    // The text shown is everything after the keyword. From an auto file it arrives already
    // lower-cased, so "local msgbox Insert Disc" shows "insert disc".
    co_await c.link.waitForUser(QString::fromLocal8Bit(c.rest));
    co_return std::nullopt;
}

Task<std::optional<TransferOutcome>> waitForOk(Command& c) {
    co_await c.link.waitForUser(strings::text(strings::ClickOkWhenReady));
    co_return std::nullopt;
}

Task<std::optional<TransferOutcome>> clearScreen(Command& c) {
    c.host.clearTerminal();
    co_return std::nullopt;
}

Task<std::optional<TransferOutcome>> echo(Command& c) {
    c.append(c.rest);
    c.append(QByteArrayLiteral("\r"));
    co_return std::nullopt;
}

Task<std::optional<TransferOutcome>> quitProgram(Command& c) {
    c.host.requestQuit();
    co_return std::nullopt;
}

Task<std::optional<TransferOutcome>> nestedAuto(Command& c) {
    c.append(QByteArrayLiteral("Nesting of AUTO files is not supported.\r"));
    co_return std::nullopt;
}

Task<std::optional<TransferOutcome>> help(Command& c) {
    c.append(QByteArrayLiteral("HELP: See KESTREL.DOC for help.\r"));
    co_return std::nullopt;
}

Task<std::optional<TransferOutcome>> beep(Command& c) {
    c.host.beep();
    co_return std::nullopt;
}

Task<std::optional<TransferOutcome>> sleepSeconds(Command& c) {
    c.append(QByteArrayLiteral("Going to sleep for "));
    c.append(c.firstArg);
    c.append(QByteArrayLiteral(" seconds..."));
    // A negative count sleeps not at all; a count whose milliseconds would
    // overflow sleeps as long as the host's sleep can.
    const qint32 seconds = std::clamp(parseDecimal32(c.firstArg), 0, LongestSleepSeconds);
    // After the clamp the product fits in an int: 2147483 × 1000 = 2147483000, which is below
    // 2147483647. "local sleep 5" waits 5000 ms.
    if (seconds > 0) co_await c.link.sleep(seconds * 1000);
    c.append(QByteArrayLiteral("done.\r"));
    co_return std::nullopt;
}

// The size of 11 must match the number of entries. Names are compared exactly and are
// case-sensitive.
const std::array<std::pair<QByteArrayView, Handler>, 11> Commands{{
    {"dload", dataLoad},
    {"load", executableLoad},
    {"msgbox", messageBox},
    {"pause", waitForOk},
    {"cls", clearScreen},
    {"echo", echo},
    {"quit", quitProgram},
    {"auto", nestedAuto},
    {"help", help},
    {"beep", beep},
    {"sleep", sleepSeconds},
}};

} // namespace

Task<LocalCommandResult> runLocalCommand(MonitorLink& link, QByteArray keyword, QByteArray firstArg,
                                         QByteArray secondArg, QByteArray rest) {
    MonitorLink::Operation operation(link);
    Command command{link, link.host(), firstArg, secondArg, rest};
    for (const auto& [name, handler] : Commands)
        if (QByteArrayView(keyword) == name) co_return {true, co_await handler(command)};
    // An unknown keyword is echoed back, and the result has recognised set to false and no
    // transfer.
    command.append(keyword);
    command.append(QByteArrayLiteral(" - **** NOT A VALID LOCAL COMMAND ****\r"));
    co_return {false, std::nullopt};
}

Task<std::optional<TransferOutcome>> onDownloadExecutable(MonitorLink& link,
                                                          FileChooser chooseFile) {
    MonitorLink::Operation operation(link);
    if (link.lineTaken()) {
        link.host().messageBox(strings::text(strings::UploadInProgress));
        co_return std::nullopt;
    }
    const std::optional<QString> path = chooseFile(ExecutableFileFilter);
    if (!path) co_return std::nullopt;
    // The hold is taken only after a file has been chosen, so cancelling the chooser never holds
    // the line.
    TransferHold hold(link);
    const QByteArray name = QFile::encodeName(*path);
    // The same path fills firstArg, secondArg and rest, and executableLoad reads only firstArg.
    co_return (co_await runLocalCommand(link, QByteArrayLiteral("load"), name, name, name))
        .transfer;
}

} // namespace kestrel
