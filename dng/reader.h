#pragma once
// The engine's reading steps over this layer: header-only parse, full read up to the stage-1
// image, stage image sizes and the output size of a DNG.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace dng {

class Host;
class Info;
class Negative;
class Stream;
struct Ifd;

// Options of the read and build steps (the same for every job and resolution probe).
struct DngOptions {
    uint32_t preferred_size = 0;
    uint32_t minimum_size = 0;
    uint32_t maximum_size = 0;
    bool four_color_bayer = false;
    int32_t mosaic_plane = -1;
    uint32_t proxy_dng_size = 0;
};

// Host settings applied before every parse or read: sizes (then validated), save DNG 1.4.0.0,
// not linear, do not keep the original.
void applyHostSettings(Host& host, const DngOptions& options);

// Header-only parse into `info`: 0, or 100006 (after printing "[ERROR] dng_error_bad_format")
// when the file is not a valid DNG. Other failures throw dng::Exception.
int32_t parseDngInfo(const std::wstring& path, Host& host, Info& info, const DngOptions& options);

// A judgement of a parsed header before any of its pixels or other data is read: why the file
// must not be read (empty when it may).
using HeaderCheck = std::function<std::string(const Info& info)>;

// Full read up to the stage-1 image into a new negative (replacing `negative`): 0, or 100006
// when the file is not a valid DNG or not a 2 x 2 Bayer mosaic this program can merge (the
// reason is logged). Errors while reading image data throw dng::Exception. `check`, when given,
// judges the very header the read then follows; a refusal returns 100006 with no negative made
// and nothing printed, the caller giving the reason.
int32_t readNegative(Stream& stream, Host& host, Info& info, std::unique_ptr<Negative>& negative,
                     const DngOptions& options, const HeaderCheck& check = nullptr);
int32_t readNegativeFromFile(const std::wstring& path, Host& host, Info& info,
                             std::unique_ptr<Negative>& negative, const DngOptions& options);

// Width and height of the stage-1 image (kind 1) or the stage-2 image (any other kind); 0 x 0
// when that image does not exist.
void stageImageSize(const Negative& negative, int kind, int32_t& width, int32_t& height);

// The output size of a DNG from its main raw directory: default crop size times the user crop,
// truncated; width and height exchanged for Orientation 5 to 8. Nothing is written when `ifd`
// is null.
void dngOutputSize(const Ifd* ifd, int32_t& width, int32_t& height);

}  // namespace dng
