#pragma once
// What the monitor must receive for a transfer, built from the conversation's
// rules, for tests that compare a simulator's transcript byte for byte.
#include "MonitorLink.h"
#include "MonitorProtocol.h"

#include <QByteArray>

namespace kestrel::test {

// Everything a data download puts on the line: the binary-write command, the
// load header, each frame with its start byte and sum (the last one padded
// with spaces), the end, and the CR after it.
inline QByteArray downloadOnTheLine(quint32 address, const QByteArray& data) {
    QByteArray line = "bwr\r" + MonitorProtocol::loadHeader(address, quint32(data.size()));
    for (qsizetype at = 0; at < data.size(); at += FrameSize) {
        QByteArray frame = data.mid(at, FrameSize);
        frame.append(FrameSize - frame.size(), ' ');
        quint8 sum = 0;
        for (const char c : frame)
            sum = quint8(sum + quint8(c));
        line += '\x02' + frame + char(sum);
    }
    return line + "\x03\r";
}

} // namespace kestrel::test
