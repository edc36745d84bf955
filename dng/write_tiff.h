#pragma once
// Little-endian classic TIFF assembly in memory: directories of entries whose values are known
// when the directory is written. Data blocks (strips, tiles) and child directories are written
// first, so every offset a directory holds is final when it is serialised.

#include <cstdint>
#include <string>
#include <vector>

#include "dng/byteorder.h"
#include "dng/tiff.h"
#include "dng/types.h"

namespace dng::tiffwrite {

class Directory {
public:
    // Adds or replaces an entry; `data` holds count values of the type, little-endian.
    void set(uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> data);
    void setBytes(uint16_t tag, uint16_t type, const std::vector<uint8_t>& bytes);  // BYTE/UNDEFINED
    void setAscii(uint16_t tag, const std::string& text);                            // adds the NUL
    void setShorts(uint16_t tag, const std::vector<uint16_t>& values);
    void setLongs(uint16_t tag, const std::vector<uint32_t>& values);
    void setShortOrLong(uint16_t tag, uint32_t value);  // SHORT when it fits
    void setRationals(uint16_t tag, const std::vector<URational>& values);
    void setSRationals(uint16_t tag, const std::vector<SRational>& values);
    // Real numbers as rationals (SRATIONAL when `signedValues`), with a denominator of 10000
    // when that represents them closely and a larger one otherwise.
    void setReals(uint16_t tag, const std::vector<double>& values, bool signedValues);
    void setDoubles(uint16_t tag, const std::vector<double>& values);
    // An entry as it was stored in another file, converted to little-endian. False (and nothing
    // added) for types classic TIFF cannot hold.
    bool setStored(const TiffEntry& entry);

    bool has(uint16_t tag) const;
    void remove(uint16_t tag);
    bool empty() const { return entries_.empty(); }

    // The directory (entries sorted by tag, then their out-of-line values) as it must stand at
    // offset `at` (even) of a file.
    std::vector<uint8_t> serialize(uint64_t at, uint32_t nextOffset = 0) const;
    // Appends the directory at the next word boundary of `file`; returns its offset.
    uint32_t write(std::vector<uint8_t>& file, uint32_t nextOffset = 0) const;

private:
    struct Entry {
        uint16_t tag, type;
        uint32_t count;
        std::vector<uint8_t> data;
    };
    std::vector<Entry> entries_;
};

// A file laid out as a sequence of blocks, written in one pass at the end; large blocks (tiles)
// are referenced, not copied, and must stay alive until writeTo().
class Layout {
public:
    Layout();
    // Each returns the offset of what it placed (on a word boundary).
    uint32_t addBlock(const uint8_t* data, size_t size);
    uint32_t addDirectory(const Directory& dir, uint32_t nextOffset = 0);
    void setFirstIfd(uint32_t offset);
    uint64_t size() const { return size_; }
    // Hands every block in order to `put`.
    template <typename Put>
    void writeTo(Put&& put) const {
        for (const Chunk& c : chunks_) put(c.own.empty() ? c.data : c.own.data(), c.own.empty() ? c.size : c.own.size());
    }

private:
    struct Chunk {
        const uint8_t* data = nullptr;
        size_t size = 0;
        std::vector<uint8_t> own;
    };
    uint32_t place(size_t size);
    std::vector<Chunk> chunks_;
    uint64_t size_ = 0;
};

// The TIFF header ("II", 42, IFD0 offset to be patched).
void writeHeader(std::vector<uint8_t>& file);
void patchFirstIfd(std::vector<uint8_t>& file, uint32_t offset);
// Appends a data block at the next word boundary; returns its offset. Throws when the file
// would outgrow what 32-bit offsets address.
uint32_t appendBlock(std::vector<uint8_t>& file, const uint8_t* data, size_t size);

// Values in the byte order of the files written here.
inline void putU16(std::vector<uint8_t>& out, uint16_t v) { appendU16(out, v, kLittleEndian); }
inline void putU32(std::vector<uint8_t>& out, uint32_t v) { appendU32(out, v, kLittleEndian); }

}  // namespace dng::tiffwrite
