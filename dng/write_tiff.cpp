/*
 * Encodes TIFF directory entries as little-endian bytes and assembles classic TIFF files. This
 * happens either in one growing vector (writeHeader, appendBlock, Directory::write, patchFirstIfd)
 * or as a Layout of chunks handed out later in writeTo. Every typed setter converts its values to
 * bytes and ends in set, which keeps one entry per tag. serialize sorts entries by tag, keeps
 * values of up to four bytes inline and puts longer ones after the table. Every block and
 * directory starts at an even offset, and every offset is checked to fit in 32 bits.
 */
#include "dng/write_tiff.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "dng/exception.h"

namespace dng::tiffwrite {

namespace {

// Any end offset above 4294967295 throws kErrorOverflow.
void checkSize(size_t size) {
    if (size > std::numeric_limits<uint32_t>::max())
        throwError(kErrorOverflow, "The DNG file would exceed 4 GB, more than a TIFF file can address");
}

// A single zero byte brings an odd-length file to an even size.
void align(std::vector<uint8_t>& file) {
    if (file.size() & 1) file.push_back(0);
}

// The closest of n/1, n/10000 and n/1000000 that fits, preferring the simplest exact one.
std::pair<int64_t, uint32_t> toRational(double v, bool signedValue) {
    // NaN and infinities become 0/1.
    if (!std::isfinite(v)) return {0, 1};
    const double limit = signedValue ? 2147483647.0 : 4294967295.0;
    // Out-of-range values clamp to the limit over 1.
    if (std::fabs(v) > limit) return {int64_t(v < 0 ? -limit : limit), 1};
    std::pair<int64_t, uint32_t> result{int64_t(std::round(v)), 1};
    // Each denominator is tried in turn, keeping the last numerator that fits and stopping at the
    // first exact one. For example, 0.5 gives 1/1 (inexact), then 5000/10000 (exact). 1000000.5
    // gives 1000001/1, because 10000 already overflows.
    for (uint32_t d : {1u, 10000u, 1000000u}) {
        const double n = std::round(v * d);
        if (std::fabs(n) > limit) break;
        result = {int64_t(n), d};
        if (std::fabs(n / d - v) <= 1e-9 * std::max(1.0, std::fabs(v))) break;
    }
    return result;
}

}  // namespace

// Removing first keeps tags unique; insertion order does not matter, since serialize sorts.
void Directory::set(uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> data) {
    remove(tag);
    entries_.push_back(Entry{tag, type, count, std::move(data)});
}

void Directory::setBytes(uint16_t tag, uint16_t type, const std::vector<uint8_t>& bytes) {
    set(tag, type, uint32_t(bytes.size()), bytes);
}

void Directory::setAscii(uint16_t tag, const std::string& text) {
    std::vector<uint8_t> d(text.begin(), text.end());
    // The count includes the NUL, so "Canon" has a count of 6.
    d.push_back(0);
    const uint32_t count = uint32_t(d.size());
    set(tag, kTypeAscii, count, std::move(d));
}

void Directory::setShorts(uint16_t tag, const std::vector<uint16_t>& values) {
    std::vector<uint8_t> d;
    for (uint16_t v : values) putU16(d, v);
    set(tag, kTypeShort, uint32_t(values.size()), std::move(d));
}

void Directory::setLongs(uint16_t tag, const std::vector<uint32_t>& values) {
    std::vector<uint8_t> d;
    for (uint32_t v : values) putU32(d, v);
    set(tag, kTypeLong, uint32_t(values.size()), std::move(d));
}

void Directory::setShortOrLong(uint16_t tag, uint32_t value) {
    // 65535 is stored as a SHORT, 65536 as a LONG.
    if (value <= 0xFFFF) setShorts(tag, {uint16_t(value)});
    else setLongs(tag, {value});
}

void Directory::setRationals(uint16_t tag, const std::vector<URational>& values) {
    std::vector<uint8_t> d;
    for (const URational& v : values) { putU32(d, v.n); putU32(d, v.d); }
    set(tag, kTypeRational, uint32_t(values.size()), std::move(d));
}

void Directory::setSRationals(uint16_t tag, const std::vector<SRational>& values) {
    std::vector<uint8_t> d;
    for (const SRational& v : values) { putU32(d, uint32_t(v.n)); putU32(d, uint32_t(v.d)); }
    set(tag, kTypeSRational, uint32_t(values.size()), std::move(d));
}

void Directory::setReals(uint16_t tag, const std::vector<double>& values, bool signedValues) {
    std::vector<uint8_t> d;
    for (double v : values) {
        // Unsigned rationals cannot hold negatives, so these clamp to 0.
        if (!signedValues && v < 0) v = 0;
        const auto [n, den] = toRational(v, signedValues);
        // A negative numerator keeps its two's-complement low 32 bits.
        putU32(d, uint32_t(uint64_t(n)));
        putU32(d, uint32_t(den));
    }
    set(tag, signedValues ? kTypeSRational : kTypeRational, uint32_t(values.size()), std::move(d));
}

void Directory::setDoubles(uint16_t tag, const std::vector<double>& values) {
    std::vector<uint8_t> d;
    for (double v : values) {
        uint64_t bits;
        // The IEEE bit pattern, stored little-endian.
        std::memcpy(&bits, &v, 8);
        appendUnsigned(d, bits, 8, kLittleEndian);
    }
    set(tag, kTypeDouble, uint32_t(values.size()), std::move(d));
}

bool Directory::setStored(const TiffEntry& e) {
    // Byte order is reversed per unit, so a RATIONAL swaps its numerator and its denominator
    // separately.
    uint32_t unit;  // size of the units that byte order applies to
    switch (e.type) {
        case kTypeByte: case kTypeAscii: case kTypeSByte: case kTypeUndefined: unit = 1; break;
        case kTypeShort: case kTypeSShort: unit = 2; break;
        case kTypeLong: case kTypeSLong: case kTypeFloat: case kTypeRational: case kTypeSRational: unit = 4; break;
        case kTypeDouble: unit = 8; break;
        default: return false;  // IFD offsets and 64-bit types
    }
    // Short data is refused, and bytes past the type size times the count are dropped.
    const size_t size = size_t(tiffTypeSize(e.type)) * e.count;
    if (e.data.size() < size) return false;
    std::vector<uint8_t> d(e.data.begin(), e.data.begin() + long(size));
    if (e.bigEndian && unit > 1)
        for (size_t i = 0; i + unit <= d.size(); i += unit) std::reverse(d.begin() + long(i), d.begin() + long(i + unit));
    set(e.tag, e.type, e.count, std::move(d));
    return true;
}

bool Directory::has(uint16_t tag) const {
    return std::any_of(entries_.begin(), entries_.end(), [tag](const Entry& e) { return e.tag == tag; });
}

void Directory::remove(uint16_t tag) {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [tag](const Entry& e) { return e.tag == tag; }),
                   entries_.end());
}

