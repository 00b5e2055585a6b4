#pragma once
// The line to the console's resident monitor: the transmit and receive paths,
// the binary-write and binary-read conversations, and the state every transfer
// shares (busy, abort and display state, the 2048-byte transfer buffer), which
// is taken and given back through TransferHold.
//
// What is said on the line and what the monitor's answers mean is decided by
// a MonitorProtocol; this class writes what it asks to send, feeds it what
// arrives and the time of the host's steady clock, and acts on its events.
// Everything runs on the caller's thread. The conversation's steps are
// coroutines (Task): where one waits for the monitor, the line, a deadline or
// the user, it suspends and the event loop runs on; the port's signals, a
// timer on the steady clock, Stop and the user's answer resume it. The link
// runs one job at a time and knows which.
#include "Host.h"
#include "LineSettings.h"
#include "MonitorProtocol.h"
#include "Task.h"

#include <QByteArray>
#include <QTimer>

#include <array>
#include <functional>
#include <limits>
#include <optional>
#include <span>

namespace kestrel {

class SerialPort;

inline constexpr int FrameSize = 2048;

class MonitorLink {
public:
    MonitorLink(SerialPort& port, Host& host);
    MonitorLink(const MonitorLink&) = delete;
    MonitorLink& operator=(const MonitorLink&) = delete;

    ~MonitorLink();

    SerialPort& port() { return port_; }
    Host& host() { return host_; }

    // The job that owns the conversation: a transfer, an auto file, a
    // command-line session. One at a time; `ended` is called once it has
    // run to its end (from the event that ended it, or from start when it
    // never had to wait). The window and the command line read jobRunning
    // to refuse what would cut into it. A job handed over while another
    // runs is refused (false): it never starts, and the running one goes on.
    [[nodiscard]] bool start(Task<void> job, std::function<void()> ended = {});
    bool jobRunning() const { return job_.valid(); }

    // What is running, in one place: a job, a command that has taken the
    // line for itself (a TransferHold that makes it busy, also while its
    // dialog is open) or a capture of the console's memory. While it is, the
    // window and the command line refuse every command that would put bytes
    // on the line or change the port, typed keys and pastes.
    bool engaged() const { return job_.valid() || lineTaken(); }
    // Told whenever engaged() changes, with its new value.
    void setEngagedObserver(std::function<void(bool)> observer) {
        engagedObserver_ = std::move(observer);
    }
    // Nothing runs: no job and no operation (a command, a keystroke, a
    // receive pass) is under way, so the program may end now. A capture
    // runs on its own and does not count.
    bool idle() const { return operationDepth_ == 0 && !job_.valid(); }
    // Told each time the link becomes idle.
    void setIdleHandler(std::function<void()> handler) { idleHandler_ = std::move(handler); }

    // Suspends the running job until something it may wait for happens:
    // bytes arrive, the port's queue drains, the port closes, Stop is asked
    // for, the user answers, or the steady clock reaches `atMs` (at most a
    // quarter second from now, so a port that tells nothing is looked at
    // anyway). The job looks again at what it waits for when it resumes.
    static constexpr qint64 NoDeadline = std::numeric_limits<qint64>::max();
    struct Pause {
        MonitorLink& link;
        qint64 atMs;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> job) { link.suspend(job, atMs); }
        void await_resume() const noexcept {}
    };
    Pause pause(std::optional<qint64> atMs = std::nullopt);
    // The same with no time limit, for a job that waits only for what calls
    // wake (typed input, a signal, a file change): an idle terminal takes
    // no CPU.
    Pause untilWoken() { return Pause{*this, NoDeadline}; }
    // Lets the event loop run once before the job goes on: a monitor that
    // answers at once (a pseudo-terminal, a fast network) would otherwise
    // carry a whole transfer through without Stop, a repaint or a timer
    // being looked at.
    Pause letEventsIn() { return pause(host_.steadyMs()); }
    // Resumes a job suspended in pause; nothing when none is.
    void wake();
    // Whether a job is suspended in pause, and until when at the latest.
    bool suspended() const { return bool(suspended_); }
    qint64 wakeAtMs() const { return wakeAtMs_; }

    // A pause in a job that lets nothing through: Stop ends it early, and
    // so does cutSleep (the command line's answer to a lost device).
    Task<void> sleep(int msecs);
    void cutSleep();
    bool sleeping() const { return sleeping_; }
    // Shows a message the user must acknowledge (Host::askUser) and resumes
    // once it has been, or at Stop.
    Task<void> waitForUser(const QString& text);

    // Transfer state. A command takes what it needs with a TransferHold
    // (below); the rest of the program only asks.
    //
    // Busy: a transfer, an auto file or a receive start owns the line, so no
    // second one may start.
    bool isBusy() const { return busyHolds_ > 0; }
    // Busy, or a capture of the console's memory runs: a command that would
    // put bytes on the line is refused with the busy message.
    bool lineTaken() const { return isBusy() || capturing_; }
    // Received text is kept off the terminal (the monitor's echo of a
    // transfer or of the register commands).
    bool displaySuppressed() const { return quietHolds_ > 0; }
    // Stop was asked for: transfers test this before every frame, auto files
    // before every byte. A transfer or auto file clears it when it starts,
    // so a Stop pressed before it does not count.
    bool isAborting() const { return abortRequested_; }
    void requestAbort();
    void clearAbort() { abortRequested_ = false; }

