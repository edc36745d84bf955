#include "dng/xmp.h"

#include <QReadWriteLock>
#include <exempi/xmp.h>
#include <mutex>

#include "dng/exception.h"

namespace dng {

QReadWriteLock& xmpLock() {
    static QReadWriteLock lock;
    return lock;
}

namespace {
std::mutex gSdkMutex;
bool gSdkInitialized = false;
}  // namespace

void XmpSdk::InitializeSDK() {
    std::lock_guard<std::mutex> lock(gSdkMutex);
    if (gSdkInitialized) return;
    if (!xmp_init()) throwError(kErrorUnknown, "The XMP toolkit could not be initialised");
    gSdkInitialized = true;
}

void XmpSdk::TerminateSDK() {
    std::lock_guard<std::mutex> lock(gSdkMutex);
    if (!gSdkInitialized) return;
    xmp_terminate();
    gSdkInitialized = false;
}

bool XmpSdk::IsInitialized() {
    std::lock_guard<std::mutex> lock(gSdkMutex);
    return gSdkInitialized;
}

namespace {
struct XmpHandle {
    XmpPtr p = nullptr;
    explicit XmpHandle(const std::vector<uint8_t>& packet) {
        if (packet.empty()) return;
        XmpSdk::EnsureInitialized();
        // A packet may end with padding NULs, which the parser does not want.
        size_t n = packet.size();
        while (n > 0 && packet[n - 1] == 0) --n;
        if (n > 0) p = xmp_new(reinterpret_cast<const char*>(packet.data()), n);
    }
    ~XmpHandle() {
        if (p) xmp_free(p);
    }
};
}  // namespace

bool xmpIsWellFormed(const std::vector<uint8_t>& packet) { return XmpHandle(packet).p != nullptr; }

std::string xmpProperty(const std::vector<uint8_t>& packet, const char* ns, const char* name) {
    XmpHandle h(packet);
    if (!h.p) return {};
    XmpStringPtr value = xmp_string_new();
    std::string out;
    uint32_t options = 0;
    if (xmp_get_property(h.p, ns, name, value, &options)) out = xmp_string_cstr(value);
    xmp_string_free(value);
    return out;
}

}  // namespace dng
