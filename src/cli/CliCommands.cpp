#include "CliCommands.h"

#include "AutoFile.h"
#include "CliHost.h"
#include "ConsoleIo.h"
#include "DataDownload.h"
#include "Expect.h"
#include "LocalCommand.h"
#include "MemoryRead.h"
#include "MonitorLink.h"
#include "NumberText.h"
#include "ReceiveFile.h"
#include "SerialPort.h"
#include "Verify.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#ifdef Q_OS_WIN
#include <QSerialPortInfo>
#endif
#include <QTimer>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrel::cli {

namespace {

int exitStatusFor(TransferOutcome outcome) {
    switch (outcome) {
    case TransferOutcome::Completed:
        return ExitOk;
    case TransferOutcome::Failed:
    case TransferOutcome::Stopped:
        return ExitTransferFailed;
    case TransferOutcome::NotStarted:
        return ExitUsage;
    }
    return ExitTransferFailed;
}

// Only regular files are loaded: a device or a pipe has no length to put in
// the header, and /dev/zero would never end.
bool isLoadable(Session& s, const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || S_ISREG(st.st_mode)) return true;
    s.host.note(QStringLiteral("%1: not a regular file").arg(path));
    return false;
}

Task<int> load(Session& s, QString path) {
    if (!isLoadable(s, path)) co_return ExitUsage;
    MonitorLink::Operation operation(s.link);
    TransferHold hold(s.link);
    const QByteArray name = QFile::encodeName(path);
    const LocalCommandResult result = co_await runLocalCommand(s.link, "load", name, name, name);
    co_return exitStatusFor(result.transfer.value_or(TransferOutcome::NotStarted));
}

Task<int> dload(Session& s, QString path, QString addressText) {
    if (!isLoadable(s, path)) co_return ExitUsage;
    MonitorLink::Operation operation(s.link);
    TransferHold hold(s.link);
    co_return exitStatusFor(
        co_await downloadDataFile(s.link, path, parseHex32(addressText.toLatin1())));
}

// What became of a receive that did not finish, said with the count.
void notePartial(Session& s, const ReceiveCapture& capture, const QString& why) {
    const QString kept = capture.received() > 0
                             ? QStringLiteral("; they are kept in %1, %2 is as it was")
                                   .arg(capture.partialPath(), capture.path())
                             : QStringLiteral("; %1 is as it was").arg(capture.path());
    s.host.note(QStringLiteral("%1: %2 of %3 bytes arrived%4")
                    .arg(why)
                    .arg(capture.received())
                    .arg(capture.expected())
                    .arg(kept));
}

Task<int> receive(Session& s, QStringList args) {
    MonitorLink::Operation operation(s.link);
    ReceiveCapture capture(s.link);
    s.capture = &capture;
    const auto forget = qScopeGuard([&s] { s.capture = nullptr; });
    std::optional<TransferOutcome> finished;
    capture.onFinished = [&](TransferOutcome outcome, quint32) {
        finished = outcome;
        s.link.wake();
    };
    const ReceiveStart start = co_await receiveDataFileCommand(s.link, capture, [&] {
        return std::optional<ReceiveRequest>(ReceiveRequest{args[0], args[1], args[2]});
    });
    switch (start) {
    case ReceiveStart::Capturing:
        break;
    case ReceiveStart::NoPrompt:
        co_return ExitTransferFailed;
    default:
        co_return ExitUsage;
    }
    // A device that went away while the request went out is gone before the
    // wait could hear of it.
    if (!finished && s.port.portOpen()) {
        // Ends when the block is in the file, or when the line has been quiet.
        qint64 heardAt = s.host.steadyMs();
        const QMetaObject::Connection heard =
            QObject::connect(&s.port, &SerialPort::readyRead, [&] {
                heardAt = s.host.steadyMs();
                s.host.transferProgress(capture.received(), capture.expected());
            });
        const auto unhear = qScopeGuard([&heard] { QObject::disconnect(heard); });
        s.host.transferProgress(0, capture.expected());
        while (!finished && s.port.portOpen() && s.host.steadyMs() < heardAt + ReceiveQuietMs)
            co_await s.link.pause(heardAt + ReceiveQuietMs);
    }
    if (!finished) {
        const QString why = s.port.portOpen() ? QStringLiteral("the line went quiet")
                                              : QStringLiteral("the device went away");
        capture.stop();
        notePartial(s, capture, why);
        co_return ExitTransferFailed;
    }
    switch (*finished) {
    case TransferOutcome::Completed:
        s.host.note(QStringLiteral("%1 bytes received into %2")
                        .arg(capture.received())
                        .arg(capture.path()));
        co_return ExitOk;
    case TransferOutcome::Stopped:
        notePartial(s, capture, QStringLiteral("receive stopped"));
        co_return ExitTransferFailed;
    default:
        co_return ExitTransferFailed;
    }
}

