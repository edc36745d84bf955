#include "dng/info.h"

#include <QtGlobal>
#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>

#include "dng/byteorder.h"
#include "dng/exception.h"
#include "dng/host.h"
#include "dng/mat3.h"
#include "dng/raw_data.h"
#include "dng/stream.h"

namespace dng {

const TiffEntry* Ifd::find(uint16_t t) const {
    for (const TiffEntry& e : entries)
        if (e.tag == t) return &e;
    return nullptr;
}

namespace {

// Upper bounds that keep a damaged file from making the parser spin or allocate: no real DNG
// comes near them.
constexpr size_t kMaxIfds = 256;
constexpr uint32_t kMaxCfaDim = 16;
constexpr uint32_t kMaxBlackRepeat = 16;

class DirectoryReader {
public:
    DirectoryReader(Stream& s, bool be) : stream_(s), be_(be) {}

    uint32_t u16(uint64_t off) {
        uint8_t b[2];
        stream_.read(off, b, 2);
        return loadU16(b, be_);
    }
    uint32_t u32(uint64_t off) {
        uint8_t b[4];
        stream_.read(off, b, 4);
        return loadU32(b, be_);
    }

    // Reads the directory at `offset`; returns the offset of the next one (0 for none).
    uint32_t read(uint64_t offset, Ifd& ifd, const char* what) {
        const std::string where = std::string(what) + " at offset " + std::to_string(offset) + " of " + stream_.name();
        if (offset < 8 || offset + 2 > stream_.length()) throwBadFormat("The " + where + " lies outside the file");
        uint32_t n = u16(offset);
        if (offset + 2 + uint64_t(n) * 12 + 4 > stream_.length())
            throwBadFormat("The " + where + " has " + std::to_string(n) + " entries that run past the end of the file");
        claim(uint64_t(n) * 12);
        std::vector<uint8_t> raw = stream_.readBytes(offset + 2, size_t(n) * 12);
        ifd.offset = offset;
        ifd.entries.reserve(n);
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* p = raw.data() + size_t(i) * 12;
            TiffEntry e;
            e.bigEndian = be_;
            e.tag = loadU16(p, be_);
            e.type = loadU16(p + 2, be_);
            e.count = loadU32(p + 4, be_);
            uint32_t sz = tiffTypeSize(e.type);
            if (sz == 0 || (sz == 8 && (e.type == kTypeLong8 || e.type == kTypeSLong8 || e.type == kTypeIfd8)))
                continue;  // types a classic TIFF cannot hold: ignored like unknown tags
            uint64_t bytes = uint64_t(e.count) * sz;
            if (bytes <= 4) {
                e.data.assign(p + 8, p + 8 + bytes);
            } else {
                uint32_t at = loadU32(p + 8, be_);
                if (at > stream_.length() || bytes > stream_.length() - at)
                    throwBadFormat("Tag " + std::to_string(e.tag) + " of the " + where + " points past the end of the file (" +
                                   std::to_string(bytes) + " bytes at offset " + std::to_string(at) + ")");
                claim(bytes);
                e.data = stream_.readBytes(at, size_t(bytes));
            }
            ifd.entries.push_back(std::move(e));
        }
        return u32(offset + 2 + uint64_t(n) * 12);
    }

private:
    // Directories and tag values do not share bytes in a sound file, so together they are not
    // more than the file (twice that is allowed for odd writers); entries that all point at one
    // large block would otherwise be copied again and again.
    void claim(uint64_t bytes) {
        valueBytes_ += bytes;
        if (valueBytes_ > 2 * stream_.length() + 65536)
            throwBadFormat("The directories of " + stream_.name() + " claim more tag data than the file holds");
    }
    Stream& stream_;
    bool be_;
    uint64_t valueBytes_ = 0;
};

// What each value of a DNG tag may be, far wider than any camera writes (matrix entries of a few
// units, a few stops of baseline exposure, scales of 1/2 to 2, noise variances far below 1). A
// value outside, or one that is no finite number (a zero denominator, NaN, an infinity), makes
// the tag count as absent, so that its default stands in. The levels have no default, and a
// colour image none for ColorMatrix1: a frame whose levels are unusable, or a colour frame left
// without a ColorMatrix1, is refused (Info::PostParse).
struct Plausible {
    uint16_t tag;
    const char* name;
    double min, max;
    bool aboveMin;  // the value must exceed min, not merely reach it
};
constexpr double kAnyValue = std::numeric_limits<double>::max();
constexpr double kMaxMatrixEntry = 100.0;
constexpr double kMaxExposureStops = 16.0;
constexpr double kMaxScale = 16.0;
const Plausible kPlausible[] = {
    {tag::DefaultScale, "DefaultScale", 1.0 / kMaxScale, kMaxScale, false},
    {tag::BestQualityScale, "BestQualityScale", 0.0, kMaxScale, true},
    {tag::DefaultCropOrigin, "DefaultCropOrigin", 0.0, kAnyValue, false},
    {tag::DefaultUserCrop, "DefaultUserCrop", 0.0, 1.0, false},
    {tag::ColorMatrix1, "ColorMatrix1", -kMaxMatrixEntry, kMaxMatrixEntry, false},
    {tag::ColorMatrix2, "ColorMatrix2", -kMaxMatrixEntry, kMaxMatrixEntry, false},
    {tag::CameraCalibration1, "CameraCalibration1", -kMaxMatrixEntry, kMaxMatrixEntry, false},
    {tag::CameraCalibration2, "CameraCalibration2", -kMaxMatrixEntry, kMaxMatrixEntry, false},
    {tag::ForwardMatrix1, "ForwardMatrix1", -kMaxMatrixEntry, kMaxMatrixEntry, false},
    {tag::ForwardMatrix2, "ForwardMatrix2", -kMaxMatrixEntry, kMaxMatrixEntry, false},
    {tag::ReductionMatrix1, "ReductionMatrix1", -kMaxMatrixEntry, kMaxMatrixEntry, false},
    {tag::ReductionMatrix2, "ReductionMatrix2", -kMaxMatrixEntry, kMaxMatrixEntry, false},
    {tag::AsShotPreProfileMatrix, "AsShotPreProfileMatrix", -kMaxMatrixEntry, kMaxMatrixEntry, false},
    {tag::CurrentPreProfileMatrix, "CurrentPreProfileMatrix", -kMaxMatrixEntry, kMaxMatrixEntry, false},
    {tag::AnalogBalance, "AnalogBalance", 0.0, 100.0, true},
    // Only the ratios of a neutral matter, and it may be stored as SHORT.
    {tag::AsShotNeutral, "AsShotNeutral", 0.0, 65535.0, true},
    {tag::AsShotWhiteXY, "AsShotWhiteXY", 0.0, 1.0, true},
    {tag::BaselineExposure, "BaselineExposure", -kMaxExposureStops, kMaxExposureStops, false},
    {tag::BaselineExposureOffset, "BaselineExposureOffset", -kMaxExposureStops, kMaxExposureStops, false},
    {tag::BaselineNoise, "BaselineNoise", 0.0, 100.0, true},
    {tag::BaselineSharpness, "BaselineSharpness", 0.0, 100.0, true},
    {tag::LinearResponseLimit, "LinearResponseLimit", 0.0, 1.0, true},
    {tag::ShadowScale, "ShadowScale", 0.0, 100.0, true},
    {tag::ChromaBlurRadius, "ChromaBlurRadius", 0.0, 100.0, false},
    {tag::AntiAliasStrength, "AntiAliasStrength", 0.0, 100.0, false},
    // How far the two greens of a Bayer mosaic differ, 0 (not at all) to 5000 (much).
    {tag::BayerGreenSplit, "BayerGreenSplit", 0.0, 5000.0, false},
    // Variances of a signal whose range is 1 (the scale must also be above 0, which the noise
    // profile checks itself).
    {tag::NoiseProfile, "NoiseProfile", 0.0, 1.0, false},
    {tag::ProfileToneCurve, "ProfileToneCurve", 0.0, 1.0, false},
    {tag::ProfileHueSatMapData1, "ProfileHueSatMapData1", -kAnyValue, kAnyValue, false},
    {tag::ProfileHueSatMapData2, "ProfileHueSatMapData2", -kAnyValue, kAnyValue, false},
    {tag::ProfileLookTableData, "ProfileLookTableData", -kAnyValue, kAnyValue, false},
};

// A rational of 0/0, which writers use for "unknown" (a camera writes BaselineExposure so).
bool undefinedRational(const TiffEntry& e, uint32_t i) {
    if (e.type != kTypeRational && e.type != kTypeSRational) return false;
    const URational r = e.urationalAt(i);
    return r.n == 0 && r.d == 0;
}

// Why the values of `e` are unusable; empty when they are all plausible, or when all are 0/0
// (`unknown` is then set).
std::string implausibleValue(const TiffEntry& e, const Plausible& p, bool& unknown) {
    unknown = false;
    if (!e.isReal() || e.type == kTypeUndefined) return {};  // a wrong type is the decoder's to refuse
    uint32_t undefined = 0, firstUndefined = 0;
    auto which = [&](uint32_t i) { return "value " + std::to_string(i + 1) + " of " + std::to_string(e.count); };
    for (uint32_t i = 0; i < e.count; ++i) {
        if (undefinedRational(e, i)) {
            if (undefined++ == 0) firstUndefined = i;
            continue;
        }
        if (!e.finiteAt(i)) return which(i) + " is no finite number";
        const double v = e.realAt(i);
        if (v < p.min || v > p.max || (p.aboveMin && v == p.min)) {
            char text[160];
            std::snprintf(text, sizeof text, " is %g, outside %s%g to %g", v, p.aboveMin ? "above " : "", p.min, p.max);
            return which(i) + text;
        }
    }
    unknown = e.count > 0 && undefined == e.count;
    if (undefined && !unknown)
        return which(firstUndefined) + " is 0/0, unknown among known ones";
    return {};
}

}  // namespace

