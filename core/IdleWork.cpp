#include "core/IdleWork.h"

#include <QCoreApplication>
#include <QTimer>

namespace blobview {

TIdleWork::TIdleWork(std::function<bool()> slice) : slice_(std::move(slice)) {}

TIdleWork::~TIdleWork() = default;

void TIdleWork::start() {
    if (!QCoreApplication::instance())
        return;
    if (!timer_) {
        // A timer of no interval fires once the events already waiting have been handled.
        timer_ = std::make_unique<QTimer>();
        timer_->setInterval(0);
        QObject::connect(timer_.get(), &QTimer::timeout, [this] {
            if (!slice_())
                timer_->stop();
        });
    }
    timer_->start();
}

void TIdleWork::stop() noexcept {
    if (timer_)
        timer_->stop();
}

bool TIdleWork::running() const {
    return timer_ && timer_->isActive();
}

} // namespace blobview
