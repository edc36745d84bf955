#pragma once

// Bursts for the engine tests, made from a real camera frame: shifted copies (by even numbers of
// pixels, so the Bayer phase stays) with noise that follows the noise model, written as DNG files
// by our writer.

#include <QString>
#include <QStringList>

#include "dng/write_tiff.h"

#include <cstdint>
#include <functional>
#include <vector>

// The Canon EOS 550D sample frame (1888 x 1182, RGGB).
QString canonSample();

// Writes `count` frames into `folder` as <name>.<i>.dng and returns their paths. Frame 0 is the
// sample itself with noise; frame i is shifted by (2i, 2i mod 6) pixels.
QStringList makeBurst(const QString &folder, int count, const QString &name = QStringLiteral("burst"),
                      const QString &source = canonSample());

// An uncompressed 16-bit RGGB DNG (black 0, white 65535) of the given mosaic, in memory, whose
// active area is rows top..bottom-1 and columns left..right-1 (all 0: the whole image).
// `extra` may add or change tags of the raw directory.
std::vector<uint8_t> mosaicDng(const std::vector<uint16_t> &pixels, uint32_t width, uint32_t height,
                               uint32_t top = 0, uint32_t left = 0, uint32_t bottom = 0, uint32_t right = 0,
                               const std::function<void(dng::tiffwrite::Directory &)> &extra = nullptr);

// A small 16-bit RGGB DNG (black 0, white 65535, a smooth ramp) of width x height whose active
// area is rows top..bottom-1 and columns left..right-1 (all 0: the whole image).
void writeMosaicDng(const QString &path, uint32_t width, uint32_t height, uint32_t top = 0,
                    uint32_t left = 0, uint32_t bottom = 0, uint32_t right = 0,
                    const std::function<void(dng::tiffwrite::Directory &)> &extra = nullptr);

// A mosaicDng frame of width x height, 12000 everywhere, with a transparency mask directory
// chained after IFD 0: an 8-bit mask of mask_width x mask_height, opaque everywhere, stored
// deflated, so that a mask far larger than the raw image still makes a small file.
void writeMaskedMosaicDng(const QString &path, uint32_t width, uint32_t height, uint32_t mask_width,
                          uint32_t mask_height);