namespace {

// Whether `e` counts as absent, without a word; `why` and `rule` tell an implausible value
// apart from an unknown one (both empty then).
bool absentQuietly(const TiffEntry& e, std::string& why, const Plausible*& rule) {
    why.clear();
    rule = nullptr;
    for (const Plausible& p : kPlausible) {
        if (p.tag != e.tag) continue;
        bool unknown = false;
        why = implausibleValue(e, p, unknown);
        if (why.empty()) return unknown;
        rule = &p;
        return true;
    }
    return false;
}

// `entries` > 1: a directory may repeat a tag any number of times, and the log gets one line for
// all of them, not one each.
std::string absentWarning(const std::string& fileName, const Plausible& p, const std::string& why, size_t entries) {
    const std::string dropped = entries > 1 ? "; " + std::to_string(entries) + " entries of the tag are dropped" : "";
    return "[WARNING] " + fileName + ": " + p.name + " (tag " + std::to_string(p.tag) + ") is ignored, as if absent: " + why +
           dropped;
}

}  // namespace

bool countsAsAbsent(const TiffEntry& e, const std::string& fileName) {
    std::string why;
    const Plausible* rule = nullptr;
    const bool absent = absentQuietly(e, why, rule);
    if (rule) qWarning("%s", absentWarning(fileName, *rule, why, 1).c_str());
    return absent;
}

