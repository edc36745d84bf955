/*
 * Reads a DNG header under the XMP lock and reports its output size, mapping every thrown failure
 * to one code.
 */
#include "dng/probe.h"

#include <QReadWriteLock>

#include "dng/exception.h"
#include "dng/host.h"
#include "dng/info.h"
#include "dng/reader.h"
#include "dng/xmp.h"

namespace dng {

int32_t probeDngResolution(const std::wstring& path, int32_t& width, int32_t& height) {
    QWriteLocker lock(&xmpLock());
    int32_t code = kErrorBadFormat;
    try {
        XmpSdk::InitializeSDK();
        Host host;
        Info info;
        code = parseDngInfo(path, host, info, DngOptions());
        // Any other returned code, not only success, still writes the size.
        if (code != kErrorBadFormat) {
            int32_t w = 0, h = 0;
            dngOutputSize(info.mainIfd(), w, h);
            width = w;
            height = h;
        }
    } catch (...) {
        code = kErrorBadFormat;
    }
    // Runs even after a failed parse, and its own errors are swallowed.
    try {
        XmpSdk::TerminateSDK();
    } catch (...) {
    }
    return code;
}

}  // namespace dng
