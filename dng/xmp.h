#pragma once
// Set-up of the XMP toolkit (exempi) and the process-wide lock that keeps a termination from
// overlapping a read.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class QReadWriteLock;

namespace dng {

// Taken for reading by every frame reader while it reads through this layer (and by
// xmpSetProperties itself), and for writing by the resolution probe from InitializeSDK to
// TerminateSDK. Recursive, so that a reader already holding it may call xmpSetProperties.
QReadWriteLock& xmpLock();

class XmpSdk {
public:
    // Initialises the toolkit (idempotent). Throws kErrorUnknown when it cannot.
    static void InitializeSDK();
    // Waits for every use of the toolkit in progress to end.
    static void TerminateSDK();
    static bool IsInitialized();
    // Initialises again when a termination happened since; reading calls this by itself.
    static void EnsureInitialized() { InitializeSDK(); }
};

// Limits of a packet handed to the XMP toolkit, far above what editors write (a few hundred
// develop settings on one element, a dozen levels, a few dozen namespaces, tens of kilobytes)
// and far below what the toolkit handles badly: it recurses once per level, and its time grows
// with the square of the properties on one element and of the namespaces sharing a prefix.
// The top-level properties of all rdf:Description elements count as one element, as the
// toolkit gathers them; array items (rdf:li) do not count.
constexpr size_t kXmpMaxBytes = size_t(2) << 20;
constexpr size_t kXmpMaxDepth = 256;
constexpr size_t kXmpMaxPropertiesPerElement = 2048;
constexpr size_t kXmpMaxNamespaces = 256;

// Empty when `packet` keeps those limits (read as UTF-8, UTF-16 and UTF-32 alike), otherwise the
// limit it exceeds, as "it nests elements deeper than 256 levels". One linear pass, without
// recursion. No packet over a limit reaches the toolkit: the functions below treat it as
// unparsable.
std::string xmpExceededLimit(const std::vector<uint8_t>& packet);

// What parsing a packet within those limits costs at most, per byte of the packet: the toolkit
// holds the XML tree and the XMP tree at once, some hundreds of bytes per node. Measured (the
// peak resident memory of the parse) at 31 to 37 times the packet for 2 MiB of nested
// structures, of array items, of structure fields or of language alternatives, 47 times for empty
// array items, and 58 times for array items of one-letter attributes, the most nodes per byte
// that the markup allows. The depth adds nothing measurable.
constexpr size_t kXmpParsedBytesPerByte = 64;

// A namespace that a packet declares, as the toolkit registers it for the whole process: `key`
// is its URI as read in one encoding (a packet is scanned in all of them), `bytes` what its
// declaration takes, prefix and URI.
struct XmpDeclaredNamespace {
    std::string key;
    size_t bytes;
};
// The same scan, also giving in `declared` every namespace the packet declares, once each.
std::string xmpExceededLimit(const std::vector<uint8_t>& packet, std::vector<XmpDeclaredNamespace>* declared);

// The toolkit keeps every namespace it has met until it is terminated, and a namespace whose
// prefix is taken costs a search through all those registered under that prefix, so a batch of
// packets that each declare many fresh ones would cost ever more and hold ever more memory.
// Before a packet whose namespaces would take the registry past these bounds, the toolkit is
// terminated, once every use in progress has ended, and initialised afresh. Real files declare
// a few dozen namespaces, the same ones in every frame, and never reach them; a packet is always
// let into a fresh registry, whatever it declares within the limits above.
constexpr size_t kXmpMaxRegisteredNamespaces = 2 * kXmpMaxNamespaces;
constexpr size_t kXmpMaxRegisteredBytes = 2 * kXmpMaxBytes;

// Checks that `packet` is well-formed XMP (initialising the toolkit when needed) and returns the
// value of a simple property, e.g. ("http://ns.adobe.com/tiff/1.0/", "Orientation"); empty when
// absent. Returns false from the check form when the packet does not parse.
bool xmpIsWellFormed(const std::vector<uint8_t>& packet);
std::string xmpProperty(const std::vector<uint8_t>& packet, const char* ns, const char* name);

// One property to set: a simple value (`ordered` false, exactly one item) or an ordered array
// (rdf:Seq) of the items.
struct XmpValue {
    const char* ns;
    const char* name;
    std::vector<std::string> items;
    bool ordered = false;
};

// Sets `values` in `packet`, or in a new packet when it is empty, leaving every other property as
// it is; the packet is serialised again only when one of them differed, compactly (without
// indentation or line breaks). Returns false with the reason, the packet unchanged, when it does
// not parse, cannot be serialised again, or would then pass a limit above (so that a packet read
// once is read again from a file written with it). Takes xmpLock() for reading and initialises
// the toolkit when needed.
bool xmpSetProperties(std::vector<uint8_t>& packet, const std::vector<XmpValue>& values, std::string* reason);

}  // namespace dng
