// The converter program, run as the engine runs it: real camera files in, DNG files out that our
// reader takes back with the mosaic LibRaw reads from the input.

#include <gtest/gtest.h>

#include <libraw/libraw.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "converter/convert.h"
#include "dng/byteorder.h"
#include "dng/exception.h"
#include "dng/host.h"
#include "dng/image.h"
#include "dng/info.h"
#include "dng/negative.h"
#include "dng/reader.h"
#include "dng/stream.h"
#include "dng/tiff.h"
#include "dng/write.h"
#include "dng/write_mosaic.h"
#include "../dng/write_support.h"

using namespace writetest;

namespace {

const std::string kData = QUORVEL_TEST_DATA_DIR;
const std::string kProgram = std::string(QUORVEL_BIN_DIR) + "/quorvel-dng-converter";

struct Result {
    int status = -1;
    std::string stderrText;
};

Result convert(const std::string& folder, const std::string& input) {
    Result r;
    // Standard error into the pipe, standard output away.
    r.stderrText = run("'" + kProgram + "' -d '" + folder + "' '" + input + "' 2>&1 >/dev/null", &r.status);
    return r;
}

void copyFile(const std::string& from, const std::string& to) {
    std::ofstream(to, std::ios::binary) << std::ifstream(from, std::ios::binary).rdbuf();
}

// `bytes` as the file `name` of `dir`; its path.
std::string save(const TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir.file(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return dir.file(name);
}

// LibRaw's visible mosaic of the input, linearised like stage 2: (v - black) * 65535 / (white - black).
struct Expected {
    uint32_t width = 0, height = 0;
    std::vector<uint16_t> linear;
    std::vector<uint8_t> pattern;  // 0 red, 1 green, 2 blue
};

Expected libRawExpectation(const std::string& path) {
    Expected e;
    LibRaw raw;
    if (raw.open_file(path.c_str()) != LIBRAW_SUCCESS || raw.unpack() != LIBRAW_SUCCESS) return e;
    const auto& s = raw.imgdata.sizes;
    const auto& c = raw.imgdata.color;
    e.width = s.width;
    e.height = s.height;
    for (int i = 0; i < 4; ++i) {
        const char letter = raw.imgdata.idata.cdesc[raw.COLOR(i / 2, i % 2)];
        e.pattern.push_back(letter == 'R' ? 0 : letter == 'G' ? 1 : 2);
    }
    e.linear.resize(size_t(e.width) * e.height);
    for (uint32_t y = 0; y < e.height; ++y)
        for (uint32_t x = 0; x < e.width; ++x) {
            double black = c.black + c.cblack[raw.COLOR(int(y), int(x))];
            if (c.cblack[4] && c.cblack[5]) black += c.cblack[6 + (y % c.cblack[4]) * c.cblack[5] + x % c.cblack[5]];
            const double v = raw.imgdata.rawdata.raw_image[(y + s.top_margin) * (s.raw_pitch / 2) + x + s.left_margin];
            const double lin = (v - black) * 65535.0 / (c.maximum - black);
            e.linear[size_t(y) * e.width + x] = uint16_t(std::clamp(std::floor(lin + 0.5), 0.0, 65535.0));
        }
    return e;
}

// Little-endian TIFF access, enough to damage a DNG on purpose; a position past the end of the
// file throws std::out_of_range.
uint32_t get(const std::vector<uint8_t>& b, size_t at, int bytes) {
    (void)b.at(at + size_t(bytes) - 1);
    return uint32_t(dng::loadUnsigned(&b[at], unsigned(bytes), dng::kLittleEndian));
}
void put(std::vector<uint8_t>& b, size_t at, int bytes, uint32_t v) {
    (void)b.at(at + size_t(bytes) - 1);
    dng::storeUnsigned(&b[at], v, unsigned(bytes), dng::kLittleEndian);
}
// The file positions of the raw image directory's entries (NewSubFileType 0, among IFD 0's
// SubIFDs), by tag.
std::map<uint16_t, size_t> rawIfdEntries(const std::vector<uint8_t>& b) {
    auto entries = [&](size_t ifd) {
        std::map<uint16_t, size_t> m;
        for (uint32_t i = 0, n = get(b, ifd, 2); i < n; ++i) m[uint16_t(get(b, ifd + 2 + 12 * i, 2))] = ifd + 2 + 12 * i;
        return m;
    };
    const auto ifd0 = entries(get(b, 4, 4));
    const size_t sub = ifd0.at(dng::tag::SubIFDs);
    const uint32_t count = get(b, sub + 4, 4);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t ifd = count == 1 ? get(b, sub + 8, 4) : get(b, get(b, sub + 8, 4) + 4 * i, 4);
        auto m = entries(ifd);
        const auto type = m.find(dng::tag::NewSubFileType);
        if (type != m.end() && get(b, type->second + 8, 4) == dng::kSubFileMain) return m;
    }
    return {};
}

// Numeric tag values as exiftool reads them from `path`, by tag name.
std::map<std::string, std::vector<double>> exifNumbers(const std::string& path, const std::string& tags) {
    std::map<std::string, std::vector<double>> values;
    std::istringstream lines(run("exiftool -n -s " + tags + " '" + path + "'"));
    for (std::string line; std::getline(lines, line);) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        name.erase(name.find_last_not_of(' ') + 1);
        std::istringstream numbers(line.substr(colon + 1));
        for (double v; numbers >> v;) values[name].push_back(v);
    }
    return values;
}