// The xxd layout: the address, 16 bytes a line in groups of two, and the
// bytes that are printable ASCII beside them.
QByteArray hexDump(quint32 address, const QByteArray& bytes) {
    QByteArray out;
    out.reserve(bytes.size() / 16 * 68 + 68);
    for (qsizetype row = 0; row < bytes.size(); row += 16) {
        const QByteArray line = bytes.mid(row, 16);
        out += QByteArray::number(address + quint32(row), 16).rightJustified(8, '0') + ": ";
        for (qsizetype i = 0; i < 16; ++i) {
            out += i < line.size() ? QByteArray::number(quint8(line[i]), 16).rightJustified(2, '0')
                                   : QByteArray("  ");
            if (i % 2 == 1) out += ' ';
        }
        out += ' ';
        for (const char c : line)
            out += c >= 0x20 && c < 0x7f ? c : '.';
        out += '\n';
    }
    return out;
}

// Standard output as the result of a command, not the console's text: a
// failed write fails the command.
bool writeResult(Session& s, const QByteArray& bytes) {
    errno = 0;
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) == size_t(bytes.size()) &&
        std::fflush(stdout) == 0)
        return true;
    s.host.note(outputFailure(errno));
    return false;
}

// What became of a memory read that did not bring the whole block.
void noteShortBlock(Session& s, const MemoryBlock& block, quint32 length) {
    const QString why =
        block.outcome == TransferOutcome::Stopped ? QStringLiteral("read stopped") : block.failure;
    s.host.note(
        QStringLiteral("%1: %2 of %3 bytes arrived").arg(why).arg(block.bytes.size()).arg(length));
}

Task<int> dump(Session& s, quint32 address, quint32 length, bool raw) {
    const MemoryBlock block = co_await readMemory(s.link, address, length);
    if (block.outcome == TransferOutcome::NotStarted) {
        s.host.note(block.failure);
        co_return ExitUsage;
    }
    // What did arrive is shown too.
    if (!writeResult(s, raw ? block.bytes : hexDump(address, block.bytes)))
        co_return ExitTransferFailed;
    if (block.outcome == TransferOutcome::Completed) co_return ExitOk;
    noteShortBlock(s, block, length);
    co_return ExitTransferFailed;
}

