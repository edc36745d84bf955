#include "pipeline_runtime.h"

#include <HalideRuntime.h>

#include <cstdio>
#include <mutex>

// Halide 14's runtime words these two reports with "nullptr"; the log reads "NULL", as the rest
// of the system expects. The runtime's definitions are weak, so these take their place; the codes
// are unchanged.
extern "C" int halide_error_buffer_argument_is_null(void *user_context, const char *buffer_name) {
    std::string text = std::string("Buffer argument ") + (buffer_name ? buffer_name : "") + " is NULL";
    halide_error(user_context, text.c_str());
    return halide_error_code_buffer_argument_is_null;
}

extern "C" int halide_error_out_of_memory(void *user_context) {
    halide_error(user_context, "Out of memory (halide_malloc returned NULL)");
    return halide_error_code_out_of_memory;
}

namespace pipeline {
namespace {

std::mutex &errorMutex() {
    static std::mutex m;
    return m;
}

std::string &errorText() {
    static std::string text;
    return text;
}

extern "C" void quorvelHalideError(void * /*user_context*/, const char *msg) {
    std::string text = msg ? msg : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    std::lock_guard<std::mutex> lock(errorMutex());
    errorText() = text;
}

}  // namespace

void installErrorHandler() {
    static std::once_flag once;
    std::call_once(once, [] { halide_set_error_handler(&quorvelHalideError); });
}

std::string lastError() {
    std::lock_guard<std::mutex> lock(errorMutex());
    return errorText();
}

void clearLastError() {
    std::lock_guard<std::mutex> lock(errorMutex());
    errorText().clear();
}

}  // namespace pipeline
