// The DNG writer, checked by tools we did not write (exiftool, LibRaw, dcraw, libjpeg) and by our
// own reader, on the real sample, the synthetic file and an odd-sized fixture.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>

#include "dng/date_time.h"
#include "dng/exception.h"
#include "dng/reader.h"
#include "dng/stream.h"
#include "dng/write.h"
#include "dng/xmp.h"
#include "fixture_dng.h"
#include "write_support.h"

using namespace writetest;

namespace {

// Root of the sample data; the canon and synthetic sources are fixed paths under it, while the odd
// fixture is built fresh into each test's own directory.
const std::string kData = QUORVEL_TEST_DATA_DIR;

// 1001 x 777 with an active area, a default crop inside it, black and white levels, colour,
// orientation, a noise profile and an opcode list 3.
std::vector<uint8_t> oddFixture() {
    fixture::TiffWriter w;
    fixture::MosaicFile s;
    s.width = 1001;
    s.height = 777;
    s.bits = 16;
    s.pixels.resize(size_t(s.width) * s.height);
    // Every value fits 16 bits: the largest is 600 + 39999 + 3000 + 7000 = 50599. Odd columns and
    // odd rows get fixed offsets, so neighbouring CFA cells differ; for example (x=1, y=0) gives
    // 600 + 37 + 3000 = 3637 and (x=0, y=1) gives 600 + 53 + 7000 = 7653.
    for (uint32_t y = 0; y < s.height; ++y)
        for (uint32_t x = 0; x < s.width; ++x)
            s.pixels[size_t(y) * s.width + x] =
                uint16_t(600 + (x * 37 + y * 53) % 40000 + ((x & 1) ? 3000 : 0) + ((y & 1) ? 7000 : 0));
    s.cfaPattern = {1, 0, 2, 1};  // GRBG
    // ActiveArea is top, left, bottom, right, so the active area is 773 rows by 993 columns. The
    // crop below (origin 3, 5 and size 980 x 760) ends at 983 and 765, inside it.
    s.rawTags[dng::tag::ActiveArea] = w.longs({2, 4, 775, 997});
    s.rawTags[dng::tag::DefaultCropOrigin] = w.rationals({{3, 1}, {5, 1}});
    s.rawTags[dng::tag::DefaultCropSize] = w.rationals({{980, 1}, {760, 1}});
    s.rawTags[dng::tag::BlackLevel] = w.shorts({512});
    s.rawTags[dng::tag::WhiteLevel] = w.shorts({60000});
    // A single opcode, so the list read back is not empty and the writer must declare backward
    // version 1.3 (checked after reading back).
    fixture::OpcodeWriter ops;
    ops.u32(1000);  // FixBadPixelsConstant: constant, Bayer phase
    ops.u32(0);
    ops.end(4, 1, 0x01030000);
    s.rawTags[dng::tag::OpcodeList3] = w.bytes(ops.bytes(), dng::kTypeUndefined);
    s.ifd0Tags[dng::tag::Make] = w.ascii("Quorvel Test");
    s.ifd0Tags[dng::tag::Model] = w.ascii("Odd One");
    s.ifd0Tags[dng::tag::Orientation] = w.shorts({6});
    s.ifd0Tags[dng::tag::ColorMatrix1] = w.srationals({{6461, 10000}, {-1164, 10000}, {-857, 10000},
                                                       {-3825, 10000}, {11597, 10000}, {2534, 10000},
                                                       {-416, 10000}, {1540, 10000}, {6039, 10000}});
    s.ifd0Tags[dng::tag::CalibrationIlluminant1] = w.shorts({21});
    s.ifd0Tags[dng::tag::AsShotNeutral] = w.rationals({{1, 2}, {1, 1}, {7, 10}});
    s.ifd0Tags[dng::tag::BaselineExposure] = w.srationals({{1, 2}});
    s.ifd0Tags[dng::tag::NoiseProfile] = w.doubles({2e-5, 1e-7});
    const std::string xmp =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"3\"/>"
        "</rdf:RDF></x:xmpmeta>";
    // The Rating of 3 in this packet is checked after the round trip for this source only.
    s.ifd0Tags[dng::tag::XMP] = w.bytes(std::vector<uint8_t>(xmp.begin(), xmp.end()));
    return fixture::buildMosaic(s);
}

// name is used both as the gtest parameter suffix and as the output file name; path returns the
// input file and may create it inside the test's directory.
struct Source {
    const char* name;
    std::string (*path)(const TempDir&);
};

const Source kSources[] = {
    {"canon", [](const TempDir&) { return kData + "/dng/canon-eos550d-colorchart.dng"; }},
    {"synthetic", [](const TempDir&) { return kData + "/dng/synthetic-rggb-1024.dng"; }},
    {"odd_fixture",
     [](const TempDir& dir) {
         const std::string path = dir.file("odd.dng");
         const auto bytes = oddFixture();
         std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
         return path;
     }},
};

// Starts at index 1 because IFD 0 holds the uncompressed thumbnail. Returns the first preview IFD
// with the given compression, or null when there is none.
const dng::Ifd* findPreviewIfd(const dng::Info& info, uint32_t compression) {
    for (size_t i = 1; i < info.ifds.size(); ++i)
        if (info.ifds[i].newSubFileType == dng::kSubFilePreview && info.ifds[i].compression == compression) return &info.ifds[i];
    return nullptr;
}

}  // namespace

