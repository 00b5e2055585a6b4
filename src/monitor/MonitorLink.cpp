#include "MonitorLink.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "LineSettings.h"
#include "SerialPort.h"
#include "Strings.h"

namespace kestrel {

namespace {
const QString Idle = QStringLiteral("    ");
constexpr int WaitSliceMs = 250;
// A console printing faster than the view takes it would otherwise keep the
// receive loop reading for as long as it prints, with the window frozen. What
// is left over is taken on the next turn of the event loop.
constexpr qsizetype ReceiveChunkLimit = 16 * 1024;
} // namespace

MonitorLink::MonitorLink(SerialPort& port, Host& host) : port_(port), host_(host) {
    wakeTimer_.setSingleShot(true);
    wakeTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&wakeTimer_, &QTimer::timeout, [this] { wake(); });
    // The wake-ups of a job: whatever it waits for can only have changed
    // with one of these. Queued, so the job always resumes from the event
    // loop: a port signals readyRead from inside a call that looks at its
    // buffer, and the window's own calls must not run a step of the job
    // in their middle.
    const auto wakeJob = [this] { wake(); };
    QObject::connect(&port_, &SerialPort::readyRead, &wakeTimer_, wakeJob, Qt::QueuedConnection);
    QObject::connect(&port_, &SerialPort::bytesWritten, &wakeTimer_, wakeJob, Qt::QueuedConnection);
    QObject::connect(&port_, &SerialPort::deviceLost, &wakeTimer_, wakeJob, Qt::QueuedConnection);
    // What arrives while no conversation reads the line is shown from the
    // event loop; a zero timer takes a burst of arrivals in one pass.
    receiveTimer_.setSingleShot(true);
    receiveTimer_.setInterval(0);
    QObject::connect(&receiveTimer_, &QTimer::timeout, [this] {
        if (receiveHandler_)
            receiveHandler_();
        else
            takeReceived();
    });
    QObject::connect(&port_, &SerialPort::readyRead, &receiveTimer_, [this] {
        if (!lineHeld()) receiveTimer_.start();
    });
}

MonitorLink::~MonitorLink() {
    // A job still suspended unwinds here, releasing what it holds; whoever
    // watched the link is going too.
    engagedObserver_ = {};
    idleHandler_ = {};
    suspended_ = {};
    job_ = Task<void>();
}

// --- the running job -------------------------------------------------------

bool MonitorLink::start(Task<void> job, std::function<void()> ended) {
    if (job_.valid()) return false;
    job_ = std::move(job);
    jobEnded_ = std::move(ended);
    noteEngaged();
    job_.start([this] {
        // The job's frame is suspended at its end: it may go now.
        Task<void> finished = std::move(job_);
        std::function<void()> tell = std::exchange(jobEnded_, {});
        suspended_ = {};
        wakeTimer_.stop();
        finished = Task<void>();
        noteEngaged();
        if (tell) tell();
        noteIdle();
    });
    return true;
}

void MonitorLink::setCapturing(bool on) {
    capturing_ = on;
    noteEngaged();
}

void MonitorLink::noteEngaged() {
    const bool now = engaged();
    if (now == engagedTold_) return;
    engagedTold_ = now;
    if (engagedObserver_) engagedObserver_(now);
}

void MonitorLink::noteIdle() {
    if (idle() && idleHandler_) idleHandler_();
}

MonitorLink::Pause MonitorLink::pause(std::optional<qint64> atMs) {
    const qint64 latest = host_.steadyMs() + WaitSliceMs;
    return Pause{*this, atMs ? std::min(*atMs, latest) : latest};
}

void MonitorLink::suspend(std::coroutine_handle<> job, qint64 atMs) {
    suspended_ = job;
    wakeAtMs_ = atMs;
    if (atMs == NoDeadline) return;
    wakeTimer_.start(static_cast<int>(std::clamp<qint64>(atMs - host_.steadyMs(), 0, WaitSliceMs)));
}

void MonitorLink::wake() {
    if (!suspended_) return;
    wakeTimer_.stop();
    std::exchange(suspended_, {}).resume();
}

