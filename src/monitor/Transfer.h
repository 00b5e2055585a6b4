#pragma once
#include <QString>
// How a transfer ended, for callers that care (the command-line front end's
// exit status); the window's commands ignore it, as the user has already been
// told everything through the host.
namespace kestrel {

enum class TransferOutcome {
    Completed,  // everything sent and acknowledged
    Failed,     // no prompt, a refused frame, no "end binary", the file ended early
    Stopped,    // the user pressed Stop
    NotStarted, // the file could not be opened or its headers were refused
};

// What the state field says once a transfer or a part of one has ended: a
// stop or a failure is not done.
inline QString outcomeStateText(TransferOutcome outcome) {
    switch (outcome) {
    case TransferOutcome::Completed:
        return QStringLiteral("Done.");
    case TransferOutcome::Stopped:
        return QStringLiteral("Stopped.");
    default:
        return QStringLiteral("Failed.");
    }
}

// A block of memory the console has sent nothing of for this long will not
// come whole: a receive or a memory read ends there.
inline constexpr int ReceiveQuietMs = 5000;

} // namespace kestrel