namespace {

// Drops the tags of every directory that count as absent, so that everything after this reads
// them so, with one warning per tag for the whole file (the first entry's reason and how many
// entries went). DefaultUserCrop stays as stored: the output size of a file reads a zero
// denominator in it as 0; the negative applies the rule to it (readGeometry).
void dropImplausibleValues(std::vector<Ifd>& ifds, const std::string& fileName, std::vector<std::string>& warnings) {
    struct Dropped {
        const Plausible* rule;
        std::string why;
        size_t entries;
    };
    std::vector<Dropped> dropped;  // in the order the tags were first met; at most one per rule
    for (Ifd& ifd : ifds) {
        auto absent = [&](const TiffEntry& e) {
            std::string why;
            const Plausible* rule = nullptr;
            if (e.tag == tag::DefaultUserCrop || !absentQuietly(e, why, rule)) return false;
            if (!rule) return true;  // unknown (all 0/0): quietly
            auto seen = std::find_if(dropped.begin(), dropped.end(), [&](const Dropped& d) { return d.rule == rule; });
            if (seen == dropped.end()) dropped.push_back({rule, std::move(why), 1});
            else ++seen->entries;
            return true;
        };
        ifd.entries.erase(std::remove_if(ifd.entries.begin(), ifd.entries.end(), absent), ifd.entries.end());
    }
    for (const Dropped& d : dropped) warnings.push_back(absentWarning(fileName, *d.rule, d.why, d.entries));
}

// Typed access to the entries of one directory, with clear errors for wrong types and counts.
class Decoder {
public:
    Decoder(const Ifd& ifd, std::string where) : ifd_(ifd), where_(std::move(where)) {}

