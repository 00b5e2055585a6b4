#pragma once
// Waits on the kernel's side of a pseudo-terminal, without running the event
// loop: for a test that must know bytes are there before the program looks.
#include "Pty.h"

#include <QDeadlineTimer>

#include <chrono>
#include <sys/ioctl.h>
#include <thread>

namespace kestrel::test {

// Bytes the kernel holds for the slave side that nobody has read yet.
inline int waitingAtTheSlave(const sim::Pty& pty) {
    int waiting = 0;
    return ::ioctl(pty.slave(), FIONREAD, &waiting) == 0 ? waiting : -1;
}

// Until what the master wrote has crossed the kernel's pty: the slave side
// holds `count` unread bytes.
inline bool reachedTheSlave(const sim::Pty& pty, int count) {
    QDeadlineTimer deadline(5000);
    while (waitingAtTheSlave(pty) < count) {
        if (deadline.hasExpired()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace kestrel::test
