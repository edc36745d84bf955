#pragma once
// Shared steps of the writing tests: read a DNG up to stage 3 the way the engine does, make the
// previews, write; and the outside checkers (exiftool, LibRaw, dcraw, libjpeg).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dng/host.h"
#include "dng/info.h"
#include "dng/negative.h"
#include "dng/preview.h"

#include "codec_jpeg_decode.h"

namespace writetest {

// A temporary folder removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::vector<std::string> entries() const;

private:
    std::string path_;
};

struct Frame {
    dng::Host host;
    dng::Info info;
    std::unique_ptr<dng::Negative> negative;
};

// Reads `path` and builds stage 2 (keeping it as the raw image) and stage 3.
std::unique_ptr<Frame> loadToStage3(const std::string& path);
// The standard previews with the information the engine gives them.
void makePreviews(Frame& frame, dng::PreviewList& list);
// Writes the frame's negative (with previews) to `path`.
void writeFrame(Frame& frame, const std::string& path, bool uncompressed = false);

std::string run(const std::string& command, int* status = nullptr);
// True when the program is on PATH; a missing one fails the running test.
bool requireTool(const char* name);

struct Mosaic {
    uint32_t width = 0, height = 0;
    std::vector<uint16_t> pixels;
};
// The raw mosaic as LibRaw decodes it, with its black level and maximum.
Mosaic libRawMosaic(const std::string& path, unsigned* black, unsigned* maximum, std::string* error);
// `dcraw -D -4 -T` of the file (unrotated).
Mosaic dcrawMosaic(const std::string& path, std::string* error);
Mosaic mosaicOf(const dng::Image& image);

using codectest::Picture;
using codectest::decodeJpeg;

std::vector<uint8_t> readFile(const std::string& path);

}  // namespace writetest