std::vector<uint8_t> Directory::serialize(uint64_t at, uint32_t nextOffset) const {
    std::vector<const Entry*> sorted;
    for (const Entry& e : entries_) sorted.push_back(&e);
    std::sort(sorted.begin(), sorted.end(), [](const Entry* a, const Entry* b) { return a->tag < b->tag; });

    // Out-of-line values start after the 2-byte count, 12 bytes per entry and the 4-byte next
    // offset. For example, 3 entries at offset 8 put them at 50.
    const uint64_t valueOffset = at + 2 + 12 * sorted.size() + 4;
    std::vector<uint8_t> table, values;
    putU16(table, uint16_t(sorted.size()));
    for (const Entry* e : sorted) {
        putU16(table, e->tag);
        putU16(table, e->type);
        putU32(table, e->count);
        // Values of up to four bytes sit in the entry itself, zero-padded to four.
        if (e->data.size() <= 4) {
            std::vector<uint8_t> inlineValue = e->data;
            inlineValue.resize(4, 0);
            table.insert(table.end(), inlineValue.begin(), inlineValue.end());
        } else {
            checkSize(valueOffset + values.size());
            putU32(table, uint32_t(valueOffset + values.size()));
            values.insert(values.end(), e->data.begin(), e->data.end());
            // Padding each value to an even length keeps every following value offset even, given
            // an even `at`.
            if (values.size() & 1) values.push_back(0);
        }
    }
    putU32(table, nextOffset);
    checkSize(at + table.size() + values.size());
    table.insert(table.end(), values.begin(), values.end());
    return table;
}

uint32_t Directory::write(std::vector<uint8_t>& file, uint32_t nextOffset) const {
    // Aligning first gives serialize the even `at` it requires.
    align(file);
    const uint32_t start = uint32_t(file.size());
    const std::vector<uint8_t> bytes = serialize(start, nextOffset);
    file.insert(file.end(), bytes.begin(), bytes.end());
    return start;
}

Layout::Layout() {
    Chunk header;
    // The header chunk comes first, with its IFD 0 offset still zero until setFirstIfd.
    writeHeader(header.own);
    size_ = header.own.size();
    chunks_.push_back(std::move(header));
}

uint32_t Layout::place(size_t size) {
    // An odd running size gets its own one-byte padding chunk, so the returned offset is even.
    if (size_ & 1) {
        Chunk pad;
        pad.own.push_back(0);
        chunks_.push_back(std::move(pad));
        ++size_;
    }
    checkSize(size_ + size);
    const uint32_t offset = uint32_t(size_);
    size_ += size;
    return offset;
}

uint32_t Layout::addBlock(const uint8_t* data, size_t size) {
    const uint32_t offset = place(size);
    Chunk c;
    c.data = data;
    c.size = size;
    chunks_.push_back(std::move(c));
    return offset;
}

uint32_t Layout::addDirectory(const Directory& dir, uint32_t nextOffset) {
    // place(0) only aligns; the directory needs its own offset before it can be serialised, and
    // only then is its length reserved.
    const uint32_t offset = place(0);
    Chunk c;
    c.own = dir.serialize(offset, nextOffset);
    place(c.own.size());
    chunks_.push_back(std::move(c));
    return offset;
}

void Layout::setFirstIfd(uint32_t offset) { patchFirstIfd(chunks_.front().own, offset); }

void writeHeader(std::vector<uint8_t>& file) {
    // Any earlier content of `file` is discarded.
    file.clear();
    file.push_back('I');
    file.push_back('I');
    putU16(file, 42);
    putU32(file, 0);
}

void patchFirstIfd(std::vector<uint8_t>& file, uint32_t offset) {
    // The first-IFD offset occupies header bytes 4 to 7.
    storeUnsigned(file.data() + 4, offset, 4, kLittleEndian);
}

uint32_t appendBlock(std::vector<uint8_t>& file, const uint8_t* data, size_t size) {
    align(file);
    // The check covers the block's end, not just its start.
    checkSize(file.size() + size);
    const uint32_t offset = uint32_t(file.size());
    file.insert(file.end(), data, data + size);
    return offset;
}

}  // namespace dng::tiffwrite