// The mean of each channel of LibRaw's own rendering with the camera's white balance: linear,
// 16 bits, no brightening, the white level as the file gives it, bilinear demosaic.
std::vector<double> libRawRenderMeans(const std::string& path) {
    auto raw = std::make_unique<LibRaw>();
    auto& p = raw->imgdata.params;
    p.use_camera_wb = 1;
    p.no_auto_bright = 1;
    p.output_bps = 16;
    p.gamm[0] = p.gamm[1] = 1;
    p.user_qual = 0;
    p.adjust_maximum_thr = 0;
    if (raw->open_file(path.c_str()) != LIBRAW_SUCCESS || raw->unpack() != LIBRAW_SUCCESS ||
        raw->dcraw_process() != LIBRAW_SUCCESS)
        return {};
    int rc = 0;
    libraw_processed_image_t* image = raw->dcraw_make_mem_image(&rc);
    if (!image) return {};
    std::vector<double> sums(3);
    const size_t n = size_t(image->width) * image->height;
    const auto* data = reinterpret_cast<const uint16_t*>(image->data);
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) sums[size_t(c)] += data[i * 3 + size_t(c)];
    LibRaw::dcraw_clear_mem(image);
    for (double& s : sums) s /= double(n);
    return sums;
}

std::vector<std::string> sortedEntries(const TempDir& dir) {
    std::vector<std::string> names = dir.entries();
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

class ConvertedFile : public ::testing::TestWithParam<const char*> {};

TEST_P(ConvertedFile, ReadsBackWithLibRawsMosaic) {
    TempDir dir;
    const std::string source = kData + "/" + GetParam();
    // A name with several dots: the output takes the part before the first one.
    const std::string ext = source.substr(source.rfind('.'));
    const std::string input = dir.file("frame.001" + ext);
    copyFile(source, input);

    const Result r = convert(dir.path(), input);
    ASSERT_EQ(r.status, 0) << r.stderrText;
    // Warnings only (a neutral white balance: CameraColours tells which).
    std::istringstream said(r.stderrText);
    for (std::string line; std::getline(said, line);)
        EXPECT_EQ(line.rfind("quorvel-dng-converter: warning: ", 0), 0u) << line;
    const std::string output = dir.file("frame.dng");
    const Expected expected = libRawExpectation(source);
    ASSERT_FALSE(expected.linear.empty());

    auto back = loadToStage3(output);
    const dng::Image* stage2 = back->negative->Stage2Image();
    ASSERT_NE(stage2, nullptr);
    ASSERT_EQ(stage2->width(), expected.width);
    ASSERT_EQ(stage2->height(), expected.height);
    EXPECT_EQ(back->negative->mosaicInfo().pattern, expected.pattern);
    size_t off = 0;
    for (size_t i = 0; i < expected.linear.size(); ++i)
        if (std::abs(int(stage2->data()[i]) - int(expected.linear[i])) > 1) ++off;
    EXPECT_EQ(off, 0u) << "samples that differ from LibRaw's by more than rounding";

    // The file carries the converter's previews.
    EXPECT_GE(back->info.ifds.size(), 3u);
    EXPECT_EQ(std::max(back->info.ifds[0].width, back->info.ifds[0].height), 256u);
    if (requireTool("exiftool")) {
        const std::string report = run("exiftool -validate -warning -error -a '" + output + "' 2>&1");
        EXPECT_EQ(report.find("Error"), std::string::npos) << report;
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, ConvertedFile,
                         ::testing::Values("raw/nikon-d1.NEF", "raw/canon-d30.CRW", "raw/kodak-dc50-buildings.KDC",
                                           "dng/canon-eos550d-colorchart.dng"));

TEST(Converter, RefusesWhatItCannotConvertAndWritesNothing) {
    TempDir dir;
    const std::string junk = dir.file("junk.NEF");
    std::ofstream(junk) << std::string(5000, 'x');
    struct Case { std::string input; int status; };
    const Case cases[] = {
        {junk, 1},                                                  // unreadable
        {dir.file("missing.CR2"), 1},                               // no such file
        {kData + "/dng/lg-g4-linearraw-lossy.dng", 1},              // demosaiced, not a mosaic
        {kData + "/dng/iphone12pro-proraw-linear-nopixels.dng", 1}, // demosaiced, no pixels
        {kData + "/raw/canon-d30.CRW", 1},                          // fine, but the folder is missing
    };
    for (const Case& c : cases) {
        const bool noFolder = c.input.find("canon-d30") != std::string::npos;
        const Result r = convert(noFolder ? dir.file("no-such-folder") : dir.path(), c.input);
        EXPECT_EQ(r.status >> 8, c.status) << c.input;
        EXPECT_EQ(std::count(r.stderrText.begin(), r.stderrText.end(), '\n'), 1) << r.stderrText;
        EXPECT_EQ(r.stderrText.rfind("quorvel-dng-converter: ", 0), 0u) << r.stderrText;
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"junk.NEF"});

    int status = 0;
    run("'" + kProgram + "' '" + junk + "' 2>/dev/null", &status);
    EXPECT_EQ(status >> 8, 2);
}

// What is not a regular file is refused before anything reads it: a named pipe would block the
// converter for ever. A link to a raw file is converted as that file.
TEST(Converter, RefusesWhatIsNotARegularFile) {
    TempDir dir, out;
    const std::string pipe = dir.file("fifo.NEF"), folder = dir.file("folder.NEF"), device = dir.file("zero.NEF");
    const std::string link = dir.file("link.NEF");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::symlink("/dev/zero", device.c_str()), 0);
    ASSERT_EQ(::symlink((kData + "/raw/kodak-dc50-buildings.KDC").c_str(), link.c_str()), 0);
    const struct {
        std::string input, reason;
    } cases[] = {
        {pipe, "it is a named pipe"},
        {folder, "it is a folder"},
        {device, "it is a device"},
    };
    for (const auto& c : cases) {
        const Result r = convert(out.path(), c.input);
        EXPECT_EQ(r.status >> 8, 1) << c.input;
        EXPECT_EQ(r.stderrText, "quorvel-dng-converter: Cannot read " + c.input + ": " + c.reason + ", not a regular file\n");
    }
    EXPECT_EQ(out.entries(), std::vector<std::string>{});
    const Result r = convert(out.path(), link);
    EXPECT_EQ(r.status >> 8, 0) << r.stderrText;
    EXPECT_EQ(out.entries(), std::vector<std::string>{"link.dng"});
}

