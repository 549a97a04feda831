#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace blobview {

/// The one bound on the picture memory of a process. Every holder of picture memory (the
/// record set's bytes read again, the rasters decoded ahead, the thumbnails, the decode buffers
/// kept between decodes) charges what it keeps here and gives it back when it drops it. A
/// holder asks before it keeps: when there is no room, makeRoom() lets go of the least recently
/// used thing kept anywhere, whichever holder has it, until there is. Only what must stay may go
/// beyond the bound (the picture shown, which its view holds anyway).
///
/// Charging and giving back are safe on any thread. Letting go runs on the window's thread,
/// where the holders live, and never while a holder's own lock is held.
class TPictureBudget {
public:
    /// Room for the picture shown and a 4000 x 3000 one decoded ahead beside it, or many
    /// photos at the view's scale and screens of thumbnails.
    static constexpr std::size_t kDefaultLimit = std::size_t{128} << 20;

    /// What holds picture memory charged to a budget.
    class THolder {
    public:
        /// When the least recently used thing it could let go of now was last used (see
        /// TPictureBudget::nextUse); none when nothing can go.
        virtual std::optional<std::uint64_t> oldestUse() const = 0;
        /// Lets go of that thing, giving back its bytes; false when it could not.
        virtual bool letGoOldest() = 0;

    protected:
        ~THolder() = default;
    };

    explicit TPictureBudget(std::size_t limit = kDefaultLimit) : limit_(limit) {}
    TPictureBudget(const TPictureBudget&) = delete;
    TPictureBudget& operator=(const TPictureBudget&) = delete;

    std::size_t limit() const;
    /// A new bound; what exceeds it is let go at the next makeRoom().
    void setLimit(std::size_t bytes);
    std::size_t charged() const;
    /// The most ever charged at once (for tests and measuring).
    std::size_t peak() const;
    /// What can be charged before the bound is reached.
    std::size_t room() const;

    /// A stamp for a use: later uses have larger stamps, on every thread.
    std::uint64_t nextUse();

    /// Charges `bytes` when they fit beside what is charged; false, and nothing charged, when
    /// they do not.
    bool tryCharge(std::size_t bytes);
    /// Charges `bytes` whether they fit or not: for what must stay.
    void charge(std::size_t bytes);
    void release(std::size_t bytes);

    /// Lets go of the least recently used things kept, across all holders, until `bytes` more
    /// fit; false when nothing more can go and they still do not. Window's thread only.
    bool makeRoom(std::size_t bytes = 0);

    void add(THolder& holder);
    void remove(THolder& holder);

private:
    mutable std::mutex mutex_;
    std::size_t limit_;
    std::size_t charged_ = 0;
    std::size_t peak_ = 0;
    std::uint64_t uses_ = 0;
    std::vector<THolder*> holders_;
};

/// One holder's part of a budget: what it has charged there, given back when the part ends or
/// moves to another budget. Made with a budget of its own; the application hands the one of
/// the process over with use(). Not locked: the holder serialises its calls (its own lock, or
/// one thread).
class TBudgetAccount {
public:
    TBudgetAccount(TPictureBudget::THolder& holder, std::size_t limit);
    ~TBudgetAccount();
    TBudgetAccount(const TBudgetAccount&) = delete;
    TBudgetAccount& operator=(const TBudgetAccount&) = delete;

    /// Charges what this part holds to `budget` from now on, and gives it back to the old one.
    void use(std::shared_ptr<TPictureBudget> budget);
    TPictureBudget& budget() const { return *budget_; }
    const std::shared_ptr<TPictureBudget>& shared() const { return budget_; }

    std::size_t charged() const { return charged_; }
    bool tryCharge(std::size_t bytes);
    void charge(std::size_t bytes);
    void release(std::size_t bytes);
    /// Charges or gives back the difference, so that `bytes` are charged.
    void chargeTo(std::size_t bytes);

private:
    TPictureBudget::THolder& holder_;
    std::shared_ptr<TPictureBudget> budget_;
    std::size_t charged_ = 0;
};

} // namespace blobview
