/*
 * Counts picture bytes against a shared limit and, when room is short, asks the registered holders
 * to drop their oldest things. Each TBudgetAccount mirrors its holder's share of the shared total,
 * so every charge or release goes through both counters. The budget locks its own counters, while
 * an account relies on its holder to serialise calls.
 */
#include "core/PictureBudget.h"

#include <algorithm>

namespace blobview {

std::size_t TPictureBudget::limit() const {
    std::lock_guard lock(mutex_);
    return limit_;
}

void TPictureBudget::setLimit(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    limit_ = bytes;
}

std::size_t TPictureBudget::charged() const {
    std::lock_guard lock(mutex_);
    return charged_;
}

std::size_t TPictureBudget::peak() const {
    std::lock_guard lock(mutex_);
    return peak_;
}

std::size_t TPictureBudget::room() const {
    std::lock_guard lock(mutex_);
    // charge() may go past the limit, where a plain subtraction would wrap: with limit 100 and 130
    // charged, the room is 0.
    return charged_ < limit_ ? limit_ - charged_ : 0;
}

std::uint64_t TPictureBudget::nextUse() {
    std::lock_guard lock(mutex_);
    return ++uses_;
}

bool TPictureBudget::tryCharge(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    // Comparing with the remaining room, instead of adding first, keeps a huge request from
    // overflowing the sum.
    if (charged_ > limit_ || bytes > limit_ - charged_)
        return false;
    charged_ += bytes;
    peak_ = std::max(peak_, charged_);
    return true;
}

void TPictureBudget::charge(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    charged_ += bytes;
    peak_ = std::max(peak_, charged_);
}

void TPictureBudget::release(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    charged_ -= std::min(bytes, charged_);
}

bool TPictureBudget::makeRoom(std::size_t bytes) {
    for (;;) {
        std::vector<THolder*> holders;
        {
            std::lock_guard lock(mutex_);
            if (charged_ <= limit_ && bytes <= limit_ - charged_)
                return true;
            // A copy, so the walk below needs no lock while holders are added or removed; the
            // holders themselves must outlive it.
            holders = holders_;
        }
        // The holders are asked without the lock: they take their own, and charge from there.
        THolder* oldest = nullptr;
        std::uint64_t oldestUse = 0;
        for (THolder* holder : holders)
            if (const std::optional<std::uint64_t> use = holder->oldestUse();
                use && (!oldest || *use < oldestUse)) {
                oldest = holder;
                oldestUse = *use;
            }
        // One thing goes per turn, then the room is measured again and the stamps are compared
        // afresh. A holder that reports a use but cannot let go ends the search, even if others
        // still could.
        if (!oldest || !oldest->letGoOldest())
            return false;
    }
}

void TPictureBudget::add(THolder& holder) {
    std::lock_guard lock(mutex_);
    holders_.push_back(&holder);
}

void TPictureBudget::remove(THolder& holder) {
    std::lock_guard lock(mutex_);
    std::erase(holders_, &holder);
}

TBudgetAccount::TBudgetAccount(TPictureBudget::THolder& holder, std::size_t limit)
    : holder_(holder), budget_(std::make_shared<TPictureBudget>(limit)) {
    budget_->add(holder_);
}

TBudgetAccount::~TBudgetAccount() {
    budget_->release(charged_);
    budget_->remove(holder_);
}

void TBudgetAccount::use(std::shared_ptr<TPictureBudget> budget) {
    if (!budget || budget == budget_)
        return;
    budget_->release(charged_);
    budget_->remove(holder_);
    budget_ = std::move(budget);
    budget_->add(holder_);
    // Charged without asking, because the holder already keeps these bytes; the new budget may
    // exceed its limit until makeRoom() runs.
    budget_->charge(charged_);
}

bool TBudgetAccount::tryCharge(std::size_t bytes) {
    // The budget decides first, so a refusal leaves both counters unchanged.
    if (!budget_->tryCharge(bytes))
        return false;
    charged_ += bytes;
    return true;
}

void TBudgetAccount::charge(std::size_t bytes) {
    budget_->charge(bytes);
    charged_ += bytes;
}

void TBudgetAccount::release(std::size_t bytes) {
    // Capped at this account's share, so that it cannot give back bytes charged by another holder.
    bytes = std::min(bytes, charged_);
    budget_->release(bytes);
    charged_ -= bytes;
}

void TBudgetAccount::chargeTo(std::size_t bytes) {
    // With 30 charged, chargeTo(50) charges 20 more and chargeTo(10) releases 20.
    if (bytes > charged_)
        charge(bytes - charged_);
    else
        release(charged_ - bytes);
}

} // namespace blobview