    const TiffEntry* integers(uint16_t t, uint32_t minCount, uint32_t maxCount) const {
        const TiffEntry* e = ifd_.find(t);
        if (!e) return nullptr;
        if (!(e->type == kTypeByte || e->type == kTypeShort || e->type == kTypeLong))
            fail(t, "has type " + std::to_string(e->type) + " where an unsigned integer is required");
        checkCount(*e, minCount, maxCount);
        return e;
    }
    const TiffEntry* reals(uint16_t t, uint32_t minCount, uint32_t maxCount) const {
        const TiffEntry* e = ifd_.find(t);
        if (!e) return nullptr;
        if (!e->isReal() || e->type == kTypeUndefined)
            fail(t, "has type " + std::to_string(e->type) + " where a number is required");
        checkCount(*e, minCount, maxCount);
        return e;
    }
    const TiffEntry* bytes(uint16_t t, uint32_t minCount, uint32_t maxCount) const {
        const TiffEntry* e = ifd_.find(t);
        if (!e) return nullptr;
        if (!(e->type == kTypeByte || e->type == kTypeUndefined || e->type == kTypeSByte))
            fail(t, "has type " + std::to_string(e->type) + " where bytes are required");
        checkCount(*e, minCount, maxCount);
        return e;
    }
    uint32_t scalar(uint16_t t, uint32_t fallback) const {
        const TiffEntry* e = integers(t, 1, 1);
        return e ? uint32_t(e->unsignedAt(0)) : fallback;
    }
    [[noreturn]] void fail(uint16_t t, const std::string& what) const {
        throwBadFormat("Tag " + std::to_string(t) + " of the " + where_ + " " + what);
    }

private:
    void checkCount(const TiffEntry& e, uint32_t minCount, uint32_t maxCount) const {
        if (e.count < minCount || e.count > maxCount)
            fail(e.tag, "has " + std::to_string(e.count) + " values where " +
                            (minCount == maxCount ? std::to_string(minCount)
                                                  : std::to_string(minCount) + " to " + std::to_string(maxCount)) +
                            " are expected");
    }
    const Ifd& ifd_;
    std::string where_;
};

// Size, samples, compression and orientation.
void decodeStructure(const Decoder& d, Ifd& ifd) {
    ifd.newSubFileType = d.scalar(tag::NewSubFileType, kSubFileMain);
    ifd.width = d.scalar(tag::ImageWidth, 0);
    ifd.height = d.scalar(tag::ImageLength, 0);
    ifd.samplesPerPixel = d.scalar(tag::SamplesPerPixel, 1);
    if (ifd.samplesPerPixel == 0 || ifd.samplesPerPixel > 16)
        d.fail(tag::SamplesPerPixel, "gives " + std::to_string(ifd.samplesPerPixel) + " samples per pixel");
    if (const TiffEntry* e = d.integers(tag::BitsPerSample, 1, ifd.samplesPerPixel)) {
        for (uint32_t i = 0; i < ifd.samplesPerPixel; ++i)
            ifd.bitsPerSample.push_back(uint32_t(e->unsignedAt(i < e->count ? i : 0)));
    }
    ifd.compression = d.scalar(tag::Compression, kCompressionNone);
    ifd.photometric = d.scalar(tag::PhotometricInterpretation, UINT32_MAX);
    ifd.planarConfiguration = d.scalar(tag::PlanarConfiguration, 1);
    ifd.predictor = d.scalar(tag::Predictor, kPredictorNone);
    ifd.fillOrder = d.scalar(tag::FillOrder, 1);
    if (const TiffEntry* e = d.integers(tag::SampleFormat, 1, ifd.samplesPerPixel)) ifd.sampleFormat = uint32_t(e->unsignedAt(0));
    ifd.orientation = d.scalar(tag::Orientation, 0);
}

// Where the data lies: tiles, or strips taken as full-width tiles.
void decodeDataLayout(const Decoder& d, Ifd& ifd) {
    const TiffEntry* offs = nullptr;
    const TiffEntry* counts = nullptr;
    if (ifd.find(tag::TileOffsets) || ifd.find(tag::TileWidth)) {
        ifd.tiled = true;
        ifd.tileWidth = d.scalar(tag::TileWidth, 0);
        ifd.tileLength = d.scalar(tag::TileLength, 0);
        offs = d.integers(tag::TileOffsets, 1, UINT32_MAX);
        counts = d.integers(tag::TileByteCounts, 1, UINT32_MAX);
        if (ifd.tileWidth == 0 || ifd.tileLength == 0) d.fail(tag::TileWidth, "gives an empty tile size");
    } else if (ifd.find(tag::StripOffsets)) {
        ifd.tileWidth = ifd.width;
        ifd.tileLength = d.scalar(tag::RowsPerStrip, ifd.height);
        if (ifd.tileLength == 0 || ifd.tileLength > ifd.height) ifd.tileLength = ifd.height;
        offs = d.integers(tag::StripOffsets, 1, UINT32_MAX);
        counts = d.integers(tag::StripByteCounts, 1, UINT32_MAX);
    }
    if (offs) {
        if (!counts) d.fail(offs->tag, "has no byte counts");
        if (ifd.width && ifd.height && ifd.tileWidth && ifd.tileLength) {
            uint64_t across = (uint64_t(ifd.width) + ifd.tileWidth - 1) / ifd.tileWidth;
            uint64_t down = (uint64_t(ifd.height) + ifd.tileLength - 1) / ifd.tileLength;
            uint64_t n = across * down * (ifd.planarConfiguration == 2 ? ifd.samplesPerPixel : 1);
            if (offs->count != n || counts->count != n)
                d.fail(offs->tag, "lists " + std::to_string(offs->count) + " offsets and " +
                                      std::to_string(counts->count) + " byte counts for " + std::to_string(n) +
                                      (ifd.tiled ? " tiles" : " strips"));
            ifd.tileOffsets.resize(size_t(n));
            ifd.tileByteCounts.resize(size_t(n));
            // Whether the data lies inside the file is checked when it is read: a header-only
            // parse does not need it.
            for (uint32_t i = 0; i < n; ++i) {
                ifd.tileOffsets[i] = offs->unsignedAt(i);
                ifd.tileByteCounts[i] = counts->unsignedAt(i);
            }
        }
    }
    if (const TiffEntry* e = d.bytes(tag::JPEGTables, 1, UINT32_MAX)) ifd.jpegTables = e->data;
}

// The colour filter pattern.
void decodeMosaic(const Decoder& d, Ifd& ifd) {
    if (const TiffEntry* e = d.integers(tag::CFARepeatPatternDim, 2, 2)) {
        ifd.cfaRepeatRows = uint32_t(e->unsignedAt(0));
        ifd.cfaRepeatCols = uint32_t(e->unsignedAt(1));
        if (ifd.cfaRepeatRows == 0 || ifd.cfaRepeatCols == 0 || ifd.cfaRepeatRows > kMaxCfaDim || ifd.cfaRepeatCols > kMaxCfaDim)
            d.fail(tag::CFARepeatPatternDim, "gives an unusable pattern size " + std::to_string(ifd.cfaRepeatRows) +
                                                 " x " + std::to_string(ifd.cfaRepeatCols));
    }
    if (const TiffEntry* e = d.bytes(tag::CFAPattern, 1, kMaxCfaDim * kMaxCfaDim)) ifd.cfaPattern = e->data;
    if (const TiffEntry* e = d.bytes(tag::CFAPlaneColor, 1, 16)) ifd.cfaPlaneColor = e->data;
    ifd.cfaLayout = d.scalar(tag::CFALayout, 1);
}

// Linearisation table, black and white levels.
void decodeLevels(const Decoder& d, Ifd& ifd) {
    if (const TiffEntry* e = d.integers(tag::LinearizationTable, 1, 65536)) {
        ifd.linearizationTable.resize(e->count);
        for (uint32_t i = 0; i < e->count; ++i) ifd.linearizationTable[i] = uint16_t(std::min<uint64_t>(e->unsignedAt(i), 65535));
    }
    if (const TiffEntry* e = d.integers(tag::BlackLevelRepeatDim, 2, 2)) {
        ifd.blackLevelRepeatRows = uint32_t(e->unsignedAt(0));
        ifd.blackLevelRepeatCols = uint32_t(e->unsignedAt(1));
        if (ifd.blackLevelRepeatRows == 0 || ifd.blackLevelRepeatCols == 0 ||
            ifd.blackLevelRepeatRows > kMaxBlackRepeat || ifd.blackLevelRepeatCols > kMaxBlackRepeat)
            d.fail(tag::BlackLevelRepeatDim, "gives an unusable repeat size");
    }
    auto realList = [&](uint16_t t, uint32_t maxCount, std::vector<double>& out) {
        if (const TiffEntry* e = d.reals(t, 1, maxCount)) {
            out.resize(e->count);
            for (uint32_t i = 0; i < e->count; ++i) {
                if (!e->finiteAt(i)) d.fail(t, "holds a value that is no finite number (value " + std::to_string(i + 1) + ")");
                out[i] = e->realAt(i);
            }
        }
    };
    realList(tag::BlackLevel, kMaxBlackRepeat * kMaxBlackRepeat * 16, ifd.blackLevel);
    realList(tag::BlackLevelDeltaH, std::max<uint32_t>(ifd.width, 1), ifd.blackLevelDeltaH);
    realList(tag::BlackLevelDeltaV, std::max<uint32_t>(ifd.height, 1), ifd.blackLevelDeltaV);
    if (const TiffEntry* e = d.integers(tag::WhiteLevel, 1, 16)) {
        for (uint32_t i = 0; i < e->count; ++i) ifd.whiteLevel.push_back(uint32_t(e->unsignedAt(i)));
    }
}

// Scales, crops, active and masked areas.
void decodeGeometry(const Decoder& d, Ifd& ifd) {
    if (const TiffEntry* e = d.reals(tag::DefaultScale, 2, 2)) {
        ifd.defaultScaleH = e->urationalAt(0);
        ifd.defaultScaleV = e->urationalAt(1);
    }
    if (const TiffEntry* e = d.reals(tag::BestQualityScale, 1, 1)) ifd.bestQualityScale = e->urationalAt(0);
    if (const TiffEntry* e = d.reals(tag::DefaultCropOrigin, 2, 2)) {
        ifd.defaultCropOriginH = e->urationalAt(0);
        ifd.defaultCropOriginV = e->urationalAt(1);
    }
    ifd.defaultCropSizeH = {ifd.width, 1};
    ifd.defaultCropSizeV = {ifd.height, 1};
    if (const TiffEntry* e = d.reals(tag::DefaultCropSize, 2, 2)) {
        ifd.defaultCropSizeH = e->urationalAt(0);
        ifd.defaultCropSizeV = e->urationalAt(1);
    }
    if (const TiffEntry* e = d.reals(tag::DefaultUserCrop, 4, 4))
        for (uint32_t i = 0; i < 4; ++i) ifd.defaultUserCrop[i] = e->urationalAt(i);
    if (const TiffEntry* e = d.integers(tag::ActiveArea, 4, 4)) {
        uint64_t v[4];
        for (uint32_t i = 0; i < 4; ++i) v[i] = e->unsignedAt(i);
        if (v[0] > v[2] || v[1] > v[3] || v[2] > ifd.height || v[3] > ifd.width)
            d.fail(tag::ActiveArea, "lies outside the " + std::to_string(ifd.width) + " x " +
                                        std::to_string(ifd.height) + " image");
        ifd.activeArea = Rect(int32_t(v[0]), int32_t(v[1]), int32_t(v[2]), int32_t(v[3]));
    }
    if (const TiffEntry* e = d.integers(tag::MaskedAreas, 4, 4 * 64)) {
        for (uint32_t i = 0; i + 3 < e->count; i += 4) {
            uint64_t v[4];
            for (uint32_t k = 0; k < 4; ++k) v[k] = std::min<uint64_t>(e->unsignedAt(i + k), INT32_MAX);
            ifd.maskedAreas.emplace_back(int32_t(v[0]), int32_t(v[1]), int32_t(v[2]), int32_t(v[3]));
        }
    }
}

void decodeImageIfd(Ifd& ifd, const std::string& where) {
    Decoder d(ifd, where);
    decodeStructure(d, ifd);
    decodeDataLayout(d, ifd);
    decodeMosaic(d, ifd);
    decodeLevels(d, ifd);
    decodeGeometry(d, ifd);
    if (const TiffEntry* e = d.bytes(tag::OpcodeList1, 4, UINT32_MAX)) ifd.opcodeList1 = e->data;
    if (const TiffEntry* e = d.bytes(tag::OpcodeList2, 4, UINT32_MAX)) ifd.opcodeList2 = e->data;
    if (const TiffEntry* e = d.bytes(tag::OpcodeList3, 4, UINT32_MAX)) ifd.opcodeList3 = e->data;
}

// The black level of every sample, its deltas added, must lie below the white level of its
// plane, and not as far below zero as white is above it: either leaves no range for the image
// (a black of -1e6 or a row delta of -5e6 makes every sample white). Small negative deltas are
// normal.
std::string levelProblem(const Ifd& m, size_t planes) {
    if (planes == 0) return {};
    auto extremes = [](const std::vector<double>& v) {
        if (v.empty()) return std::make_pair(0.0, 0.0);
        auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        return std::make_pair(*lo, *hi);
    };
    const auto [hLow, hHigh] = extremes(m.blackLevelDeltaH);
    const auto [vLow, vHigh] = extremes(m.blackLevelDeltaV);
    const std::vector<double> zero(planes, 0.0);
    const std::vector<double>& black = m.blackLevel.empty() ? zero : m.blackLevel;
    // Without a WhiteLevel the largest stored value is white, or the linearisation table's last.
    const uint32_t bits = m.bitsPerSample.empty() ? 16 : std::min<uint32_t>(m.bitsPerSample[0], 16);
    const double defaultWhite = m.linearizationTable.empty() ? double((uint32_t(1) << bits) - 1) : double(m.linearizationTable.back());
    for (size_t i = 0; i < black.size(); ++i) {
        const size_t p = i % planes;
        const double white = m.whiteLevel.empty() ? defaultWhite : double(m.whiteLevel[m.whiteLevel.size() == 1 ? 0 : p % m.whiteLevel.size()]);
        if (black[i] + hHigh + vHigh >= white) return "the white level is not above the black level";
        if (black[i] + hLow + vLow <= -white) return "the black level lies further below zero than the white level lies above it";
    }
    return {};
}

// A colour image is rendered through ColorMatrix1 (camera colours from XYZ), and a DNG of one
// must carry one they can invert: without it raw editors render nothing usable. It may stand in
// the raw directory or in IFD0, as the negative reads it; an implausible one was dropped on parsing.
std::string colourMatrixProblem(const Info& info, const Ifd& m) {
    const size_t colours = m.photometric == kPhotometricCFA ? m.cfaPlaneColor.size() : m.samplesPerPixel;
    if (colours <= 1) return {};
    const TiffEntry* e = m.find(tag::ColorMatrix1);
    if (!e) e = info.ifds[0].find(tag::ColorMatrix1);
    const std::string none = "the colour image has no usable ColorMatrix1 (" + std::to_string(colours) +
                             " x 3 values), and no default can stand in for it";
    if (!e || !e->isReal() || e->type == kTypeUndefined || e->count != colours * 3) return none;
    // Colour is rendered through the matrix's inverse: one that is singular, or nearly so, renders
    // black or cast in raw editors just as a missing one renders nothing usable.
    if (colours == 3) {
        Mat3 cm;
        for (uint32_t i = 0; i < 9; ++i) cm[i] = e->realAt(i);
        if (!invertibleForColour(cm)) return none + "; the one it has cannot be inverted";
    }
    return {};
}

}  // namespace

