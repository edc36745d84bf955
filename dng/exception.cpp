/*
 * Throws dng::Exception and maps error codes to short names; any code outside the enum maps to
 * "dng_error_unknown".
 */
#include "dng/exception.h"

namespace dng {

void throwError(int code, const std::string& message) { throw Exception(code, message); }

const char* errorName(int code) {
    switch (code) {
    case kErrorNone: return "dng_error_none";
    case kErrorUnknown: return "dng_error_unknown";
    case kErrorNotYetImplemented: return "dng_error_not_yet_implemented";
    case kErrorMemoryFull: return "dng_error_memory";
    case kErrorBadFormat: return "dng_error_bad_format";
    case kErrorMatrixMath: return "dng_error_matrix_math";
    case kErrorOverflow: return "dng_error_overflow";
    // This fallback means the function always returns a non-null name.
    default: return "dng_error_unknown";
    }
}

}  // namespace dng