Task<void> MonitorLink::sleep(int msecs) {
    if (msecs <= 0 || abortRequested_) co_return;
    host_.sleeping(msecs);
    sleepCut_ = false;
    sleeping_ = true;
    const qint64 end = host_.steadyMs() + msecs;
    while (!abortRequested_ && !sleepCut_ && host_.steadyMs() < end)
        co_await pause(end);
    sleeping_ = false;
}

void MonitorLink::cutSleep() {
    sleepCut_ = true;
    wake();
}

Task<void> MonitorLink::waitForUser(const QString& text) {
    userAnswered_ = false;
    host_.askUser(text, [this] {
        userAnswered_ = true;
        wake();
    });
    while (!userAnswered_ && !abortRequested_)
        co_await pause();
    if (!userAnswered_) host_.withdrawQuestion();
}

// --- transmit path -------------------------------------------------------

bool MonitorLink::sendText(const QByteArray& bytes) {
    host_.setField(FieldActivity, QStringLiteral("TX  "));
    if (port_.portOpen()) {
        if (port_.output(bytes)) {
            const qint64 nowUs = host_.steadyMs() * 1000;
            lineFreeAtUs_ = std::max(lineFreeAtUs_, nowUs) + lineTimeUs(bytes.size());
        } else {
            reportSendFailure();
        }
    }
    host_.setField(FieldActivity, Idle);
    return true;
}

bool MonitorLink::sendByte(int byte) {
    return sendText(QByteArray(1, static_cast<char>(byte & 0xff)));
}

bool MonitorLink::sendLoadHeader(quint32 address, quint32 length) {
    protocol_.sendLoadHeader(address, length);
    sendQueued(Writes::Bytewise);
    return true;
}

void MonitorLink::sendQueued(Writes writes) {
    while (protocol_.hasOutput()) {
        const QByteArray piece = protocol_.nextOutput();
        if (writes == Writes::Bytewise) {
            for (const char byte : piece)
                sendByte(static_cast<unsigned char>(byte));
        } else if (writes == Writes::Frame && piece.size() == FrameSize + 2) {
            sendText(piece.first(1));
            sendText(piece.sliced(1, FrameSize));
            sendText(piece.last(1));
        } else {
            sendText(piece);
        }
    }
}

qint64 MonitorLink::lineTimeUs(qint64 bytes) {
    if (const LineSettings line = port_.settings(); !lineSettings_ || line != *lineSettings_) {
        lineSettings_ = line;
        const qint64 parityBits = line.parity == LineSettings::Parity::None ? 0 : 1;
        const qint64 halfStopBits = line.stopBits == LineSettings::StopBits::One          ? 2
                                    : line.stopBits == LineSettings::StopBits::OneAndHalf ? 3
                                                                                          : 4;
        halfBitsPerByte_ = 2 * (1 + line.dataBits + parityBits) + halfStopBits;
        lineSpeed_ = std::max<qint64>(line.speed, 1);
    }
    return bytes * halfBitsPerByte_ * 1'000'000 / (2 * lineSpeed_);
}

qint64 MonitorLink::lineTimeLeftMs() {
    const qint64 leftUs = lineFreeAtUs_ - host_.steadyMs() * 1000;
    return leftUs > 0 ? (leftUs + 999) / 1000 : 0;
}

void MonitorLink::reportSendFailure() {
    if (operationDepth_ == 0 || !failureReported_) {
        failureReported_ = operationDepth_ > 0;
        host_.messageBox(strings::text(strings::SendFailed));
    }
    host_.setField(FieldState, QStringLiteral("Comms failure."));
}

MonitorLink::Operation::Operation(MonitorLink& link) : link_(link) {
    if (link_.operationDepth_++ == 0) link_.failureReported_ = false;
}

MonitorLink::Operation::~Operation() {
    if (--link_.operationDepth_ == 0) {
        link_.failureReported_ = false;
        link_.noteIdle();
    }
}

// --- receive path --------------------------------------------------------

