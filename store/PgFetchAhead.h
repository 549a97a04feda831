#pragma once

#include "store/PgHandles.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace blobview {

class TPQConnection;
class TWakeCall;

/// One statement sent on a connection ahead of its use (the next packet's FETCH): its result
/// is received on a thread of its own while the window goes on, and held until it is taken.
/// While it is on the way the connection belongs to that thread alone: every other use of the
/// connection first collects it (TPQConnection::settle), and the result stays held.
class TPgFetchAhead {
public:
    TPgFetchAhead() = default;
    ~TPgFetchAhead() { discard(); }
    TPgFetchAhead(const TPgFetchAhead&) = delete;
    TPgFetchAhead& operator=(const TPgFetchAhead&) = delete;

    /// Whether a statement was sent and its result not taken (on the way or held).
    bool sent() const { return db_ != nullptr; }
    /// Whether the result is in, a success or not (never waits).
    bool in() const { return sent() && in_.load(std::memory_order_acquire); }
    /// The result, once it is in and a success; null before, and for a failure (never waits).
    const PGresult* arrived() const;
    /// `wake` is called, once and on the receiving thread, as the result comes in (just before
    /// in() tells so); nothing when it is in already (arrived() tells) or nothing was sent.
    void wakeWhenArrived(std::shared_ptr<TWakeCall> wake);
    /// Waits for the result; afterwards the connection is free again.
    void collect() noexcept;
    /// Asks the server to stop the statement while it is on its way (it then ends in an error,
    /// received as any result); for a connection that is closing, which need not wait for a
    /// packet it will never use.
    void cancel() const noexcept;
    /// Drops the statement and its result (collected first).
    void discard() noexcept;

private:
    friend class TPQConnection;
    /// The statement was sent on `db`: its result is received from now on.
    void receive(const TPQConnection& db, PGconn* conn);
    /// Receives the result and calls the wake.
    void land(PGconn* conn);
    /// The result and the connection's message for it, collected first; nothing is held after.
    TPgResult take(std::string& message);

    const TPQConnection* db_ = nullptr;
    TPgCancel cancel_; ///< made as the statement is sent, before the worker has the connection
    std::thread worker_;
    std::atomic<bool> in_ = false; ///< the worker has left result_ and message_ for good
    TPgResult result_;
    std::string message_; ///< the connection's error message as the result left it
    std::mutex wakeMutex_;
    std::shared_ptr<TWakeCall> wake_;
};

} // namespace blobview
