#pragma once
// Edit > "Paste" and Shift+Insert: the clipboard's text goes to the console as
// if it were typed.
#include "Task.h"

#include <QByteArray>
#include <QString>

namespace kestrel {

class MonitorLink;

// One byte per character, as the keys would type them: a line end (CR LF,
// LF or CR) is the Return key's CR; characters outside Latin-1 have no byte
// and are left out.
QByteArray pastedBytes(const QString& text);

// Sends `text` through the transmit path a byte at a time, as the link's job
// (the window's events are dispatched between two bytes, and nothing else
// may use the line meanwhile); refused with the busy message while a
// transfer or auto file runs, ended by Stop. Gives what was sent.
Task<QByteArray> pasteText(MonitorLink& link, QString text);

} // namespace kestrel