Task<int> compare(Session& s, QString path, quint32 address) {
    if (!isLoadable(s, path)) co_return ExitUsage;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        s.host.note(QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
        co_return ExitUsage;
    }
    if (file.size() == 0 || file.size() > LargestReceiveLength) {
        s.host.note(QStringLiteral("%1: %2 bytes; a compare reads 1 to %3 (16 MiB)")
                        .arg(path)
                        .arg(file.size())
                        .arg(LargestReceiveLength));
        co_return ExitUsage;
    }
    if (!fitsAddressSpace(address, quint64(file.size()))) {
        s.host.note(QStringLiteral("%1: %2 bytes from %3 go past ffffffff")
                        .arg(path)
                        .arg(file.size())
                        .arg(QString::asprintf("%08lx", static_cast<unsigned long>(address))));
        co_return ExitUsage;
    }
    const QByteArray expected = file.readAll();
    if (expected.size() != file.size()) {
        s.host.note(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        co_return ExitUsage;
    }
    file.close();
    const auto length = quint32(expected.size());
    const MemoryBlock block = co_await readMemory(s.link, address, length);
    if (block.outcome == TransferOutcome::NotStarted) {
        s.host.note(block.failure);
        co_return ExitUsage;
    }
    if (block.outcome != TransferOutcome::Completed) {
        noteShortBlock(s, block, length);
        co_return ExitTransferFailed;
    }
    qsizetype first = -1;
    qsizetype differing = 0;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        if (expected[i] == block.bytes[i]) continue;
        if (first < 0) first = i;
        ++differing;
    }
    if (first < 0) {
        const bool written =
            writeResult(s, QStringLiteral("Identical: %1 bytes at %2.\n")
                               .arg(length)
                               .arg(QString::asprintf("%08lx", static_cast<unsigned long>(address)))
                               .toLatin1());
        co_return written ? ExitOk : ExitTransferFailed;
    }
    writeResult(s, QStringLiteral("Compare failed %1; %2 %3.\n")
                       .arg(byteDifference(address + quint32(first), quint8(expected[first]),
                                           quint8(block.bytes[first])))
                       .arg(differing)
                       .arg(differing == 1 ? QStringLiteral("byte differs")
                                           : QStringLiteral("bytes differ"))
                       .toLatin1());
    co_return ExitTransferFailed;
}

Task<int> autoFile(Session& s, QString path) {
    MonitorLink::Operation operation(s.link);
    AutoRunner runner(s.link);
    runner.readsStreams = true;
    // "-" is standard input, read as a stream like any pipe.
    const QString file = path == QLatin1String("-") ? QStringLiteral("/dev/stdin") : path;
    const AutoRunResult result = co_await runner.runAutoFile(file, TransferHold(s.link));
    switch (result.end) {
    case AutoRunResult::End::NotOpened:
        co_return ExitUsage;
    case AutoRunResult::End::Stopped:
    case AutoRunResult::End::ReadError:
    case AutoRunResult::End::DeviceLost:
        co_return ExitTransferFailed;
    case AutoRunResult::End::Completed:
        break;
    }
    co_return result.failedTransfers > 0 ? ExitTransferFailed : ExitOk;
}

bool testSettled(const Session& s) {
    return s.test && s.test->settled();
}

// Reads what is waiting on standard input without blocking: the bytes, or an
// empty array at its end.
std::optional<QByteArray> readStdin() {
    char buffer[4096];
    const auto n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) return QByteArray(buffer, n);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return std::nullopt;
    return QByteArray();
}

} // namespace

void stopRunning(Session& s) {
    s.link.stopTransfer();
    if (s.capture) s.capture->stop();
}

QStringList serialDevices() {
    QStringList found;
#ifdef Q_OS_WIN
    for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts())
        found << (port.description().isEmpty()
                      ? port.portName()
                      : QStringLiteral("%1 (%2)").arg(port.portName(), port.description()));
    return found;
#endif
    const auto add = [&found](const QString& folder, const QStringList& patterns) {
        const QDir dir(folder);
        for (const QFileInfo& entry : dir.entryInfoList(
                 patterns, QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
            const QString target = entry.symLinkTarget();
            found << (target.isEmpty() ? entry.filePath()
                                       : QStringLiteral("%1 -> %2").arg(entry.filePath(), target));
        }
    };
    add(QStringLiteral("/dev"), {QStringLiteral("ttyUSB*"), QStringLiteral("ttyACM*")});
    add(QStringLiteral("/dev/serial/by-id"), {QStringLiteral("*")});
    return found;
}