void MonitorLink::takeReceived() {
    if (lineHeld() || port_.inBufferCount() == 0) return;
    // The host's calls below may open a dialog; the line stays the
    // receive path's, and the program running, until this pass is over.
    const Operation operation(*this);
    const ReceiveEventsOff pass(*this);
    host_.setField(FieldActivity, QStringLiteral("  RX"));
    QByteArray chunk;
    while (chunk.size() < ReceiveChunkLimit && port_.inBufferCount() > 0)
        chunk += port_.read(ReceiveChunkLimit - chunk.size());
    qsizetype captured = 0;
    if (capturing_ && captureWriter_) {
        // A copy: the writer may end the capture, and its owner with it.
        const CaptureWriter writer = captureWriter_;
        captured = std::clamp<qsizetype>(writer(chunk), 0, chunk.size());
    }
    if (!displaySuppressed() && captured < chunk.size()) {
        // A zero byte must not cut off the rest of what arrived with it: the
        // display drops zero bytes and shows everything after them.
        QByteArray shown = chunk.sliced(captured);
        shown.replace('\0', QByteArray());
        host_.appendToTerminal(shown);
    }
    host_.setField(FieldActivity, Idle);
}

void MonitorLink::releaseLine() {
    // Whatever came while the line was held, or is left over, is taken next.
    if (--lineHolds_ == 0) receiveTimer_.start();
}

// --- holding the line -----------------------------------------------------

TransferHold::TransferHold(MonitorLink& link, Kind kind) : link_(&link) {
    busy_ = kind != Kind::Display;
    quiet_ = kind != Kind::Busy;
    if (busy_) ++link.busyHolds_;
    if (quiet_) ++link.quietHolds_;
    if (kind == Kind::Line) takeLine();
    link.noteEngaged();
}

TransferHold::TransferHold(TransferHold&& other) noexcept
    : link_(std::exchange(other.link_, nullptr)), busy_(other.busy_), quiet_(other.quiet_),
      line_(other.line_) {}

void TransferHold::takeLine() {
    if (!link_ || line_) return;
    line_ = true;
    ++link_->lineHolds_;
}

TransferHold::~TransferHold() {
    if (!link_) return;
    if (busy_) --link_->busyHolds_;
    if (quiet_) --link_->quietHolds_;
    if (line_) link_->releaseLine();
    link_->noteEngaged();
}

// --- conversation --------------------------------------------------------

ReceiveEventsOff::ReceiveEventsOff(MonitorLink& link) : link_(link) {
    ++link_.lineHolds_;
}

ReceiveEventsOff::~ReceiveEventsOff() {
    link_.releaseLine();
}

Task<void> MonitorLink::drainOutput() {
    // The answer is awaited only once everything sent has left, so the
    // time-out covers the monitor's reaction, not the line time. Stop breaks
    // the wait, so a line held back by flow control cannot wedge the program.
    while (port_.outBufferCount() > 0 && !abortRequested_ && port_.portOpen())
        co_await pause();
}

MonitorProtocol::TimePoint MonitorLink::now() {
    return MonitorProtocol::TimePoint{} + std::chrono::milliseconds(host_.steadyMs());
}

Task<MonitorLink::WaitEnd> MonitorLink::drive(std::function<bool(const Event&)> handle,
                                              bool stoppable) {
    ReceiveEventsOff eventsOff(*this);
    co_await drainOutput();
    // The monitor answers only once the last byte has reached it, so the
    // time-out starts when the line has had the time to carry what was
    // sent. Until then the wait is part of sending, and Stop ends it. An
    // answer that comes sooner is taken at once.
    bool drained = false;
    for (;;) {
        if (stoppable && abortRequested_) co_return WaitEnd::Stopped;
        QByteArray got;
        while (port_.inBufferCount() > 0)
            got += port_.read(port_.inBufferCount());
        const MonitorProtocol::TimePoint at = now();
        const MonitorProtocol::Events events =
            got.isEmpty() ? protocol_.poll(at) : protocol_.receive(got, at);
        for (const Event& event : events)
            if (handle(event)) co_return WaitEnd::Handled;
        // A closed port (the device went away, the user closed it) has
        // nothing more to give; waiting out the time-out would only hand the
        // rest of this conversation to a device that comes back.
        if (!port_.portOpen()) co_return WaitEnd::PortClosed;
        if (!drained) {
            const qint64 onLineMs = abortRequested_ ? 0 : lineTimeLeftMs();
            if (onLineMs > 0) {
                co_await pause(host_.steadyMs() + onLineMs);
                continue;
            }
            protocol_.outputDrained(at);
            drained = true;
        }
        const std::optional<MonitorProtocol::TimePoint> deadline = protocol_.deadline();
        if (!deadline) co_return WaitEnd::NothingAwaited;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now()).count();
        if (left <= 0) continue;
        // Bytes that came since they were read are taken first, once the
        // event loop has had its turn.
        co_await pause(port_.inBufferCount() > 0 ? host_.steadyMs() : host_.steadyMs() + left);
    }
}