void Info::Parse(Host& /*host*/, Stream& stream) {
    *this = Info();
    fileName = stream.name();
    auto warn = [](const std::string& line) { qWarning("%s", line.c_str()); };
    if (stream.length() < 8) throwBadFormat(fileName + " is too short to be a TIFF or DNG file");
    uint8_t h[4];
    stream.read(0, h, 4);
    if (h[0] == 'I' && h[1] == 'I') bigEndian = false;
    else if (h[0] == 'M' && h[1] == 'M') bigEndian = true;
    else throwBadFormat(fileName + " is not a TIFF or DNG file (no byte-order mark)");
    DirectoryReader rd(stream, bigEndian);
    if (rd.u16(2) != 42) throwBadFormat(fileName + " is not a TIFF or DNG file (wrong magic number)");

    std::set<uint64_t> seen;
    struct Pending { uint64_t offset; int32_t parent; };
    std::vector<Pending> queue;
    // The main chain: IFD0 and any following IFDs.
    uint64_t next = rd.u32(4);
    while (next != 0) {
        if (!seen.insert(next).second) break;  // a loop in the chain ends it
        if (ifds.size() >= kMaxIfds) throwBadFormat(fileName + " has too many directories");
        Ifd ifd;
        next = rd.read(next, ifd, ifds.empty() ? "IFD0" : "IFD");
        ifds.push_back(std::move(ifd));
    }
    if (ifds.empty()) throwBadFormat(fileName + " has no image directory");
    // SubIFDs, breadth first.
    for (size_t i = 0; i < ifds.size(); ++i) {
        if (const TiffEntry* e = ifds[i].find(tag::SubIFDs)) {
            if (!(e->type == kTypeLong || e->type == kTypeIfd))
                throwBadFormat("Tag " + std::to_string(tag::SubIFDs) + " (SubIFDs) of a directory of " + fileName +
                               " has the wrong type");
            for (uint32_t k = 0; k < e->count; ++k) {
                uint64_t off = e->unsignedAt(k);
                if (!seen.insert(off).second) continue;
                if (ifds.size() >= kMaxIfds) throwBadFormat(fileName + " has too many directories");
                Ifd sub;
                sub.parent = int32_t(i);
                rd.read(off, sub, "SubIFD");
                ifds.push_back(std::move(sub));
            }
        }
    }
    std::vector<std::string> dropped;
    dropImplausibleValues(ifds, fileName, dropped);
    for (const std::string& line : dropped) warn(line);
    // A damaged directory only matters when it turns out to be the raw image (PostParse).
    for (size_t i = 0; i < ifds.size(); ++i) {
        try {
            decodeImageIfd(ifds[i], (i == 0 ? std::string("IFD0") : "directory " + std::to_string(i)) + " of " + fileName);
        } catch (const Exception& e) {
            ifds[i].decodeError = e.what();
            const TiffEntry* t = ifds[i].find(tag::NewSubFileType);
            ifds[i].newSubFileType = t ? uint32_t(t->unsignedAt(0)) : kSubFileMain;
            const TiffEntry* p = ifds[i].find(tag::PhotometricInterpretation);
            ifds[i].photometric = p ? uint32_t(p->unsignedAt(0)) : UINT32_MAX;
        }
    }

    const Ifd& ifd0 = ifds[0];
    Decoder d0(ifd0, "IFD0 of " + fileName);
    if (const TiffEntry* e = d0.bytes(tag::DNGVersion, 4, 4))
        dngVersion = loadU32(e->data.data(), kBigEndian);
    if (const TiffEntry* e = d0.bytes(tag::DNGBackwardVersion, 4, 4))
        dngBackwardVersion = loadU32(e->data.data(), kBigEndian);
    if (const TiffEntry* e = ifd0.find(tag::XMP)) xmp = e->data;

    auto subDirectory = [&](uint16_t t, Ifd& out, const char* what) -> bool {
        const TiffEntry* e = ifd0.find(t);
        if (!e || e->count < 1 || !(e->type == kTypeLong || e->type == kTypeIfd)) return false;
        uint64_t off = e->unsignedAt(0);
        if (!seen.insert(off).second) return false;
        rd.read(off, out, what);
        return true;
    };
    // Damaged EXIF or GPS data loses that data, not the picture.
    try {
        hasExif = subDirectory(tag::ExifIFD, exif, "EXIF directory");
    } catch (const Exception& e) {
        warn("[WARNING] " + std::string(e.what()) + "; the EXIF data is ignored");
        exif = Ifd();
    }
    try {
        hasGps = subDirectory(tag::GPSIFD, gps, "GPS directory");
    } catch (const Exception& e) {
        warn("[WARNING] " + std::string(e.what()) + "; the GPS data is ignored");
        gps = Ifd();
    }
}

