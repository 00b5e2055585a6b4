/*
 * Maps a port number to this platform's device name and recognizes COM-style port names.
 * deviceForCommPort checks the range with isValidCommPort first; commPortInName and systemPortName
 * share one case-insensitive pattern through matchComName, one taking its number, the other
 * rewriting the name as "COMn".
 */
#include "DeviceMap.h"

#include <QRegularExpression>

namespace kestrel {

bool isValidCommPort(int number) {
    return number >= FirstCommPort && number <= LastCommPort;
}

QString deviceForCommPort(int number) {
    if (!isValidCommPort(number)) return {};
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(number);
#else
    constexpr int OnBoardPorts = 4;
    // Ports 1-4 map to ttyS0-ttyS3 and higher ones count on from ttyUSB0: COM3 gives /dev/ttyS2,
    // COM7 gives /dev/ttyUSB2 (7 - 4 - 1).
    if (number <= OnBoardPorts) return QStringLiteral("/dev/ttyS%1").arg(number - 1);
    return QStringLiteral("/dev/ttyUSB%1").arg(number - OnBoardPorts - 1);
#endif
}

namespace {

// \\.\ is the prefix of Windows' device names.
QRegularExpressionMatch matchComName(const QString& name) {
    // At most nine digits keep the later toInt within int range.
    static const QRegularExpression form(QStringLiteral(R"(^(?:\\\\\.\\)?COM(\d{1,9})$)"),
                                         QRegularExpression::CaseInsensitiveOption);
    return form.match(name);
}

} // namespace

std::optional<int> commPortInName(const QString& name) {
    const auto match = matchComName(name);
    if (!match.hasMatch()) return std::nullopt;
    const int number = match.captured(1).toInt();
#ifdef Q_OS_WIN
    // The system's own port of that name, which the device override opens.
    if (number > LastNamedCommPort) return std::nullopt;
#endif
    return number;
}

QString systemPortName(const QString& name) {
    const auto match = matchComName(name);
    return match.hasMatch() ? QStringLiteral("COM") + match.captured(1) : name;
}

} // namespace kestrel
