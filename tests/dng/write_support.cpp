/*
 * Provides the shared steps of the writing tests: a temporary folder that removes itself, a reader
 * that builds a DNG up to stage 3, a writer that adds the standard previews, and independent views
 * of the raw mosaic from LibRaw and from dcraw. A test loads a frame, writes it into a TempDir,
 * then compares what the outside tools decode from the output with mosaicOf an image of the frame.
 * A failed read throws, while a failed outside decode returns an empty Mosaic with a message.
 * requireTool makes an absent outside program fail the test instead of passing it.
 */
#include "write_support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <libraw/libraw.h>
#include <tiffio.h>

#include "dng/date_time.h"
#include "dng/reader.h"
#include "dng/stage3.h"
#include "dng/write.h"

namespace writetest {

// mkdtemp replaces the trailing X's in place, so the pattern must be a writable string, and path_
// is set only once that succeeds. TMPDIR wins over /tmp when it is set.
TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base ? base : "/tmp") + "/quorvel_write_XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // rmdir fails on a non-empty folder, so the entries go first. Errors from either call are
    // ignored, since a destructor must not throw.
    for (const std::string& e : entries()) std::remove(file(e).c_str());
    ::rmdir(path_.c_str());
}

std::vector<std::string> TempDir::entries() const {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(path_.c_str())) {
        // The . and .. entries are skipped, so the destructor never tries to remove them. A folder
        // that cannot be opened gives an empty list.
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

std::unique_ptr<Frame> loadToStage3(const std::string& path) {
    auto frame = std::make_unique<Frame>();
    dng::DngOptions options;
    // The narrow path is widened one byte at a time into the wide path the reader takes.
    const int rc = dng::readNegativeFromFile(std::wstring(path.begin(), path.end()), frame->host, frame->info,
                                             frame->negative, options);
    if (rc != 0) throw std::runtime_error("cannot read " + path + ": " + std::to_string(rc));
    // Metadata is brought in line before the images are built, so the packet the writer later
    // stores already agrees with the negative.
    frame->negative->SynchronizeMetadata();
    frame->negative->BuildStage2Image(frame->host, dng::kRawImageStagePostOpcode2);
    dng::BuildStage3Image(frame->host, *frame->negative);
    return frame;
}

void makePreviews(Frame& frame, dng::PreviewList& list) {
    dng::PreviewInfo info;
    info.applicationName = "dng_validate";
    info.applicationVersion = "1.4";
    info.settingsName = "Default";
    // The current time and zone, so two writes of the same frame differ in this field.
    info.dateTime = dng::DateTimeInfo::CurrentDateTimeAndZone().Encode_ISO_8601();
    dng::makeStandardPreviews(frame.host, *frame.negative, info, list);
}

void writeFrame(Frame& frame, const std::string& path, bool uncompressed) {
    dng::PreviewList previews;
    makePreviews(frame, previews);
    dng::AtomicFileOutputStream stream(path);
    dng::ImageWriter().WriteDNG(frame.host, stream, *frame.negative, &previews, dng::kDNGVersion_1_4, uncompressed);
    // Commit comes only after WriteDNG returns, so an exception from the writer never reaches it.
    stream.Commit();
}

// Only standard output is collected; a command must redirect its stderr itself. status receives
// pclose's wait status, or -1 when popen fails.
std::string run(const std::string& command, int* status) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        const int rc = ::pclose(p);
        if (status) *status = rc;
    } else if (status) {
        *status = -1;
    }
    return out;
}

bool requireTool(const char* name) {
    // The independent checks are the point of these tests: a missing tool is a failure, not a pass.
    const bool found = std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
    // ADD_FAILURE marks the test failed but lets it go on, and the false return lets the caller
    // skip its check.
    if (!found) ADD_FAILURE() << name << " is not installed (scripts/install-deps.sh installs it)";
    return found;
}

Mosaic libRawMosaic(const std::string& path, unsigned* black, unsigned* maximum, std::string* error) {
    Mosaic m;
    LibRaw raw;
    int rc = raw.open_file(path.c_str());
    if (rc == LIBRAW_SUCCESS) rc = raw.unpack();
    // raw_image is null when LibRaw unpacked something other than a single-plane mosaic.
    if (rc != LIBRAW_SUCCESS || raw.imgdata.rawdata.raw_image == nullptr) {
        if (error) *error = rc != LIBRAW_SUCCESS ? libraw_strerror(rc) : "no Bayer raw image";
        return m;
    }
    const auto& s = raw.imgdata.sizes;
    m.width = s.raw_width;
    m.height = s.raw_height;
    m.pixels.resize(size_t(m.width) * m.height);
    for (uint32_t y = 0; y < m.height; ++y)
        for (uint32_t x = 0; x < m.width; ++x)
            m.pixels[size_t(y) * m.width + x] = raw.imgdata.rawdata.raw_image[size_t(y) * (s.raw_pitch / 2) + x];
    const auto& c = raw.imgdata.rawdata.color;
    unsigned b = c.black;
    // Each channel's black is the base plus its cblack, and the largest is kept. For example,
    // black 512 with cblack {0, 0, 4, 0} gives 516.
    for (int i = 0; i < 4; ++i) b = std::max(b, c.black + c.cblack[i]);
    if (black) *black = b;
    if (maximum) *maximum = c.maximum;
    return m;
}

Mosaic dcrawMosaic(const std::string& path, std::string* error) {
    Mosaic m;
    const std::string tiff = path + ".dcraw.tiff";
    int status = 0;
    // -t 0: the mosaic as stored, not turned by the file's orientation.
    run("dcraw -D -4 -T -t 0 -c '" + path + "' > '" + tiff + "' 2>/dev/null", &status);
    // The TIFF is opened only when dcraw exited with status zero. Either way, the file next to the
    // input is removed before returning.
    TIFF* t = status == 0 ? TIFFOpen(tiff.c_str(), "r") : nullptr;
    if (!t) {
        if (error) *error = "dcraw failed";
        std::remove(tiff.c_str());
        return m;
    }
    uint32_t w = 0, h = 0;
    uint16_t bits = 0, spp = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    // Only one 16-bit sample per pixel is accepted; any other form leaves the mosaic empty with
    // the reason.
    if (bits == 16 && spp == 1) {
        m.width = w;
        m.height = h;
        m.pixels.resize(size_t(w) * h);
        for (uint32_t y = 0; y < h; ++y) TIFFReadScanline(t, m.pixels.data() + size_t(y) * w, y, 0);
    } else if (error) {
        *error = "dcraw wrote " + std::to_string(bits) + "-bit, " + std::to_string(spp) + " samples";
    }
    TIFFClose(t);
    std::remove(tiff.c_str());
    return m;
}

Mosaic mosaicOf(const dng::Image& image) {
    Mosaic m;
    m.width = image.width();
    m.height = image.height();
    // width times height times planes samples are copied, so with more than one plane, pixels
    // holds more than width times height values.
    m.pixels.assign(image.data(), image.data() + size_t(m.width) * m.height * image.planes());
    return m;
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace writetest
