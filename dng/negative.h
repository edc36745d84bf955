#pragma once
// The negative: everything read from one DNG file (its metadata, its stage-1 raw image as stored,
// the linearised stage-2 image, the transparency mask) and the raw image kept for writing.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dng/exif.h"
#include "dng/image.h"
#include "dng/noise_profile.h"
#include "dng/opcodes.h"
#include "dng/tiff.h"
#include "dng/types.h"

namespace dng {

class Host;
class Info;
class Stream;
struct Ifd;

// Which processing the kept raw image has had.
enum RawImageStage : int32_t {
    kRawImageStagePreOpcode1 = 0,   // stage 1 as read
    kRawImageStagePostOpcode1 = 1,  // stage 1 after opcode list 1
    kRawImageStagePostOpcode2 = 2,  // stage 2 (linearised) after opcode list 2
    kRawImageStagePreOpcode3 = 3,
    kRawImageStagePostOpcode3 = 4,
    kRawImageStageNone = 5,         // none; as a BuildStage2Image argument: choose by the rules
};

// The values that turn stage-1 samples into linear 0..65535 values.
struct LinearizationInfo {
    Rect activeArea;                 // in stage-1 coordinates; the whole image when empty
    std::vector<Rect> maskedAreas;
    std::vector<uint16_t> table;     // LinearizationTable, empty when none
    uint32_t blackLevelRepeatRows = 1, blackLevelRepeatCols = 1;
    std::vector<double> blackLevel;  // repeatRows x repeatCols x planes
    std::vector<double> blackDeltaH; // one per column of the active area, or empty
    std::vector<double> blackDeltaV; // one per row of the active area, or empty
    std::vector<double> whiteLevel;  // one per plane

    // Fills in what the file left out: an empty active area becomes `stage1Bounds`, missing
    // black levels 0, missing white levels the largest value of `bitsPerSample` (with a
    // linearisation table, its last entry).
    void PostParse(const Rect& stage1Bounds, uint32_t planes, uint32_t bitsPerSample);
    // Black level at (row, col) of the active area (0-based) for a plane.
    double BlackLevel(uint32_t row, uint32_t col, uint32_t plane) const;
};

// The colour filter array.
struct MosaicInfo {
    uint32_t repeatRows = 0, repeatCols = 0;
    std::vector<uint8_t> pattern;            // plane of each cell, row by row (planeColor gives its colour)
    std::vector<uint8_t> planeColor{0, 1, 2};
    uint32_t layout = 1;
    uint32_t bayerGreenSplit = 0;
    bool isBayer2x2() const { return repeatRows == 2 && repeatCols == 2; }
};

struct NegativeMetadata {
    uint32_t dngVersion = 0, dngBackwardVersion = 0;
    std::string make, model, uniqueCameraModel, localizedCameraModel, cameraSerialNumber;
    std::string originalRawFileName;

    // Colour.
    uint32_t colorChannels = 3;
    Matrix colorMatrix1, colorMatrix2;             // colorChannels x 3
    Matrix cameraCalibration1, cameraCalibration2; // colorChannels x colorChannels
    Matrix forwardMatrix1, forwardMatrix2;         // 3 x colorChannels
    Matrix reductionMatrix1, reductionMatrix2;     // 3 x colorChannels
    uint32_t calibrationIlluminant1 = 0, calibrationIlluminant2 = 0;
    std::vector<URational> analogBalance;          // empty when absent
    std::vector<URational> asShotNeutral;          // empty when absent
    bool hasAsShotWhiteXY = false;
    URational asShotWhiteXY[2];

    // Baselines.
    SRational baselineExposure{0, 1};
    URational baselineNoise{1, 1}, baselineSharpness{1, 1}, linearResponseLimit{1, 1};
    URational shadowScale{1, 1}, chromaBlurRadius{0, 0}, antiAliasStrength{1, 1};
    URational bestQualityScale{1, 1};

    // Geometry (stage-1 coordinates for the crop, relative to the active area as stored).
    URational defaultScaleH{1, 1}, defaultScaleV{1, 1};
    URational defaultCropOriginH{0, 1}, defaultCropOriginV{0, 1};
    URational defaultCropSizeH{0, 1}, defaultCropSizeV{0, 1};
    URational defaultUserCrop[4] = {{0, 1}, {0, 1}, {1, 1}, {1, 1}};  // top, left, bottom, right
    uint32_t orientation = 1;                      // TIFF orientation 1..8

    // Identity and digests.
    bool hasRawDataUniqueID = false;
    std::array<uint8_t, 16> rawDataUniqueID{};
    bool hasRawImageDigest = false, hasNewRawImageDigest = false;
    std::array<uint8_t, 16> rawImageDigest{}, newRawImageDigest{};
    uint32_t rawFloatBitDepth = 0;
    uint32_t bitsPerSample = 16;                   // of the stored raw data
};

class Negative {
public:
    Negative();
    virtual ~Negative();
    Negative(const Negative&) = delete;
    Negative& operator=(const Negative&) = delete;