// The target already exists: the converter leaves it exactly as it was, says which file it
// refused to replace, and leaves nothing else behind. The input itself reached by another
// spelling of its path is the worst case: a re-encoded copy would replace the user's original.
TEST(Converter, NeverReplacesAnExistingFile) {
    TempDir dir, other;
    const std::string photo = dir.file("photo.dng"), raw = dir.file("IMG_1.NEF"), unrelated = dir.file("IMG_1.dng");
    copyFile(kData + "/dng/canon-eos550d-colorchart.dng", photo);
    copyFile(kData + "/raw/nikon-d1.NEF", raw);
    std::ofstream(unrelated) << "an unrelated file of the same name";
    ASSERT_EQ(::link(photo.c_str(), other.file("photo.dng").c_str()), 0);
    ASSERT_EQ(::symlink(other.file("elsewhere.dng").c_str(), other.file("IMG_1.dng").c_str()), 0);
    const std::vector<uint8_t> photoBytes = readFile(photo), unrelatedBytes = readFile(unrelated);

    struct Case { std::string folder, input, target; };
    const Case cases[] = {
        {dir.path(), photo, photo},                                  // the input is the target
        {dir.path(), dir.path() + "/./photo.dng", photo},           // the same by another spelling
        {dir.path() + "/.", photo, dir.path() + "/./photo.dng"},    // the folder spelt otherwise
        {dir.path(), other.file("photo.dng"), photo},               // a hard link of the target
        {dir.path(), raw, unrelated},                               // an unrelated file of the output's name
        {other.path(), raw, other.file("IMG_1.dng")},               // a link that points nowhere yet
    };
    for (const Case& c : cases) {
        const Result r = convert(c.folder, c.input);
        EXPECT_EQ(r.status >> 8, 1) << c.input;
        EXPECT_EQ(r.stderrText, "quorvel-dng-converter: Will not replace " + c.target + ": a file of that name exists\n");
    }
    EXPECT_EQ(readFile(photo), photoBytes);
    EXPECT_EQ(readFile(unrelated), unrelatedBytes);
    EXPECT_EQ(sortedEntries(dir), (std::vector<std::string>{"IMG_1.NEF", "IMG_1.dng", "photo.dng"}));
    EXPECT_EQ(sortedEntries(other), (std::vector<std::string>{"IMG_1.dng", "photo.dng"}));
    struct stat st;
    EXPECT_NE(::stat(other.file("elsewhere.dng").c_str(), &st), 0) << "written through the link";
}

