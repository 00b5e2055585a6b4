#include "ReceiveFile.h"

#include "MonitorLink.h"
#include "NumberText.h"
#include "SerialPort.h"
#include "Strings.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kestrel {

ReceiveCapture::ReceiveCapture(MonitorLink& link) : link_(link) {
    link_.setCaptureWriter([this](const QByteArray& chunk) { return take(chunk); });
}

ReceiveCapture::~ReceiveCapture() {
    link_.setCapturing(false);
    link_.setCaptureWriter(nullptr);
    if (receiveFile_.isOpen()) {
        receiveFile_.close();
        keepWhatArrived();
    }
}

FileErrorCategory ReceiveCapture::openFile(const QString& path) {
    // A FILE that is a symbolic link is received into the file it names, as
    // writing through the link did, and the link stays.
    const QFileInfo given(path);
    const QString resolved = given.isSymLink() ? given.canonicalFilePath() : QString();
    path_ = resolved.isEmpty() ? path : resolved;
    partialPath_ = path_ + QStringLiteral(".partial");
    writingPath_.clear();
    direct_ = false;
    receiveFileOpen_ = false;
    openErrno_ = 0;
    expected_ = 0;
    received_ = 0;
    const QByteArray name = QFile::encodeName(path_);
    struct stat st {};
    if (!name.isEmpty() && ::stat(name.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            openErrno_ = EISDIR;
            return FileErrorCategory::AccessDenied;
        }
        if (!S_ISREG(st.st_mode)) {
            direct_ = true;
            partialPath_ = path_;
            const FileErrorCategory failed = receiveFile_.open(path_, ExclusiveFile::Mode::Write);
            openErrno_ = receiveFile_.lastErrno();
            return failed;
        }
        if (const FileErrorCategory held = targetHold_.open(path_, ExclusiveFile::Mode::Read);
            held == FileErrorCategory::SharingViolation) {
            // Another program holds FILE: it is not replaced under its feet.
            openErrno_ = targetHold_.lastErrno();
            return held;
        }
    }
    const FileErrorCategory failed = openTemporary();
    if (failed != FileErrorCategory::None) {
        openErrno_ = receiveFile_.lastErrno();
        targetHold_.close();
    }
    return failed;
}

FileErrorCategory ReceiveCapture::openTemporary() {
    // A name that is taken (by a link planted there too) is passed over,
    // never opened; a few dozen draws find a free one.
    FileErrorCategory failed = FileErrorCategory::Generic;
    for (int draw = 0; draw < 64; ++draw) {
        const QString name = path_ + u'.' + temporarySuffix();
        failed = receiveFile_.open(name, ExclusiveFile::Mode::CreateNew);
        if (failed == FileErrorCategory::None) {
            writingPath_ = name;
            return failed;
        }
        if (receiveFile_.lastErrno() != EEXIST) break;
    }
    return failed;
}

void ReceiveCapture::closeFile() {
    receiveFile_.close();
    targetHold_.close();
    keepWhatArrived();
}

void ReceiveCapture::keepWhatArrived() {
    if (writingPath_.isEmpty()) return;
    const QByteArray temporary = QFile::encodeName(std::exchange(writingPath_, QString()));
    if (received_ == 0) {
        ::unlink(temporary.constData());
        return;
    }
    // Whatever has the name is replaced, a link too, which is not followed.
    if (replaceFile(QFile::decodeName(temporary), partialPath_) != 0)
        partialPath_ = QFile::decodeName(temporary);
}

int ReceiveCapture::replaceTarget() {
    if (direct_) return 0;
    // An existing FILE keeps its mode, as it did when it was emptied and
    // written in place.
    struct stat st {};
    if (::stat(QFile::encodeName(path_).constData(), &st) == 0 && S_ISREG(st.st_mode))
        receiveFile_.setMode(st.st_mode & 07777);
    // On the disk before it takes FILE's place: a crash leaves the old FILE
    // or the whole block, never an empty file.
    if (const int error = receiveFile_.sync(); error != 0) return error;
    // Both files are let go first: Windows renames no file that is open.
    receiveFile_.close();
    targetHold_.close();
    if (const int error = replaceFile(writingPath_, path_); error != 0) return error;
    writingPath_.clear();
    return 0;
}

Task<void> ReceiveCapture::requestAndCapture(quint32 address, quint32 length) {
    expected_ = length;
    received_ = 0;
    {
        // The receive path is kept away until the capture is on, so it cannot
        // take a mix of what came before the header and the answer.
        ReceiveEventsOff eventsOff(link_);
        co_await link_.sendReadRequest(address, length);
        if (length > 0) {
            receiveFileOpen_ = true;
            link_.setCapturing(true);
        }
    }
    if (length == 0) finish(TransferOutcome::Completed);
}

qsizetype ReceiveCapture::take(const QByteArray& chunk) {
    if (!receiveFileOpen_) return 0;
    const qint64 wanted = std::min<qint64>(chunk.size(), qint64(expected_) - received_);
    if (wanted > 0 && receiveFile_.write(chunk.constData(), wanted) < 0) {
        // Part of the chunk may be in the file (a disk that filled up in the
        // middle of it): the count the user is told is what the file holds.
        if (const qint64 held = receiveFile_.size(); held >= 0)
            received_ = static_cast<quint32>(held);
        finish(TransferOutcome::Failed);
        return wanted;
    }
    received_ += static_cast<quint32>(wanted);
    // The capture ends with its own line; until then the count shows that
    // bytes are arriving.
    if (received_ == expected_)
        finish(TransferOutcome::Completed);
    else
        link_.host().setField(FieldTask, QStringLiteral("Receiving: %1 bytes").arg(received_));
    return std::max<qint64>(wanted, 0);
}

