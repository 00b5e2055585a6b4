/*
 * Reads a just-written block back from the console and checks it against the recorded frames as it
 * arrives. verifyDownload awaits readBlock, whose callback fills the link's transfer buffer one
 * frame at a time and tests each whole frame with SentFrames; only the first mismatch is kept,
 * explained by explainDifference from the file. Once the read ends, the kind of end picks the
 * outcome, and the stored difference is reported only after a complete read.
 */
#include "Verify.h"

#include "FileAccess.h"
#include "FrameLoop.h"
#include "MemoryRead.h"
#include "MonitorLink.h"
#include "SerialPort.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace kestrel {

namespace {

// Terminal lines end with a bare CR; the terminal filter turns it into CR LF.
QByteArray line(const QString& text) {
    return text.toLatin1() + '\r';
}

// Reports on both the terminal and a message box, and returns Failed so a caller can co_return it
// directly.
TransferOutcome fail(Host& host, const QString& text) {
    host.appendToTerminal(line(text));
    host.messageBox(text);
    return TransferOutcome::Failed;
}

// Always eight lowercase hex digits, zero-padded: 0x1234 gives "00001234".
QString hex8(quint32 value) {
    return QString::asprintf("%08lx", static_cast<unsigned long>(value));
}

// Why frame `index`, read back as `readBack`, is not what went out. The byte
// is named from the file, but only while the file's bytes there are still
// the ones the frame carried: a byte the file holds now may never have been
// sent.
QString explainDifference(ExclusiveFile& file, qint64 offset, const SentFrames& sent,
                          qsizetype index, QByteArrayView readBack, quint32 address) {
    const quint32 frameAddress = address + quint32(index) * FrameSize;
    std::array<char, FrameSize> original{};
    const qint64 at = offset + qint64(index) * FrameSize;
    // A seek that lands anywhere but `at` counts as unreadable; only readBack.size() bytes are
    // read, so a short last frame compares at its own length.
    const qint64 n = file.seek(at) == at ? file.read(original.data(), readBack.size()) : -1;
    if (n < 0)
        return QStringLiteral("Verify failed at %1: the file can no longer be read: %2.")
            .arg(hex8(frameAddress), QString::fromLocal8Bit(std::strerror(file.lastErrno())));
    const QByteArrayView fileBytes(original.data(), n);
    // If the file no longer holds what the frame carried, no byte of it can be named as sent.
    if (!sent.matches(index, fileBytes))
        return QStringLiteral("Verify failed at %1: the file changed during the download, and the "
                              "memory read back differs from what was sent in the %2 bytes from "
                              "there.")
            .arg(hex8(frameAddress))
            .arg(readBack.size());
    // The offset of the first differing byte is added to the frame's address.
    const auto differs = std::mismatch(readBack.cbegin(), readBack.cend(), fileBytes.cbegin());
    return QStringLiteral("Verify failed %1.")
        .arg(byteDifference(frameAddress + quint32(differs.first - readBack.cbegin()),
                            quint8(*differs.second), quint8(*differs.first)));
}

} // namespace

QString byteDifference(quint32 address, quint8 sent, quint8 read) {
    return QStringLiteral("at %1: sent %2, read %3")
        .arg(hex8(address), QString::asprintf("%02x", sent), QString::asprintf("%02x", read));
}

Task<TransferOutcome> verifyDownload(MonitorLink& link, ExclusiveFile& file, qint64 offset,
                                     const SentFrames& sent, quint32 address, quint32 length) {
    Host& host = link.host();
    host.setField(FieldTask, QStringLiteral("Verifying"));
    // The block comes back into the transfer buffer a frame at a time, and
    // each whole frame is compared with what went out in it.
    char* const frame = link.transferBuffer().data();
    std::optional<QString> difference;
    quint64 got = 0;
    const BlockRead read = co_await readBlock(
        link, address, length,
        [&](QByteArrayView bytes) {
            // One chunk may finish one frame and start the next, hence the loop. The last frame
            // holds only the remainder: with length = FrameSize + 10, the second frame starts at
            // got - inFrame = FrameSize, so frameLength = min(FrameSize, 10) = 10.
            while (!bytes.isEmpty()) {
                const quint64 inFrame = got % FrameSize;
                const quint64 frameLength = std::min<quint64>(FrameSize, length - (got - inFrame));
                const auto take = qsizetype(std::min<quint64>(frameLength - inFrame, bytes.size()));
                std::copy(bytes.cbegin(), bytes.cbegin() + take, frame + inFrame);
                got += quint64(take);
                bytes = bytes.sliced(take);
                // Only the first difference is kept; later frames are still copied so the read
                // runs to its end. (got - 1) / FrameSize is the index of the frame just completed.
                if (!difference && inFrame + quint64(take) == frameLength) {
                    const auto index = qsizetype((got - 1) / FrameSize);
                    const QByteArrayView readBack(frame, qsizetype(frameLength));
                    if (!sent.matches(index, readBack))
                        difference =
                            explainDifference(file, offset, sent, index, readBack, address);
                }
            }
        },
        MonitorProtocol::ResponseTimeout);
    host.setField(FieldTask, QString());

    switch (read.end) {
    case BlockEnd::Stopped:
        co_return TransferOutcome::Stopped;
    case BlockEnd::NoPrompt:
        co_return fail(host, QStringLiteral("Verify failed at %1: the monitor did not start a "
                                            "binary-read conversation.")
                                 .arg(hex8(address)));
    // A lost device is reported like a short block, at the address where reading stopped.
    case BlockEnd::Short:
    case BlockEnd::DeviceLost:
        // Reported as short, not by the bytes of the monitor's prompt that
        // differ.
        co_return fail(host, QStringLiteral("Verify failed at %1: read %2 of %3 bytes.")
                                 .arg(hex8(address + read.received))
                                 .arg(read.received)
                                 .arg(length));
    case BlockEnd::Complete:
        break;
    }
    // A difference is reported only after a complete read; a stop or a short block comes first.
    if (difference) co_return fail(host, *difference);
    host.appendToTerminal(
        line(QStringLiteral("Verified: %1 bytes at %2.").arg(length).arg(hex8(address))));
    co_return TransferOutcome::Completed;
}

} // namespace kestrel