Task<std::optional<MonitorLink::Event::Kind>> MonitorLink::converse() {
    host_.beforeWait();
    std::optional<Event::Kind> end;
    co_await drive(
        [&](const Event& event) {
            if (event.kind == Event::Kind::Text || event.kind == Event::Kind::MemoryBytes)
                return false;
            end = event.kind;
            return true;
        },
        false);
    // An answer shows that everything sent before it has arrived.
    if (end && *end != Event::Kind::TimedOut) lineFreeAtUs_ = 0;
    co_return end;
}

Task<bool> MonitorLink::awaitResponse(const QByteArray& expected) {
    protocol_.awaitAnswer(expected);
    co_return co_await converse() == Event::Kind::Answered;
}

Task<bool> MonitorLink::awaitPrompt() {
    protocol_.awaitPrompt();
    co_return co_await converse() == Event::Kind::Prompt;
}

Task<MonitorLink::Delivery> MonitorLink::finishSending() {
    // A Stop that ended the command before does not end this wait: the
    // ending the stopped command sent must still go out.
    clearAbort();
    const qint64 start = host_.steadyMs();
    // A line that has not taken the bytes by then is held back (flow
    // control) or slower than its settings say.
    const qint64 limitMs =
        std::max(lineTimeLeftMs(), (lineTimeUs(port_.outBufferCount()) + 999) / 1000) +
        MonitorProtocol::ResponseTimeout.count();
    for (;;) {
        const int queued = port_.outBufferCount();
        const qint64 onLineMs = lineTimeLeftMs();
        if (queued == 0 && onLineMs == 0) co_return Delivery::Delivered;
        if (!port_.portOpen()) co_return Delivery::DeviceLost;
        if (abortRequested_) co_return Delivery::Stopped;
        if (host_.steadyMs() - start >= limitMs) co_return Delivery::TimedOut;
        // The console's answers are taken into the port's buffer, so a
        // console that cannot send them does not stop reading.
        port_.inBufferCount();
        co_await pause(queued > 0 ? start + limitMs : host_.steadyMs() + onLineMs);
    }
}

void MonitorLink::discardInput() {
    ReceiveEventsOff eventsOff(*this);
    while (port_.inBufferCount() > 0)
        port_.read(port_.inBufferCount());
}

Task<bool> MonitorLink::beginBinaryWrite() {
    protocol_.beginBinaryWrite();
    sendQueued(Writes::Whole);
    // Awaited before the if: GCC 12 miscompiles an if whose condition awaits (see Task.h).
    const std::optional<Event::Kind> end = co_await converse();
    if (end == Event::Kind::BinaryReady) {
        discardInput();
        co_return true;
    }
    host_.messageBox(QStringLiteral("ERROR: No Binary Write Prompt!"));
    co_return false;
}

Task<bool> MonitorLink::beginBinaryRead() {
    protocol_.beginBinaryRead();
    sendQueued(Writes::Whole);
    // Awaited before the if: GCC 12 miscompiles an if whose condition awaits (see Task.h).
    const std::optional<Event::Kind> end = co_await converse();
    if (end == Event::Kind::BinaryReady) {
        discardInput();
        co_return true;
    }
    co_return false;
}