// The same when the file appears only while the converter writes: the last step, taking the
// name, refuses too, and the temporary file goes.
TEST(Converter, TheFinalRenameKeepsAFileMadeMeanwhile) {
    TempDir dir;
    const std::string target = dir.file("late.dng");
    auto out = dng::AtomicFileOutputStream::forNativePath(target);
    out->Put("new", 3);
    std::ofstream(target) << "made meanwhile";
    EXPECT_THROW(out->Commit(false), dng::Exception);
    out.reset();
    EXPECT_EQ(readFile(target), (std::vector<uint8_t>{'m', 'a', 'd', 'e', ' ', 'm', 'e', 'a', 'n', 'w', 'h', 'i', 'l', 'e'}));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"late.dng"});
}

// File names are bytes: one in Latin-1 is read and its output named with the same bytes.
TEST(Converter, ReadsAndNamesFilesWhoseNamesAreNotUtf8) {
    TempDir dir;
    const std::string latin1 = "caf\xe9";
    copyFile(kData + "/raw/kodak-dc50-buildings.KDC", dir.file(latin1 + ".KDC"));
    const Result r = convert(dir.path(), dir.file(latin1 + ".KDC"));
    ASSERT_EQ(r.status, 0) << r.stderrText;
    EXPECT_EQ(sortedEntries(dir), (std::vector<std::string>{latin1 + ".KDC", latin1 + ".dng"}));
    // Read back under a plain name: the check is the converter's, not the reader's.
    copyFile(dir.file(latin1 + ".dng"), dir.file("plain.dng"));
    EXPECT_NE(loadToStage3(dir.file("plain.dng"))->negative->Stage2Image(), nullptr);
}

// Damaged and forged inputs fail at once with one line, and nothing is written: LibRaw's data
// errors, reads past the end of the file and its memory limit all count as failures, where
// before each "converted" with exit 0 and garbage rows (the forged header also kept LibRaw busy
// for two minutes).
TEST(Converter, RefusesDamagedAndForgedRawData) {
    TempDir dir, out;
    // A DNG with lossless-JPEG tiles to damage: the converter's own output.
    const std::string kdc = dir.file("source.KDC");
    copyFile(kData + "/raw/kodak-dc50-buildings.KDC", kdc);
    ASSERT_EQ(convert(dir.path(), kdc).status, 0);
    const std::vector<uint8_t> dng = readFile(dir.file("source.dng"));
    ASSERT_EQ(get(dng, 0, 2), 0x4949u);
    const auto raw = rawIfdEntries(dng);
    ASSERT_TRUE(raw.count(dng::tag::TileOffsets) && raw.count(dng::tag::ImageWidth) && raw.count(dng::tag::ImageLength));

    std::vector<uint8_t> nef = readFile(kData + "/raw/nikon-d1.NEF");
    nef.resize(nef.size() - 1024);
    std::vector<uint8_t> crw = readFile(kData + "/raw/canon-d30.CRW");
    crw.at(1500000) ^= 0x10;  // one bit inside the compressed mosaic

    std::vector<uint8_t> hugeJpeg = dng;  // first tile's lossless-JPEG header: 65535 x 65535
    const uint8_t soiSof3[] = {0xff, 0xd8, 0xff, 0xc3};
    const size_t sof = size_t(std::search(hugeJpeg.begin(), hugeJpeg.end(), std::begin(soiSof3), std::end(soiSof3)) -
                              hugeJpeg.begin());
    ASSERT_LT(sof, hugeJpeg.size());
    for (size_t at : {sof + 7, sof + 9}) hugeJpeg[at] = hugeJpeg[at + 1] = 0xff;

    std::vector<uint8_t> pastEnd = dng;  // every tile placed beyond the end of the file
    const size_t tileOffsets = raw.at(dng::tag::TileOffsets);
    const uint32_t tiles = get(pastEnd, tileOffsets + 4, 4);
    for (uint32_t i = 0; i < tiles; ++i) {
        const size_t at = tiles == 1 ? tileOffsets + 8 : get(pastEnd, tileOffsets + 8, 4) + 4 * i;
        put(pastEnd, at, 4, uint32_t(pastEnd.size() + 4096 * i + 10));
    }

    std::vector<uint8_t> hugeSize = dng;  // 30000 x 30000: within LibRaw's default, not ours
    for (uint16_t tag : {dng::tag::ImageWidth, dng::tag::ImageLength})
        put(hugeSize, raw.at(tag) + 8, get(hugeSize, raw.at(tag) + 2, 2) == dng::kTypeShort ? 2 : 4, 30000);

    struct Case { std::string input, reason; };
    const Case cases[] = {
        {save(dir, "short.NEF", nef), "the file ends before its raw data does"},
        {save(dir, "flipped.CRW", crw), "its raw data is damaged"},
        {save(dir, "huge-jpeg.NEF", hugeJpeg), "its raw data is damaged"},
        {save(dir, "huge-jpeg.dng", hugeJpeg), "its raw data is damaged"},
        {save(dir, "past-end.dng", pastEnd), "the file ends before its raw data does"},
        {save(dir, "huge-size.dng", hugeSize), "its raw data would need more than 512 MB"},
    };
    for (const Case& c : cases) {
        const Result r = convert(out.path(), c.input);
        EXPECT_EQ(r.status >> 8, 1) << c.input;
        EXPECT_EQ(r.stderrText, "quorvel-dng-converter: Cannot read " + c.input + ": " + c.reason + "\n");
    }
    EXPECT_EQ(out.entries(), std::vector<std::string>{});
}

