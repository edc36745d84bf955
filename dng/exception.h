#pragma once
// Errors of the DNG layer: an exception with one of the numeric codes the engine understands and
// a plain English sentence saying what is wrong, in which file and where.

#include <exception>
#include <string>

namespace dng {

enum ErrorCode : int {
    kErrorNone = 0,
    kErrorUnknown = 100000,
    kErrorNotYetImplemented = 100001,
    kErrorMemoryFull = 100005,
    kErrorBadFormat = 100006,
    kErrorMatrixMath = 100007,
    kErrorOverflow = 100016,
};

class Exception : public std::exception {
public:
    Exception(int code, std::string message) : code_(code), message_(std::move(message)) {}
    int code() const noexcept { return code_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    int code_;
    std::string message_;
};

[[noreturn]] void throwError(int code, const std::string& message);
[[noreturn]] inline void throwBadFormat(const std::string& message) { throwError(kErrorBadFormat, message); }

// The short name of a code, e.g. "dng_error_bad_format".
const char* errorName(int code);

}  // namespace dng
