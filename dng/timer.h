#pragma once
// A scope timer: prints "<indent><name>: <seconds> sec" to standard error when it ends, indented
// by how many timers are running around it.

#include <chrono>
#include <string>

namespace dng {

class Timer {
public:
    explicit Timer(const char* name);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

private:
    std::string name_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace dng
