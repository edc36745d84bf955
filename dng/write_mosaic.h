#pragma once
// A minimal uncompressed DNG of one 16-bit Bayer mosaic, built in memory: what the converter
// hands to the DNG layer, and a frame for tests and benchmarks.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dng/types.h"
#include "dng/write_tiff.h"

namespace dng {

struct MosaicDngContent {
    uint32_t width = 0, height = 0;
    const uint16_t* pixels = nullptr;         // width * height samples, row-major
    std::vector<uint8_t> cfaPattern{0, 1, 1, 2};  // 2 x 2 colours: 0 red, 1 green, 2 blue
    uint32_t blackRepeatRows = 1, blackRepeatCols = 1;
    std::vector<double> blackLevel{0};        // blackRepeatRows x blackRepeatCols
    uint32_t whiteLevel = 65535;
    Rect activeArea;                          // none when empty
    double cropX = 0, cropY = 0, cropWidth = 0, cropHeight = 0;  // no default crop when the size is 0
    std::string make, model, uniqueCameraModel;
    uint16_t orientation = 1;
    std::vector<double> colorMatrix1, colorMatrix2;  // 3 x 3, XYZ to camera; none when empty
    uint16_t illuminant1 = 21, illuminant2 = 17;
    std::vector<double> asShotNeutral;        // 3 values; none when empty
    tiffwrite::Directory exif;                // written as the EXIF directory unless empty
    // Called with the raw directory once its tags are set, before the pixels are placed: adds or
    // changes tags the fields above do not cover.
    std::function<void(tiffwrite::Directory&)> adjust;
};

// Throws std::invalid_argument when the pixels or sizes are missing.
std::vector<uint8_t> buildMosaicDng(const MosaicDngContent& content);

}  // namespace dng