    // Reading, in this order (see readNegative).
    void Parse(Host& host, Stream& stream, Info& info);
    void PostParse(Host& host, Stream& stream, Info& info);
    void ReadStage1Image(Host& host, Stream& stream, Info& info);
    void ReadTransparencyMask(Host& host, Stream& stream, Info& info);
    // Compares the stored raw-image digest with one computed from the stage-1 image; a mismatch
    // is logged as a warning and reading goes on.
    void ValidateRawImageDigest(Host& host);
    // False when the digest was present and did not match (true when absent or matching).
    bool RawImageDigestMatched() const { return digestMatched_; }

    // Stage 2.
    void SynchronizeMetadata();
    void SetFourColorBayer();
    void BuildStage2Image(Host& host, int32_t keepStage = kRawImageStageNone);
    void RefreshRawImageFromStage2();

    // Images (null when absent).
    Image* Stage1Image() { return stage1_.get(); }
    const Image* Stage1Image() const { return stage1_.get(); }
    Image* Stage2Image() { return stage2_.get(); }
    const Image* Stage2Image() const { return stage2_.get(); }
    Image* Stage3Image() { return stage3_.get(); }
    const Image* Stage3Image() const { return stage3_.get(); }
    void SetStage3Image(std::unique_ptr<Image> image) { stage3_ = std::move(image); }
    const Image* TransparencyMask() const { return mask_.get(); }
    const Image* RawImage() const { return rawImage_.get(); }            // the kept raw image
    const Image* RawTransparencyMask() const { return rawMask_.get(); }
    int32_t RawImageStage() const { return rawImageStage_; }
    // Lossy JPEG raw data kept from the source; this layer refuses such files, so always null.
    const std::vector<uint8_t>* RawJPEGImage() const { return rawJpeg_.empty() ? nullptr : &rawJpeg_; }
    bool NeedFlattenTransparency(Host& host) const;
    void FlattenTransparency(Host& host);  // not supported: throws kErrorNotYetImplemented

    // Metadata.
    NegativeMetadata& metadata() { return meta_; }
    const NegativeMetadata& metadata() const { return meta_; }
    MosaicInfo& mosaicInfo() { return mosaic_; }
    const MosaicInfo& mosaicInfo() const { return mosaic_; }
    LinearizationInfo* linearizationInfo() { return linearization_.get(); }
    const LinearizationInfo* linearizationInfo() const { return linearization_.get(); }
    void MakeLinearizationInfo();
    Exif& exif() { return exif_; }
    const Exif& exif() const { return exif_; }
    const NoiseProfile& noiseProfile() const { return noiseProfile_; }
    void SetNoiseProfile(const NoiseProfile& profile) { noiseProfile_ = profile; }
    OpcodeList& OpcodeList1() { return opcodes_[0]; }
    OpcodeList& OpcodeList2() { return opcodes_[1]; }
    OpcodeList& OpcodeList3() { return opcodes_[2]; }
    const OpcodeList& OpcodeList1() const { return opcodes_[0]; }
    const OpcodeList& OpcodeList2() const { return opcodes_[1]; }
    const OpcodeList& OpcodeList3() const { return opcodes_[2]; }
    const std::vector<uint8_t>& xmpPacket() const { return xmp_; }
    void setXmpPacket(std::vector<uint8_t> packet) { xmp_ = std::move(packet); }

    // Directories as stored, for writing tags this layer does not interpret.
    const std::vector<TiffEntry>& ifd0Entries() const { return ifd0Entries_; }
    const std::vector<TiffEntry>& rawIfdEntries() const { return rawIfdEntries_; }
    const std::vector<TiffEntry>& exifEntries() const { return exifEntries_; }
    const std::vector<TiffEntry>& gpsEntries() const { return gpsEntries_; }

    const std::string& fileName() const { return fileName_; }
    uint32_t ColorChannels() const { return meta_.colorChannels; }

private:
    void ReadLevels(const Info& info);
    // Refuses opcode lists 1 and 2 when applying them would take far longer than reading the file.
    void checkOpcodeBudget(const Ifd& raw) const;
    std::string fileName_;
    NegativeMetadata meta_;
    MosaicInfo mosaic_;
    std::unique_ptr<LinearizationInfo> linearization_;
    Exif exif_;
    NoiseProfile noiseProfile_;
    OpcodeList opcodes_[3];
    std::vector<uint8_t> xmp_;
    std::vector<uint8_t> rawJpeg_;
    std::vector<TiffEntry> ifd0Entries_, rawIfdEntries_, exifEntries_, gpsEntries_;
    std::unique_ptr<Image> stage1_, stage2_, stage3_, mask_, rawImage_, rawMask_;
    int32_t rawImageStage_ = kRawImageStageNone;
    bool digestMatched_ = true;
    // Where the raw data lies, remembered by Parse for ReadStage1Image.
    int32_t rawIfdIndex_ = -1;
};

}  // namespace dng
