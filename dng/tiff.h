#pragma once
// TIFF/DNG directory entries as they stand in the file, and the tag numbers the layer knows.

#include <cstdint>
#include <string>
#include <vector>

#include "dng/types.h"

namespace dng {

enum TiffType : uint16_t {
    kTypeByte = 1, kTypeAscii = 2, kTypeShort = 3, kTypeLong = 4, kTypeRational = 5,
    kTypeSByte = 6, kTypeUndefined = 7, kTypeSShort = 8, kTypeSLong = 9, kTypeSRational = 10,
    kTypeFloat = 11, kTypeDouble = 12, kTypeIfd = 13, kTypeLong8 = 16, kTypeSLong8 = 17, kTypeIfd8 = 18,
};

// Bytes of one value of the type; 0 for an unknown type.
uint32_t tiffTypeSize(uint16_t type);

namespace tag {
enum : uint16_t {
    NewSubFileType = 254, ImageWidth = 256, ImageLength = 257, BitsPerSample = 258,
    Compression = 259, PhotometricInterpretation = 262, FillOrder = 266, ImageDescription = 270,
    Make = 271, Model = 272, StripOffsets = 273, Orientation = 274, SamplesPerPixel = 277,
    RowsPerStrip = 278, StripByteCounts = 279, PlanarConfiguration = 284, Software = 305,
    DateTime = 306, Artist = 315, Predictor = 317, TileWidth = 322, TileLength = 323,
    TileOffsets = 324, TileByteCounts = 325, SubIFDs = 330, ExtraSamples = 338, SampleFormat = 339,
    JPEGTables = 347, XMP = 700, Copyright = 33432, CFARepeatPatternDim = 33421, CFAPattern = 33422,
    ExifIFD = 34665, GPSIFD = 34853,
    DNGVersion = 50706, DNGBackwardVersion = 50707, UniqueCameraModel = 50708,
    LocalizedCameraModel = 50709, CFAPlaneColor = 50710, CFALayout = 50711,
    LinearizationTable = 50712, BlackLevelRepeatDim = 50713, BlackLevel = 50714,
    BlackLevelDeltaH = 50715, BlackLevelDeltaV = 50716, WhiteLevel = 50717, DefaultScale = 50718,
    DefaultCropOrigin = 50719, DefaultCropSize = 50720, ColorMatrix1 = 50721, ColorMatrix2 = 50722,
    CameraCalibration1 = 50723, CameraCalibration2 = 50724, ReductionMatrix1 = 50725,
    ReductionMatrix2 = 50726, AnalogBalance = 50727, AsShotNeutral = 50728, AsShotWhiteXY = 50729,
    BaselineExposure = 50730, BaselineNoise = 50731, BaselineSharpness = 50732,
    BayerGreenSplit = 50733, LinearResponseLimit = 50734, CameraSerialNumber = 50735,
    LensInfo = 50736, ChromaBlurRadius = 50737, AntiAliasStrength = 50738, ShadowScale = 50739,
    DNGPrivateData = 50740, MakerNoteSafety = 50741, CalibrationIlluminant1 = 50778,
    CalibrationIlluminant2 = 50779, BestQualityScale = 50780, RawDataUniqueID = 50781,
    OriginalRawFileName = 50827, ActiveArea = 50829, MaskedAreas = 50830,
    RawImageDigest = 50972, OriginalRawFileDigest = 50973, ForwardMatrix1 = 50964,
    ForwardMatrix2 = 50965, OpcodeList1 = 51008, OpcodeList2 = 51009, OpcodeList3 = 51022,
    NoiseProfile = 51041, NewRawImageDigest = 51111, DefaultUserCrop = 51125,