// A camera raw file's colours survive the conversion: the DNG carries a colour matrix and the
// white balance the camera recorded, so that LibRaw renders it, with the camera's balance, as it
// renders the raw file itself. Before, the Canon CRW carried daylight multipliers (an orange
// cast) and the Kodak files no colour matrix at all (washed out, and guessed differently by
// each editor).
struct ColourCase {
    const char* file;
    // LibRaw reads no white balance from the file (cam_mul 1 1 1 1): the DNG's is neutral, and
    // the converter says so.
    bool noRecordedBalance;
    // LibRaw knows the camera only by its camera-to-sRGB matrix: the converter makes the colour
    // matrix, scaled so that D65 white gives 1 in the camera's largest channel.
    bool matrixMadeHere;
};

void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.file; }

class CameraColours : public ::testing::TestWithParam<ColourCase> {};

TEST_P(CameraColours, MatchLibRawsRenderingOfTheRawFile) {
    if (!requireTool("exiftool")) return;
    const ColourCase& param = GetParam();
    TempDir dir;
    const std::string source = kData + "/raw/" + param.file;
    const std::string input = dir.file(param.file);
    copyFile(source, input);
    const Result r = convert(dir.path(), input);
    ASSERT_EQ(r.status, 0) << r.stderrText;
    EXPECT_EQ(r.stderrText, param.noRecordedBalance
                                ? "quorvel-dng-converter: warning: " + input +
                                      ": LibRaw reads no white balance recorded by the camera; the as-shot white "
                                      "balance is neutral (1 1 1)\n"
                                : std::string());
    const std::string output = dir.file(std::string(param.file).substr(0, std::string(param.file).find('.')) + ".dng");

    auto tags = exifNumbers(output, "-ColorMatrix1 -CalibrationIlluminant1 -AsShotNeutral");
    const std::vector<double>& matrix = tags["ColorMatrix1"];
    ASSERT_EQ(matrix.size(), 9u);
    EXPECT_EQ(tags["CalibrationIlluminant1"], std::vector<double>{21});
    // Daylight white (D65 in XYZ) must reach every camera channel.
    const double d65[3] = {0.950456, 1.0, 1.088754};
    double largest = 0;
    for (int row = 0; row < 3; ++row) {
        const double response = matrix[3 * row] * d65[0] + matrix[3 * row + 1] * d65[1] + matrix[3 * row + 2] * d65[2];
        EXPECT_GT(response, 0.1) << "row " << row;
        EXPECT_LT(response, 2.0) << "row " << row;
        largest = std::max(largest, response);
    }
    if (param.matrixMadeHere) EXPECT_NEAR(largest, 1.0, 1e-4) << "D65 white in the largest camera channel";
    const std::vector<double>& neutral = tags["AsShotNeutral"];
    ASSERT_EQ(neutral.size(), 3u);
    EXPECT_NEAR(neutral[1], 1.0, 1e-6);
    for (double v : {neutral[0], neutral[2]}) {
        EXPECT_GT(v, 0.2);
        EXPECT_LE(v, 1.5);
        if (param.noRecordedBalance) EXPECT_EQ(v, 1.0);
    }

    const std::vector<double> fromRaw = libRawRenderMeans(source), fromDng = libRawRenderMeans(output);
    ASSERT_EQ(fromRaw.size(), 3u);
    ASSERT_EQ(fromDng.size(), 3u);
    for (size_t c = 0; c < 3; ++c)
        EXPECT_NEAR(fromDng[c], fromRaw[c], 0.05 * fromRaw[c]) << "channel " << c;
}