#ifdef Q_OS_WIN
constexpr const char* NoDevicesFound = "no serial ports found\n";
#else
constexpr const char* NoDevicesFound =
    "no serial devices found (/dev/ttyUSB*, /dev/ttyACM*, /dev/serial/by-id/*)\n";
#endif

int listPorts(std::FILE* out, std::FILE* err) {
    const QStringList devices = serialDevices();
    errno = 0;
    if (devices.isEmpty()) std::fputs(NoDevicesFound, out);
    for (const QString& d : devices)
        std::fprintf(out, "%s\n", d.toLocal8Bit().constData());
    // The list is all this command gives: a list that did not arrive fails it.
    if (std::fflush(out) == 0 && !std::ferror(out)) return ExitOk;
    std::fprintf(err, "kestrel-cli: %s\n", outputFailure(errno).toLocal8Bit().constData());
    return ExitTransferFailed;
}

Task<int> deliverSent(Session& s, int status) {
    const int failed = status == ExitOk ? ExitTransferFailed : status;

    switch (co_await s.link.finishSending()) {
    case MonitorLink::Delivery::Delivered:
        co_return status;
    case MonitorLink::Delivery::Stopped:
        // SIGTERM and SIGHUP end the program with a status of their own.
        if (s.interrupts.endingSignal() != 0) co_return status;
        s.host.note(QStringLiteral("stopped before everything sent had crossed the line to %1")
                        .arg(s.port.deviceName()));
        co_return failed;
    case MonitorLink::Delivery::DeviceLost:
        co_return failed; // the loss has been said
    case MonitorLink::Delivery::TimedOut:
        break;
    }
    s.host.note(QStringLiteral("%1 bytes could not be sent to %2: the line did not take them in "
                               "time")
                    .arg(s.port.outBufferCount())
                    .arg(s.port.deviceName()));
    co_return failed;
}

Task<int> runCommand(Session& s, const Options& o) {
    const QStringList& a = o.arguments;
    if (o.command == QLatin1String("load")) co_return co_await load(s, a[0]);
    if (o.command == QLatin1String("dload")) co_return co_await dload(s, a[0], a[1]);
    if (o.command == QLatin1String("receive")) co_return co_await receive(s, a);
    if (o.command == QLatin1String("dump"))
        co_return co_await dump(s, *parseStrictHex32(a[0]), *parseStrictHex32(a[1]), o.raw);
    if (o.command == QLatin1String("compare"))
        co_return co_await compare(s, a[0], *parseStrictHex32(a[1]));
    if (o.command == QLatin1String("auto")) co_return co_await autoFile(s, a[0]);
    co_return co_await runTerminal(s);
}

Task<int> awaitVerdict(Session& s, int status) {
    TestRun& test = *s.test;
    if (status != ExitOk && !test.timedOut) co_return status;
    // Ctrl-C from here on ends the wait; one that stopped the command has
    // ended the run above.
    s.link.clearAbort();
    // A lost line settles the run once it is told, after what came before
    // the loss has been read.
    while (!test.settled() && !s.link.isAborting()) {
        if (s.host.steadyMs() >= test.deadlineMs) {
            test.timedOut = true;
            break;
        }
        co_await s.link.pause(test.deadlineMs);
    }
    switch (test.watch.found()) {
    case TextWatch::Found::Expected:
        co_return ExitOk;
    case TextWatch::Found::Failure:
        s.host.endOpenLine();
        s.host.note(QStringLiteral("the console printed '%1'")
                        .arg(QString::fromLocal8Bit(test.watch.foundText())));
        co_return ExitTransferFailed;
    case TextWatch::Found::Nothing:
        break;
    }
    s.host.endOpenLine();
    if (test.timedOut) {
        s.host.note(QStringLiteral("the time ran out: nothing expected appeared"));
        co_return ExitTimedOut;
    }
    // A lost device has said so itself.
    if (s.link.isAborting())
        s.host.note(QStringLiteral("stopped before anything expected appeared"));
    co_return ExitTransferFailed;
}

