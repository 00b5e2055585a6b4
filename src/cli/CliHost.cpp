/*
 * Routes the Host calls to standard streams. Received text is filtered, handed to onShown and the
 * log, then written to standard output, with CRLF turned into LF when that is not a terminal.
 * Message boxes and notes become single "kestrel-cli:" lines on standard error. Transfers draw a
 * throttled progress line there, which is erased before any other output so the two never share a
 * line. A question waits for Return on standard input through an InputNotifier, and a failed write
 * to standard output silences that stream for good.
 */
#include "CliHost.h"

#include "ConsoleIo.h"
#include "SessionLog.h"
#include "TerminalFilter.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <unistd.h>

namespace kestrel::cli {

namespace {
bool isTerminal(std::FILE* f) {
    return ::isatty(::fileno(f)) == 1;
}

// Divides by 1024 up to GiB with one decimal, so 1536 gives "1.5 KiB"; anything under 1024 is
// printed as whole bytes.
QString humanBytes(double bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB"};
    int u = 0;
    while (bytes >= 1024.0 && u < 3)
        bytes /= 1024.0, ++u;
    return u == 0 ? QStringLiteral("%1 B").arg(qint64(bytes))
                  : QStringLiteral("%1 %2").arg(bytes, 0, 'f', 1).arg(QLatin1String(units[u]));
}
} // namespace

CliHost::CliHost(std::FILE* out, std::FILE* err, bool showProgress)
    : out_(out), err_(err), outIsTerminal_(isTerminal(out)), errIsTerminal_(isTerminal(err)),
      showProgress_(showProgress && isTerminal(err)) {}

// Caret notation flips bit 0x40, so ESC (0x1b) becomes "^[" and DEL (0x7f) becomes "^?"; CR, LF,
// TAB and BS pass unchanged.
QByteArray visibleControls(const QByteArray& text) {
    QByteArray shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\r' && c != '\n' && c != '\t' && c != '\b') || u == 0x7f) {
            shown += '^';
            shown += static_cast<char>(u ^ 0x40);
        } else {
            shown += c;
        }
    }
    return shown;
}

void CliHost::appendToTerminal(const QByteArray& chunk) {
    // An empty filtered result returns before anything else; onShown and the log get the filtered
    // text before newline conversion or caret rewriting.
    QByteArray text = filterReceivedText(chunk);
    if (text.isEmpty()) return;
    if (onShown) onShown(text);
    if (log_) log_->write(text);
    if (!outIsTerminal_)
        text.replace("\r\n", "\n");
    else if (visibleControls_)
        text = visibleControls(text);
    clearProgress();
    writeOut(text);
    // The text is never empty here, since neither rewrite empties it; its last byte tells
    // endOpenLine whether a line is left open.
    lastOut_ = text.back();
}

QString outputFailure(int error) {
    return QStringLiteral("standard output cannot be written (%1)")
        .arg(QString::fromLocal8Bit(std::strerror(error)));
}

void CliHost::writeOut(const QByteArray& bytes) {
    if (outLost_) return;
    // Cleared so the error reported is the one from this write or flush; the note goes to standard
    // error, so it cannot recurse here.
    errno = 0;
    const size_t n = std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), out_);
    if (n == static_cast<size_t>(bytes.size()) && std::fflush(out_) == 0) return;
    const int error = errno;
    outLost_ = true;
    note(outputFailure(error) + QStringLiteral("; what is running goes on without a display"));
}

void CliHost::endOpenLine() {
    if (lastOut_ == '\n') return;
    writeOut(outIsTerminal_ ? "\r\n" : "\n");
    lastOut_ = '\n';
}

void CliHost::clearTerminal() {
    if (!outIsTerminal_) return;
    clearProgress();
    writeOut("\033[H\033[2J");
}

// The fields are the window's; the progress display takes its numbers from
// transferProgress.
void CliHost::setField(int, const QString&) {}

void CliHost::transferProgressEnded() {
    clearProgress();
}

void CliHost::transferProgress(quint64 done, quint64 total) {
    if (!showProgress_) return;
    // The rate timer restarts when a bar begins, when done goes backwards or when the total
    // changes, so the rate covers only the current piece.
    if (!progressShown_ || done < sent_ || total != total_) started_.start();
    sent_ = done;
    total_ = total;
    // Forced when complete, so the final 100% line is drawn despite the throttle.
    drawProgress(done == total);
}

