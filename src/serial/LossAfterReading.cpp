#include "LossAfterReading.h"

namespace kestrel {
namespace {
// Readers take what is offered from the event loop (a zero timer, a queued
// wake-up); this leaves them several turns of it.
constexpr int ReadTurnMs = 10;
} // namespace

LossAfterReading::LossAfterReading(std::function<qint64()> unread, std::function<void()> offer,
                                   std::function<void()> finish, QObject* parent)
    : QObject(parent), unread_(std::move(unread)), offer_(std::move(offer)),
      finish_(std::move(finish)) {
    again_.setSingleShot(true);
    again_.setInterval(ReadTurnMs);
    connect(&again_, &QTimer::timeout, this, &LossAfterReading::step);
}

void LossAfterReading::begin() {
    pending_ = true;
    lastUnread_ = -1;
    step();
}

void LossAfterReading::cancel() {
    pending_ = false;
    again_.stop();
}

void LossAfterReading::step() {
    if (!pending_) return;
    const qint64 unread = unread_();
    // Offered again only while the reader makes headway: a reader that has
    // stopped taking bytes does not hold the loss back.
    if (unread > 0 && (lastUnread_ < 0 || unread < lastUnread_)) {
        lastUnread_ = unread;
        offer_();
        again_.start();
        return;
    }
    pending_ = false;
    finish_();
}

} // namespace kestrel
