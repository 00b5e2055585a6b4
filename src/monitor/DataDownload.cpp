/*
 * Sends one local file, byte for byte, to a console memory address, and wraps that in the
 * dialog-driven command. downloadDataFile checks the file, opens a binary write, sends the load
 * header and the frames, and closes the write. When verifying is on and every frame went out, it
 * then reads the memory back against the file. downloadDataFileCommand refuses while the line is
 * taken, keeps it quiet while the dialog is open, and takes the line only once a request comes
 * back before handing over to the core.
 */
#include "DataDownload.h"

#include "FileAccess.h"
#include "FrameLoop.h"
#include "MonitorLink.h"
#include "NumberText.h"
#include "Strings.h"
#include "Verify.h"

namespace kestrel {

namespace {

// 0xFFFFFFFF is the largest quint32, so a file of exactly 4294967295 bytes passes and the cast
// below keeps every bit.
constexpr qint64 LargestLength = 0xFFFFFFFFLL;

} // namespace

Task<TransferOutcome> downloadDataFile(MonitorLink& link, QString path, quint32 address) {
    MonitorLink::Operation operation(link);
    Host& host = link.host();
    link.clearAbort();
    if (link.refuseBinaryOverXonXoff()) co_return TransferOutcome::NotStarted;

    ExclusiveFile file;
    if (const FileErrorCategory failed = file.open(path, ExclusiveFile::Mode::Read);
        failed != FileErrorCategory::None) {
        host.messageBox(cantOpenFileMessage(path, failed, file.lastErrno()));
        co_return TransferOutcome::NotStarted;
    }
    const qint64 size = file.size();
    // size() is -1 when the descriptor is closed or fstat fails, so this reports the file as
    // invalid rather than sending a length of nothing.
    if (size < 0) {
        host.messageBox(cantOpenFileMessage(path, FileErrorCategory::InvalidFile));
        co_return TransferOutcome::NotStarted;
    }
    if (size > LargestLength) {
        // The header's length field has 32 bits; a truncated length would
        // load the wrong amount without anyone noticing.
        host.messageBox(QStringLiteral("File %1 is too large to download: the length of a "
                                       "download is at most 4294967295 bytes.")
                            .arg(path));
        co_return TransferOutcome::NotStarted;
    }
    const auto length = static_cast<quint32>(size);

    // Progress runs in thousandths, and is reset to 0 once the download has ended.
    host.setProgressRange(0, 1000);
    link.discardInput();
    // Awaited before the if: GCC 12 miscompiles an if whose condition awaits (see Task.h).
    const bool binaryReady = co_await link.beginBinaryWrite();
    if (!binaryReady) {
        host.messageBox(
            QStringLiteral("Binary write timeout.\nYou may need to reset your Yaroze."));
        link.sendByte(0x03);
        link.sendText(QByteArrayLiteral("\r"));
        file.close();
        link.discardInput();
        co_return TransferOutcome::Failed;
    }

    host.setField(FieldState, path);
    host.appendToTerminal(QByteArray("Sending: ") + path.toLocal8Bit() +
                          QString::asprintf(", Address:%lx, Length:%lx\r",
                                            static_cast<unsigned long>(address),
                                            static_cast<unsigned long>(length))
                              .toLatin1());
    link.sendLoadHeader(address, length);

    FrameLoopEnd end = FrameLoopEnd::ReadError;
    SentFrames sent;
    // On a failed seek no frame is sent and end stays ReadError, yet the binary write below is
    // still closed so the monitor leaves binary mode.
    if (file.seek(0) != 0)
        reportReadError(link, path, 0, file.lastErrno());
    else
        end = co_await sendFrames(link, file, path, length, FrameStyle::DataFile, sent);

    const bool ended = co_await link.endBinary();
    if (!ended) host.messageBox(QStringLiteral("No end binary!"));
    link.sendText(QByteArrayLiteral("\r"));
    // Only what the monitor took whole is read back.
    TransferOutcome verified = TransferOutcome::Completed;
    // Verification reads from file offset 0 using the frames recorded in sent, and only after the
    // monitor closed the write and took every frame.
    if (ended && end == FrameLoopEnd::AllSent && link.verifyDownloads()) {
        link.discardInput();
        verified = co_await verifyDownload(link, file, 0, sent, address, length);
    }
    TransferOutcome outcome = TransferOutcome::Failed;
    // For example, AllSent without an "end binary" gives Failed; Stopped gives Stopped whatever
    // endBinary returned; any other end gives Failed.
    if (end == FrameLoopEnd::AllSent && ended)
        outcome = verified;
    else if (end == FrameLoopEnd::Stopped)
        outcome = TransferOutcome::Stopped;
    // The state field tells how it ended: a stop or a failure is not done.
    host.setField(FieldState, outcomeStateText(outcome));
    host.setProgressPosition(0);

    file.close();
    link.discardInput();
    co_return outcome;
}

// The TransferHold is released when the coroutine finishes, on the cancel path as well as after
// the download.
Task<TransferOutcome>
downloadDataFileCommand(MonitorLink& link,
                        std::function<std::optional<DownloadRequest>()> runDialog) {
    MonitorLink::Operation operation(link);
    if (link.lineTaken()) {
        link.host().messageBox(strings::text(strings::UploadInProgress));
        co_return TransferOutcome::NotStarted;
    }
    TransferHold hold(link, TransferHold::Kind::Quiet);
    const std::optional<DownloadRequest> request = runDialog();
    if (!request) co_return TransferOutcome::NotStarted;
    // Taken only after the dialog returns a request, so a cancelled dialog never claims the line.
    hold.takeLine();
    co_return co_await downloadDataFile(link, request->fileName,
                                        parseHex32(request->addressText.toLatin1()));
}

} // namespace kestrel
