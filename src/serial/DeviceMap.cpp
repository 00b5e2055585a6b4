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
    if (number <= OnBoardPorts) return QStringLiteral("/dev/ttyS%1").arg(number - 1);
    return QStringLiteral("/dev/ttyUSB%1").arg(number - OnBoardPorts - 1);
#endif
}

std::optional<int> commPortInName(const QString& name) {
    // \\.\ is the prefix of Windows' device names.
    static const QRegularExpression form(QStringLiteral(R"(^(?:\\\\\.\\)?COM(\d{1,9})$)"),
                                         QRegularExpression::CaseInsensitiveOption);
    const auto match = form.match(name);
    if (!match.hasMatch()) return std::nullopt;
    const int number = match.captured(1).toInt();
#ifdef Q_OS_WIN
    // The system's own port of that name, which the device override opens.
    if (number > LastNamedCommPort) return std::nullopt;
#endif
    return number;
}

} // namespace kestrel