void Info::PostParse(Host& /*host*/) {
    mainIndex = -1;
    maskIndex = -1;
    uint64_t bestArea = 0;
    for (size_t i = 0; i < ifds.size(); ++i) {
        const Ifd& f = ifds[i];
        if (f.newSubFileType == kSubFileMain && (f.photometric == kPhotometricCFA || f.photometric == kPhotometricLinearRaw)) {
            uint64_t area = uint64_t(f.width) * f.height;
            if (mainIndex < 0 || area > bestArea) {
                mainIndex = int32_t(i);
                bestArea = area;
            }
        }
    }
    for (size_t i = 0; i < ifds.size(); ++i) {
        const Ifd& f = ifds[i];
        if (f.newSubFileType == kSubFileTransparencyMask && f.photometric == kPhotometricMask && f.decodeError.empty()) {
            maskIndex = int32_t(i);
            break;
        }
    }

    invalidReason_.clear();
    auto invalid = [&](const std::string& why) {
        if (invalidReason_.empty()) invalidReason_ = fileName + ": " + why;
    };
    if (dngVersion == 0) invalid("no DNGVersion tag, so it is not a DNG file");
    else if (dngBackwardVersion > 0x01040000u) invalid("it needs a DNG reader newer than version 1.4");
    if (mainIndex < 0) {
        invalid("no raw image directory (NewSubFileType 0 with CFA or LinearRaw data)");
        return;
    }
    Ifd& m = ifds[size_t(mainIndex)];
    // The orientation of IFD0 applies to a raw image in a SubIFD that has none of its own.
    if (m.orientation == 0 && mainIndex != 0) m.orientation = ifds[0].orientation;
    if (!m.decodeError.empty()) {
        invalidReason_ = m.decodeError;
        return;
    }
    if (m.width == 0 || m.height == 0) invalid("the raw image has no size");
    if (m.bitsPerSample.empty()) invalid("the raw image has no BitsPerSample");
    for (uint32_t b : m.bitsPerSample)
        if (b < 1 || b > 32) invalid("the raw image has " + std::to_string(b) + " bits per sample");
    if (m.tileOffsets.empty()) invalid("the raw image has no strips or tiles");
    if (m.photometric == kPhotometricCFA) {
        if (m.samplesPerPixel != 1) invalid("the CFA image has more than one sample per pixel");
        if (m.cfaRepeatRows == 0 || m.cfaPattern.size() != size_t(m.cfaRepeatRows) * m.cfaRepeatCols)
            invalid("the CFA pattern does not match its dimensions");
        for (uint8_t c : m.cfaPattern) {
            bool known = false;
            for (uint8_t p : m.cfaPlaneColor) known = known || p == c;
            if (!known) invalid("the CFA pattern uses a colour that CFAPlaneColor does not list");
        }
    }
    size_t planes = m.samplesPerPixel;
    if (!m.blackLevel.empty() &&
        m.blackLevel.size() != size_t(m.blackLevelRepeatRows) * m.blackLevelRepeatCols * planes)
        invalid("BlackLevel has " + std::to_string(m.blackLevel.size()) + " values where " +
                std::to_string(size_t(m.blackLevelRepeatRows) * m.blackLevelRepeatCols * planes) + " are expected");
    Rect area = m.activeArea.isEmpty() ? Rect(0, 0, int32_t(m.height), int32_t(m.width)) : m.activeArea;
    if (!m.blackLevelDeltaH.empty() && m.blackLevelDeltaH.size() != area.width())
        invalid("BlackLevelDeltaH does not have one value per column of the active area");
    if (!m.blackLevelDeltaV.empty() && m.blackLevelDeltaV.size() != area.height())
        invalid("BlackLevelDeltaV does not have one value per row of the active area");
    if (!m.whiteLevel.empty() && m.whiteLevel.size() != planes && m.whiteLevel.size() != 1)
        invalid("WhiteLevel does not have one value per sample");
    if (const std::string why = levelProblem(m, planes); !why.empty()) invalid(why);
    if (const std::string why = colourMatrixProblem(*this, m); !why.empty()) invalid(why);
}

