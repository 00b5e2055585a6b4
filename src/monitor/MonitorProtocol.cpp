/*
 * Builds the bytes said to the monitor and reads its answers as a state machine that never touches
 * the port. Each step resets the wait with abandon, queues chunks in output_ and sets what is
 * awaited. The link takes chunks with nextOutput and reports outputDrained once all are handed
 * over, which starts an armed deadline. It feeds arrivals to receive and the clock to poll,
 * getting Events back. Idle scans for the prompt ">>", AwaitResponse searches for expected text,
 * ReadingMemory counts down the requested length, and Binary and HoldingHeader drop what arrives.
 */
#include "MonitorProtocol.h"

#include <algorithm>
#include <cstdio>

namespace kestrel {

namespace {

// Roles as the code uses them: HeaderStart opens a load header, BlockStart a frame, WriteEnd is
// sent by endBinary, and Accepted and Refused are the monitor's answers to one frame.
constexpr char HeaderStart = 0x01;
constexpr char BlockStart = 0x02;
constexpr char WriteEnd = 0x03;
constexpr char Accepted = 'Y';
constexpr char Refused = 'N';

} // namespace

// Nine bytes: HeaderStart, then address and length, each most significant byte first; address
// 0x00012000 with length 0x800 gives 01 00 01 20 00 00 00 08 00.
QByteArray MonitorProtocol::loadHeader(quint32 address, quint32 length) {
    QByteArray header(1, HeaderStart);
    for (quint32 value : {address, length})
        for (int shift = 24; shift >= 0; shift -= 8)
            header += static_cast<char>(value >> shift);
    return header;
}

// Always FrameDataSize + 2 bytes: the start byte, at most FrameDataSize bytes of data padded with
// spaces, then the sum modulo 256 of every byte after the start byte, padding included.
QByteArray MonitorProtocol::frame(QByteArrayView data) {
    QByteArray bytes(1, BlockStart);
    bytes += data.first(std::min(data.size(), FrameDataSize));
    bytes.append(FrameDataSize + 1 - bytes.size(), ' ');
    quint8 sum = 0;
    for (qsizetype i = 1; i < bytes.size(); ++i)
        sum = static_cast<quint8>(sum + static_cast<quint8>(bytes[i]));
    bytes += static_cast<char>(sum);
    return bytes;
}

// --- steps ------------------------------------------------------------------

void MonitorProtocol::abandon() {
    // Leaves output_ alone, so bytes already queued still go out; memoryQuiet_ and heldByte_ stay
    // too.
    state_ = State::Idle;
    expected_.clear();
    collected_.clear();
    promptWait_ = false;
    promptHalf_ = false;
    armOnDrain_ = false;
    deadline_.reset();
    blocks_.clear();
    memoryLeft_ = 0;
}

// The deadline is not set here: outputDrained starts it, so the answer time counts from when the
// line has carried the request.
void MonitorProtocol::startWait(State state, QByteArrayView expected, Event::Kind onMatch) {
    state_ = state;
    expected_ = expected.toByteArray();
    onMatch_ = onMatch;
    collected_.clear();
    armOnDrain_ = true;
}

void MonitorProtocol::queue(QByteArray bytes) {
    if (!bytes.isEmpty()) output_.push_back(std::move(bytes));
}

void MonitorProtocol::beginBinaryWrite() {
    abandon();
    queue(QByteArrayLiteral("bwr\r"));
    // The monitor's echo of the command, its CR turned into CR LF, then "binary", found anywhere
    // in what arrives.
    startWait(State::AwaitResponse, "bwr\r\nbinary", Event::Kind::BinaryReady);
}

void MonitorProtocol::beginBinaryRead() {
    abandon();
    queue(QByteArrayLiteral("brd\r"));
    startWait(State::AwaitResponse, "brd\r\nbinary", Event::Kind::BinaryReady);
}

void MonitorProtocol::sendLoadHeader(quint32 address, quint32 length) {
    abandon();
    state_ = State::Binary;
    queue(loadHeader(address, length));
}

void MonitorProtocol::sendBinaryBlocks(QByteArrayView data) {
    abandon();
    state_ = State::Binary;
    // The data is copied; each accepted frame queues the next in receiveAnswer, so only one frame
    // is ever unanswered.
    blocks_ = data.toByteArray();
    queueNextFrame();
}

void MonitorProtocol::queueNextFrame() {
    // No frames left: the conversation stays in Binary, ready for endBinary.
    if (blocks_.isEmpty()) {
        state_ = State::Binary;
        return;
    }
    queue(frame(blocks_));
    blocks_.remove(0, std::min(blocks_.size(), FrameDataSize));
    startWait(State::AwaitResponse, QByteArrayView(&Accepted, 1), Event::Kind::FrameAccepted);
}

void MonitorProtocol::endBinary() {
    abandon();
    queue(QByteArray(1, WriteEnd));
    startWait(State::AwaitResponse, "end binary", Event::Kind::EndBinary);
}

void MonitorProtocol::sendReadRequest(quint32 address, quint32 length, TimePoint now,
                                      std::chrono::milliseconds quiet) {
    abandon();
    memoryQuiet_ = quiet;
    const QByteArray header = loadHeader(address, length);
    // The last header byte is held back; until it goes the monitor has nothing to answer, so
    // HoldingHeader drops what arrives. It is released at drain or at HeaderDrainLimit, whichever
    // comes first.
    queue(header.first(header.size() - 1));
    heldByte_ = header.back();
    memoryLeft_ = length;
    state_ = State::HoldingHeader;
    deadline_ = now + HeaderDrainLimit;
}

void MonitorProtocol::releaseHeader() {
    queue(QByteArray(1, heldByte_));
    state_ = State::ReadingMemory;
    deadline_.reset();
    armOnDrain_ = true;
    // A zero length has no memory to read: straight to the prompt wait, armed on drain.
    if (memoryLeft_ == 0) startClosingPrompt(std::nullopt);
}

void MonitorProtocol::startClosingPrompt(std::optional<TimePoint> from) {
    state_ = State::Idle;
    promptWait_ = true;
    promptHalf_ = false;
    // With a time the deadline runs from it (a memory block's end); without one it starts at
    // drain.
    armOnDrain_ = !from;
    deadline_.reset();
    if (from) deadline_ = *from + ResponseTimeout;
}

void MonitorProtocol::awaitPrompt() {
    abandon();
    startClosingPrompt(std::nullopt);
}

QByteArray MonitorProtocol::registerCommand(QByteArrayView name, quint32 value) {
    char number[16];
    // Lower-case hex with no prefix, e.g. 4096 gives "1000"; sixteen bytes hold any 32-bit value's
    // eight digits.
    const int n = std::snprintf(number, sizeof number, "%lx", static_cast<unsigned long>(value));
    return QByteArrayLiteral("sr ") + name.toByteArray() + ' ' + QByteArray(number, n) + '\r';
}

void MonitorProtocol::setStartRegister(QByteArrayView name, quint32 value) {
    queue(registerCommand(name, value));
}

void MonitorProtocol::awaitAnswer(QByteArrayView expected) {
    abandon();
    startWait(State::AwaitResponse, expected, Event::Kind::Answered);
}

void MonitorProtocol::awaitEcho(QByteArrayView typed) {
    // The monitor echoes a typed CR as CR LF, so "sr X 1\r" is awaited as "sr X 1\r\n".
    awaitAnswer(typed.toByteArray().replace("\r", "\r\n"));
}

void MonitorProtocol::sendText(QByteArrayView bytes) {
    queue(bytes.toByteArray());
}

// --- the line -----------------------------------------------------------------

QByteArray MonitorProtocol::nextOutput() {
    if (output_.empty()) return {};
    QByteArray next = std::move(output_.front());
    output_.pop_front();
    return next;
}

void MonitorProtocol::outputDrained(TimePoint now) {
    // Bytes still here have not even been handed over.
    if (!output_.empty()) return;
    // Only the held header byte is left, so it follows now; its own later drain arms the memory
    // quiet time.
    if (state_ == State::HoldingHeader) {
        releaseHeader();
        return;
    }
    // Arms once per wait: later drains do not push the deadline back.
    if (!armOnDrain_) return;
    armOnDrain_ = false;
    deadline_ = now + (state_ == State::ReadingMemory ? memoryQuiet_ : ResponseTimeout);
}

std::optional<MonitorProtocol::TimePoint> MonitorProtocol::deadline() const {
    return deadline_;
}

MonitorProtocol::Events MonitorProtocol::poll(TimePoint now) {
    Events events;
    checkDeadline(now, events);
    return events;
}

MonitorProtocol::Events MonitorProtocol::receive(QByteArrayView bytes, TimePoint now) {
    Events events;
    switch (state_) {
    case State::Idle:
        receiveIdle(bytes, events);
        break;
    case State::AwaitResponse:
        receiveAnswer(bytes, events);
        break;
    case State::ReadingMemory:
        receiveMemory(bytes, now, events);
        break;
    case State::Binary:
    case State::HoldingHeader:
        break; // not part of any answer
    }
    // What came is looked at first: an answer arriving at the deadline counts.
    checkDeadline(now, events);
    return events;
}

void MonitorProtocol::checkDeadline(TimePoint now, Events& events) {
    // The deadline is cleared before acting on it, so it fires once.
    if (!deadline_ || now < *deadline_) return;
    deadline_.reset();
    switch (state_) {
    case State::HoldingHeader:
        releaseHeader();
        return;
    case State::ReadingMemory:
        // The read has no end but its length; whether silence ends it is the
        // caller's to say.
        events.push_back({Event::Kind::TimedOut, {}});
        return;
    case State::AwaitResponse: {
        // abandon also drops the frames not yet sent.
        const bool frameWait = onMatch_ == Event::Kind::FrameAccepted;
        abandon();
        // A frame that was not answered still leaves the conversation open
        // for its 0x03.
        if (frameWait) state_ = State::Binary;
        events.push_back({Event::Kind::TimedOut, {}});
        return;
    }
    // Idle has a deadline only while a prompt is awaited.
    case State::Idle:
        promptWait_ = false;
        events.push_back({Event::Kind::TimedOut, {}});
        return;
    case State::Binary:
        return;
    }
}

void MonitorProtocol::receiveIdle(QByteArrayView bytes, Events& events) {
    qsizetype start = 0;
    // promptHalf_ carries over between calls, so a '>' ending one chunk and one starting the next
    // make a prompt; ">>>" gives one prompt and leaves a half. NULs are skipped for matching but
    // kept in the Text.
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\0') continue; // between the two '>' it does not break the prompt
        if (c != '>' || !promptHalf_) {
            promptHalf_ = c == '>';
            continue;
        }
        promptHalf_ = false;
        // The Text includes the prompt: "ok\r\n>>" gives Text "ok\r\n>>", then Prompt.
        events.push_back({Event::Kind::Text, bytes.sliced(start, i + 1 - start).toByteArray()});
        events.push_back({Event::Kind::Prompt, {}});
        start = i + 1;
        if (promptWait_) {
            promptWait_ = false;
            armOnDrain_ = false;
            deadline_.reset();
        }
    }
    if (start < bytes.size())
        events.push_back({Event::Kind::Text, bytes.sliced(start).toByteArray()});
}

