/*
 * Runs the watch on its own thread, which waits on `done_` for the destructor to set `finished_`:
 * first for `limit`, then, after calling `stop`, for `grace`. It calls `giveUp` only if both waits
 * time out.
 */
#include "converter/deadline.h"

namespace converter {

Deadline::Deadline(std::chrono::milliseconds limit, std::function<void()> stop, std::chrono::milliseconds grace,
                   std::function<void()> giveUp) {
    watch_ = std::thread([this, limit, grace, stop = std::move(stop), giveUp = std::move(giveUp)] {
        std::unique_lock<std::mutex> lock(mutex_);
        if (done_.wait_for(lock, limit, [this] { return finished_; })) return;
        expired_ = true;
        // The lock is held while `stop` runs, so `expired()` and the destructor block until it
        // returns.
        stop();
        if (done_.wait_for(lock, grace, [this] { return finished_; })) return;
        giveUp();
    });
}

Deadline::~Deadline() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
    }
    done_.notify_all();
    watch_.join();
}

bool Deadline::expired() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return expired_;
}

}  // namespace converter