bool Info::IsValidDNG() const { return invalidReason_.empty(); }

bool Info::IsMergeableMosaic(std::string* reason) const {
    auto no = [&](const std::string& why) {
        if (reason) *reason = fileName + " cannot be merged: " + why;
        return false;
    };
    const Ifd* m = mainIfd();
    if (!m) return no("it holds no raw image");
    if (m->photometric == kPhotometricLinearRaw)
        return no("it holds demosaiced (LinearRaw) data; only 2 x 2 Bayer mosaics can be merged");
    if (m->compression == kCompressionLossyJPEG)
        return no("its raw data is lossy JPEG; only lossless raw data can be merged");
    if (m->sampleFormat == 3) return no("its raw data is floating point; only integer raw data can be merged");
    if (m->sampleFormat != 1) return no("its raw data has sample format " + std::to_string(m->sampleFormat));
    if (m->bitsPerSample.empty() || m->bitsPerSample[0] < 8 || m->bitsPerSample[0] > 16)
        return no("its raw data has " + std::to_string(m->bitsPerSample.empty() ? 0 : m->bitsPerSample[0]) +
                  " bits per sample; 8 to 16 are supported");
    if (!decodesCompression(m->compression))
        return no("its raw data uses compression " + std::to_string(m->compression));
    if (m->cfaRepeatRows != 2 || m->cfaRepeatCols != 2)
        return no("its colour filter pattern is " + std::to_string(m->cfaRepeatRows) + " x " +
                  std::to_string(m->cfaRepeatCols) + "; only 2 x 2 Bayer patterns can be merged");
    std::set<uint8_t> colours(m->cfaPattern.begin(), m->cfaPattern.end());
    if (colours.size() != 3 || m->cfaPlaneColor.size() != 3)
        return no("its colour filter pattern is not a three-colour Bayer pattern");
    if (m->cfaLayout != 1) return no("its colour filter layout is not rectangular");
    return true;
}

}  // namespace dng