class WrittenDng : public ::testing::TestWithParam<Source> {};

TEST_P(WrittenDng, ReadsBackEquallyInOutsideToolsAndOurReader) {
    TempDir dir;
    const std::string input = GetParam().path(dir);
    const std::string output = dir.file(std::string(GetParam().name) + ".dng");
    auto frame = loadToStage3(input);
    // Taken before writing; this stage 2 mosaic is the reference that LibRaw, dcraw and our own
    // reader must all decode from the written file.
    const Mosaic stage2 = mosaicOf(*frame->negative->Stage2Image());
    writeFrame(*frame, output);
    // Writing the odd fixture puts odd.dng into the directory first, so that source expects two
    // entries and the others one; any extra entry is a temporary file the writer did not remove.
    EXPECT_EQ(dir.entries().size(), GetParam().name == std::string("odd_fixture") ? 2u : 1u) << "temporary file left";

    if (requireTool("exiftool")) {
        // The output path is single-quoted for the shell. The report is printed in every case, but
        // the test fails only when it contains "Error".
        const std::string report = run("exiftool -validate -warning -error -a '" + output + "' 2>&1");
        EXPECT_EQ(report.find("Error"), std::string::npos) << report;
        std::cout << "[exiftool " << GetParam().name << "]\n" << report;
    }

    // These start values differ from the expected 0 and 65535, so the checks below pass only if
    // libRawMosaic fills them in.
    unsigned black = 1, maximum = 0;
    std::string error;
    const Mosaic lib = libRawMosaic(output, &black, &maximum, &error);
    ASSERT_TRUE(error.empty()) << error;
    EXPECT_EQ(lib.width, stage2.width);
    EXPECT_EQ(lib.height, stage2.height);
    EXPECT_TRUE(lib.pixels == stage2.pixels) << "LibRaw decodes another mosaic";
    // The written raw equals the stage 2 mosaic, so LibRaw reports black 0 and white 65535 even
    // for the odd fixture, whose source declared 512 and 60000.
    EXPECT_EQ(black, 0u);
    EXPECT_EQ(maximum, 65535u);

    if (requireTool("dcraw")) {
        const Mosaic dc = dcrawMosaic(output, &error);
        ASSERT_TRUE(error.empty()) << error;
        EXPECT_EQ(dc.width, stage2.width);
        EXPECT_TRUE(dc.pixels == stage2.pixels) << "dcraw decodes another mosaic";
    }

    // Our reader: same metadata, and its stage 2 is the written mosaic.
    auto back = loadToStage3(output);
    const auto& a = frame->negative->metadata();
    const auto& b = back->negative->metadata();
    EXPECT_EQ(b.make, a.make);
    EXPECT_EQ(b.model, a.model);
    EXPECT_EQ(b.orientation, a.orientation);
    EXPECT_EQ(b.dngVersion, dng::kDNGVersion_1_4);
    EXPECT_EQ(b.colorMatrix1.rows, a.colorMatrix1.rows);
    for (size_t i = 0; i < a.colorMatrix1.v.size() && i < b.colorMatrix1.v.size(); ++i)
        EXPECT_NEAR(b.colorMatrix1.v[i], a.colorMatrix1.v[i], 1e-6);
    ASSERT_EQ(b.asShotNeutral.size(), a.asShotNeutral.size());
    for (size_t i = 0; i < a.asShotNeutral.size(); ++i)
        EXPECT_NEAR(b.asShotNeutral[i].value(), a.asShotNeutral[i].value(), 1e-6);
    EXPECT_NEAR(b.baselineExposure.value(), a.baselineExposure.value(), 1e-9);
    EXPECT_DOUBLE_EQ(b.defaultCropOriginH.value(), a.defaultCropOriginH.value());
    EXPECT_DOUBLE_EQ(b.defaultCropOriginV.value(), a.defaultCropOriginV.value());
    EXPECT_DOUBLE_EQ(b.defaultCropSizeH.value(), a.defaultCropSizeH.value());
    EXPECT_DOUBLE_EQ(b.defaultCropSizeV.value(), a.defaultCropSizeV.value());
    EXPECT_EQ(back->negative->mosaicInfo().pattern, frame->negative->mosaicInfo().pattern);
    EXPECT_EQ(back->negative->noiseProfile().NumFunctions(), frame->negative->noiseProfile().NumFunctions());
    EXPECT_EQ(back->negative->OpcodeList3().count(), frame->negative->OpcodeList3().count());
    // The unique ID must be present, but neither raw image digest may be written.
    EXPECT_TRUE(b.hasRawDataUniqueID);
    EXPECT_FALSE(b.hasRawImageDigest || b.hasNewRawImageDigest);
    // The backward version depends on the opcodes: 1.3 when OpcodeList3 has any, 1.1 when it is
    // empty.
    EXPECT_EQ(b.dngBackwardVersion,
              frame->negative->OpcodeList3().isEmpty() ? dng::kDNGVersion_1_1 : dng::kDNGVersion_1_3);
    EXPECT_TRUE(mosaicOf(*back->negative->Stage2Image()).pixels == stage2.pixels) << "our reader disagrees";

    // EXIF (less dates that do not parse and the maker note) and XMP are carried over.
    for (const dng::TiffEntry& e : frame->negative->exifEntries()) {
        dng::DateTime date;
        // A fresh DateTime per entry; date tags whose text does not parse are not expected in the
        // output, so they are skipped.
        if ((e.tag == dng::tag::DateTimeOriginal || e.tag == dng::tag::DateTimeDigitized) && !date.ParseExif(e.text())) continue;
        if (e.tag == dng::tag::MakerNote || e.tag == dng::tag::InteroperabilityIFD) continue;
        const auto& written = back->negative->exifEntries();
        EXPECT_TRUE(std::any_of(written.begin(), written.end(), [&](const dng::TiffEntry& x) {
            // Entries are matched only by tag and count, not by value.
            return x.tag == e.tag && x.count == e.count;
        })) << "EXIF tag " << e.tag;
    }
    EXPECT_EQ(back->negative->xmpPacket(), frame->negative->xmpPacket());
    if (std::string(GetParam().name) == "odd_fixture") {
        EXPECT_EQ(dng::xmpProperty(back->negative->xmpPacket(), "http://ns.adobe.com/xap/1.0/", "Rating"), "3");
    }

    // The previews: an uncompressed 256-pixel thumbnail in IFD 0, a 1024-pixel JPEG preview.
    const dng::Ifd& thumb = back->info.ifds[0];
    EXPECT_EQ(thumb.newSubFileType, 1u);
    EXPECT_EQ(thumb.compression, dng::kCompressionNone);
    EXPECT_EQ(std::max(thumb.width, thumb.height), 256u);
    // Both the thumbnail and the JPEG preview must carry the same five preview tags; the ASSERT
    // catches a null when no JPEG preview IFD exists.
    for (const dng::Ifd* ifd : {&thumb, findPreviewIfd(back->info, dng::kCompressionJPEG)}) {
        ASSERT_NE(ifd, nullptr);
        const dng::TiffEntry* app = ifd->find(dng::tag::PreviewApplicationName);
        const dng::TiffEntry* version = ifd->find(dng::tag::PreviewApplicationVersion);
        const dng::TiffEntry* settings = ifd->find(dng::tag::PreviewSettingsName);
        const dng::TiffEntry* space = ifd->find(dng::tag::PreviewColorSpace);
        const dng::TiffEntry* when = ifd->find(dng::tag::PreviewDateTime);
        ASSERT_TRUE(app && version && settings && space && when);
        EXPECT_EQ(std::string(app->data.begin(), app->data.end()), "dng_validate");
        EXPECT_EQ(std::string(version->data.begin(), version->data.end()), "1.4");
        EXPECT_EQ(std::string(settings->data.begin(), settings->data.end()), "Default");
        EXPECT_EQ(space->unsignedAt(0), 2u);
        EXPECT_EQ(when->text().substr(0, 2), "20");  // an ISO 8601 date of this century
    }
    // Uncompressed three bytes per pixel in one strip; for example, a 256 x 192 thumbnail takes
    // 147456 bytes.
    EXPECT_EQ(thumb.tileByteCounts.at(0), uint64_t(thumb.width) * thumb.height * 3);
    const dng::Ifd* preview = findPreviewIfd(back->info, dng::kCompressionJPEG);
    ASSERT_NE(preview, nullptr);
    ASSERT_EQ(preview->tileOffsets.size(), 1u);
    const auto file = readFile(output);
    // The JPEG stream is cut straight out of the file from its single tile offset and byte count,
    // then decoded on its own by libjpeg.
    const std::vector<uint8_t> jpeg(file.begin() + long(preview->tileOffsets[0]),
                                    file.begin() + long(preview->tileOffsets[0] + preview->tileByteCounts[0]));
    const Picture picture = decodeJpeg(jpeg);
    EXPECT_EQ(picture.width, preview->width);
    EXPECT_EQ(picture.height, preview->height);
    EXPECT_EQ(picture.components, 3u);
    const double cropLonger = std::max(b.defaultCropSizeH.value(), b.defaultCropSizeV.value());
    // The preview's longer side is the crop's longer side capped at 1024; for the odd fixture,
    // with its 980 x 760 crop, that is 980.
    EXPECT_EQ(std::max(picture.width, picture.height), uint32_t(std::min(1024.0, cropLonger)));
}

