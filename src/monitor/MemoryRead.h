#pragma once
// Reads a block of the console's memory through the binary-read conversation
// ("brd", the load header, the bytes, the monitor's prompt), as bytes handed
// over while they arrive (readBlock, which a verify compares frame by frame)
// or as one block held in memory (readMemory, for a dump, a compare, the
// window's memory view).
#include "Task.h"
#include "Transfer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <functional>

namespace kestrel {

class MonitorLink;

// How one binary read ended.
enum class BlockEnd {
    Complete,   // the whole length came
    NoPrompt,   // the monitor did not start the conversation (a CR took it back to its prompt)
    Short,      // the line went quiet for the quiet time before the whole length came
    Stopped,    // Stop (MonitorLink::stopTransfer), or Stop pressed before it began
    DeviceLost, // the port closed before the whole length came
};

struct BlockRead {
    BlockEnd end = BlockEnd::NoPrompt;
    // Bytes of memory that came. A short block ends with the monitor's
    // prompt ("\r\n>>"), which `take` has been handed as memory but which is
    // not counted here.
    quint32 received = 0;
};

// Asks for `length` bytes at `address` and hands them to `take` as they
// arrive, keeping the counter and the progress bar up to date (and emptying
// them at the end). `quiet`: the silence, before the first byte or between
// two, after which the block ends short. Expects the line held by the caller
// (TransferHold) and the monitor at its prompt; whatever is left on the line
// afterwards is dropped.
Task<BlockRead> readBlock(MonitorLink& link, quint32 address, quint32 length,
                          std::function<void(QByteArrayView)> take,
                          std::chrono::milliseconds quiet);

// A block read into memory.
struct MemoryBlock {
    // Completed: `bytes` holds the whole block. Stopped by Stop, Failed
    // (no binary-read prompt, a block that went quiet, a lost device): what
    // did arrive. NotStarted: refused before anything was sent (another
    // transfer runs, a length out of range, XON/XOFF flow control).
    TransferOutcome outcome = TransferOutcome::NotStarted;
    QByteArray bytes; // the memory from the address on, as much as arrived
    // Why it failed or was refused, a phrase for the end of a sentence
    // ("the line went quiet"); empty when Completed or Stopped.
    QString failure;
};

// The memory-read job: `length` (1 to LargestReceiveLength) bytes of the
// console's memory at `address`. It owns the line while it runs (typed keys
// and other transfers are refused) and shows its progress as a verify does;
// the task field says how it ended ("Read 256 bytes.", "Read stopped: 10 of
// 256 bytes.", "Read failed: 10 of 256 bytes, the line went quiet."). Stop
// is MonitorLink::stopTransfer, as for any transfer. A block quiet for
// `quiet` (a receive's ReceiveQuietMs unless a test says otherwise) fails.
Task<MemoryBlock>
readMemory(MonitorLink& link, quint32 address, quint32 length,
           std::chrono::milliseconds quiet = std::chrono::milliseconds(ReceiveQuietMs));

} // namespace kestrel
