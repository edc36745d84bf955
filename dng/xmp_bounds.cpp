// The bounds a packet must keep before the XMP toolkit may parse it. The toolkit recurses once
// per element level, looks up every new property among its siblings one by one (quadratic in
// their count) and searches for a free prefix one by one for every namespace whose prefix is
// taken (quadratic across the process). This scan is one pass, without recursion, and stops at
// the first limit exceeded, so a hostile packet costs no more than reading it.

#include <string>
#include <unordered_set>
#include <vector>

#include "dng/xmp.h"

namespace dng {

namespace {

// The packet read as code units of one width and byte order. The toolkit guesses UTF-8, UTF-16
// or UTF-32 from the first bytes; rather than guess the same way, the scan reads every encoding
// and the packet must pass all of them. A unit other than ASCII is never markup.
class Units {
public:
    Units(const uint8_t* data, size_t bytes, unsigned width, bool bigEndian)
        : data_(data), count_(bytes / width), width_(width), bigEndian_(bigEndian) {}
    size_t size() const { return count_; }
    unsigned width() const { return width_; }
    bool bigEndian() const { return bigEndian_; }
    const char* raw(size_t i) const { return reinterpret_cast<const char*>(data_ + i * width_); }
    uint32_t operator[](size_t i) const {
        const uint8_t* p = data_ + i * width_;
        uint32_t v = 0;
        for (unsigned k = 0; k < width_; ++k) v |= uint32_t(p[bigEndian_ ? width_ - 1 - k : k]) << (8 * k);
        return v;
    }

private:
    const uint8_t* data_;
    size_t count_;
    unsigned width_;
    bool bigEndian_;
};

// The toolkit turns control characters, NUL among them, into spaces before it parses, so they
// separate names here too.
bool isSpace(uint32_t c) { return c <= ' '; }

class Scan {
public:
    // Adds every namespace the packet declares to `declared` when given.
    Scan(const Units& u, std::vector<XmpDeclaredNamespace>* declared) : u_(u), declared_(declared) {}

    // Empty when the packet keeps every limit as far as it is markup; the parser refuses a
    // packet at its first malformed tag, so the scan stops there too.
    std::string run() {
        const size_t n = u_.size();
        size_t i = 0;
        while (i < n) {
            if (u_[i] != '<') {
                ++i;
                continue;
            }
            if (startsWith(i + 1, "?")) {
                i = after(i + 2, "?>");
            } else if (startsWith(i + 1, "!--")) {
                i = after(i + 4, "-->");
            } else if (startsWith(i + 1, "![CDATA[")) {
                i = after(i + 9, "]]>");
            } else if (startsWith(i + 1, "!")) {
                i = after(i + 2, ">");  // a document type declaration, which the toolkit refuses
            } else if (startsWith(i + 1, "/")) {
                if (!levels_.empty()) {
                    if (levels_.back().ownCounter) counters_.pop_back();
                    levels_.pop_back();
                }
                i = after(i + 2, ">");
            } else {
                i = startTag(i + 1);
            }
            if (!limit_.empty()) return limit_;
        }
        return {};
    }

private:
    struct Level {
        bool rdf;          // an rdf:RDF element: its children's properties share one counter
        bool ownCounter;   // false when it counts into the shared one
        size_t counter;    // index into counters_
    };

    bool startsWith(size_t i, const char* s) const {
        for (; *s; ++s, ++i)
            if (i >= u_.size() || u_[i] != uint32_t(uint8_t(*s))) return false;
        return true;
    }
    // The index just past the next `end` from i, or the end of the packet.
    size_t after(size_t i, const char* end) const {
        for (; i < u_.size(); ++i)
            if (startsWith(i, end)) return i + std::char_traits<char>::length(end);
        return u_.size();
    }
    // The local part of the name [b, e): what follows its last colon.
    bool localNameIs(size_t b, size_t e, const char* local) const {
        size_t start = b;
        for (size_t k = b; k < e; ++k)
            if (u_[k] == ':') start = k + 1;
        return e - start == std::char_traits<char>::length(local) && startsWith(start, local);
    }
    bool nameIs(size_t b, size_t e, const char* name) const {
        return e - b == std::char_traits<char>::length(name) && startsWith(b, name);
    }

    void count(size_t counter, size_t amount) {
        counters_[counter] += amount;
        if (counters_[counter] > kXmpMaxPropertiesPerElement)
            limit_ = "it has more than " + std::to_string(kXmpMaxPropertiesPerElement) +
                     " attributes and properties on one element";
    }