void CliHost::setProgressRange(int, int) {}
void CliHost::setProgressPosition(int) {}

void CliHost::drawProgress(bool force) {
    // Throttles drawing to once per 100 ms unless forced.
    if (!force && lastDraw_.isValid() && lastDraw_.elapsed() < 100) return;
    lastDraw_.start();
    const double fraction = total_ ? double(sent_) / double(total_) : 1.0;
    const double seconds = started_.isValid() ? started_.elapsed() / 1000.0 : 0.0;
    // A rate measured over a few bytes or a few milliseconds says nothing.
    const bool rateKnown = seconds >= 0.5 && sent_ > 0;
    QString tail = QStringLiteral(" %1% %2 of %3")
                       .arg(int(fraction * 100), 3)
                       .arg(humanBytes(double(sent_)), humanBytes(double(total_)));
    if (rateKnown) {
        const double rate = double(sent_) / seconds;
        // With 10000 bytes total and 4000 sent in 2 s, the rate is 2000/s and left is
        // ceil(6000/2000) = 3, shown as "ETA 0:03".
        const qint64 left = qint64(std::ceil(double(total_ - std::min(sent_, total_)) / rate));
        tail += QStringLiteral("  %1/s  ETA %2:%3")
                    .arg(humanBytes(rate))
                    .arg(left / 60)
                    .arg(left % 60, 2, 10, QLatin1Char('0'));
    }
    // One column is left free: a line that fills the last column wraps on
    // some terminals.
    const int columns = terminalColumns() - 1;
    // The bar is at most 30 wide and is dropped below 5 columns, leaving only the numbers; the
    // whole line is cut to the width, at least 1.
    int barWidth = std::min(30, columns - int(tail.size()) - 2);
    QString line;
    if (barWidth >= 5) {
        const int filled = int(fraction * barWidth);
        line =
            QStringLiteral("[%1%2]").arg(QString(filled, u'#'), QString(barWidth - filled, u'-'));
    }
    line = (line + tail).left(std::max(columns, 1));
    // \r returns to the line's start and \033[K erases what an older, longer line left behind.
    std::fputs(QStringLiteral("\r%1\033[K").arg(line).toLocal8Bit().constData(), err_);
    std::fflush(err_);
    progressShown_ = true;
}

int CliHost::terminalColumns() const {
    return cli::terminalColumns(err_);
}

void CliHost::clearProgress() {
    if (!progressShown_) return;
    std::fputs("\r\033[K", err_);
    std::fflush(err_);
    progressShown_ = false;
}

void CliHost::note(const QString& text) {
    clearProgress();
    std::fprintf(err_, "kestrel-cli: %s\n", text.toLocal8Bit().constData());
    std::fflush(err_);
}

void CliHost::messageBox(const QString& text, BoxIcon) {
    ++messages_;
    QString line = text;
    line.replace(u'\n', u' ');
    note(line.trimmed());
}

void CliHost::askUser(const QString& text, std::function<void()> answered) {
    messageBox(text, BoxIcon::Information);
    // A non-terminal standard input is answered immediately.
    if (::isatty(STDIN_FILENO) != 1) {
        note(QStringLiteral("(standard input is not a terminal: going on)"));
        answered();
        return;
    }
    std::fputs("kestrel-cli: press Return to go on", err_);
    std::fflush(err_);
    answer_ = std::make_unique<InputNotifier>();
    QObject::connect(answer_.get(), &InputNotifier::activated, answer_.get(),
                     [this, answered = std::move(answered)] {
                         char c = 0;
                         const auto n = ::read(STDIN_FILENO, &c, 1);
                         // Interrupted or not-ready reads and bytes other than newline keep
                         // waiting; end of input or another read error counts as an answer.
                         if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
                         if (n == 1 && c != '\n') return;
                         // Gone by the time the job goes on.
                         answer_.release()->deleteLater();
                         answered();
                     });
}

void CliHost::withdrawQuestion() {
    if (!answer_) return;
    answer_.reset();
    // Ends the open "press Return" prompt line.
    std::fputc('\n', err_);
    std::fflush(err_);
}

void CliHost::beep() {
    // The bell goes only to a terminal.
    if (errIsTerminal_) std::fputc('\a', err_), std::fflush(err_);
}

} // namespace kestrel::cli
