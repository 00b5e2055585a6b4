#pragma once
// The serial component every byte to and from the console passes through.
//
// Settings are properties (the port number, the line settings, flow control);
// received bytes wait in the port's buffer and are taken with read(), and
// readyRead() says that more have come. Whoever owns the conversation decides
// who reads them: the terminal's display, or a transfer waiting for an answer.
#include "FlowControl.h"
#include "LineSettings.h"

#include <QByteArray>
#include <QObject>
#include <QString>

namespace kestrel {

class SerialPort : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SerialPort() override = default;

    // Port number: 1 is the first serial port. A refused number returns false
    // and leaves the one in force.
    virtual bool setCommPort(int number) = 0;
    virtual int commPort() const = 0;

    // Settings the port cannot take are refused whole (false) and the ones in
    // force stay.
    virtual bool setSettings(const LineSettings& line) = 0;
    virtual LineSettings settings() const = 0;

    // false when the port cannot take it; the flow control in force stays.
    virtual bool setFlowControl(FlowControl flow) = 0;
    virtual FlowControl flowControl() const = 0;

    // true opens (false when it fails at once; lastError() says why), false
    // closes. A port whose open takes time (a network connection) may still
    // be opening when this returns: see beginOpen. False also ends an open
    // under way, quietly.
    virtual bool setPortOpen(bool open) = 0;
    virtual bool portOpen() const = 0;
    virtual QString lastError() const = 0;

    // Opening without waiting for it: false when the open failed at once
    // (lastError() says why). Otherwise the port is open, or portOpening()
    // is true until opened() or openFailed() is raised from the event loop.
    // A device opens at once; a network port connects in the background.
    virtual bool beginOpen() { return setPortOpen(true); }
    virtual bool portOpening() const { return false; }

    // Bytes received and not yet read (0 on a closed port). Looks at the
    // device too: bytes the event loop has not fetched yet are counted.
    virtual int inBufferCount() = 0;
    // Takes at most `maxSize` of the bytes received and not yet read, oldest
    // first; none on a closed port.
    virtual QByteArray read(qint64 maxSize) = 0;
    // Queues exactly these bytes, zero bytes included. false when the component
    // reports an error; a closed port drops them and returns true.
    virtual bool output(const QByteArray& bytes) = 0;
    // Bytes queued and not yet handed to the device.
    virtual int outBufferCount() = 0;

    // The device the port number maps to (or the --port override).
    virtual QString deviceName() const = 0;
    // The device that replaces the port number's own for this session, empty
    // when none does; the port status then names it instead of COMn.
    virtual QString deviceOverride() const { return {}; }
    // Whether the port can leave the device named with --port for the
    // numbered Com ports, and doing so. A network port cannot.
    virtual bool canLeaveDeviceOverride() const { return false; }
    virtual void leaveDeviceOverride() {}

signals:
    // Bytes have arrived (raised once for each batch the device gave, from
    // the event loop or from inside inBufferCount or read when they fetch
    // from the device); and bytes have left the port's queue.
    void readyRead();
    void bytesWritten();
    // The open device went away (adapter unplugged, peer hung up); the port is
    // closed by the time this is raised.
    void deviceLost(const QString& reason);
    // A lost device is back at the same path and the port has been reopened
    // with the settings in force. Whatever was running when it went away is
    // not resumed.
    void deviceRestored();
    // An open that was under way (see beginOpen) has succeeded, or failed
    // for the reason given (the same text as lastError()).
    void opened();
    void openFailed(const QString& reason);
    // A remark about the line the user should see once on the terminal (a
    // network port whose remote settings cannot be set, say).
    void notice(const QString& text);
};

} // namespace kestrel
