#include "store/PgFetchAhead.h"

#include "store/PgConnection.h"
#include "store/WakeCall.h"

#include <pthread.h>
#include <system_error>

namespace blobview {

namespace {

/// The results of one statement as PQexecParams gathers them: the first failure, else the last.
TPgResult receiveAll(PGconn* conn) {
    TPgResult kept;
    while (PGresult* next = PQgetResult(conn)) {
        TPgResult result(next);
        if (!kept || PQresultStatus(kept.get()) != PGRES_FATAL_ERROR)
            kept = std::move(result);
        if (PQstatus(conn) == CONNECTION_BAD)
            break;
    }
    return kept;
}

} // namespace

const PGresult* TPgFetchAhead::arrived() const {
    if (!in() || !result_)
        return nullptr;
    return PQresultStatus(result_.get()) == PGRES_TUPLES_OK ? result_.get() : nullptr;
}

void TPgFetchAhead::wakeWhenArrived(std::shared_ptr<TWakeCall> wake) {
    const std::lock_guard lock(wakeMutex_);
    if (sent() && !in_.load(std::memory_order_acquire))
        wake_ = std::move(wake);
}

void TPgFetchAhead::receive(const TPQConnection& db, PGconn* conn) {
    db_ = &db;
    cancel_.reset(PQgetCancel(conn));
    in_.store(false, std::memory_order_relaxed);
    try {
        worker_ = std::thread([this, conn] {
            pthread_setname_np(pthread_self(), "fetch ahead"); // as the system's tools show it
            land(conn);
        });
    } catch (const std::system_error&) {
        land(conn); // no thread to be had: received here and now, as a fetch would
    }
}

void TPgFetchAhead::land(PGconn* conn) {
    TPgResult result = receiveAll(conn);
    std::string message = PQerrorMessage(conn);
    const std::lock_guard lock(wakeMutex_);
    result_ = std::move(result);
    message_ = std::move(message);
    // The wake goes out before the result counts as in, so that whoever sees it in may count on
    // the wake being on its way; one who asks for a wake meanwhile waits for the lock and then
    // finds the result in.
    if (const std::shared_ptr<TWakeCall> wake = std::move(wake_))
        (*wake)();
    in_.store(true, std::memory_order_release);
}

void TPgFetchAhead::collect() noexcept {
    if (worker_.joinable())
        worker_.join();
    if (db_ && db_->inFlight_ == this)
        db_->inFlight_ = nullptr;
}

void TPgFetchAhead::cancel() const noexcept {
    if (!cancel_ || !sent() || in())
        return;
    char error[256];
    PQcancel(cancel_.get(), error, int(sizeof error)); // a failed request leaves it to finish
}

TPgResult TPgFetchAhead::take(std::string& message) {
    collect();
    message = std::move(message_);
    message_.clear();
    db_ = nullptr;
    cancel_.reset();
    wake_.reset();
    in_.store(false, std::memory_order_relaxed);
    return std::move(result_);
}

void TPgFetchAhead::discard() noexcept {
    if (!sent())
        return;
    std::string message;
    take(message);
}

} // namespace blobview
