/*
 * Converts pasted text to the bytes a keyboard would send, then sends them one by one on the link
 * as a busy transfer that Stop can end between bytes.
 */
#include "Paste.h"

#include "MonitorLink.h"
#include "Strings.h"

namespace kestrel {

QByteArray pastedBytes(const QString& text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // Skipping the CR of a CR LF pair lets the LF alone give the one CR, so "a\r\nb" becomes
        // a, CR, b.
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') continue;
        if (c == u'\n' || c == u'\r') {
            bytes += '\r';
        } else if (c <= 0xff) {
            bytes += static_cast<char>(c);
        }
    }
    return bytes;
}

Task<QByteArray> pasteText(MonitorLink& link, QString text) {
    if (link.lineTaken()) {
        link.host().messageBox(strings::text(strings::UploadInProgress));
        co_return QByteArray();
    }
    const TransferHold hold(link, TransferHold::Kind::Busy);
    link.clearAbort();
    const QByteArray bytes = pastedBytes(text);
    qsizetype sent = 0;
    for (; sent < bytes.size() && !link.isAborting(); ++sent) {
        link.sendByte(static_cast<unsigned char>(bytes[sent]));
        // Stop is heard between two bytes.
        co_await link.pause(link.host().steadyMs());
    }
    // On Stop, only the bytes already sent are returned.
    co_return bytes.left(sent);
}

} // namespace kestrel
