/*
 * Plays the console's monitor behind a fake port. The constructor takes over the port's responder,
 * so every write the link makes is fed byte by byte into take(). take() is a state machine that
 * moves from the prompt through a binary header. From there it goes either through frames and
 * their checksums for a write, or straight to a memory reply for a read. Every reply goes through
 * answer(), which queues bytes on the port after anything still due, so replies keep their order
 * on the test clock. Stored frame data lands both in memory and in the last Conversation for tests
 * to inspect.
 */
#include "ScriptedMonitor.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kestrel::test {

namespace {

constexpr qsizetype HeaderSize = 9; // 0x01, address and length, big-endian
constexpr qsizetype BlockSize = 2048;

// Reads four bytes from offset as one big-endian number; for example, bytes 80 01 00 00 give
// 0x80010000. The caller must supply at least offset + 4 bytes.
quint32 bigEndian(const QByteArray& bytes, int offset) {
    quint32 value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<quint8>(bytes[offset + i]);
    return value;
}

} // namespace

ScriptedMonitor::ScriptedMonitor(FakeSerialPort& port) : port_(port) {
    // writeSize_ and writeIndex_ are members so take() can tell where each byte sat in its write.
    // afterWrite runs only after the whole write is taken, so it sees the replies already queued.
    port_.responder = [this](const QByteArray& written) {
        writeSize_ = written.size();
        for (writeIndex_ = 0; writeIndex_ < written.size(); ++writeIndex_)
            take(written[writeIndex_]);
        if (afterWrite) afterWrite(written);
    };
}

QByteArray ScriptedMonitor::memoryAt(quint32 address, quint32 length) const {
    QByteArray out(static_cast<qsizetype>(length), '\0');
    for (quint32 i = 0; i < length; ++i)
        out[i] = memory.value(address + i, '\0');
    return out;
}

void ScriptedMonitor::fill(quint32 address, const QByteArray& bytes) {
    for (qsizetype i = 0; i < bytes.size(); ++i)
        memory[address + quint32(i)] = bytes[i];
}

void ScriptedMonitor::answer(const QByteArray& bytes, qint64 gapMs) {
    // An empty answer with no gap would not move the line's free time, so it is dropped.
    if (bytes.isEmpty() && gapMs == 0) return;
    TestClock& clock = port_.clock();
    // Bytes become due gapMs after the later of now and the previous answer's due time. For
    // example, at now 100 with the line free at 130 and a 10 ms gap, they arrive 40 ms from now
    // and the line is next free at 140.
    const qint64 at = std::max(clock.nowMs(), lineFreeAtMs_) + gapMs;
    port_.deliver(bytes, at - clock.nowMs());
    lineFreeAtMs_ = at;
}

void ScriptedMonitor::take(char byte) {
    switch (state_) {
    case State::Line:
        takeAtPrompt(byte);
        return;
    case State::Header:
        if (header_.isEmpty()) {
            EXPECT_EQ(byte, '\x01') << "a binary header starts with 0x01";
            // The stray line goes out only on a read, when the first header byte arrives, so it
            // falls between "binary" and the memory.
            if (reading_) answer(strayAfterPrompt);
        }
        header_ += byte;
        if (header_.size() == HeaderSize) headerComplete();
        return;
    case State::FrameOrEnd:
        // Between frames, only 0x02 (a block follows) or 0x03 (the write ends and the prompt
        // returns) is accepted.
        if (byte == '\x02') {
            block_.clear();
            state_ = State::Block;
        } else if (byte == '\x03') {
            if (!conversations.isEmpty()) conversations.last().closed = true;
            if (answerEnd) answer("end binary\r\n>>");
            state_ = State::Line;
        } else {
            ADD_FAILURE() << "byte 0x" << std::hex << int(quint8(byte))
                          << " between the frames of a binary write";
        }
        return;
    case State::Block:
        // At a block's first byte, notes whether that byte opened a write of exactly 2048 bytes. A
        // block split over writes, or sent together with its start or checksum byte, fails the
        // check below.
        if (block_.isEmpty()) blockInOneWrite_ = writeIndex_ == 0 && writeSize_ == BlockSize;
        block_ += byte;
        if (block_.size() == BlockSize) {
            EXPECT_TRUE(blockInOneWrite_) << "a frame's block goes out in one write";
            // frames is counted over the whole run, matching refusedFrames' numbering. onFrame
            // runs before the checksum is taken, so a test can act before this frame is answered.
            ++frames;
            if (!conversations.isEmpty()) ++conversations.last().frames;
            if (onFrame) onFrame(frames);
            state_ = State::Checksum;
        }
        return;
    case State::Checksum:
        checksumArrived(byte);
        return;
    // Swallows every later byte, so nothing more is answered after a short read.
    case State::Stalled:
        return;
    }
}