Task<void> MonitorLink::sendReadRequest(quint32 address, quint32 length,
                                        std::chrono::milliseconds quiet) {
    protocol_.sendReadRequest(address, length, now(), quiet);
    sendQueued(Writes::Bytewise);
    // The protocol holds the last byte back until the rest has left (or its
    // limit has passed); what came meanwhile is dropped, by it and here.
    while (protocol_.state() == MonitorProtocol::State::HoldingHeader) {
        discardInput();
        if (port_.outBufferCount() == 0 && lineTimeLeftMs() == 0) {
            protocol_.outputDrained(now());
            continue;
        }
        protocol_.poll(now());
        if (protocol_.state() != MonitorProtocol::State::HoldingHeader) break;
        if (!port_.portOpen()) break;
        co_await pause(port_.outBufferCount() > 0
                           ? std::nullopt
                           : std::optional(host_.steadyMs() + lineTimeLeftMs()));
    }
    discardInput();
    sendQueued(Writes::Bytewise);
}

Task<MonitorLink::MemoryEnd> MonitorLink::readMemory(std::function<void(QByteArrayView)> take) {
    std::optional<MemoryEnd> end;
    const WaitEnd waited = co_await drive(
        [&](const Event& event) {
            switch (event.kind) {
            case Event::Kind::MemoryBytes:
                take(event.bytes);
                return false;
            case Event::Kind::TimedOut:
                // Silence in the middle of the memory ends the block short;
                // after it, only the prompt has not come.
                end = protocol_.state() == MonitorProtocol::State::ReadingMemory
                          ? MemoryEnd::Short
                          : MemoryEnd::Complete;
                return true;
            case Event::Kind::Prompt:
                end = MemoryEnd::Complete;
                return true;
            default:
                return false;
            }
        },
        true);
    // Once the whole length has come, Stop or a closed port only cut the
    // wait for the prompt short.
    const bool memoryLeft = protocol_.state() == MonitorProtocol::State::ReadingMemory;
    if (!end)
        end = !memoryLeft                  ? MemoryEnd::Complete
              : waited == WaitEnd::Stopped ? MemoryEnd::Stopped
                                           : MemoryEnd::Short;
    protocol_.abandon();
    co_return *end;
}

Task<bool> MonitorLink::sendBinaryBlocks(const char* data, qint32 length) {
    if (length < 1) co_return true;
    protocol_.sendBinaryBlocks(QByteArrayView(data, length));
    while (protocol_.hasOutput()) {
        discardInput();
        sendQueued(Writes::Frame);
        // A refusal ends the wait as soon as it arrives, as a frame the
        // monitor did not answer does at the time-out.
        // Awaited before the if: GCC 12 miscompiles an if whose condition awaits (see Task.h).
        const std::optional<Event::Kind> end = co_await converse();
        if (end != Event::Kind::FrameAccepted) {
            host_.messageBox(strings::text(strings::UploadFailed));
            co_return false;
        }
    }
    co_return true;
}

Task<bool> MonitorLink::endBinary() {
    discardInput();
    protocol_.endBinary();
    sendQueued(Writes::Whole);
    const bool ok = co_await converse() == Event::Kind::EndBinary;
    discardInput();
    co_return ok;
}

void MonitorLink::setStartRegister(QByteArrayView name, quint32 value) {
    protocol_.setStartRegister(name, value);
    sendQueued(Writes::Bytewise);
}

bool MonitorLink::refuseBinaryOverXonXoff() {
    if (port_.flowControl() != FlowControl::XonXoff) return false;
    host_.messageBox(QStringLiteral(
        "XON/XOFF flow control cannot carry binary data: the bytes 11 and 13 (hex) in it "
        "would be taken as flow control.\nChoose RTS/CTS or none as the flow control for "
        "transfers."));
    return true;
}

void MonitorLink::requestAbort() {
    abortRequested_ = true;
    // A job asleep ("local sleep", the pause between sections) or waiting
    // for the line ends its wait now.
    wake();
}

void MonitorLink::stopTransfer() {
    // Said before the job is woken: it may run to its end from requestAbort
    // and release its hold, and what it says at its end comes after this.
    if (isBusy())
        host_.appendToTerminal(QByteArrayLiteral("\r*** CURRENT FILE TRANSFER ABORTED ***\r"));
    requestAbort();
}

} // namespace kestrel
