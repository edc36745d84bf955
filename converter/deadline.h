#pragma once
// A time limit on work that cannot be interrupted from outside except by asking it to stop.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace converter {

// Watches from its own thread: when `limit` passes before the object is destroyed it calls
// `stop` (a request the work looks at from time to time); when `grace` passes after that too
// it calls `giveUp`, which is expected to end the process. Destroying the object ends the
// watch, and neither is called afterwards.
class Deadline {
public:
    Deadline(std::chrono::milliseconds limit, std::function<void()> stop, std::chrono::milliseconds grace,
             std::function<void()> giveUp);
    ~Deadline();
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    // True once `stop` has been called.
    bool expired() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false, expired_ = false;
    std::thread watch_;
};

}  // namespace converter