    // YCbCr JPEG previews.
    YCbCrSubSampling = 530, YCbCrPositioning = 531,
    // Descriptive and camera-profile data of IFD 0.
    HostComputer = 316, Rating = 18246, RatingPercent = 18249,
    AsShotICCProfile = 50831, AsShotPreProfileMatrix = 50832, CurrentICCProfile = 50833,
    CurrentPreProfileMatrix = 50834, CameraCalibrationSignature = 50931,
    ProfileCalibrationSignature = 50932, AsShotProfileName = 50934, NoiseReductionApplied = 50935,
    ProfileName = 50936, ProfileHueSatMapDims = 50937, ProfileHueSatMapData1 = 50938,
    ProfileHueSatMapData2 = 50939, ProfileToneCurve = 50940, ProfileEmbedPolicy = 50941,
    ProfileCopyright = 50942, ProfileLookTableDims = 50981, ProfileLookTableData = 50982,
    ProfileHueSatMapEncoding = 51107, ProfileLookTableEncoding = 51108,
    BaselineExposureOffset = 51109, DefaultBlackRender = 51110,
    // Preview information.
    PreviewApplicationName = 50966, PreviewApplicationVersion = 50967, PreviewSettingsName = 50968,
    PreviewColorSpace = 50970, PreviewDateTime = 50971,

    // The EXIF directory (the EXIF 2.3 names, but ExifLensInfo for EXIF's lens range, since
    // LensInfo is the DNG tag 50736).
    ExposureTime = 33434, FNumber = 33437, ExposureProgram = 34850, ISOSpeedRatings = 34855,
    ExifVersion = 36864, DateTimeOriginal = 36867, DateTimeDigitized = 36868, OffsetTime = 36880,
    OffsetTimeOriginal = 36881, OffsetTimeDigitized = 36882, ExposureBiasValue = 37380, MaxApertureValue = 37381,
    MeteringMode = 37383, Flash = 37385, FocalLength = 37386, MakerNote = 37500, SubSecTime = 37520,
    SubSecTimeOriginal = 37521, SubSecTimeDigitized = 37522, InteroperabilityIFD = 40965,
    WhiteBalance = 41987, FocalLengthIn35mmFilm = 41989, CameraOwnerName = 42032, BodySerialNumber = 42033,
    ExifLensInfo = 42034, LensMake = 42035, LensModel = 42036, LensSerialNumber = 42037,
};
}  // namespace tag

// Values of Compression, PhotometricInterpretation and Predictor.
enum Compression : uint32_t {
    kCompressionNone = 1, kCompressionJPEG = 7, kCompressionDeflate = 8, kCompressionDeflateAdobe = 32946,
    kCompressionLossyJPEG = 34892,
};
enum Photometric : uint32_t {
    kPhotometricBlackIsZero = 1, kPhotometricRGB = 2, kPhotometricMask = 4, kPhotometricYCbCr = 6,
    kPhotometricCFA = 32803, kPhotometricLinearRaw = 34892,
};
// Values of NewSubFileType: the main image, a reduced-resolution copy (a preview), a
// transparency mask.
enum SubFileType : uint32_t { kSubFileMain = 0, kSubFilePreview = 1, kSubFileTransparencyMask = 4 };
// Horizontal differencing adds each sample to the one `stride` samples before it in its row:
// the previous pixel's (2), or that two (34892) or four (34893) pixels back.
enum Predictor : uint32_t {
    kPredictorNone = 1, kPredictorHorizontal = 2, kPredictorHorizontalX2 = 34892,
    kPredictorHorizontalX4 = 34893,
    // For floating-point samples, which this layer does not read.
    kPredictorFloatingPoint = 3, kPredictorFloatingPointX2 = 34894,
};

// One directory entry: its tag, type, count and value bytes exactly as stored (in the file's
// byte order), whether they were inline or at an offset.
struct TiffEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    bool bigEndian = false;
    std::vector<uint8_t> data;

    bool isInteger() const;    // BYTE, SHORT, LONG, their signed forms, LONG8, IFD, IFD8
    bool isReal() const;       // any numeric type
    // Value i converted; integer types read as integers, rationals divided (zero denominator 0).
    uint64_t unsignedAt(uint32_t i) const;
    int64_t signedAt(uint32_t i) const;
    double realAt(uint32_t i) const;
    // False when value i is no finite number: a rational with a zero denominator, a NaN or an
    // infinite float or double (which realAt gives as 0).
    bool finiteAt(uint32_t i) const;
    URational urationalAt(uint32_t i) const;  // integers as n/1
    SRational srationalAt(uint32_t i) const;
    std::string text() const;  // ASCII value up to its first NUL
};

}  // namespace dng
