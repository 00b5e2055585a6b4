#pragma once
// What the window and kestrel-cli both say when the line goes away and when it
// is back, so the two front ends use the same sentences.
#include "SerialPort.h"

#include <QString>

namespace kestrel {

// The port's reason for a loss, and that it is looked for again:
// "The device /dev/ttyUSB0 went away: ...; trying to reopen it every second".
QString portLostText(const QString& reason);
// "Reopened COM2:9600,n,8,1": a lost device or connection is back.
QString portReopenedText(const SerialPort& port);

} // namespace kestrel