void ReceiveCapture::finish(TransferOutcome outcome) {
    int writeError = receiveFile_.lastErrno();
    receiveFileOpen_ = false;
    link_.setCapturing(false);
    bool replaceFailed = false;
    if (outcome == TransferOutcome::Completed) {
        if (const int renameError = replaceTarget(); renameError != 0) {
            outcome = TransferOutcome::Failed;
            writeError = renameError;
            replaceFailed = true;
        }
    }
    receiveFile_.close();
    if (outcome != TransferOutcome::Completed) keepWhatArrived();
    targetHold_.close();
    const QString failedFile = replaceFailed ? path_ : partialPath_;

    Host& host = link_.host();
    const auto count = static_cast<qulonglong>(received_);
    const auto total = static_cast<qulonglong>(expected_);
    // Where what arrived is, when FILE did not get it.
    const QString kept =
        direct_ || received_ == 0
            ? QString()
            : QStringLiteral(" %1 keeps them; %2 is as it was.").arg(partialPath_, path_);
    const QString keptIn =
        kept.isEmpty() ? QString()
                       : QStringLiteral(" Kept in %1.").arg(QFileInfo(partialPath_).fileName());
    const QString failure = std::exchange(failure_, QString());
    switch (outcome) {
    case TransferOutcome::Completed:
        host.setField(FieldTask, QStringLiteral("Received %1 bytes.").arg(count));
        break;
    case TransferOutcome::Stopped:
        host.setField(
            FieldTask,
            QStringLiteral("Receive stopped: %1 of %2 bytes.%3").arg(count).arg(total).arg(keptIn));
        break;
    default:
        if (!failure.isEmpty()) {
            host.setField(FieldTask, QStringLiteral("Receive failed: %1 of %2 bytes, %3.%4")
                                         .arg(count)
                                         .arg(total)
                                         .arg(failure, keptIn));
            break;
        }
        host.setField(FieldTask,
                      QStringLiteral("Receive failed: %1 of %2 bytes.").arg(count).arg(total));
        // The capture is already off: the box runs its own event loop, and
        // more bytes may arrive while it is open.
        host.messageBox(QStringLiteral("Can't write file %1: %2.\nReceiving stopped after %3 "
                                       "of %4 bytes; the file is closed.%5")
                            .arg(failedFile, QString::fromLocal8Bit(std::strerror(writeError)))
                            .arg(count)
                            .arg(total)
                            .arg(kept));
        break;
    }
    if (onFinished) onFinished(outcome, received_);
}

void ReceiveCapture::stop() {
    if (!receiveFileOpen_) {
        link_.setCapturing(false);
        if (receiveFile_.isOpen()) closeFile();
        return;
    }
    finish(TransferOutcome::Stopped);
}

void ReceiveCapture::giveUp(const QString& why) {
    if (!receiveFileOpen_) {
        stop();
        return;
    }
    failure_ = why;
    finish(TransferOutcome::Failed);
}

Task<ReceiveStart>
receiveDataFileCommand(MonitorLink& link, ReceiveCapture& capture,
                       std::function<std::optional<ReceiveRequest>()> runDialog) {
    MonitorLink::Operation operation(link);
    Host& host = link.host();
    // A second request while bytes of the first are still arriving would mix
    // the two answers, so a running capture counts as a running transfer.
    if (link.lineTaken() || capture.active()) {
        host.messageBox(strings::text(strings::UploadInProgress));
        co_return ReceiveStart::Refused;
    }
    if (link.refuseBinaryOverXonXoff()) co_return ReceiveStart::Refused;
    link.sendText(QByteArrayLiteral("\r"));
    // Keeps other transfers from starting in the middle of the binary-read
    // conversation, while its dialog is open and after.
    const TransferHold busy(link, TransferHold::Kind::Busy);

    const std::optional<ReceiveRequest> request = runDialog();
    if (!request) co_return ReceiveStart::Cancelled;
    const quint32 address = parseHex32(request->addressText.toLatin1());
    const quint32 length = parseHex32(request->lengthText.toLatin1());

    if (const FileErrorCategory failed = capture.openFile(request->fileName);
        failed != FileErrorCategory::None) {
        host.messageBox(cantOpenFileMessage(request->fileName, failed, capture.openErrno()));
        co_return ReceiveStart::CannotOpen;
    }
    host.setField(FieldTask, QString::asprintf("Recv: %x %x", static_cast<unsigned>(address),
                                               static_cast<unsigned>(length)));
    bool prompted = false;
    {
        // The receive path would take the monitor's prompt away from the
        // match as soon as it arrived, so the line is held until the header
        // is out.
        ReceiveEventsOff eventsOff(link);
        prompted = co_await link.beginBinaryRead();
        if (prompted) co_await capture.requestAndCapture(address, length);
    }
    if (!prompted) {
        host.messageBox(strings::text(strings::NoBinaryRead));
        capture.closeFile();
        link.sendText(QByteArrayLiteral("\n"));
        co_return ReceiveStart::NoPrompt;
    }
    link.sendText(QByteArrayLiteral("\r"));
    co_return ReceiveStart::Capturing;
}

void stopReceiving(ReceiveCapture& capture) {
    capture.stop();
}

} // namespace kestrel
