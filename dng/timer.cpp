/*
 * Times a scope and prints the elapsed time at destruction; a process-wide counter, guarded by a
 * mutex, counts live timers to give each line its indent.
 */
#include "dng/timer.h"

#include <cstdio>
#include <mutex>

namespace dng {

namespace {
std::mutex gTimerMutex;
int gTimerLevel = 0;
}  // namespace

Timer::Timer(const char* name) : name_(name ? name : ""), start_(std::chrono::steady_clock::now()) {
    std::lock_guard<std::mutex> lock(gTimerMutex);
    ++gTimerLevel;
}

Timer::~Timer() {
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::lock_guard<std::mutex> lock(gTimerMutex);
    --gTimerLevel;
    // The level drops before printing, so the outermost timer prints with no indent and one nested
    // inside it with two spaces.
    std::fprintf(stderr, "%*s%s: %0.3f sec\n", gTimerLevel * 2, "", name_.c_str(), seconds);
    std::fflush(stderr);
}

}  // namespace dng
