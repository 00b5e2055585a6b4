/*
 * Builds the shared loss and reopen sentences; the reopen sentence reuses portStatusText's
 * "name:settings" form.
 */
#include "PortLossText.h"

#include "PortProfile.h"

namespace kestrel {

QString portLostText(const QString& reason) {
    return reason + QStringLiteral("; trying to reopen it every second");
}

QString portReopenedText(const SerialPort& port) {
    return QStringLiteral("Reopened ") + portStatusText(port);
}

} // namespace kestrel