    // The user's choice: every binary write the monitor has acknowledged and
    // closed with "end binary" is read back and compared with its file.
    bool verifyDownloads() const { return verifyDownloads_; }
    void setVerifyDownloads(bool on) { verifyDownloads_ = on; }

    // The fixed buffer every transfer reads its file through.
    std::span<char, FrameSize> transferBuffer() { return transferBuffer_; }

    // While capturing, the receive path hands every received chunk (zero
    // bytes included) to the capture writer, which returns how many of its
    // bytes went into the capture. Those are not shown (a memory block is
    // binary); the running count goes to the task field instead, and only
    // what follows the block (the monitor's next prompt) reaches the
    // terminal. The writer is installed by whoever owns the capture, for its
    // lifetime; it may end the capture from inside.
    using CaptureWriter = std::function<qsizetype(const QByteArray&)>;
    void setCaptureWriter(CaptureWriter writer) { captureWriter_ = std::move(writer); }
    void setCapturing(bool on);
    bool isCapturing() const { return capturing_; }

    // Transmit path. Always true: a failing port is reported to the user
    // (once per operation, see Operation), not to the caller.
    bool sendText(const QByteArray& bytes);
    bool sendByte(int byte);
    // The load header of a binary write (MonitorProtocol::loadHeader), a
    // byte a write.
    bool sendLoadHeader(quint32 address, quint32 length);

    // Receive path: takes what has arrived (at most a chunk; the rest on the
    // next turn of the event loop) for the capture and the terminal. Runs
    // from the event loop after the port's readyRead and once a
    // conversation gives the line back; nothing while one holds it.
    void takeReceived();
    // Who takes what arrives while the line is free, in place of
    // takeReceived itself: the window wraps it in its own bookkeeping.
    void setReceiveHandler(std::function<void()> handler) { receiveHandler_ = std::move(handler); }
    // A conversation reads the line itself (a transfer, an auto file, a
    // wait for an answer): the receive path keeps off it.
    bool lineHeld() const { return lineHolds_ > 0; }

    // The monitor conversation. A wait ends when the answer comes, when the
    // monitor refuses a frame, when the port closes, or once the answer
    // time-out (MonitorProtocol::ResponseTimeout on the steady clock) has
    // passed after the line has carried what was sent.
    //
    // `expected` anywhere in what arrives.
    Task<bool> awaitResponse(const QByteArray& expected);
    // The monitor's prompt ">>".
    Task<bool> awaitPrompt();
    void discardInput();
    Task<bool> beginBinaryWrite();
    Task<bool> beginBinaryRead();
    // The load header of a binary read. The monitor answers only once it has
    // the whole header, so whatever is waiting before the last byte goes out
    // is not part of the answer and is dropped. Expects the line held.
    // `quiet`: the silence after which the block will not come whole.
    Task<void> sendReadRequest(quint32 address, quint32 length,
                               std::chrono::milliseconds quiet = MonitorProtocol::ResponseTimeout);
    // After sendReadRequest: hands the memory to `take` as it arrives, then
    // waits for the monitor's prompt. Short: a silence of the request's quiet
    // time or a closed port before the whole length came.
    enum class MemoryEnd { Complete, Short, Stopped };
    Task<MemoryEnd> readMemory(std::function<void(QByteArrayView)> take);
    // One frame per 2048 bytes, each once the one before is accepted; false,
    // with "Upload of data failed.", as soon as one is refused or unanswered.
    Task<bool> sendBinaryBlocks(const char* data, qint32 length);
    Task<bool> endBinary();
    // "sr NAME VALUE\r", typed a byte at a time as a key would.
    void setStartRegister(QByteArrayView name, quint32 value);
    // The Stop button: requestAbort, and the abort line when a transfer runs.
    void stopTransfer();
    // XON/XOFF flow control takes the bytes 0x11 and 0x13 out of the data: a
    // binary transfer under it is refused with a message naming the fix.
    // True when refused.
    bool refuseBinaryOverXonXoff();

    // One user-level operation (a keystroke, a whole transfer, an auto-file
    // run). A port that fails to send is reported with a message box once per
    // operation; later failures inside it only keep "Comms failure." shown.
    class Operation {
    public:
        explicit Operation(MonitorLink& link);
        ~Operation();
        Operation(const Operation&) = delete;
        Operation& operator=(const Operation&) = delete;

    private:
        MonitorLink& link_;
    };

