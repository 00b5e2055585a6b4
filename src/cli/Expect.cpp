/*
 * Watches the console's text, a piece at a time, for the first of the expected or failure texts to
 * appear. Each piece is joined to the kept tail of earlier pieces, searched for every text, and
 * trimmed back to that tail for the next call.
 */
#include "Expect.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace kestrel::cli {

TextWatch::TextWatch(QList<QByteArray> expected, QList<QByteArray> failures)
    : expected_(std::move(expected)), failures_(std::move(failures)) {
    // The tail keeps the longest text's length less one: with "OK" and "FAIL!" it is 4, so a split
    // "FAIL!" still meets its start.
    for (const QList<QByteArray>* texts : {&expected_, &failures_})
        for (const QByteArray& text : *texts)
            carryLength_ = std::max(carryLength_, text.size() - 1);
}

TextWatch::Found TextWatch::take(QByteArrayView text) {
    if (found_ != Found::Nothing || text.isEmpty()) return found_;
    const QByteArray seen = carry_ + text.toByteArray();
    // Where each text first ends; the earliest end settles the watch.
    std::optional<qsizetype> earliest;
    const auto look = [&](const QList<QByteArray>& texts, Found kind) {
        for (const QByteArray& wanted : texts) {
            const qsizetype at = seen.indexOf(wanted);
            if (at < 0) continue;
            const qsizetype end = at + wanted.size();
            if (earliest && end > *earliest) continue;
            // Expected texts are searched first, so at an equal end a failure replaces an expected
            // one but never the reverse.
            if (earliest && end == *earliest && found_ == Found::Failure) continue;
            earliest = end;
            found_ = kind;
            foundText_ = wanted;
        }
    };
    look(expected_, Found::Expected);
    look(failures_, Found::Failure);
    carry_ = seen.right(carryLength_);
    return found_;
}

} // namespace kestrel::cli