INSTANTIATE_TEST_SUITE_P(RawSamples, CameraColours,
                         ::testing::Values(ColourCase{"nikon-d1.NEF", true, false},
                                           ColourCase{"canon-d30.CRW", false, false},
                                           ColourCase{"kodak-dc50-buildings.KDC", true, true},
                                           ColourCase{"kodak-dc50-chart-DC0008L.KDC", true, true},
                                           ColourCase{"kodak-dc50-chart-DC0010S.KDC", true, true},
                                           ColourCase{"kodak-dc50-chart-DC0011M.KDC", true, true}));

// What LibRaw reads of the lens, the camera body and the picture reaches the DNG in EXIF's and
// DNG's own tags, and nothing else of the kind is written: the expected values are those
// `raw-identify -v` reports for each file (LibRaw's f-numbers as EXIF's APEX MaxApertureValue,
// which exiftool shows as an f-number again; LibRaw's owner's name of a Canon as OwnerName).
// The Nikon's mount and the Canon's lens ID are maker codes with no EXIF tag, LibRaw's blank
// description of the Nikon is no description, and LibRaw reads no time zone.
TEST(Converter, WritesTheLensAndCameraTagsLibRawReads) {
    if (!requireTool("exiftool")) return;
    const std::vector<std::string> tags = {
        "IFD0:ImageDescription", "IFD0:Artist", "IFD0:CameraSerialNumber", "IFD0:DNGLensInfo",
        "ExifIFD:LensMake", "ExifIFD:LensModel", "ExifIFD:LensSerialNumber", "ExifIFD:LensInfo",
        "ExifIFD:MaxApertureValue", "ExifIFD:FocalLengthIn35mmFormat", "ExifIFD:SerialNumber",
        "ExifIFD:OwnerName", "ExifIFD:FocalLength", "ExifIFD:DateTimeOriginal", "ExifIFD:OffsetTime",
        "ExifIFD:OffsetTimeOriginal", "ExifIFD:OffsetTimeDigitized"};
    using Tags = std::map<std::string, std::string>;
    struct Case {
        const char* file;
        Tags expected;  // every tag of `tags` that is not here must be absent
    };
    const Case cases[] = {
        {"nikon-d1.NEF",
         {{"IFD0:DNGLensInfo", "20 20 2.8 2.8"}, {"ExifIFD:LensInfo", "20 20 2.8 2.8"},
          {"ExifIFD:MaxApertureValue", "2.828427"}, {"ExifIFD:FocalLength", "20"},
          {"ExifIFD:DateTimeOriginal", "2000:11:19 13:01:50"}}},
        {"canon-d30.CRW",
         {{"IFD0:CameraSerialNumber", "a32-00001"}, {"ExifIFD:SerialNumber", "a32-00001"},
          {"ExifIFD:OwnerName", "Marc-Andre Keune"}, {"IFD0:DNGLensInfo", "100 100 3.5125 3.5125"},
          {"ExifIFD:LensInfo", "100 100 3.5125 3.5125"}, {"ExifIFD:MaxApertureValue", "3.5125"},
          {"ExifIFD:FocalLength", "100"}, {"ExifIFD:DateTimeOriginal", "2002:11:24 15:11:22"}}},
        {"kodak-dc50-buildings.KDC",
         {{"IFD0:ImageDescription", "DC0003M"}, {"ExifIFD:FocalLength", "37"},
          {"ExifIFD:DateTimeOriginal", "1997:04:23 08:00:47"}}},
        {"kodak-dc50-chart-DC0008L.KDC",
         {{"IFD0:ImageDescription", "DC0008L"}, {"ExifIFD:FocalLength", "37"},
          {"ExifIFD:DateTimeOriginal", "1994:01:01 14:38:26"}}},
        {"kodak-dc50-chart-DC0010S.KDC",
         {{"IFD0:ImageDescription", "DC0010S"}, {"ExifIFD:FocalLength", "37"},
          {"ExifIFD:DateTimeOriginal", "1994:01:01 14:39:22"}}},
        {"kodak-dc50-chart-DC0011M.KDC",
         {{"IFD0:ImageDescription", "DC0011M"}, {"ExifIFD:FocalLength", "37"},
          {"ExifIFD:DateTimeOriginal", "1994:01:01 14:39:47"}}},
    };
    // Equal as texts, or as numbers to within LibRaw's and the rationals' rounding.
    auto same = [](const std::string& got, const std::string& want) {
        std::istringstream a(got), b(want);
        std::vector<double> x, y;
        for (double v; a >> v;) x.push_back(v);
        for (double v; b >> v;) y.push_back(v);
        if (!a.eof() || !b.eof() || x.empty() || x.size() != y.size()) return got == want;
        for (size_t i = 0; i < x.size(); ++i)
            if (std::abs(x[i] - y[i]) > 1e-4 * std::abs(y[i])) return false;
        return true;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        const std::string input = dir.file(c.file);
        copyFile(kData + "/raw/" + c.file, input);
        ASSERT_EQ(convert(dir.path(), input).status, 0);
        const std::string output = dir.file(std::string(c.file).substr(0, std::string(c.file).find('.')) + ".dng");
        std::string command = "exiftool -n -a -G1 -s -s";
        for (const std::string& t : tags) command += " -" + t;
        Tags written;
        std::istringstream lines(run(command + " '" + output + "'"));
        for (std::string line; std::getline(lines, line);) {
            const size_t close = line.find("] "), colon = line.find(": ", close);
            if (line.empty() || line[0] != '[' || close == std::string::npos || colon == std::string::npos) continue;
            written[line.substr(1, close - 1) + ":" + line.substr(close + 2, colon - close - 2)] = line.substr(colon + 2);
        }
        for (const auto& [tag, value] : written) {
            const auto want = c.expected.find(tag);
            if (want == c.expected.end())
                ADD_FAILURE() << tag << " written as \"" << value << "\", though LibRaw has no value for it";
            else
                EXPECT_TRUE(same(value, want->second)) << tag << ": " << value << ", LibRaw: " << want->second;
        }
        for (const auto& [tag, value] : c.expected) EXPECT_TRUE(written.count(tag)) << tag << " missing";
    }
}

