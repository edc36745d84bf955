#pragma once
// The parsed structure of a TIFF/DNG file: its directories, the main raw directory, the
// transparency mask directory, the EXIF directory and the XMP packet.

#include <cstdint>
#include <string>
#include <vector>

#include "dng/tiff.h"
#include "dng/types.h"

namespace dng {

class Host;
class Stream;

// True when the values of `e` make its tag count as absent, so that its default stands in: no
// finite number (a zero denominator, NaN, an infinity) or far outside what the tag means, with
// one warning naming the file, the tag and the value; or all 0/0, which writers use for
// "unknown", quietly. Tags without such a rule (the levels among them) are always kept.
// Info::Parse drops such tags of every directory as it reads them, with one warning per tag for
// the whole file however many entries repeat it.
bool countsAsAbsent(const TiffEntry& e, const std::string& fileName);

// One image file directory with the values the layer uses decoded, and every entry kept as stored.
struct Ifd {
    uint64_t offset = 0;      // where it starts in the file
    int32_t parent = -1;      // index of the directory whose SubIFDs list holds it, -1 for a main chain IFD
    std::vector<TiffEntry> entries;
    const TiffEntry* find(uint16_t tag) const;
    std::string decodeError;  // why the values below could not be decoded; empty when they could

    uint32_t newSubFileType = kSubFileMain;
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> bitsPerSample;  // one per sample; empty when absent
    uint32_t compression = kCompressionNone;
    uint32_t photometric = UINT32_MAX;    // UINT32_MAX when absent
    uint32_t samplesPerPixel = 1;
    uint32_t planarConfiguration = 1;
    uint32_t predictor = kPredictorNone;
    uint32_t sampleFormat = 1;            // 1 unsigned, 2 signed, 3 floating point
    uint32_t orientation = 0;             // 0 when absent; the main raw directory inherits IFD0's
    uint32_t fillOrder = 1;

    // Strips are handled as tiles of the full width and RowsPerStrip rows.
    bool tiled = false;
    uint32_t tileWidth = 0, tileLength = 0;
    std::vector<uint64_t> tileOffsets, tileByteCounts;
    std::vector<uint8_t> jpegTables;

    uint32_t cfaRepeatRows = 0, cfaRepeatCols = 0;
    std::vector<uint8_t> cfaPattern;                 // rows x cols colour indices
    // Colour of each plane (0 red, 1 green, 2 blue, ...). Filled from a named array, not from a
    // brace list: GCC 12 falsely reports the list's constant as uninitialised.
    static constexpr uint8_t kRgbPlanes[] = {0, 1, 2};
    std::vector<uint8_t> cfaPlaneColor = std::vector<uint8_t>(kRgbPlanes, kRgbPlanes + 3);
    uint32_t cfaLayout = 1;

    std::vector<uint16_t> linearizationTable;
    uint32_t blackLevelRepeatRows = 1, blackLevelRepeatCols = 1;
    std::vector<double> blackLevel;                  // rows x cols x samples; empty when absent (0)
    std::vector<double> blackLevelDeltaH, blackLevelDeltaV;
    std::vector<uint32_t> whiteLevel;                // one per sample; empty when absent

    URational defaultScaleH{1, 1}, defaultScaleV{1, 1};
    URational defaultCropOriginH{0, 1}, defaultCropOriginV{0, 1};
    URational defaultCropSizeH{0, 1}, defaultCropSizeV{0, 1};  // the image size when absent
    URational bestQualityScale{1, 1};
    URational defaultUserCrop[4] = {{0, 1}, {0, 1}, {1, 1}, {1, 1}};  // top, left, bottom, right
    Rect activeArea;                                  // empty when absent
    std::vector<Rect> maskedAreas;

    std::vector<uint8_t> opcodeList1, opcodeList2, opcodeList3;  // raw, big-endian as stored
};

class Info {
public:
    Info() = default;

    // Reads the header and every directory (IFD chain, SubIFDs, EXIF). Throws kErrorBadFormat
    // for anything that is not a TIFF structure; damaged directories are reported the same way.
    // Parsing a file of the same name again into this Info does not log its warnings again.
    void Parse(Host& host, Stream& stream);
    // Picks the main raw directory and the transparency mask directory.
    void PostParse(Host& host);
    // True when the file is a DNG with a usable main raw directory (see invalidReason()).
    bool IsValidDNG() const;
    const std::string& invalidReason() const { return invalidReason_; }
    // True when the main raw directory holds a 2 x 2 Bayer mosaic of integer samples in a
    // compression this layer reads; otherwise false with the reason in `reason`.
    bool IsMergeableMosaic(std::string* reason = nullptr) const;

    bool bigEndian = false;
    std::string fileName;
    uint32_t dngVersion = 0;          // 0 when DNGVersion is absent, else e.g. 0x01040000
    uint32_t dngBackwardVersion = 0;
    std::vector<Ifd> ifds;            // [0] is IFD0
    int32_t mainIndex = -1;           // main raw directory, -1 when none
    int32_t maskIndex = -1;           // transparency mask directory, -1 when none
    bool hasExif = false;
    Ifd exif;                         // the EXIF directory as stored (entries only)
    Ifd gps;                          // the GPS directory as stored, when present
    bool hasGps = false;
    std::vector<uint8_t> xmp;         // the XMP packet of IFD0, empty when none

    const Ifd* mainIfd() const { return mainIndex >= 0 ? &ifds[size_t(mainIndex)] : nullptr; }

private:
    std::string invalidReason_ = "not parsed";
};

}  // namespace dng
