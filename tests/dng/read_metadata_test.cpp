// Metadata of the real files against exiftool's reading of them, and the EXIF directory kept
// for writing.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <cmath>
#include <tiffio.h>

#include "fixture_read.h"

namespace {

// Keeps the host, the info and the negative of one parse together on the heap, so the checks can
// read all three after parseMetadata returns.
struct Parsed {
    dng::Host host;
    dng::Info info;
    dng::Negative negative;
};

// Parses the metadata only (no pixels), so that files refused for merging can be checked too.
std::unique_ptr<Parsed> parseMetadata(const std::string& path) {
    // The info is parsed and post-parsed before the negative, because the negative's Parse and
    // PostParse take that info, the same host and the same stream. The validity check is an
    // EXPECT, not an ASSERT, so an invalid file is reported and parsing still goes on to fill the
    // negative.
    auto p = std::make_unique<Parsed>();
    dng::FileStream stream(path);
    p->info.Parse(p->host, stream);
    p->info.PostParse(p->host);
    EXPECT_TRUE(p->info.IsValidDNG()) << p->info.invalidReason();
    p->negative.Parse(p->host, stream, p->info);
    p->negative.PostParse(p->host, stream, p->info);
    return p;
}

// Runs exiftool with JSON output (-j), numeric rather than printed values (-n), group-1 prefixes
// such as "IFD0:" on each key (-G1) and duplicate tags kept (-a). If the tool is missing or prints
// nothing, the parsed array is empty, at(0) is undefined and the object is empty, which the test
// then asserts against.
QJsonObject exiftool(const std::string& path) {
    QProcess p;
    p.start("exiftool", {"-j", "-n", "-G1", "-a", QString::fromStdString(path)});
    // Waits at most 60 seconds. A timeout fails the check but the output read so far is still
    // parsed.
    EXPECT_TRUE(p.waitForFinished(60000));
    return QJsonDocument::fromJson(p.readAllStandardOutput()).array().at(0).toObject();
}

// The value of a tag in the first of the groups that has it; null when none does.
QJsonValue tagValue(const QJsonObject& o, const char* name) {
    // Groups are searched in this fixed order, so a tag present in both IFD0 and a SubIFD takes
    // IFD0's value. For example, "ColorMatrix1" is looked up first as "IFD0:ColorMatrix1".
    for (const char* g : {"IFD0", "SubIFD", "ExifIFD"}) {
        QString key = QString(g) + ":" + name;
        if (o.contains(key)) return o.value(key);
    }
    return QJsonValue();
}

// With -n a single-valued tag arrives as a JSON number and a multi-valued one as a space-separated
// string. For example, "0.5 1 0.75" gives {0.5, 1, 0.75}. A null or undefined value gives an empty
// string and so an empty vector, and a non-numeric token reads as 0.
std::vector<double> numbers(const QJsonValue& v) {
    std::vector<double> out;
    if (v.isDouble()) return {v.toDouble()};
    for (const QString& s : v.toString().split(' ', Qt::SkipEmptyParts)) out.push_back(s.toDouble());
    return out;
}

// Returns the matrix's stored values unchanged, so their order must match exiftool's listing for
// expectNear to agree.
std::vector<double> numbers(const dng::Matrix& m) { return m.v; }
// Converts each rational to a double with value(), keeping the order of the tag's entries.
std::vector<double> numbers(const std::vector<dng::URational>& v) {
    std::vector<double> out;
    for (auto r : v) out.push_back(r.value());
    return out;
}

// An absent tag on exiftool's side requires our list to be empty. Otherwise the sizes must match:
// the ASSERT leaves only this helper, not the test. The tolerance is relative above 1: for 0.5 it
// is 1e-6, and for 4000 it is 0.004.
void expectNear(const std::vector<double>& ours, const QJsonValue& theirs, const char* name) {
    if (theirs.isNull() || theirs.isUndefined()) {
        EXPECT_TRUE(ours.empty()) << name << " is absent in exiftool's reading";
        return;
    }
    std::vector<double> t = numbers(theirs);
    ASSERT_EQ(ours.size(), t.size()) << name;
    for (size_t i = 0; i < t.size(); ++i) EXPECT_NEAR(ours[i], t[i], 1e-6 * std::max(1.0, std::fabs(t[i]))) << name << "[" << i << "]";
}

// Writes the high nibble first, in lowercase, so the 16 bytes become 32 characters. This matches
// exiftool's string once the test lowers it.
std::string hex(const std::array<uint8_t, 16>& d) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// Parameterised by the name of a fixture file, which fixture::dataFile turns into a path.
class RealMetadata : public ::testing::TestWithParam<const char*> {};

TEST_P(RealMetadata, AgreesWithExiftool) {
    const std::string path = fixture::dataFile(GetParam());
    auto p = parseMetadata(path);
    const QJsonObject x = exiftool(path);
    ASSERT_FALSE(x.isEmpty());
    const dng::NegativeMetadata& m = p->negative.metadata();
    const dng::Exif& e = p->negative.exif();
    const dng::LinearizationInfo& lin = *p->negative.linearizationInfo();

    // Make, Model and UniqueCameraModel are read directly from the IFD0 group. An absent tag gives
    // an empty string, so our field must then be empty too.
    EXPECT_EQ(m.make, x.value("IFD0:Make").toString().toStdString());
    EXPECT_EQ(m.model, x.value("IFD0:Model").toString().toStdString());
    EXPECT_EQ(m.uniqueCameraModel, x.value("IFD0:UniqueCameraModel").toString().toStdString());
    expectNear(numbers(m.colorMatrix1), tagValue(x, "ColorMatrix1"), "ColorMatrix1");
    expectNear(numbers(m.colorMatrix2), tagValue(x, "ColorMatrix2"), "ColorMatrix2");
    expectNear(numbers(m.cameraCalibration1), tagValue(x, "CameraCalibration1"), "CameraCalibration1");
    expectNear(numbers(m.forwardMatrix1), tagValue(x, "ForwardMatrix1"), "ForwardMatrix1");
    expectNear(numbers(m.forwardMatrix2), tagValue(x, "ForwardMatrix2"), "ForwardMatrix2");
    expectNear(numbers(m.analogBalance), tagValue(x, "AnalogBalance"), "AnalogBalance");
    expectNear(numbers(m.asShotNeutral), tagValue(x, "AsShotNeutral"), "AsShotNeutral");
    // The illuminant and the two baseline values are compared only when exiftool reports them.
    // BaselineExposure is checked only in its numeric form.
    if (!tagValue(x, "CalibrationIlluminant1").isNull()) {
        EXPECT_EQ(m.calibrationIlluminant1, uint32_t(tagValue(x, "CalibrationIlluminant1").toInt()));
    }
    if (tagValue(x, "BaselineExposure").isDouble()) {
        EXPECT_NEAR(m.baselineExposure.value(), tagValue(x, "BaselineExposure").toDouble(), 1e-9);
    }
    if (!tagValue(x, "BaselineSharpness").isNull()) {
        EXPECT_NEAR(m.baselineSharpness.value(), tagValue(x, "BaselineSharpness").toDouble(), 1e-9);
    }

    // The linearization values come from the raw directory's LinearizationInfo, not from the
    // negative's metadata.
    if (!tagValue(x, "BlackLevel").isNull()) expectNear(lin.blackLevel, tagValue(x, "BlackLevel"), "BlackLevel");
    if (!tagValue(x, "WhiteLevel").isNull()) expectNear(lin.whiteLevel, tagValue(x, "WhiteLevel"), "WhiteLevel");
    // The four values follow the tag's own order: top, left, bottom, right.
    if (!tagValue(x, "ActiveArea").isNull())
        expectNear({double(lin.activeArea.top), double(lin.activeArea.left), double(lin.activeArea.bottom), double(lin.activeArea.right)},
                   tagValue(x, "ActiveArea"), "ActiveArea");
    // The crop size and origin are compared as horizontal then vertical, the order in which
    // exiftool lists the tag's two values.
    if (!tagValue(x, "DefaultCropSize").isNull())
        expectNear({m.defaultCropSizeH.value(), m.defaultCropSizeV.value()}, tagValue(x, "DefaultCropSize"), "DefaultCropSize");
    if (!tagValue(x, "DefaultCropOrigin").isNull())
        expectNear({m.defaultCropOriginH.value(), m.defaultCropOriginV.value()}, tagValue(x, "DefaultCropOrigin"), "DefaultCropOrigin");
    // exiftool has no IFD0:Orientation when the tag is absent, and toInt(1) then gives 1. The
    // parser must therefore default the orientation to 1.
    EXPECT_EQ(m.orientation, uint32_t(x.value("IFD0:Orientation").toInt(1)));

    // Each noise function is flattened as its scale followed by its offset. Two functions thus
    // give four numbers, in the order exiftool prints the tag. Without the tag, the negative must
    // hold no functions.
    if (!tagValue(x, "NoiseProfile").isNull()) {
        std::vector<double> ours;
        for (const auto& f : p->negative.noiseProfile().functions()) {
            ours.push_back(f.scale);
            ours.push_back(f.offset);
        }
        expectNear(ours, tagValue(x, "NoiseProfile"), "NoiseProfile");
    } else {
        EXPECT_EQ(p->negative.noiseProfile().NumFunctions(), 0u);
    }

    // EXIF values. exiftool shows 0 for the Canon frame's empty fields.
    EXPECT_EQ(double(e.ISOSpeed()), tagValue(x, "ISO").toDouble(0));
    EXPECT_NEAR(e.exposureTime.value(), tagValue(x, "ExposureTime").toDouble(0), 1e-9);
    EXPECT_NEAR(e.fNumber.value(), tagValue(x, "FNumber").toDouble(0), 1e-9);
    EXPECT_NEAR(e.focalLength.value(), tagValue(x, "FocalLength").toDouble(0), 1e-9);
    // The date is trimmed and compared as EXIF text. An invalid date on our side must meet an
    // absent or blank tag, which gives an empty string.
    QString dto = tagValue(x, "DateTimeOriginal").toString().trimmed();
    EXPECT_EQ(e.dateTimeOriginal.IsValid() ? e.dateTimeOriginal.dateTime.EncodeExif() : std::string(), dto.toStdString());
    EXPECT_EQ(e.lensModel, tagValue(x, "LensModel").toString().toStdString());

    // Identity and digests.
    QString id = x.value("IFD0:RawDataUniqueID").toString().toLower();
    // exiftool prints the ID as hex. It is lowered and compared with hex(), and an absent tag must
    // match the flag being false.
    EXPECT_EQ(m.hasRawDataUniqueID ? hex(m.rawDataUniqueID) : std::string(), id.toStdString());
    QString nd = x.value("IFD0:NewRawImageDigest").toString().toLower();
    EXPECT_EQ(m.hasNewRawImageDigest ? hex(m.newRawImageDigest) : std::string(), nd.toStdString());

    // The whole EXIF directory is kept for writing.
    if (x.contains("ExifIFD:ExifVersion")) {
        // The kept entries are only required when exiftool found an EXIF directory, which it marks
        // by its ExifVersion tag.
        EXPECT_FALSE(p->negative.exifEntries().empty());
    }
}

// The same four fixtures as the container test below, so the metadata and the directory walk are
// checked on the same files.
INSTANTIATE_TEST_SUITE_P(Files, RealMetadata,
                         ::testing::Values("canon-eos550d-colorchart.dng", "synthetic-rggb-1024.dng",
                                           "iphone12pro-proraw-linear-nopixels.dng", "lg-g4-linearraw-lossy.dng"));

TEST(RealMetadata, OpcodesAndTimeZone) {
    // The LG file's three MapPolynomial opcodes are kept as parsed opcodes.
    auto lg = parseMetadata(fixture::dataFile("lg-g4-linearraw-lossy.dng"));
    // The second opcode list of the file's raw directory must keep exactly three opcodes, each of
    // them MapPolynomial.
    const dng::OpcodeList& list2 = lg->negative.OpcodeList2();
    ASSERT_EQ(list2.count(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(list2[i].name(), "MapPolynomial");
    // The file's XMP packet must be kept as read, not dropped.
    EXPECT_FALSE(lg->negative.xmpPacket().empty());

    // The iPhone's offset time and sub-seconds travel with its date.
    auto ip = parseMetadata(fixture::dataFile("iphone12pro-proraw-linear-nopixels.dng"));
    // Encode_ISO_8601 joins the date with its sub-seconds and its offset from UTC. The expected
    // text therefore checks that the sub-second and offset tags were read together with the date.
    EXPECT_EQ(ip->negative.exif().dateTimeOriginal.Encode_ISO_8601(), "2020-12-29T14:24:45.700-05:00");
    // The parsed noise profile must pass the negative's own validity check for that negative.
    EXPECT_TRUE(ip->negative.noiseProfile().IsValidForNegative(ip->negative));
}

}  // namespace

namespace {

// The container as libtiff walks it: every directory of the IFD0 chain and its SubIFDs, with
// the strip or tile layout that the raw data is read from.
struct LibtiffDirectory {
    // TIFFGetField leaves its output untouched when a tag is absent. An absent NewSubfileType
    // therefore reads as the main image, an absent compression as none, and an absent photometric
    // as 0.
    uint32_t subFileType = dng::kSubFileMain, width = 0, height = 0, compression = dng::kCompressionNone, photometric = 0;
    // Stay empty unless libtiff gives both the offset list and the byte-count list.
    std::vector<uint64_t> offsets, counts;
};

// Describes whichever directory the TIFF handle currently points at. The caller moves the handle
// first.
LibtiffDirectory describe(TIFF* t) {
    LibtiffDirectory d;
    TIFFGetField(t, TIFFTAG_SUBFILETYPE, &d.subFileType);
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &d.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &d.height);
    // libtiff returns compression and photometric as 16-bit values, so they are read into a
    // uint16_t and widened. Passing the 32-bit fields directly would have libtiff write the wrong
    // size.
    uint16_t v16 = 1;
    if (TIFFGetField(t, TIFFTAG_COMPRESSION, &v16)) d.compression = v16;
    if (TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &v16)) d.photometric = v16;
    // Tiled directories keep their layout in the tile tags and striped ones in the strip tags.
    // Both are stored in the same two vectors, so they can be compared with the parser's
    // tileOffsets and tileByteCounts.
    const bool tiled = TIFFIsTiled(t);
    uint64_t* offs = nullptr;
    uint64_t* counts = nullptr;
    TIFFGetField(t, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offs);
    TIFFGetField(t, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts);
    // The entry count comes from libtiff's own strip or tile count, because the arrays returned by
    // TIFFGetField carry no length.
    const uint32_t n = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    // The arrays belong to libtiff and change with the directory, so they are copied here before
    // the handle moves on.
    if (offs && counts) {
        d.offsets.assign(offs, offs + n);
        d.counts.assign(counts, counts + n);
    }
    return d;
}

class RealContainer : public ::testing::TestWithParam<const char*> {};

// Builds libtiff's list in the order the parser must produce: the IFD0 chain first, then each
// SubIFD of IFD0.
TEST_P(RealContainer, DirectoriesAgreeWithLibtiff) {
    const std::string path = fixture::dataFile(GetParam());
    // A null handler silences libtiff's warnings about tags it does not know.
    TIFFSetWarningHandler(nullptr);
    TIFF* t = TIFFOpen(path.c_str(), "rc");  // c: the strips as stored, not cut into smaller ones
    ASSERT_NE(t, nullptr);
    std::vector<LibtiffDirectory> theirs;
    // The first directory is already current after TIFFOpen, so a do-while describes it before
    // reading the next one in the chain.
    do {
        theirs.push_back(describe(t));
    } while (TIFFReadDirectory(t));
    // SubIFDs of IFD0.
    ASSERT_TRUE(TIFFSetDirectory(t, 0));
    uint16_t nsub = 0;
    uint64_t* subs = nullptr;
    std::vector<uint64_t> subOffsets;
    // The offsets are copied out before TIFFSetSubDirectory, which changes what libtiff's array
    // refers to.
    if (TIFFGetField(t, TIFFTAG_SUBIFD, &nsub, &subs)) subOffsets.assign(subs, subs + nsub);
    for (uint64_t off : subOffsets) {
        ASSERT_TRUE(TIFFSetSubDirectory(t, off));
        theirs.push_back(describe(t));
    }
    TIFFClose(t);

    auto p = parseMetadata(path);
    const std::vector<dng::Ifd>& ours = p->info.ifds;
    // The counts must match before the fields are compared one by one, so that a missing or extra
    // directory stops the test instead of shifting every comparison.
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        // Streaming i names the directory whose field differs.
        EXPECT_EQ(ours[i].newSubFileType, theirs[i].subFileType) << i;
        EXPECT_EQ(ours[i].width, theirs[i].width) << i;
        EXPECT_EQ(ours[i].height, theirs[i].height) << i;
        EXPECT_EQ(ours[i].compression, theirs[i].compression) << i;
        EXPECT_EQ(ours[i].photometric, theirs[i].photometric) << i;
        EXPECT_EQ(ours[i].tileOffsets, theirs[i].offsets) << i;
        EXPECT_EQ(ours[i].tileByteCounts, theirs[i].counts) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, RealContainer,
                         ::testing::Values("canon-eos550d-colorchart.dng", "synthetic-rggb-1024.dng",
                                           "iphone12pro-proraw-linear-nopixels.dng", "lg-g4-linearraw-lossy.dng"));

}  // namespace