// The capture time written is the camera's own wall clock, whatever the converting machine's time
// zone. LibRaw reads it in two kinds: a date text (TIFF and EXIF, here the NEF) through mktime in
// the process's zone, and a seconds count (the CRW) as recorded. Before, the CRW's 15:11:22 came
// out as 23:11:22 in Shanghai and 10:11:22 in New York, and a NEF shot at 02:30, in the hour
// Berlin's clocks skip in spring, as 03:30 in Berlin. Zones are given as rules, so that the test
// needs no time zone database; an unset TZ is the machine's own zone.
TEST(Converter, WritesTheCamerasCaptureTimeInEveryTimeZone) {
    TempDir dir;
    auto replaced = [](std::vector<uint8_t> bytes, const std::vector<uint8_t>& from, const std::vector<uint8_t>& to) {
        size_t found = 0;
        for (auto at = bytes.begin(); (at = std::search(at, bytes.end(), from.begin(), from.end())) != bytes.end(); ++found)
            at = std::copy(to.begin(), to.end(), at);
        EXPECT_GT(found, 0u);
        return bytes;
    };
    auto text = [](const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); };
    auto count = [](int year, int month, int day, int hour, int minute, int second) {
        std::tm tm{};
        tm.tm_year = year - 1900, tm.tm_mon = month - 1, tm.tm_mday = day;
        tm.tm_hour = hour, tm.tm_min = minute, tm.tm_sec = second;
        const uint32_t v = uint32_t(timegm(&tm));
        return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    };
    const std::vector<uint8_t> nef = readFile(kData + "/raw/nikon-d1.NEF"), crw = readFile(kData + "/raw/canon-d30.CRW");
    const std::string plainNef = save(dir, "plain.NEF", nef), plainCrw = save(dir, "plain.CRW", crw);
    // Both moved into the hour Berlin skips: every copy of the NEF's date text, the CRW's count.
    const std::string gapNef = save(dir, "gap.NEF", replaced(nef, text("2000:11:19 13:01:50"), text("2021:03:28 02:30:00")));
    const std::string gapCrw = save(dir, "gap.CRW", replaced(crw, count(2002, 11, 24, 15, 11, 22), count(2021, 3, 28, 2, 30, 0)));
    const char *shanghai = "CST-8", *newYork = "EST5EDT,M3.2.0,M11.1.0", *berlin = "CET-1CEST,M3.5.0,M10.5.0/3";
    const struct {
        std::string input;
        const char* zone;  // unset when null
        std::string shot;
    } cases[] = {
        {plainNef, nullptr, "2000:11:19 13:01:50"},
        {plainCrw, nullptr, "2002:11:24 15:11:22"},
        {plainNef, shanghai, "2000:11:19 13:01:50"},
        {plainCrw, shanghai, "2002:11:24 15:11:22"},
        {plainCrw, newYork, "2002:11:24 15:11:22"},
        {plainCrw, "<+0530>-5:30", "2002:11:24 15:11:22"},
        {gapNef, berlin, "2021:03:28 02:30:00"},
        {gapCrw, berlin, "2021:03:28 02:30:00"},
    };

    // The test's own zone comes back however the test ends.
    struct ZoneKept {
        std::optional<std::string> zone;
        ZoneKept() {
            if (const char* z = std::getenv("TZ")) zone = z;
        }
        ~ZoneKept() { setZone(zone ? zone->c_str() : nullptr); }
        static void setZone(const char* z) {
            if (z) ::setenv("TZ", z, 1);
            else ::unsetenv("TZ");
            ::tzset();
        }
    } kept;
    for (const auto& c : cases) {
        const std::string zone = c.zone ? c.zone : "(unset)";
        SCOPED_TRACE(c.input + " under TZ=" + zone);
        ZoneKept::setZone(c.zone);
        dng::Host host;
        dng::Info info;
        std::unique_ptr<dng::Negative> negative;
        dng::DngOptions options;
        dng::MemoryStream stream(converter::rawToMinimalDng(c.input, converter::Hooks{}), c.input);
        ASSERT_EQ(dng::readNegative(stream, host, info, negative, options), 0);
        EXPECT_EQ(negative->exif().dateTimeOriginal.dateTime.EncodeExif(), c.shot);
        // The zone is the caller's again: the dates of the write itself stay local.
        const char* now = std::getenv("TZ");
        EXPECT_EQ(now ? std::string(now) : "(unset)", zone);
    }

    // The program writes it so too: the first case the fault was seen in.
    if (!requireTool("exiftool")) return;
    TempDir out;
    int status = 0;
    run("TZ=" + std::string(shanghai) + " '" + kProgram + "' -d '" + out.path() + "' '" + plainCrw + "' 2>&1", &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(run("exiftool -s -s -s -ExifIFD:DateTimeOriginal '" + out.file("plain.dng") + "'"), "2002:11:24 15:11:22\n");
}