    // Waits until everything sent has left the computer: the port's own
    // queue is empty and the line has had the time to carry what was handed
    // to it, at the speed and framing of the line settings (a
    // pseudo-terminal or a network connection takes bytes at once and tells
    // nothing of the line behind it). Bounded by the line time of what is
    // still queued plus the answer time-out; Stop or a lost device ends the
    // wait (a Stop from before it began is forgotten).
    enum class Delivery { Delivered, Stopped, DeviceLost, TimedOut };
    Task<Delivery> finishSending();
    // Milliseconds the line still needs for what was sent, rounded up; 0
    // once the monitor has answered everything sent so far.
    qint64 lineTimeLeftMs();

private:
    friend class TransferHold;
    friend class ReceiveEventsOff;

    using Event = MonitorProtocol::Event;
    // How the pieces the protocol hands over are written: commands whole,
    // typed commands and load headers a byte a write, a frame as its start
    // byte, its data and its sum; the monitor has always been given them so.
    enum class Writes { Whole, Bytewise, Frame };
    void sendQueued(Writes writes);
    MonitorProtocol::TimePoint now();
    // Feeds the protocol what arrives and the time, from the moment the line
    // has carried what was sent, until `handle` takes an event as the end of
    // the wait, the protocol has nothing left to wait for, the port closes
    // or (when `stoppable`) Stop is asked for; a wait that is not stoppable
    // still ends at Stop while the line carries what was sent.
    enum class WaitEnd { Handled, NothingAwaited, PortClosed, Stopped };
    Task<WaitEnd> drive(std::function<bool(const Event&)> handle, bool stoppable);
    // A wait for one answer: the kind of the event that ended it.
    Task<std::optional<Event::Kind>> converse();

    void reportSendFailure();
    void releaseLine();
    // Tells the observer when engaged() has changed.
    void noteEngaged();
    // Tells the idle handler when nothing runs any more.
    void noteIdle();
    Task<void> drainOutput();
    void suspend(std::coroutine_handle<> job, qint64 atMs);
    // Microseconds the line takes for `bytes` with the settings in force.
    qint64 lineTimeUs(qint64 bytes);

    // When the line will have carried everything sent, in microseconds of
    // the host's steady clock; 0 when nothing is on its way.
    qint64 lineFreeAtUs_ = 0;
    std::optional<LineSettings> lineSettings_; // the settings the two below are for
    qint64 halfBitsPerByte_ = 20;              // start, data, parity and stop bits, twice
    qint64 lineSpeed_ = 9600;

    bool capturing_ = false;
    CaptureWriter captureWriter_;

    int busyHolds_ = 0;
    int quietHolds_ = 0;
    int lineHolds_ = 0;
    bool abortRequested_ = false;
    bool verifyDownloads_ = false;
    std::array<char, FrameSize> transferBuffer_{};

    MonitorProtocol protocol_;
    SerialPort& port_;
    Host& host_;

    Task<void> job_;
    std::function<void()> jobEnded_;
    std::coroutine_handle<> suspended_;
    qint64 wakeAtMs_ = 0;
    QTimer wakeTimer_;
    QTimer receiveTimer_;
    std::function<void()> receiveHandler_;
    bool userAnswered_ = false;
    bool sleepCut_ = false;
    bool sleeping_ = false;
    int operationDepth_ = 0;
    bool failureReported_ = false;
    bool engagedTold_ = false;
    std::function<void(bool)> engagedObserver_;
    std::function<void()> idleHandler_;
};

// What a command holds while it owns the line, released whichever way it
// ends. Holds nest: what an outer hold took stays taken until it ends.
class TransferHold {
public:
    enum class Kind {
        // Busy, the display suppressed and the line held, so the receive
        // path cannot take the monitor's answers away: a transfer or an auto
        // file.
        Line,
        // Busy and the display suppressed, the line not yet held: a command
        // whose dialog is open; takeLine() once it starts sending.
        Quiet,
        // Busy only: the monitor's answers stay on the terminal (the start of
        // a receive).
        Busy,
        // The display suppressed only (the register commands' echo).
        Display,
    };
    explicit TransferHold(MonitorLink& link, Kind kind = Kind::Line);
    ~TransferHold();
    TransferHold(TransferHold&& other) noexcept;
    TransferHold& operator=(TransferHold&&) = delete;
    TransferHold(const TransferHold&) = delete;
    TransferHold& operator=(const TransferHold&) = delete;

    // The line held from now on (a Quiet hold whose dialog has closed).
    void takeLine();

private:
    MonitorLink* link_;
    bool busy_ = false;
    bool quiet_ = false;
    bool line_ = false;
};

// Holds the line for a conversation that reads the monitor's answers itself,
// for as long as it is in scope; the receive path takes what is left after.
class ReceiveEventsOff {
public:
    explicit ReceiveEventsOff(MonitorLink& link);
    ~ReceiveEventsOff();
    ReceiveEventsOff(const ReceiveEventsOff&) = delete;
    ReceiveEventsOff& operator=(const ReceiveEventsOff&) = delete;

private:
    MonitorLink& link_;
};

} // namespace kestrel