INSTANTIATE_TEST_SUITE_P(Sources, WrittenDng, ::testing::ValuesIn(kSources),
                         [](const ::testing::TestParamInfo<Source>& i) { return std::string(i.param.name); });

TEST(DngWriter, UncompressedRawNoPreviewsAndAFreshUniqueIdPerFile) {
    TempDir dir;
    auto frame = loadToStage3(kData + "/dng/synthetic-rggb-1024.dng");
    // The third argument picks the raw encoding: a.dng is written uncompressed and b.dng
    // JPEG-compressed, as the checks below read back.
    writeFrame(*frame, dir.file("a.dng"), true);
    writeFrame(*frame, dir.file("b.dng"), false);
    {
        // Without any preview (rendering failed) the raw image itself is IFD 0.
        dng::AtomicFileOutputStream stream(dir.file("c.dng"));
        // Passing no previews makes the raw image IFD 0, which mainIndex 0 confirms.
        dng::ImageWriter().WriteDNG(frame->host, stream, *frame->negative, nullptr);
        stream.Commit();
    }
    auto a = loadToStage3(dir.file("a.dng"));
    auto b = loadToStage3(dir.file("b.dng"));
    auto c = loadToStage3(dir.file("c.dng"));
    EXPECT_EQ(a->info.mainIfd()->compression, dng::kCompressionNone);
    EXPECT_EQ(b->info.mainIfd()->compression, dng::kCompressionJPEG);
    EXPECT_EQ(c->info.mainIndex, 0);
    const auto expected = mosaicOf(*frame->negative->Stage2Image()).pixels;
    EXPECT_TRUE(mosaicOf(*a->negative->Stage2Image()).pixels == expected);
    EXPECT_TRUE(mosaicOf(*c->negative->Stage2Image()).pixels == expected);
    std::string error;
    EXPECT_TRUE(libRawMosaic(dir.file("c.dng"), nullptr, nullptr, &error).pixels == expected) << error;
    // The same frame written twice must get two different raw data unique IDs.
    EXPECT_NE(a->negative->metadata().rawDataUniqueID, b->negative->metadata().rawDataUniqueID);
}

