#pragma once
// Set-up of the XMP toolkit (exempi) and the process-wide lock that keeps a termination from
// overlapping a read.

#include <cstdint>
#include <string>
#include <vector>

class QReadWriteLock;

namespace dng {

// Taken for reading by every frame reader while it reads through this layer, and for writing by
// the resolution probe from InitializeSDK to TerminateSDK.
QReadWriteLock& xmpLock();

class XmpSdk {
public:
    // Initialises the toolkit (idempotent). Throws kErrorUnknown when it cannot.
    static void InitializeSDK();
    static void TerminateSDK();
    static bool IsInitialized();
    // Initialises again when a termination happened since; reading calls this by itself.
    static void EnsureInitialized() { InitializeSDK(); }
};

// Checks that `packet` is well-formed XMP (initialising the toolkit when needed) and returns the
// value of a simple property, e.g. ("http://ns.adobe.com/tiff/1.0/", "Orientation"); empty when
// absent. Returns false from the check form when the packet does not parse.
bool xmpIsWellFormed(const std::vector<uint8_t>& packet);
std::string xmpProperty(const std::vector<uint8_t>& packet, const char* ns, const char* name);

}  // namespace dng
