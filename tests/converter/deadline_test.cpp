// The converter's time limit on LibRaw: a request to stop when the time is up, the end of the
// process when that request goes unheard, and nothing at all for work that finishes in time.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "converter/deadline.h"

using namespace std::chrono_literals;
using converter::Deadline;

namespace {

// What the deadline did, in order, and a way to wait for it without guessing at times.
struct Log {
    std::mutex mutex;
    std::condition_variable changed;
    std::string events;
    void add(char c) {
        std::lock_guard<std::mutex> lock(mutex);
        events += c;
        changed.notify_all();
    }
    bool waitFor(const std::string& wanted) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 60s, [&] { return events == wanted; });
    }
};

}  // namespace

TEST(Deadline, WorkDoneInTimeHearsNothing) {
    Log log;
    {
        Deadline deadline(1h, [&] { log.add('s'); }, 1h, [&] { log.add('g'); });
        EXPECT_FALSE(deadline.expired());
    }
    EXPECT_EQ(log.events, "");
}

TEST(Deadline, WorkThatStopsWhenAskedIsNotAbandoned) {
    Log log;
    {
        Deadline deadline(1ms, [&] { log.add('s'); }, 1h, [&] { log.add('g'); });
        ASSERT_TRUE(log.waitFor("s"));
        EXPECT_TRUE(deadline.expired());
    }
    EXPECT_EQ(log.events, "s");
}

TEST(Deadline, WorkThatDoesNotStopIsAbandonedAfterTheGrace) {
    Log log;
    Deadline deadline(1ms, [&] { log.add('s'); }, 1ms, [&] { log.add('g'); });
    EXPECT_TRUE(log.waitFor("sg"));
}