Task<int> runTerminal(Session& s) {
    int status = ExitOk;
    bool ended = false;
    // A lost device does not end the terminal: the port looks for it again
    // (a test ends there).
    s.waitsForDevice = !s.test;
    const auto done = qScopeGuard([&s] { s.waitsForDevice = false; });
    if (s.interrupts.endingSignal() != 0) co_return 128 + s.interrupts.endingSignal();
    const auto end = [&] {
        ended = true;
        s.link.wake();
    };
    InputNotifier input;

    if (::isatty(STDIN_FILENO) == 1) {
        s.host.note(
            QStringLiteral("connected to %1; Ctrl-] ends the terminal").arg(s.port.deviceName()));
        RawTerminal raw;
        // The connections go before what they use.
        QObject context;
        QObject::connect(&s.interrupts, &InterruptBridge::endRequested, &context, [&] {
            status = 128 + s.interrupts.endingSignal();
            end();
        });
        QObject::connect(&input, &InputNotifier::activated, &context, [&] {
            const auto bytes = readStdin();
            if (!bytes) return;
            if (bytes->isEmpty()) return end();
            // Each key goes to the console as one byte, at the moment it is typed.
            for (char c : *bytes) {
                if (c == 0x1d) return end(); // Ctrl-]
                MonitorLink::Operation keystroke(s.link);
                s.link.sendText(QByteArray(1, c));
            }
        });
        while (!ended && !testSettled(s))
            co_await s.link.untilWoken();
        co_return status;
    }

    // Piped: the monitor ends lines at CR, so newlines go out as CR. While
    // the device is gone the input waits for it, and so does the end, which
    // comes once the line has been quiet for a while after the input ended
    // and what it gave has crossed the line.
    bool inputEnded = false;
    bool delivered = false;
    qint64 heardAt = 0;
    QObject context;
    QObject::connect(&s.interrupts, &InterruptBridge::endRequested, &context, [&] {
        status = 128 + s.interrupts.endingSignal();
        end();
    });
    QObject::connect(&s.port, &SerialPort::readyRead, &context, [&] {
        if (delivered) heardAt = s.host.steadyMs();
    });
    QObject::connect(&s.port, &SerialPort::deviceRestored, &context, [&] {
        if (delivered)
            heardAt = s.host.steadyMs();
        else if (!inputEnded)
            input.setEnabled(true);
    });
    QObject::connect(&input, &InputNotifier::activated, &context, [&] {
        if (!s.port.portOpen()) {
            input.setEnabled(false);
            return;
        }
        const auto bytes = readStdin();
        if (!bytes) return;
        if (bytes->isEmpty()) {
            input.setEnabled(false);
            inputEnded = true;
            s.link.wake();
            return;
        }
        QByteArray out = *bytes;
        out.replace('\n', '\r');
        MonitorLink::Operation operation(s.link);
        s.link.sendText(out);
    });
    while (!ended && !testSettled(s)) {
        if (inputEnded && !delivered) {
            // The console answers the last lines only once they have crossed
            // the line; the quiet time counts from then.
            const int sent = co_await deliverSent(s, ExitOk);
            // Run as a test, a line lost meanwhile ends the run once what
            // came before the loss has been read: that is the verdict.
            if (sent != ExitOk && (!s.test || s.port.portOpen())) {
                status = sent;
                break;
            }
            delivered = true;
            heardAt = s.host.steadyMs();
        }
        const qint64 quietEnd = heardAt + PipeQuietMs;
        if (delivered && s.port.portOpen() && s.host.steadyMs() >= quietEnd) break;
        co_await s.link.pause(delivered ? std::optional(quietEnd) : std::nullopt);
    }
    co_return status;
}

} // namespace kestrel::cli
