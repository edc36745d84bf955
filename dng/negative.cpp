/*
 * Builds a raw negative from parsed TIFF/DNG directories. Parse copies metadata, colour, geometry,
 * linearisation, opcode lists, noise profile and EXIF out of the main raw directory and IFD 0, and
 * refuses opcode lists it cannot apply or that cost too much; PostParse then fills defaults.
 * ReadStage1Image and ReadTransparencyMask read pixels, and ValidateRawImageDigest compares them
 * with a stored digest. BuildStage2Image applies list 1, linearises the stage-1 image in place
 * into stage 2 and applies list 2, cloning the raw image at the stage the host's save version
 * needs. Parse must run before ReadStage1Image, which checks the raw directory index Parse
 * recorded.
 */
#include "dng/negative.h"

#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "dng/digest.h"
#include "dng/exception.h"
#include "dng/host.h"
#include "dng/info.h"
#include "dng/parallel.h"
#include "dng/raw_data.h"
#include "dng/stream.h"
#include "dng/xmp.h"

namespace dng {

namespace {

// Looks a tag up in the main raw directory first, then in IFD0 (DNG allows several tags in either).
const TiffEntry* findTag(const Info& info, uint16_t t) {
    // The main raw directory wins when both hold the tag; IFD 0 is the fallback, and an Info with
    // no directories gives null.
    if (const Ifd* m = info.mainIfd())
        if (const TiffEntry* e = m->find(t)) return e;
    return info.ifds.empty() ? nullptr : info.ifds[0].find(t);
}

Matrix readMatrix(const TiffEntry* e, uint32_t rows, uint32_t cols, const std::string& what) {
    if (!e) return {};
    // UNDEFINED entries are refused whatever isReal says, and the count must equal rows * cols
    // exactly, so a three-channel ColorMatrix needs 9 values; a wrong shape warns and gives an
    // empty Matrix.
    if (!e->isReal() || e->type == kTypeUndefined || e->count != rows * cols) {
        qWarning("[WARNING] %s: tag %u ignored (it does not hold a %u x %u matrix)", what.c_str(), e->tag, rows, cols);
        return {};
    }
    Matrix m(rows, cols);
    for (uint32_t i = 0; i < rows * cols; ++i) m.v[i] = e->realAt(i);
    return m;
}

std::vector<URational> readVector(const TiffEntry* e, uint32_t n) {
    std::vector<URational> v;
    // Unlike readMatrix, a wrong count or type gives an empty vector without a warning; code that
    // uses it checks the size.
    if (!e || !e->isReal() || e->type == kTypeUndefined || e->count != n) return v;
    for (uint32_t i = 0; i < n; ++i) v.push_back(e->urationalAt(i));
    return v;
}

std::string text(const Ifd& ifd, uint16_t t) {
    const TiffEntry* e = ifd.find(t);
    // Texts may be stored as ASCII, BYTE or UNDEFINED; any other type gives an empty string, the
    // same as a missing tag.
    return e && (e->type == kTypeAscii || e->type == kTypeByte || e->type == kTypeUndefined) ? e->text() : std::string();
}

bool digest16(const TiffEntry* e, std::array<uint8_t, 16>& out) {
    // Only exactly 16 bytes of type BYTE or UNDEFINED count as a digest; anything else reports
    // absent and leaves out unchanged.
    if (!e || e->data.size() != 16 || !(e->type == kTypeByte || e->type == kTypeUndefined)) return false;
    std::copy(e->data.begin(), e->data.end(), out.begin());
    return true;
}

DateTimeInfo dateTimeOf(const std::string& value, const std::string& subsec, const std::string& offset) {
    DateTimeInfo d;
    // A date that does not parse gives a default record, dropping subseconds and zone as well.
    if (!d.dateTime.ParseExif(value)) return {};
    for (char ch : subsec)
        if (ch >= '0' && ch <= '9') d.subseconds += ch;
    int hh = 0, mm = 0;
    char sign = 0;
    // The offset must read as sign, hours, colon, minutes: "-05:30" gives zoneMinutes = -(5 * 60 +
    // 30) = -330; "+0530" matches only two fields and leaves hasZone false.
    if (std::sscanf(offset.c_str(), "%c%2d:%2d", &sign, &hh, &mm) == 3 && (sign == '+' || sign == '-')) {
        d.hasZone = true;
        d.zoneMinutes = (sign == '-' ? -1 : 1) * (hh * 60 + mm);
    }
    return d;
}

// The colour filter mosaic of a CFA image (patterns as planes), and the number of colour channels.
void readMosaic(const Info& info, const Ifd& m, MosaicInfo& mosaic, NegativeMetadata& md) {
    // Only a CFA image has a mosaic; for any other the channel count is the samples per pixel.
    if (m.photometric == kPhotometricCFA) {
        mosaic.repeatRows = m.cfaRepeatRows;
        mosaic.repeatCols = m.cfaRepeatCols;
        // The file names colours; the mosaic keeps the plane that holds each colour.
        mosaic.planeColor = m.cfaPlaneColor;
        mosaic.pattern.clear();
        for (uint8_t colour : m.cfaPattern) {
            auto at = std::find(m.cfaPlaneColor.begin(), m.cfaPlaneColor.end(), colour);
            // Each pattern colour becomes its index in CFAPlaneColor: plane colours {1,0,2} turn
            // pattern {0,1,1,2} into {1,0,0,2}. A colour not among the plane colours falls to
            // plane 0.
            mosaic.pattern.push_back(uint8_t(at == m.cfaPlaneColor.end() ? 0 : at - m.cfaPlaneColor.begin()));
        }
        mosaic.layout = m.cfaLayout;
        if (const TiffEntry* e = findTag(info, tag::BayerGreenSplit)) mosaic.bayerGreenSplit = uint32_t(e->unsignedAt(0));
        // This count sizes every matrix and vector readColour reads, so readMosaic must run before
        // it.
        md.colorChannels = uint32_t(m.cfaPlaneColor.size());
    } else {
        md.colorChannels = m.samplesPerPixel;
    }
}

// Colour matrices, white balance and the baseline values, from the raw directory or IFD 0.
void readColour(const Info& info, NegativeMetadata& md, const std::string& what) {
    // Matrix shapes follow the channel count cc: ColorMatrix cc x 3, CameraCalibration cc x cc,
    // ForwardMatrix and ReductionMatrix 3 x cc; a tag of another shape is warned about and
    // dropped.
    const uint32_t cc = md.colorChannels;
    md.colorMatrix1 = readMatrix(findTag(info, tag::ColorMatrix1), cc, 3, what);
    md.colorMatrix2 = readMatrix(findTag(info, tag::ColorMatrix2), cc, 3, what);
    md.cameraCalibration1 = readMatrix(findTag(info, tag::CameraCalibration1), cc, cc, what);
    md.cameraCalibration2 = readMatrix(findTag(info, tag::CameraCalibration2), cc, cc, what);
    md.forwardMatrix1 = readMatrix(findTag(info, tag::ForwardMatrix1), 3, cc, what);
    md.forwardMatrix2 = readMatrix(findTag(info, tag::ForwardMatrix2), 3, cc, what);
    md.reductionMatrix1 = readMatrix(findTag(info, tag::ReductionMatrix1), 3, cc, what);
    md.reductionMatrix2 = readMatrix(findTag(info, tag::ReductionMatrix2), 3, cc, what);
    if (const TiffEntry* e = findTag(info, tag::CalibrationIlluminant1)) md.calibrationIlluminant1 = uint32_t(e->unsignedAt(0));
    if (const TiffEntry* e = findTag(info, tag::CalibrationIlluminant2)) md.calibrationIlluminant2 = uint32_t(e->unsignedAt(0));
    md.analogBalance = readVector(findTag(info, tag::AnalogBalance), cc);
    md.asShotNeutral = readVector(findTag(info, tag::AsShotNeutral), cc);
    // AsShotWhiteXY is taken only with exactly two real values, and is kept beside AsShotNeutral.
    if (const TiffEntry* e = findTag(info, tag::AsShotWhiteXY); e && e->count == 2 && e->isReal()) {
        md.hasAsShotWhiteXY = true;
        md.asShotWhiteXY[0] = e->urationalAt(0);
        md.asShotWhiteXY[1] = e->urationalAt(1);
    }
    // Each of these fields keeps its prior value when the tag is missing, empty or not real; only
    // the first value is read.
    auto urational = [&](uint16_t t, URational& out) {
        if (const TiffEntry* e = findTag(info, t); e && e->count >= 1 && e->isReal()) out = e->urationalAt(0);
    };
    // BaselineExposure may be negative, so unlike the values below it is read as a signed
    // rational.
    if (const TiffEntry* e = findTag(info, tag::BaselineExposure); e && e->count >= 1 && e->isReal())
        md.baselineExposure = e->srationalAt(0);
    urational(tag::BaselineNoise, md.baselineNoise);
    urational(tag::BaselineSharpness, md.baselineSharpness);
    urational(tag::LinearResponseLimit, md.linearResponseLimit);
    urational(tag::ShadowScale, md.shadowScale);
    urational(tag::ChromaBlurRadius, md.chromaBlurRadius);
    urational(tag::AntiAliasStrength, md.antiAliasStrength);
}

// Scales, crops and the orientation (the raw directory's own, else IFD 0's).
void readGeometry(const Ifd& ifd0, const Ifd& m, NegativeMetadata& md, const std::string& fileName) {
    md.bestQualityScale = m.bestQualityScale;
    md.defaultScaleH = m.defaultScaleH;
    md.defaultScaleV = m.defaultScaleV;
    md.defaultCropOriginH = m.defaultCropOriginH;
    md.defaultCropOriginV = m.defaultCropOriginV;
    md.defaultCropSizeH = m.defaultCropSizeH;
    md.defaultCropSizeV = m.defaultCropSizeV;
    // The directory keeps an implausible user crop for the output size; the negative takes the
    // whole image instead.
    const TiffEntry* userCrop = m.find(tag::DefaultUserCrop);
    // When the tag is present and countsAsAbsent judges it so, md keeps its own default user crop
    // rather than the directory's values.
    if (!userCrop || !countsAsAbsent(*userCrop, fileName))
        std::copy(std::begin(m.defaultUserCrop), std::end(m.defaultUserCrop), std::begin(md.defaultUserCrop));
    // An orientation of 0 in the raw directory defers to IFD 0's; anything outside 1 to 8 becomes
    // 1.
    uint32_t orientation = m.orientation ? m.orientation : ifd0.orientation;
    md.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
}

// Active area, linearisation table, black and white levels.
std::unique_ptr<LinearizationInfo> readLinearization(const Ifd& m) {
    // Values are copied as stored; an empty active area, black level or white level is filled
    // later by LinearizationInfo::PostParse, once the stage-1 bounds are known.
    auto linearization = std::make_unique<LinearizationInfo>();
    LinearizationInfo& lin = *linearization;
    lin.activeArea = m.activeArea;
    lin.maskedAreas = m.maskedAreas;
    lin.table = m.linearizationTable;
    lin.blackLevelRepeatRows = m.blackLevelRepeatRows;
    lin.blackLevelRepeatCols = m.blackLevelRepeatCols;
    lin.blackLevel = m.blackLevel;
    lin.blackDeltaH = m.blackLevelDeltaH;
    lin.blackDeltaV = m.blackLevelDeltaV;
    for (uint32_t w : m.whiteLevel) lin.whiteLevel.push_back(double(w));
    return linearization;
}

// The three opcode lists. Lists 1 and 2 are applied on reading, so a required opcode that cannot
// be applied refuses the file now rather than half-way through.
void readOpcodeLists(const Ifd& m, const std::string& fileName, OpcodeList (&lists)[3]) {
    lists[0] = OpcodeList::Parse(m.opcodeList1, "OpcodeList1 of " + fileName);
    lists[1] = OpcodeList::Parse(m.opcodeList2, "OpcodeList2 of " + fileName);
    lists[2] = OpcodeList::Parse(m.opcodeList3, "OpcodeList3 of " + fileName);
    // Only lists 1 and 2 are checked here; list 3 is parsed but not checked.
    for (int k = 0; k < 2; ++k)
        for (size_t i = 0; i < lists[k].count(); ++i)
            if (!lists[k][i].isSupported() && !lists[k][i].isOptional())
                throwError(kErrorNotYetImplemented, "OpcodeList" + std::to_string(k + 1) + " of " + fileName +
                                                        " requires the opcode " + lists[k][i].name() +
                                                        ", which cannot be applied to raw data");
}

// The noise profile: one or one-per-colour-plane pairs of doubles; none when absent or malformed.
NoiseProfile readNoiseProfile(const Info& info) {
    // Accepts 2 to 32 real values in pairs, so at most 16 functions; an odd count or a longer list
    // gives an empty profile. Six values give three pairs.
    if (const TiffEntry* e = findTag(info, tag::NoiseProfile); e && e->isReal() && e->count >= 2 && e->count % 2 == 0 &&
                                                                e->count <= 32) {
        std::vector<NoiseFunc> f;
        for (uint32_t i = 0; i + 1 < e->count; i += 2) f.push_back({e->realAt(i), e->realAt(i + 1)});
        return NoiseProfile(std::move(f));
    }
    return NoiseProfile();
}

// RawDataUniqueID and the two raw-image digests.
void readIdentity(const Info& info, NegativeMetadata& md) {
    md.hasRawDataUniqueID = digest16(findTag(info, tag::RawDataUniqueID), md.rawDataUniqueID);
    md.hasRawImageDigest = digest16(findTag(info, tag::RawImageDigest), md.rawImageDigest);
    md.hasNewRawImageDigest = digest16(findTag(info, tag::NewRawImageDigest), md.newRawImageDigest);
}

// The EXIF values this layer uses, with IFD 0's descriptive texts and dates.
Exif readExif(const Info& info, const NegativeMetadata& md) {
    // Parse has already refused an Info with no directories, so index 0 exists.
    const Ifd& ifd0 = info.ifds[0];
    Exif x;
    x.make = md.make;
    x.model = md.model;
    x.software = text(ifd0, tag::Software);
    x.artist = text(ifd0, tag::Artist);
    x.copyright = text(ifd0, tag::Copyright);
    x.imageDescription = text(ifd0, tag::ImageDescription);
    x.cameraSerialNumber = md.cameraSerialNumber;
    // LensInfo from the directories comes first; an EXIF LensInfo with four real values below
    // overrides it.
    if (const TiffEntry* e = findTag(info, tag::LensInfo); e && e->count == 4 && e->isReal())
        for (uint32_t i = 0; i < 4; ++i) x.lensInfo[i] = e->urationalAt(i);
    const Ifd& ex = info.exif;
    std::string subsec = text(ex, tag::SubSecTime), offset = text(ex, tag::OffsetTime);
    // IFD 0's DateTime takes its subseconds and offset from the EXIF directory's SubSecTime and
    // OffsetTime.
    x.dateTime = dateTimeOf(text(ifd0, tag::DateTime), subsec, offset);
    if (info.hasExif) {
        auto ur = [&](uint16_t t, URational& out) {
            if (const TiffEntry* e = ex.find(t); e && e->count >= 1 && e->isReal()) out = e->urationalAt(0);
        };
        auto u = [&](uint16_t t, uint32_t& out) {
            if (const TiffEntry* e = ex.find(t); e && e->count >= 1 && e->isInteger()) out = uint32_t(e->unsignedAt(0));
        };
        ur(tag::ExposureTime, x.exposureTime);
        ur(tag::FNumber, x.fNumber);
        ur(tag::FocalLength, x.focalLength);
        if (const TiffEntry* e = ex.find(tag::ExposureBiasValue); e && e->count >= 1 && e->isReal()) x.exposureBias = e->srationalAt(0);
        // At most four ISO ratings are kept.
        if (const TiffEntry* e = ex.find(tag::ISOSpeedRatings); e && e->isInteger())
            for (uint32_t i = 0; i < std::min<uint32_t>(e->count, 4); ++i) x.isoSpeedRatings.push_back(uint32_t(e->unsignedAt(i)));
        u(tag::FocalLengthIn35mmFilm, x.focalLengthIn35mm);
        u(tag::ExposureProgram, x.exposureProgram);
        u(tag::MeteringMode, x.meteringMode);
        u(tag::Flash, x.flash);
        u(tag::WhiteBalance, x.whiteBalance);
        // The original and digitised dates each take subseconds and offsets from their own tags.
        x.dateTimeOriginal = dateTimeOf(text(ex, tag::DateTimeOriginal), text(ex, tag::SubSecTimeOriginal),
                                        text(ex, tag::OffsetTimeOriginal));
        x.dateTimeDigitized = dateTimeOf(text(ex, tag::DateTimeDigitized), text(ex, tag::SubSecTimeDigitized),
                                         text(ex, tag::OffsetTimeDigitized));
        x.lensMake = text(ex, tag::LensMake);
        x.lensModel = text(ex, tag::LensModel);
        x.lensSerialNumber = text(ex, tag::LensSerialNumber);
        // The serial number from IFD 0 wins; BodySerialNumber only fills an empty one.
        if (x.cameraSerialNumber.empty()) x.cameraSerialNumber = text(ex, tag::BodySerialNumber);
        if (const TiffEntry* e = ex.find(tag::ExifLensInfo); e && e->count == 4 && e->isReal())
            for (uint32_t i = 0; i < 4; ++i) x.lensInfo[i] = e->urationalAt(i);
    }
    return x;
}

}  // namespace

// Opcode lists 1 and 2 run over the whole frame one opcode after another while the merge waits,
// and nothing can interrupt them; a camera writes a handful of opcodes, each about one pass over
// the image (a gain map per Bayer channel, a bad-pixel list or constant, a few polynomials), so
// lists that would take more than kOpcodePasses passes are refused before any is applied. An
// image smaller than kOpcodePassFloor samples counts as that large, so that the fixed costs of an
// opcode (MapPolynomial's value table) do not refuse small frames.
constexpr double kOpcodePasses = 32.0;
// 1 << 20 = 1048576 samples: a 512 x 512 single-plane frame (262144 samples) is budgeted as
// 1048576, so its lists may cost up to 32 * 1048576.
constexpr double kOpcodePassFloor = double(1 << 20);

void Negative::checkOpcodeBudget(const Ifd& raw) const {
    // Dimensions are clamped to INT32_MAX for the signed Rect, and at least one plane is counted
    // so that a zero samples-per-pixel does not zero the pass size.
    const int32_t w = int32_t(std::min<uint32_t>(raw.width, INT32_MAX)), h = int32_t(std::min<uint32_t>(raw.height, INT32_MAX));
    const uint32_t planes = std::max<uint32_t>(raw.samplesPerPixel, 1);
    const Rect whole(0, 0, h, w);
    // Stage 2 is the active area of stage 1, so the whole stage-1 image bounds the work of both.
    const double cost = opcodes_[0].Cost(whole, planes) + opcodes_[1].Cost(whole, planes);
    const double pass = std::max(double(w) * h * planes, kOpcodePassFloor);
    // Example: a 6000 x 4000 single-plane frame has pass = 24000000, so lists costing more than
    // 768000000 are refused. The count in the message is capped at 1e15 before its conversion to
    // uint64_t.
    if (cost > kOpcodePasses * pass)
        throwBadFormat("The opcode lists of " + fileName_ + " could take up to " + std::to_string(uint64_t(std::min(cost / pass, 1e15))) +
                       " passes over its " + std::to_string(raw.width) + " x " + std::to_string(raw.height) +
                       " image, more than the " + std::to_string(int(kOpcodePasses)) + " a frame may take");
}

// Fills what the directory left out once the stage-1 bounds and plane count are known: the whole
// image as active area, a 1 x 1 zero black level per plane, and a white level per plane.
void LinearizationInfo::PostParse(const Rect& stage1Bounds, uint32_t planes, uint32_t bitsPerSample) {
    if (activeArea.isEmpty()) activeArea = stage1Bounds;
    if (blackLevel.empty()) {
        blackLevelRepeatRows = blackLevelRepeatCols = 1;
        blackLevel.assign(planes, 0.0);
    }
    if (whiteLevel.empty()) {
        // Without a WhiteLevel the largest stored value is white, or the table's last entry.
        double top = table.empty() ? double((uint32_t(1) << std::min<uint32_t>(bitsPerSample, 16)) - 1) : double(table.back());
        whiteLevel.assign(planes, top);
    } else if (whiteLevel.size() < planes) {
        // A single WhiteLevel for a three-plane image is copied to all three planes; a list longer
        // than the planes is left as it is.
        whiteLevel.resize(planes, whiteLevel[0]);
    }
}

double LinearizationInfo::BlackLevel(uint32_t row, uint32_t col, uint32_t plane) const {
    // The plane stride is whiteLevel's size, which PostParse makes at least the plane count; an
    // empty list counts as one plane.
    const uint32_t planes = uint32_t(whiteLevel.size() ? whiteLevel.size() : 1);
    // Index = ((row mod R) * C + col mod C) * planes + plane: with R = C = 2 and one plane, pixel
    // (3, 4) uses (1 * 2 + 0) * 1 + 0 = 2. An index past the stored values counts as black 0.
    size_t i = (size_t(row % blackLevelRepeatRows) * blackLevelRepeatCols + col % blackLevelRepeatCols) * planes + plane;
    double b = i < blackLevel.size() ? blackLevel[i] : 0.0;
    // Column and row deltas add to the repeating value, only for the columns and rows they cover.
    if (col < blackDeltaH.size()) b += blackDeltaH[col];
    if (row < blackDeltaV.size()) b += blackDeltaV[row];
    return b;
}

Negative::Negative() = default;
Negative::~Negative() = default;

// The helpers run in this order because readColour needs the channel count readMosaic sets and
// checkOpcodeBudget needs the parsed lists; the stream gives only its name, as pixels are read
// later.
void Negative::Parse(Host& /*host*/, Stream& stream, Info& info) {
    fileName_ = stream.name();
    const Ifd* m = info.mainIfd();
    if (!m || info.ifds.empty()) throwBadFormat(fileName_ + " has no raw image directory");
    const Ifd& ifd0 = info.ifds[0];
    // Recorded so that ReadStage1Image can refuse an Info other than the one parsed here.
    rawIfdIndex_ = info.mainIndex;
    NegativeMetadata& md = meta_;
    md.dngVersion = info.dngVersion;
    md.dngBackwardVersion = info.dngBackwardVersion;
    md.make = text(ifd0, tag::Make);
    md.model = text(ifd0, tag::Model);
    md.uniqueCameraModel = text(ifd0, tag::UniqueCameraModel);
    md.localizedCameraModel = text(ifd0, tag::LocalizedCameraModel);
    md.cameraSerialNumber = text(ifd0, tag::CameraSerialNumber);
    md.originalRawFileName = text(ifd0, tag::OriginalRawFileName);
    // Without BitsPerSample, 16 bits are assumed; PostParse derives the default white level from
    // this.
    md.bitsPerSample = m->bitsPerSample.empty() ? 16 : m->bitsPerSample[0];

    readMosaic(info, *m, mosaic_, md);
    readColour(info, md, fileName_);
    readGeometry(ifd0, *m, md, fileName_);
    linearization_ = readLinearization(*m);
    readOpcodeLists(*m, fileName_, opcodes_);
    // Runs before any pixels are read, so a file whose lists cost too much is refused early.
    checkOpcodeBudget(*m);
    noiseProfile_ = readNoiseProfile(info);
    readIdentity(info, md);
    exif_ = readExif(info, md);
    // The raw entries of the EXIF and GPS directories, IFD 0 and the raw directory are kept whole.
    if (info.hasExif) exifEntries_ = info.exif.entries;
    if (info.hasGps) gpsEntries_ = info.gps.entries;
    ifd0Entries_ = ifd0.entries;
    rawIfdEntries_ = m->entries;
    xmp_ = info.xmp;
    // A packet past the toolkit's limits is dropped here, once: neither the checks below nor the
    // synchronisation nor the output see it.
    const std::string limit = xmpExceededLimit(xmp_);
    if (!limit.empty()) {
        qWarning("[WARNING] the XMP packet of %s is ignored: %s", fileName_.c_str(), limit.c_str());
        xmp_.clear();
    }
}

// A malformed XMP packet only warns and is kept; the crop size and the noise profile are checked
// once Parse has filled them.
void Negative::PostParse(Host& /*host*/, Stream& /*stream*/, Info& info) {
    if (!xmp_.empty()) {
        // Reading initialises the toolkit by itself, also after a probe has terminated it.
        if (!xmpIsWellFormed(xmp_)) {
            qWarning("[WARNING] the XMP packet of %s is not well-formed; it is kept as it is", fileName_.c_str());
        }
    }
    const Ifd* m = info.mainIfd();
    // A crop size of zero or less in either direction becomes the whole raw image, e.g. 6000/1 by
    // 4000/1; without a raw directory, 0.
    if (meta_.defaultCropSizeH.value() <= 0 || meta_.defaultCropSizeV.value() <= 0) {
        meta_.defaultCropSizeH = {m ? m->width : 0, 1};
        meta_.defaultCropSizeV = {m ? m->height : 0, 1};
    }
    // A profile that has functions but fails IsValid warns; an absent profile, with no functions,
    // does not.
    if (!noiseProfile_.IsValid() && noiseProfile_.NumFunctions())
        qWarning("[WARNING] the noise profile of %s is not valid and will not be used", fileName_.c_str());
}

void Negative::ReadStage1Image(Host& /*host*/, Stream& stream, Info& info) {
    // Refuses when Parse recorded no raw directory, or one other than this Info's main directory.
    if (rawIfdIndex_ < 0 || rawIfdIndex_ != info.mainIndex) throwBadFormat(fileName_ + ": the negative was not parsed from this file");
    std::string reason;
    // The reason IsMergeableMosaic gives becomes the error message.
    if (!info.IsMergeableMosaic(&reason)) throwBadFormat(reason);
    const Ifd& m = info.ifds[size_t(info.mainIndex)];
    stage1_ = readIfdImage(stream, m, info.bigEndian, "the raw image of " + fileName_);
}

void Negative::ReadTransparencyMask(Host& /*host*/, Stream& stream, Info& info) {
    // Without a mask directory (maskIndex below zero) nothing is read and mask_ keeps its value.
    if (info.maskIndex < 0) return;
    const Ifd& m = info.ifds[size_t(info.maskIndex)];
    if (m.samplesPerPixel != 1) throwBadFormat("The transparency mask of " + fileName_ + " has more than one sample per pixel");
    mask_ = readIfdImage(stream, m, info.bigEndian, "the transparency mask of " + fileName_);
}

void Negative::ValidateRawImageDigest(Host& /*host*/) {
    // digestMatched_ stays true unless a stored digest was compared and differed; with no image or
    // no stored digest there is nothing to compare.
    digestMatched_ = true;
    if (!stage1_ || (!meta_.hasNewRawImageDigest && !meta_.hasRawImageDigest)) return;
    // NewRawImageDigest is preferred when both are stored; a mismatch only warns and reading goes
    // on.
    bool ok = meta_.hasNewRawImageDigest ? newRawImageDigest(*stage1_) == meta_.newRawImageDigest
                                         : rawImageDigest(*stage1_) == meta_.rawImageDigest;
    if (!ok) {
        digestMatched_ = false;
        qWarning("[WARNING] the raw image digest of %s does not match its pixels; reading goes on", fileName_.c_str());
    }
}

// Directory values overwrite the EXIF record only when they are non-empty, so an empty Make keeps
// the EXIF one.
void Negative::SynchronizeMetadata() {
    // The IFD values are authoritative; the EXIF record follows them.
    if (!meta_.make.empty()) exif_.make = meta_.make;
    if (!meta_.model.empty()) exif_.model = meta_.model;
    if (!meta_.cameraSerialNumber.empty()) exif_.cameraSerialNumber = meta_.cameraSerialNumber;

    // The XMP follows them too: the writer carries the packet over, and a reader that prefers
    // XMP must not see another camera, exposure or orientation than the directories state.
    // What the negative does not know stays as the packet has it.
    static const char* const kTiff = "http://ns.adobe.com/tiff/1.0/";
    static const char* const kExif = "http://ns.adobe.com/exif/1.0/";
    static const char* const kAux = "http://ns.adobe.com/exif/1.0/aux/";
    std::vector<XmpValue> values;
    // Empty values are skipped, so the packet keeps what it had for them.
    auto simple = [&](const char* ns, const char* name, const std::string& value) {
        if (!value.empty()) values.push_back({ns, name, {value}, false});
    };
    // A zero denominator counts as unknown and gives an empty string, so the value is skipped;
    // 1/250 gives "1/250".
    auto rational = [](const URational& r) { return r.d ? std::to_string(r.n) + "/" + std::to_string(r.d) : std::string(); };
    simple(kTiff, "Make", exif_.make);
    simple(kTiff, "Model", exif_.model);
    // std::to_string never gives an empty string, so Orientation is always set.
    simple(kTiff, "Orientation", std::to_string(meta_.orientation));
    if (!exif_.isoSpeedRatings.empty()) {
        // The ratings go in as one value with an item each, marked true where simple values are
        // marked false.
        XmpValue iso{kExif, "ISOSpeedRatings", {}, true};
        for (uint32_t v : exif_.isoSpeedRatings) iso.items.push_back(std::to_string(v));
        values.push_back(std::move(iso));
    }
    simple(kExif, "ExposureTime", rational(exif_.exposureTime));
    simple(kExif, "FNumber", rational(exif_.fNumber));
    simple(kExif, "FocalLength", rational(exif_.focalLength));
    simple(kExif, "DateTimeOriginal", exif_.dateTimeOriginal.Encode_ISO_8601());
    simple(kAux, "SerialNumber", exif_.cameraSerialNumber);
    simple(kAux, "Lens", exif_.lensModel);
    std::string reason;
    if (!xmpSetProperties(xmp_, values, &reason))
        qWarning("[WARNING] the XMP packet of %s is kept as it was, not brought in line with its metadata: %s",
                 fileName_.c_str(), reason.c_str());
}

// Only a 2 x 2 Bayer pattern with three channels and four pattern entries is changed; anything
// else returns untouched.
void Negative::SetFourColorBayer() {
    // Makes the second green of a 2 x 2 three-colour pattern a colour of its own.
    if (!mosaic_.isBayer2x2() || meta_.colorChannels != 3 || mosaic_.pattern.size() != 4) return;
    int green = -1;
    // green is the plane whose colour is 1; if several are, the last one found wins.
    for (int i = 0; i < 3; ++i)
        if (mosaic_.planeColor[size_t(i)] == 1) green = i;
    if (green < 0) return;
    // The green of the second row becomes plane 3.
    bool changed = false;
    // Only the second row, indices 2 and 3, is looked at: RGGB as planes {0,1,1,2} becomes
    // {0,1,3,2}. With no green there, nothing changes.
    for (size_t i = 2; i < 4; ++i)
        if (mosaic_.pattern[i] == uint8_t(green)) {
            mosaic_.pattern[i] = 3;
            changed = true;
        }
    if (!changed) return;
    mosaic_.planeColor.push_back(1);
    meta_.colorChannels = 4;
    // The new fourth row copies the green row, so the second green responds like the first.
    auto addRow = [&](Matrix& m) {  // colour matrices: cc x 3
        if (m.isEmpty()) return;
        Matrix n(4, m.cols);
        for (uint32_t r = 0; r < 3; ++r)
            for (uint32_t c = 0; c < m.cols; ++c) n(r, c) = m(r, c);
        for (uint32_t c = 0; c < m.cols; ++c) n(3, c) = m(uint32_t(green), c);
        m = n;
    };
    // A green weight of 0.6 becomes 0.3 on each green, so equal green values add up to the same
    // output as before.
    auto addColumn = [&](Matrix& m) {  // forward matrices: 3 x cc; the two greens share the weight
        if (m.isEmpty()) return;
        Matrix n(m.rows, 4);
        for (uint32_t r = 0; r < m.rows; ++r) {
            for (uint32_t c = 0; c < 3; ++c) n(r, c) = m(r, c);
            n(r, uint32_t(green)) = m(r, uint32_t(green)) * 0.5;
            n(r, 3) = m(r, uint32_t(green)) * 0.5;
        }
        m = n;
    };
    // Only the new plane's diagonal entry (3, 3) is set, from the green's diagonal entry.
    auto extendCalibration = [&](Matrix& m) {
        if (m.isEmpty()) return;
        Matrix n(4, 4);
        for (uint32_t r = 0; r < 3; ++r)
            for (uint32_t c = 0; c < 3; ++c) n(r, c) = m(r, c);
        n(3, 3) = m(uint32_t(green), uint32_t(green));
        m = n;
    };
    addRow(meta_.colorMatrix1);
    addRow(meta_.colorMatrix2);
    extendCalibration(meta_.cameraCalibration1);
    extendCalibration(meta_.cameraCalibration2);
    addColumn(meta_.forwardMatrix1);
    addColumn(meta_.forwardMatrix2);
    // Reduction matrices are dropped rather than widened to four channels.
    meta_.reductionMatrix1 = Matrix();
    meta_.reductionMatrix2 = Matrix();
    // Balance vectors of exactly three values take the green's value as a fourth.
    if (meta_.analogBalance.size() == 3) meta_.analogBalance.push_back(meta_.analogBalance[size_t(green)]);
    if (meta_.asShotNeutral.size() == 3) meta_.asShotNeutral.push_back(meta_.asShotNeutral[size_t(green)]);
}

void Negative::MakeLinearizationInfo() { linearization_ = std::make_unique<LinearizationInfo>(); }

namespace {

// Linearises `image` in place: crop to the active area, then table, black level and white level
// to 0 .. 65535. The result starts at (0, 0).
void linearize(Image& image, const LinearizationInfo& lin, const std::string& fileName) {
    // The active area is clipped to the image; an empty result refuses the file.
    const Rect area = intersect(lin.activeArea, image.bounds());
    if (area.isEmpty()) throwBadFormat("The active area of " + fileName + " is empty");
    image.Trim(area);
    image.ResetOrigin();
    const uint32_t planes = image.planes();
    const uint32_t w = image.width(), h = image.height();
    const std::vector<uint16_t>& table = lin.table;
    const size_t lastEntry = table.empty() ? 0 : table.size() - 1;
    // Values past the table's end take its last entry: a 4096-entry table maps 5000 to entry 4095.
    auto map = [&](uint16_t v) -> double { return table.empty() ? double(v) : double(table[std::min<size_t>(v, lastEntry)]); };
    auto white = [&](uint32_t p) { return lin.whiteLevel.size() > p ? lin.whiteLevel[p] : 65535.0; };
    auto scaled = [&](uint16_t v, double black, double range) -> uint16_t {
        // A white level not above black, or NaN, refuses the file; in the table path this throws
        // while building, before any sample changes.
        if (!(range > 0)) throwBadFormat("The white level of " + fileName + " is not above its black level");
        double x = (map(v) - black) * 65535.0 / range;
        // Rounds to nearest and clamps: black 512, white 4095 (range 3583), value 2000 gives (2000
        // - 512) * 65535 / 3583 = 27216.3, stored 27216; values at or below black and NaN give 0.
        return !(x > 0) ? 0 : x >= 65535.0 ? 65535 : uint16_t(std::floor(x + 0.5));
    };

    const uint32_t R = lin.blackLevelRepeatRows, C = lin.blackLevelRepeatCols;
    // With a repeating black level only, every (row, column, plane) phase gets a lookup table.
    if (lin.blackDeltaH.empty() && lin.blackDeltaV.empty() && size_t(R) * C * planes <= 64) {
        std::vector<std::vector<uint16_t>> luts(size_t(R) * C * planes);
        for (uint32_t r = 0; r < R; ++r)
            for (uint32_t c = 0; c < C; ++c)
                for (uint32_t p = 0; p < planes; ++p) {
                    const double b = lin.BlackLevel(r, c, p);
                    std::vector<uint16_t>& lut = luts[(size_t(r) * C + c) * planes + p];
                    lut.resize(65536);
                    for (uint32_t v = 0; v < 65536; ++v) lut[v] = scaled(uint16_t(v), b, white(p) - b);
                }
        // Sample i = x * planes + p of a row uses table i mod phases = (x mod C) * planes + p, so
        // each column and plane phase meets its own table.
        const uint32_t phases = C * planes;  // tables of one row phase, in sample order
        const size_t n = size_t(w) * planes;
        // Rows in parallel; within a row each phase's samples, `phases` apart, through its table.
        parallelFor(h, 16, [&](size_t first, size_t last) {
            for (size_t y = first; y < last; ++y) {
                uint16_t* row = image.row(uint32_t(y));
                // k < n stops at rows shorter than one cycle of phases.
                for (uint32_t k = 0; k < phases && k < n; ++k) {
                    const uint16_t* lut = luts[size_t(y % R) * phases + k].data();
                    if (phases == 1) {
                        for (size_t i = 0; i < n; ++i) row[i] = lut[row[i]];
                    } else {
                        for (size_t i = k; i < n; i += phases) row[i] = lut[row[i]];
                    }
                }
            }
        });
        return;
    }
    // Otherwise each sample computes its black level, with deltas, directly; this path is serial.
    for (uint32_t y = 0; y < h; ++y) {
        uint16_t* row = image.row(y);
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t p = 0; p < planes; ++p) {
                const double b = lin.BlackLevel(y, x, p);
                uint16_t& v = row[size_t(x) * planes + p];
                v = scaled(v, b, white(p) - b);
            }
    }
}

}  // namespace