void MonitorProtocol::receiveAnswer(QByteArrayView bytes, Events& events) {
    // NULs are dropped before matching, so one inside the expected text does not break it.
    QByteArray seen = collected_;
    for (const char c : bytes)
        if (c != '\0') seen += c;
    const bool frameWait = onMatch_ == Event::Kind::FrameAccepted;
    const qsizetype match = seen.indexOf(expected_);
    const qsizetype refusal = frameWait ? seen.indexOf(Refused) : -1;
    // For a frame, whichever of Accepted or Refused comes first decides.
    if (refusal >= 0 && (match < 0 || refusal < match)) {
        abandon();
        state_ = State::Binary;
        events.push_back({Event::Kind::FrameRefused, {}});
        return;
    }
    if (match < 0) {
        // Only a tail shorter than the expected text can still begin it.
        collected_ = seen.right(expected_.size() - 1);
        return;
    }
    // The rest of what came with the answer goes, as the rest of its line.
    const Event::Kind matched = onMatch_;
    const bool moreFrames = frameWait && !blocks_.isEmpty();
    const QByteArray frames = blocks_;
    abandon();
    const bool binary = matched == Event::Kind::BinaryReady || frameWait;
    // After binary-ready or an accepted frame the line stays Binary; after other answers Idle, so
    // what follows goes to the prompt scan.
    state_ = binary ? State::Binary : State::Idle;
    events.push_back({matched, {}});
    if (moreFrames) {
        blocks_ = frames;
        queueNextFrame();
    }
}

void MonitorProtocol::receiveMemory(QByteArrayView bytes, TimePoint now, Events& events) {
    // Never takes more than the length still owed; each chunk restarts the quiet time from now.
    const auto take = static_cast<qsizetype>(std::min<quint64>(memoryLeft_, quint64(bytes.size())));
    if (take > 0) {
        events.push_back({Event::Kind::MemoryBytes, bytes.first(take).toByteArray()});
        memoryLeft_ -= static_cast<quint32>(take);
        armOnDrain_ = false;
        deadline_ = now + memoryQuiet_;
    }
    if (memoryLeft_ > 0) return;
    // The closing prompt's deadline runs from the block's end, and bytes after the block go to the
    // prompt scan: memoryLeft_ 3 with "abc\r\n>>" gives MemoryBytes "abc", Text "\r\n>>", Prompt.
    startClosingPrompt(now);
    receiveIdle(bytes.sliced(take), events);
}

} // namespace kestrel
