#pragma once
// Builds small TIFF/DNG files in memory for the reading tests: any tags, strips or tiles,
// packed bit depths, deflate, lossless JPEG, SubIFDs.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dng/tiff.h"  // the tag numbers the fixtures set

namespace fixture {

// Values of one tag, already encoded in the file's byte order by the helpers of TiffWriter.
struct Value {
    uint16_t type = 0;
    uint32_t count = 0;
    std::vector<uint8_t> bytes;
};

struct Directory {
    std::map<uint16_t, Value> tags;
    // Pixel data, one blob per strip or tile; their offsets and byte counts are filled in as
    // StripOffsets/StripByteCounts or TileOffsets/TileByteCounts (per `tiled`).
    std::vector<std::vector<uint8_t>> blobs;
    bool tiled = false;
    std::vector<Directory> subIfds;
    bool exifOf = false;  // this directory is the EXIF directory of its parent
};

class TiffWriter {
public:
    explicit TiffWriter(bool bigEndian = false) : be_(bigEndian) {}
    bool bigEndian() const { return be_; }

    Value shorts(const std::vector<uint32_t>& v) const;
    Value longs(const std::vector<uint32_t>& v) const;
    Value rationals(const std::vector<std::pair<uint32_t, uint32_t>>& v) const;
    Value srationals(const std::vector<std::pair<int32_t, int32_t>>& v) const;
    Value doubles(const std::vector<double>& v) const;
    Value floats(const std::vector<float>& v) const;
    Value bytes(const std::vector<uint8_t>& v, uint16_t type = dng::kTypeByte) const;
    Value ascii(const std::string& s) const;

    // IFD0 with its SubIFDs (and an optional EXIF directory) as a whole file.
    std::vector<uint8_t> build(const Directory& ifd0, const Directory* exif = nullptr) const;

private:
    bool be_;
};

// Sample packing as DNG stores it: 8 bits as bytes, 16 bits in the file's byte order, other
// depths packed most significant bit first with every row starting on a byte.
std::vector<uint8_t> packRows(const uint16_t* samples, uint32_t width, uint32_t height, uint32_t bits, bool bigEndian);

// Big-endian opcode list writer.
struct OpcodeWriter {
    std::vector<uint8_t> params;
    std::vector<uint8_t> list;
    uint32_t count = 0;
    void u32(uint32_t v);
    void u16(uint16_t v);
    void f32(float v);
    void f64(double v);
    void area(uint32_t top, uint32_t left, uint32_t bottom, uint32_t right, uint32_t plane = 0, uint32_t planes = 1,
              uint32_t rowPitch = 1, uint32_t colPitch = 1);
    // Appends the opcode whose parameters were written since the last call.
    void end(uint32_t id, uint32_t flags = 0, uint32_t version = 0x01030000);
    std::vector<uint8_t> bytes() const;
};

// A CFA DNG file with one raw image, the common case of the tests: its layout, compression,
// pixels and tags.
struct MosaicFile {
    uint32_t width = 16, height = 12;
    uint32_t bits = 16;
    uint32_t compression = dng::kCompressionNone;  // or kCompressionJPEG, kCompressionDeflate
    uint32_t tileWidth = 0, tileLength = 0;  // 0: strips
    uint32_t rowsPerStrip = 0;        // 0: one strip
    uint32_t predictor = dng::kPredictorNone;  // of uncompressed/deflate data: none or a horizontal one
    int ljpegPredictor = 1;           // lossless JPEG predictor 1..7
    bool bigEndian = false;
    bool rawInSubIfd = true;
    bool dngVersion = true;
    std::vector<uint8_t> cfaDims{2, 2};
    std::vector<uint8_t> cfaPattern{0, 1, 1, 2};
    std::vector<uint16_t> pixels;     // width * height; a ramp when empty
    std::map<uint16_t, Value> ifd0Tags;  // added to / replacing IFD0's tags
    std::map<uint16_t, Value> rawTags;   // added to / replacing the raw directory's tags
    std::map<uint16_t, Value> exifTags;  // an EXIF directory of IFD0 when not empty
    std::vector<uint16_t> dropRawTags;
    // 8 or 16: a transparency mask (a ramp) of the raw image's size and layout, in a SubIFD of
    // IFD0 (after the raw one when that is a SubIFD too); 0: none.
    uint32_t maskBits = 0;
    std::vector<uint16_t> dropIfd0Tags;  // taken out of IFD0 last
};

std::vector<uint16_t> ramp(uint32_t width, uint32_t height, uint32_t bits);
std::vector<uint8_t> buildMosaic(MosaicFile spec);

// A 1024 x 1024 frame of one grey level, deflated into a few kilobytes (the size of the stage-1
// image without the size of a file).
MosaicFile flatMegapixel();
// A 36 KB DNG whose opcode lists make a reader do about a thousand passes over a 1 Mpx frame: a
// thousand bad-pixel fixes in OpcodeList1 and two hundred table maps in OpcodeList2.
std::vector<uint8_t> opcodeFlood();
// XMP packets that keep every limit of the reader (kXmpMaxBytes, kXmpMaxDepth,
// kXmpMaxPropertiesPerElement) and fill `bytes` with as many nodes as each shape allows, each the
// toolkit's costliest of its kind once parsed:
// - deep_and_wide: structures nested as deep as allowed, each level as wide as the size leaves;
// - seq_of_items: one ordered array of short items, which no count limit holds;
// - structs_at_the_limit: structures of as many fields as one element may have;
// - alt_with_languages: one language alternative of many languages, each item with a qualifier;
// - items_of_attributes: one array of structures of 26 one-letter fields as attributes, the most
//   nodes per byte that the markup allows.
// The rest of the size is a plain value.
enum class XmpShape { DeepAndWide, SeqOfItems, StructsAtTheLimit, AltWithLanguages, ItemsOfAttributes };
const std::vector<std::pair<XmpShape, const char*>>& xmpShapes();  // each with its name above
std::string xmpAtTheLimits(XmpShape shape, size_t bytes);

// Writes bytes to a fresh file in a temporary folder and returns its path.
std::string writeTemp(const std::vector<uint8_t>& bytes, const std::string& name);

}  // namespace fixture