// Chooses the stage the kept raw image comes from (rawImageStage_), then applies list 1,
// linearises and applies list 2, cloning image and mask at that stage. Stage 1 must have been
// read; keep forces a stage unless it is kRawImageStageNone, and a save version of 0 leaves
// rawImageStage_ as it was.
void Negative::BuildStage2Image(Host& host, int32_t keep) {
    if (!stage1_) throwError(kErrorUnknown, "There is no stage-1 image of " + fileName_ + " to build stage 2 from");
    const uint32_t save = host.SaveDNGVersion();
    if (save != 0) {
        if (keep != kRawImageStageNone) {
            rawImageStage_ = keep;
        } else {
            // A list is needed when its minimum version is above the save version, or when it is
            // non-empty and AlwaysApply holds.
            auto needs = [&](const OpcodeList& l) { return l.MinVersion(false) > save || (!l.isEmpty() && l.AlwaysApply()); };
            // The first test that matches decides: a mask below version 0x01040000, a needed list
            // 3 or a preferred size keep the image after list 3; a linear save keeps it before
            // list 3 unless list 3 needs a newer version; otherwise the latest needed list
            // decides, and with none the untouched stage-1 image is kept.
            if (mask_ && save < 0x01040000u) rawImageStage_ = kRawImageStagePostOpcode3;
            else if (needs(opcodes_[2])) rawImageStage_ = kRawImageStagePostOpcode3;
            else if (host.PreferredSize() != 0) rawImageStage_ = kRawImageStagePostOpcode3;
            else if (host.SaveLinearDNG(*this))
                rawImageStage_ = opcodes_[2].MinVersion(true) > save ? kRawImageStagePostOpcode3 : kRawImageStagePreOpcode3;
            else if (needs(opcodes_[1])) rawImageStage_ = kRawImageStagePostOpcode2;
            else if (needs(opcodes_[0])) rawImageStage_ = kRawImageStagePostOpcode1;
            else rawImageStage_ = kRawImageStagePreOpcode1;
        }
        // Stage-1 images here always hold integer samples, so the floating-point rule never applies.
    }
    // The stage-1 copy is cloned before list 1 changes it; for any later stage the stored digests,
    // float depth and raw JPEG are dropped, since they describe the unprocessed image.
    if (rawImageStage_ == kRawImageStagePreOpcode1) {
        rawImage_ = stage1_->Clone();
        rawMask_ = mask_ ? mask_->Clone() : nullptr;
    } else {
        meta_.hasRawImageDigest = meta_.hasNewRawImageDigest = false;
        meta_.rawFloatBitDepth = 0;
        rawJpeg_.clear();
    }
    host.ApplyOpcodeList(opcodes_[0], *this, *stage1_);
    // List 1 is cleared once the kept stage already holds its effect.
    if (rawImageStage_ > kRawImageStagePreOpcode1) opcodes_[0].Clear();
    if (rawImageStage_ == kRawImageStagePostOpcode1) {
        rawImage_ = stage1_->Clone();
        rawMask_ = mask_ ? mask_->Clone() : nullptr;
    }
    // PostParse needs the stage-1 bounds, planes and bit depth, so defaults are filled only now,
    // after list 1.
    if (!linearization_) MakeLinearizationInfo();
    linearization_->PostParse(stage1_->bounds(), stage1_->planes(), meta_.bitsPerSample);

    // The stage-1 image is not needed afterwards (a kept copy is a clone), so its memory becomes
    // the stage-2 image.
    linearize(*stage1_, *linearization_, fileName_);
    stage2_ = std::move(stage1_);
    // Past stage 1 the kept image is already linear, so the linearisation info is dropped.
    if (rawImageStage_ > kRawImageStagePostOpcode1) linearization_.reset();
    host.ApplyOpcodeList(opcodes_[1], *this, *stage2_);
    // The stage-2 image is brought back to origin (0, 0) after list 2, as linearize left it.
    stage2_->ResetOrigin();
    if (rawImageStage_ > kRawImageStagePostOpcode1) opcodes_[1].Clear();
    if (rawImageStage_ == kRawImageStagePostOpcode2) {
        rawImage_ = stage2_->Clone();
        rawMask_ = mask_ ? mask_->Clone() : nullptr;
    }
}

void Negative::RefreshRawImageFromStage2() {
    // Acts only when the kept image comes after list 2 and stage 2 exists; unlike
    // BuildStage2Image, it leaves rawMask_ as it was when there is no mask.
    if (rawImageStage_ != kRawImageStagePostOpcode2 || !stage2_) return;
    rawImage_ = stage2_->Clone();
    if (mask_) rawMask_ = mask_->Clone();
}

bool Negative::NeedFlattenTransparency(Host& /*host*/) const { return mask_ != nullptr; }

void Negative::FlattenTransparency(Host& /*host*/) {
    throwError(kErrorNotYetImplemented, "Not yet implemented: flattening the transparency mask of " + fileName_);
}

}  // namespace dng
