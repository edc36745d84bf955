#pragma once

#include <cstddef>
#include <string>

namespace pipeline {

// Installs the process's Halide runtime error handler. The handler returns (so a failing
// merge_freq call returns its negative code instead of ending the process) and keeps the text.
// Calling it again is harmless.
void installErrorHandler();

// The last error text that the Halide runtime reported, without a trailing line break.
std::string lastError();

void clearLastError();

// Bytes of freed pipeline temporaries kept for reuse by later temporaries of the same call;
// 0 whenever no call is running.
std::size_t keptTemporaryBytes();

}  // namespace pipeline