    // Reads a start tag from its name at i; returns the index past it.
    size_t startTag(size_t i) {
        const size_t n = u_.size();
        const size_t nameBegin = i;
        while (i < n && !isSpace(u_[i]) && u_[i] != '/' && u_[i] != '>') ++i;
        const size_t nameEnd = i;
        if (levels_.size() + 1 > kXmpMaxDepth) {
            limit_ = "it nests elements deeper than " + std::to_string(kXmpMaxDepth) + " levels";
            return n;
        }
        // An array item is appended without a look-up; any other child is a property of its parent.
        if (!levels_.empty() && !localNameIs(nameBegin, nameEnd, "li")) count(levels_.back().counter, 1);
        if (!limit_.empty()) return n;
        size_t counter = 0;  // the shared counter of the top-level properties
        const bool shared = !levels_.empty() && levels_.back().rdf;
        if (!shared) {
            counter = counters_.size();
            counters_.push_back(0);
        }
        size_t attributes = 0;
        bool empty = false;
        for (;;) {
            while (i < n && isSpace(u_[i])) ++i;
            if (i >= n) return n;
            if (u_[i] == '>') {
                ++i;
                break;
            }
            if (u_[i] == '/') {
                empty = true;
                i = after(i, ">");
                break;
            }
            const size_t attrBegin = i;
            while (i < n && u_[i] != '=' && !isSpace(u_[i]) && u_[i] != '>' && u_[i] != '/') ++i;
            const size_t attrEnd = i;
            while (i < n && isSpace(u_[i])) ++i;
            if (i >= n || u_[i] != '=') return n;  // malformed: the parser stops here
            ++i;
            while (i < n && isSpace(u_[i])) ++i;
            if (i >= n || (u_[i] != '"' && u_[i] != '\'')) return n;
            const uint32_t quote = u_[i++];
            const size_t valueBegin = i;
            while (i < n && u_[i] != quote) ++i;
            if (i >= n) return n;
            const size_t valueEnd = i++;
            ++attributes;
            if (nameIs(attrBegin, attrEnd, "xmlns") || (attrEnd - attrBegin > 6 && startsWith(attrBegin, "xmlns:"))) {
                std::string uri(u_.raw(valueBegin), (valueEnd - valueBegin) * u_.width());
                const size_t bytes = (valueEnd - attrBegin) * u_.width();
                if (namespaces_.insert(uri).second && declared_)
                    declared_->push_back({std::string(1, char(u_.width() | (u_.bigEndian() ? 8 : 0))) + uri, bytes});
                if (namespaces_.size() > kXmpMaxNamespaces) {
                    limit_ = "it declares more than " + std::to_string(kXmpMaxNamespaces) + " namespaces";
                    return n;
                }
            }
        }
        count(counter, attributes);
        if (!limit_.empty()) return n;
        if (empty) {
            if (!shared) counters_.pop_back();
        } else {
            levels_.push_back({localNameIs(nameBegin, nameEnd, "RDF"), !shared, counter});
        }
        return i;
    }

    const Units& u_;
    std::vector<XmpDeclaredNamespace>* declared_;
    std::vector<Level> levels_;
    std::vector<size_t> counters_{0};  // [0]: the top-level properties of every rdf:Description
    std::unordered_set<std::string> namespaces_;
    std::string limit_;
};

}  // namespace

std::string xmpExceededLimit(const std::vector<uint8_t>& packet) { return xmpExceededLimit(packet, nullptr); }

std::string xmpExceededLimit(const std::vector<uint8_t>& packet, std::vector<XmpDeclaredNamespace>* declared) {
    if (declared) declared->clear();
    size_t n = packet.size();
    while (n > 0 && packet[n - 1] == 0) --n;
    if (n > kXmpMaxBytes) return "it is larger than " + std::to_string(kXmpMaxBytes) + " bytes";
    struct Encoding {
        unsigned width;
        bool bigEndian;
    };
    for (const Encoding e : {Encoding{1, false}, Encoding{2, false}, Encoding{2, true}, Encoding{4, false}, Encoding{4, true}}) {
        const Units units(packet.data(), n, e.width, e.bigEndian);
        std::string limit = Scan(units, declared).run();
        if (!limit.empty()) return limit;
    }
    return {};
}

}  // namespace dng