// Typed bytes are echoed as they come; the line is acted on at its CR. A
// 0x03 here is the extra one that closes a run of binary writes.
void ScriptedMonitor::takeAtPrompt(char byte) {
    if (line_.isEmpty()) waitingAtLineStart.append(port_.inBufferCount());
    typed += byte;
    if (byte == '\x03') {
        ++closingEnds;
        line_.clear();
        if (answerEnd) answer("end binary\r\n>>");
        return;
    }
    if (byte != '\r') {
        line_ += byte;
        answer(QByteArray(1, byte));
        return;
    }
    // With answerPrompts off, "bwr" and "brd" get only the plain prompt, so "binary" never
    // arrives.
    if (answerPrompts && (line_ == "bwr" || line_ == "brd")) {
        answer("\r\nbinary\r\n");
        reading_ = line_ == "brd";
        // Only binary writes open a Conversation; reads are recorded in headers alone.
        if (!reading_) conversations.append(Conversation{});
        header_.clear();
        state_ = State::Header;
    } else {
        answer("\r\n>>");
    }
    line_.clear();
}

void ScriptedMonitor::headerComplete() {
    headers.append(header_);
    // Byte 0 is 0x01, the address is bytes 1 to 4, and the length is bytes 5 to 8.
    const quint32 address = bigEndian(header_, 1);
    const quint32 length = bigEndian(header_, 5);
    if (!reading_) {
        conversations.last().address = address;
        conversations.last().size = length;
        writeAddress_ = address;
        writeRemaining_ = length;
        state_ = State::FrameOrEnd;
        return;
    }
    QByteArray data = memoryAt(address, length);
    state_ = State::Line;
    // Sending fewer bytes than asked leaves the monitor stalled, so it never returns to the
    // prompt.
    if (readBytesSent >= 0 && readBytesSent < data.size()) {
        data.truncate(readBytesSent);
        state_ = State::Stalled;
    }
    // With readChunk 0 the reply goes as one piece. The piece size is kept at 1 or more so the
    // loop's step is never zero; empty data sends nothing. For example, readChunk 1000 on 2500
    // bytes sends pieces of 1000, 1000 and 500, each chunkGapMs after the last.
    const qsizetype piece = readChunk > 0 ? readChunk : std::max<qsizetype>(data.size(), 1);
    for (qsizetype at = 0; at < data.size(); at += piece)
        answer(data.mid(at, piece), readChunk > 0 ? chunkGapMs : 0);
}

void ScriptedMonitor::checksumArrived(char byte) {
    // Eight-bit wrapping sum over all 2048 block bytes, padding included. A refused frame number
    // gets "N" even with a matching sum.
    quint8 sum = 0;
    for (char c : block_)
        sum = static_cast<quint8>(sum + static_cast<quint8>(c));
    const bool good = sum == static_cast<quint8>(byte) && !refusedFrames.contains(frames);
    if (good) {
        // The header counts the data bytes; the pad of the last frame is not stored.
        const quint32 stored = std::min<quint32>(writeRemaining_, BlockSize);
        fill(writeAddress_, block_.left(stored));
        if (!conversations.isEmpty()) conversations.last().memory += block_.left(stored);
        // For example, a 2049-byte write stores 2048 bytes from the first frame, leaving 1, and
        // stores 1 byte from the second.
        writeAddress_ += stored;
        writeRemaining_ -= stored;
    }
    // A bad frame stores nothing, but the state still returns to FrameOrEnd, so another frame or
    // the end may follow.
    answer(good ? "Y" : "N", frameAnswerMs);
    state_ = State::FrameOrEnd;
}

} // namespace kestrel::test