// A camera nothing is known about still gets a colour matrix, a neutral one that takes its
// channels for sRGB's primaries, and the converter says so in one warning line. Like every
// colour matrix the converter makes, it is scaled so that D65 white gives 1 in the largest
// camera channel, also where the daylight multipliers differ (an analog balance that LibRaw
// divides out of them).
TEST(Converter, WritesANeutralColourMatrixWhenNoneIsKnown) {
    if (!requireTool("exiftool")) return;
    struct Case {
        const char* name;
        std::vector<double> analogBalance;  // none when empty
    } cases[] = {{"equal daylight multipliers", {}}, {"unequal daylight multipliers", {2.0, 1.0, 0.5}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const uint32_t size = 64;
        std::vector<uint16_t> pixels(size * size);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint16_t(1000 + (i * 7919) % 3000);
        dng::MosaicDngContent spec;
        spec.width = spec.height = size;
        spec.pixels = pixels.data();
        spec.whiteLevel = 4095;
        if (!c.analogBalance.empty())
            spec.adjust = [&](dng::tiffwrite::Directory& ifd0) { ifd0.setReals(dng::tag::AnalogBalance, c.analogBalance, false); };
        const std::vector<uint8_t> bytes = dng::buildMosaicDng(spec);
        const std::string input = save(dir, "unknown.dng", bytes);
        const std::string folder = dir.file("out");
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);

        const Result r = convert(folder, input);
        ASSERT_EQ(r.status, 0) << r.stderrText;
        EXPECT_EQ(r.stderrText, "quorvel-dng-converter: warning: " + input +
                                    ": no colour matrix is known for this camera; a neutral one (sRGB primaries) is written\n");
        const auto tags = exifNumbers(folder + "/unknown.dng", "-ColorMatrix1 -CalibrationIlluminant1");
        ASSERT_EQ(tags.at("ColorMatrix1").size(), 9u);
        EXPECT_EQ(tags.at("CalibrationIlluminant1"), std::vector<double>{21});
        // Applied to the XYZ of each sRGB primary (a column of the sRGB-to-XYZ matrix), it gives
        // that channel alone; with equal multipliers the same amount for each.
        const double srgbToXyz[3][3] = {{0.412453, 0.357580, 0.180423}, {0.212671, 0.715160, 0.072169}, {0.019334, 0.119193, 0.950227}};
        const std::vector<double>& m = tags.at("ColorMatrix1");
        double white[3] = {0, 0, 0};  // D65 white, sRGB 1 1 1, in each camera channel
        for (int primary = 0; primary < 3; ++primary)
            for (int row = 0; row < 3; ++row) {
                double v = 0;
                for (int k = 0; k < 3; ++k) v += m[size_t(3 * row + k)] * srgbToXyz[k][primary];
                white[row] += v;
                if (row != primary) EXPECT_NEAR(v, 0.0, 2e-3) << "primary " << primary << " row " << row;
                else if (c.analogBalance.empty()) EXPECT_NEAR(v, 1.0, 2e-3) << "primary " << primary;
            }
        EXPECT_NEAR(*std::max_element(white, white + 3), 1.0, 2e-3);
        if (!c.analogBalance.empty()) EXPECT_LT(*std::min_element(white, white + 3), 0.9) << "the multipliers made no difference";
        ::unlink((folder + "/unknown.dng").c_str());
        ::rmdir(folder.c_str());
    }
}
