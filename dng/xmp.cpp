#include "dng/xmp.h"

#include <QReadWriteLock>
#include <exempi/xmp.h>
#include <exempi/xmperrors.h>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "dng/exception.h"

namespace dng {

QReadWriteLock& xmpLock() {
    // Recursive: a frame reader holds it for reading and may synchronise metadata meanwhile;
    // a second non-recursive read lock would deadlock once a probe waits to write.
    static QReadWriteLock lock(QReadWriteLock::Recursive);
    return lock;
}

namespace {
std::mutex gSdkMutex;  // guards the three below
bool gSdkInitialized = false;
// What the toolkit has registered since it was initialised, as far as packets declared it.
std::unordered_set<std::string> gRegistered;
size_t gRegisteredBytes = 0;
// Held for reading by every use of the toolkit (a packet parsed, worked on and freed) and for
// writing to terminate it, so that no packet object outlives the toolkit it came from. Not
// recursive: a use never begins another.
QReadWriteLock gUse;

// With gUse held for writing. The registry goes with the toolkit; one that never started holds
// nothing either, so the count is cleared whatever the state.
void terminateToolkit() {
    std::lock_guard<std::mutex> lock(gSdkMutex);
    gRegistered.clear();
    gRegisteredBytes = 0;
    if (!gSdkInitialized) return;
    xmp_terminate();
    gSdkInitialized = false;
}

// With gSdkMutex held: whether the registry takes `declared` within its bounds. A fresh one takes
// any packet.
bool fits(const std::vector<XmpDeclaredNamespace>& declared) {
    if (gRegistered.empty()) return true;
    size_t count = gRegistered.size(), bytes = gRegisteredBytes;
    for (const XmpDeclaredNamespace& d : declared)
        if (!gRegistered.count(d.key)) {
            ++count;
            bytes += d.bytes;
        }
    return count <= kXmpMaxRegisteredNamespaces && bytes <= kXmpMaxRegisteredBytes;
}

// Counts `declared` as registered when the registry takes them.
bool admit(const std::vector<XmpDeclaredNamespace>& declared) {
    std::lock_guard<std::mutex> lock(gSdkMutex);
    if (!fits(declared)) return false;
    for (const XmpDeclaredNamespace& d : declared)
        if (gRegistered.insert(d.key).second) gRegisteredBytes += d.bytes;
    return true;
}
}  // namespace

void XmpSdk::InitializeSDK() {
    std::lock_guard<std::mutex> lock(gSdkMutex);
    if (gSdkInitialized) return;
    // A fresh toolkit has registered nothing of any packet, whether it starts or not.
    gRegistered.clear();
    gRegisteredBytes = 0;
    if (!xmp_init()) throwError(kErrorUnknown, "The XMP toolkit could not be initialised");
    gSdkInitialized = true;
}

void XmpSdk::TerminateSDK() {
    QWriteLocker use(&gUse);
    terminateToolkit();
}

bool XmpSdk::IsInitialized() {
    std::lock_guard<std::mutex> lock(gSdkMutex);
    return gSdkInitialized;
}

namespace {

// One use of the toolkit, for a packet that declares `declared`: the toolkit is initialised and
// stays so until the use ends. Uses run at once, except that a packet which would take the
// registry past its bounds first waits for the others to end and starts the toolkit afresh.
// When the toolkit cannot start, the use throws and counts nothing; the next use tries again.
class ToolkitUse {
public:
    explicit ToolkitUse(const std::vector<XmpDeclaredNamespace>& declared) {
        for (;;) {
            gUse.lockForRead();
            // Started before the packet's namespaces are counted, so that only a running toolkit's
            // registry is ever counted (and a termination, which clears it, frees room).
            try {
                XmpSdk::EnsureInitialized();
            } catch (...) {
                gUse.unlock();
                throw;
            }
            if (admit(declared)) return;
            gUse.unlock();
            QWriteLocker reset(&gUse);
            bool full;
            {
                // Another use may have started afresh meanwhile.
                std::lock_guard<std::mutex> lock(gSdkMutex);
                full = !fits(declared);
            }
            if (full) terminateToolkit();
        }
    }
    ~ToolkitUse() { gUse.unlock(); }
    ToolkitUse(const ToolkitUse&) = delete;
    ToolkitUse& operator=(const ToolkitUse&) = delete;
};

struct XmpHandle {
    std::vector<XmpDeclaredNamespace> declared;
    std::unique_ptr<ToolkitUse> use;
    XmpPtr p = nullptr;
    explicit XmpHandle(const std::vector<uint8_t>& packet) {
        if (packet.empty() || !xmpExceededLimit(packet, &declared).empty()) return;
        use = std::make_unique<ToolkitUse>(declared);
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

namespace {

std::string toolkitError(int code) {
    switch (code) {
    case XMPErr_BadXML: return "it is not well-formed XML";
    case XMPErr_BadRDF: return "its RDF is not valid";
    case XMPErr_BadXMP: return "it does not follow the XMP data model";
    case XMPErr_BadUnicode: return "it is not valid Unicode";
    default: return "the XMP toolkit refused it (error " + std::to_string(code) + ")";
    }
}

struct OwnedXmp {
    XmpPtr p = nullptr;
    ~OwnedXmp() {
        if (p) xmp_free(p);
    }
};

struct XmpString {
    XmpStringPtr p = xmp_string_new();
    ~XmpString() { xmp_string_free(p); }
    std::string str() const { return xmp_string_cstr(p); }
};

// True when the property already holds exactly `v`, so that an agreeing packet is left byte for
// byte as it was.
bool holds(XmpPtr xmp, const XmpValue& v) {
    XmpString current;
    uint32_t options = 0;
    if (!xmp_get_property(xmp, v.ns, v.name, current.p, &options)) return false;
    if (!v.ordered) return XMP_IS_PROP_SIMPLE(options) && v.items.size() == 1 && current.str() == v.items[0];
    if (!XMP_IS_ARRAY_ORDERED(options) || XMP_IS_ARRAY_ALT(options)) return false;
    for (size_t i = 0; i <= v.items.size(); ++i) {
        XmpString item;
        uint32_t itemOptions = 0;
        const bool present = xmp_get_array_item(xmp, v.ns, v.name, int32_t(i + 1), item.p, &itemOptions);
        if (i == v.items.size()) return !present;  // no extra item
        if (!present || item.str() != v.items[i]) return false;
    }
    return true;
}

bool set(XmpPtr xmp, const XmpValue& v) {
    XmpString current;
    uint32_t options = 0;
    // A property of another form (an array where a simple value belongs, a Bag where a Seq
    // belongs) is replaced whole; a simple one keeps its qualifiers.
    if (xmp_get_property(xmp, v.ns, v.name, current.p, &options) && (v.ordered || !XMP_IS_PROP_SIMPLE(options)))
        xmp_delete_property(xmp, v.ns, v.name);
    if (!v.ordered) return v.items.size() == 1 && xmp_set_property(xmp, v.ns, v.name, v.items[0].c_str(), 0);
    for (const std::string& item : v.items)
        if (!xmp_append_array_item(xmp, v.ns, v.name, XMP_PROP_ARRAY_IS_ORDERED, item.c_str(), 0)) return false;
    return true;
}

}  // namespace

bool xmpSetProperties(std::vector<uint8_t>& packet, const std::vector<XmpValue>& values, std::string* reason) {
    auto fail = [&](const std::string& why) {
        if (reason) *reason = why;
        return false;
    };
    // A probe must not terminate the toolkit between parsing and serialising.
    QReadLocker lock(&xmpLock());
    size_t n = packet.size();
    while (n > 0 && packet[n - 1] == 0) --n;
    if (n == 0 && !packet.empty()) return fail("it holds nothing but padding");
    std::vector<XmpDeclaredNamespace> declared;
    const std::string limit = xmpExceededLimit(packet, &declared);
    if (!limit.empty()) return fail(limit);
    std::unique_ptr<ToolkitUse> use;
    try {
        use = std::make_unique<ToolkitUse>(declared);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    OwnedXmp xmp;  // freed before the use ends
    xmp.p = packet.empty() ? xmp_new_empty() : xmp_new(reinterpret_cast<const char*>(packet.data()), n);
    if (!xmp.p) return fail(toolkitError(xmp_get_error()));
    bool changed = false;
    for (const XmpValue& v : values) {
        if (v.items.empty() || holds(xmp.p, v)) continue;
        if (!set(xmp.p, v))
            return fail(std::string(v.name) + " could not be set: " + toolkitError(xmp_get_error()));
        changed = true;
    }
    if (!changed) return true;
    // Without the indentation that grows with depth (which made a packet of deep structures
    // several times its size), and without line breaks.
    XmpString out;
    if (!xmp_serialize(xmp.p, out.p, XMP_SERIAL_USECOMPACTFORMAT | XMP_SERIAL_OMITALLFORMATTING, 0))
        return fail("it could not be serialised again: " + toolkitError(xmp_get_error()));
    const char* text = xmp_string_cstr(out.p);
    std::vector<uint8_t> written(text, text + xmp_string_len(out.p));
    // The toolkit may still write a packet longer than its source (one written more tightly, or
    // at a limit already): the next read would ignore such a packet whole, so the one read, which
    // kept every limit, stays.
    const std::string passed = xmpExceededLimit(written);
    if (!passed.empty()) return fail("brought in line, it would be ignored when read again: " + passed);
    packet = std::move(written);
    return true;
}

}  // namespace dng