// A write that fails half-way (here: the file size limit, as a full disk would) leaves the
// earlier file of that name untouched and no temporary file behind.
TEST(DngWriter, FailedWriteKeepsTheEarlierFileAndLeavesNothing) {
    TempDir dir;
    const std::string target = dir.file("out.dng");
    std::ofstream(target) << "earlier result";
    auto frame = loadToStage3(kData + "/dng/synthetic-rggb-1024.dng");

    // SIGXFSZ is ignored so that going past the size limit makes the write fail with an error
    // instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // 64 KiB is far below the file size written once there is room (over 100000 bytes), so the
    // write must fail partway through.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool threw = false;
    try {
        writeFrame(*frame, target);
    } catch (const dng::Exception& e) {
        threw = true;
        EXPECT_EQ(e.code(), dng::kErrorUnknown);
        EXPECT_NE(std::string(e.what()).find("out.dng"), std::string::npos) << e.what();
    }
    // The old limit is restored before the checks, so the second write below is never capped.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_TRUE(threw);
    std::stringstream kept;
    kept << std::ifstream(target).rdbuf();
    EXPECT_EQ(kept.str(), "earlier result");
    // Only the earlier file remains; the temporary file of the failed write is gone.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.dng"});

    // Writing again with room succeeds and replaces it, with ordinary permissions.
    writeFrame(*frame, target);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.dng"});
    struct stat st{};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_GT(st.st_size, 100000);
    // The replaced file must be readable by its owner.
    EXPECT_NE(st.st_mode & S_IRUSR, 0u);
}

TEST(DngWriter, MissingFolderFailsWithoutCreatingAnything) {
    TempDir dir;
    // The constructor itself throws when the folder is missing, before anything is written.
    EXPECT_THROW(dng::AtomicFileOutputStream(dir.file("no/such/folder/out.dng")), dng::Exception);
    EXPECT_TRUE(dir.entries().empty());
    // A stream dropped without Commit removes its temporary file.
    {
        dng::AtomicFileOutputStream stream(dir.file("x.dng"));
        // Bytes are put but Commit is never called, so leaving the scope must remove the temporary
        // file.
        stream.Put("abc", 3);
    }
    EXPECT_TRUE(dir.entries().empty());
}

TEST(DngWriter, NegativeWithoutRawImageIsRefused) {
    dng::Host host;
    dng::Negative empty;
    dng::MemoryOutputStream out;
    // An empty negative has no raw image; the writer throws before putting any byte into the
    // stream.
    EXPECT_THROW(dng::ImageWriter().WriteDNG(host, out, empty, nullptr), dng::Exception);
    EXPECT_TRUE(out.bytes().empty());
}
