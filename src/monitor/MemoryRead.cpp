#include "MemoryRead.h"

#include "FrameLoop.h"
#include "MonitorLink.h"
#include "NumberText.h"
#include "SerialPort.h"
#include "Strings.h"

#include <algorithm>

namespace kestrel {

namespace {
// What the monitor sends once a block is over, short or not.
const QByteArray PromptAfterBlock = QByteArrayLiteral("\r\n>>");
} // namespace

Task<BlockRead> readBlock(MonitorLink& link, quint32 address, quint32 length,
                          std::function<void(QByteArrayView)> take,
                          std::chrono::milliseconds quiet) {
    Host& host = link.host();
    if (link.isAborting()) co_return BlockRead{BlockEnd::Stopped, 0};

    const ReceiveEventsOff eventsOff(link);
    link.discardInput();
    // Awaited before the if: GCC 12 miscompiles an if whose condition awaits (see Task.h).
    const bool binaryReady = co_await link.beginBinaryRead();
    if (!binaryReady) {
        // A CR takes a monitor that did go into binary mode back to its prompt.
        link.sendText(QByteArrayLiteral("\r"));
        link.discardInput();
        co_return BlockRead{BlockEnd::NoPrompt, 0};
    }
    co_await link.sendReadRequest(address, length, quiet);

    host.setProgressRange(0, 1000);
    quint64 got = 0;
    QByteArray tail; // the last bytes that came, to tell the monitor's prompt
    const MonitorLink::MemoryEnd end = co_await link.readMemory([&](QByteArrayView bytes) {
        tail += bytes.last(std::min<qsizetype>(bytes.size(), PromptAfterBlock.size()));
        tail = tail.right(PromptAfterBlock.size());
        got += quint64(bytes.size());
        take(bytes);
        showFrameCount(host, FrameStyle::DataFile, got, length);
    });
    clearFrameCount(host);
    link.discardInput();

    switch (end) {
    case MonitorLink::MemoryEnd::Complete:
        co_return BlockRead{BlockEnd::Complete, length};
    case MonitorLink::MemoryEnd::Stopped:
        co_return BlockRead{BlockEnd::Stopped, quint32(got)};
    case MonitorLink::MemoryEnd::Short:
        break;
    }
    // A short block ends with the monitor's prompt, which is not memory.
    if (tail == PromptAfterBlock) got -= quint64(PromptAfterBlock.size());
    co_return BlockRead{link.port().portOpen() ? BlockEnd::Short : BlockEnd::DeviceLost,
                        quint32(got)};
}

Task<MemoryBlock> readMemory(MonitorLink& link, quint32 address, quint32 length,
                             std::chrono::milliseconds quiet) {
    MonitorLink::Operation operation(link);
    Host& host = link.host();
    MemoryBlock block;
    // A memory capture runs without a hold of its own: its block is on the
    // line, and a second read would take it for its own.
    if (link.lineTaken()) {
        block.failure = strings::text(strings::UploadInProgress);
        co_return block;
    }
    if (length == 0 || length > LargestReceiveLength) {
        block.failure =
            QStringLiteral("the length must be 1 to %1 bytes").arg(LargestReceiveLength);
        co_return block;
    }
    if (link.refuseBinaryOverXonXoff()) {
        block.failure = QStringLiteral("XON/XOFF flow control cannot carry binary data");
        co_return block;
    }
    link.clearAbort();
    const TransferHold hold(link);
    host.setField(FieldTask, QString::asprintf("Read: %x %x", static_cast<unsigned>(address),
                                               static_cast<unsigned>(length)));
    // A line the user has begun typing would run into the command.
    link.sendText(QByteArrayLiteral("\r"));
    block.bytes.reserve(length);
    const BlockRead read = co_await readBlock(
        link, address, length, [&](QByteArrayView bytes) { block.bytes.append(bytes); }, quiet);
    block.bytes.truncate(read.received);

    const auto count = static_cast<qulonglong>(read.received);
    const auto total = static_cast<qulonglong>(length);
    switch (read.end) {
    case BlockEnd::Complete:
        block.outcome = TransferOutcome::Completed;
        host.setField(FieldTask, QStringLiteral("Read %1 bytes.").arg(count));
        co_return block;
    case BlockEnd::Stopped:
        block.outcome = TransferOutcome::Stopped;
        host.setField(FieldTask,
                      QStringLiteral("Read stopped: %1 of %2 bytes.").arg(count).arg(total));
        co_return block;
    case BlockEnd::NoPrompt:
        block.failure = QStringLiteral("the monitor did not start a binary-read conversation");
        break;
    case BlockEnd::Short:
        block.failure = QStringLiteral("the line went quiet");
        break;
    case BlockEnd::DeviceLost:
        block.failure = QStringLiteral("the device went away");
        break;
    }
    block.outcome = TransferOutcome::Failed;
    host.setField(FieldTask, QStringLiteral("Read failed: %1 of %2 bytes, %3.")
                                 .arg(count)
                                 .arg(total)
                                 .arg(block.failure));
    co_return block;
}

} // namespace kestrel
