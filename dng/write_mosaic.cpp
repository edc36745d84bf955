/*
 * Builds a complete little-endian DNG file in memory from a MosaicDngContent: one IFD 0 describing
 * an uncompressed, single-strip, 16-bit CFA image with its levels, crop, camera names and colour
 * data, plus an optional EXIF directory. The sample strip and the EXIF directory are appended
 * before IFD 0, so the offsets IFD 0 records are already final. IFD 0 is written last, and its
 * offset is patched into the header.
 */
#include "dng/write_mosaic.h"

#include <stdexcept>

#include "dng/byteorder.h"

namespace dng {

std::vector<uint8_t> buildMosaicDng(const MosaicDngContent& s) {
    // Only these inputs are checked: blackLevel's length is taken as given for the blackRepeatRows
    // x blackRepeatCols grid.
    if (s.pixels == nullptr || s.width == 0 || s.height == 0 || s.cfaPattern.size() != 4)
        throw std::invalid_argument("a mosaic DNG needs pixels, a size and a 2 x 2 pattern");
    using tiffwrite::Directory;
    Directory ifd0;
    ifd0.setLongs(tag::NewSubFileType, {kSubFileMain});
    ifd0.setLongs(tag::ImageWidth, {s.width});
    ifd0.setLongs(tag::ImageLength, {s.height});
    ifd0.setShorts(tag::BitsPerSample, {16});
    ifd0.setShorts(tag::Compression, {kCompressionNone});
    ifd0.setShorts(tag::PhotometricInterpretation, {kPhotometricCFA});
    ifd0.setShorts(tag::SamplesPerPixel, {1});
    ifd0.setShorts(tag::PlanarConfiguration, {1});
    // A single strip holds the whole image, so one strip covers every row.
    ifd0.setLongs(tag::RowsPerStrip, {s.height});
    ifd0.setShorts(tag::CFARepeatPatternDim, {2, 2});
    ifd0.setBytes(tag::CFAPattern, kTypeByte, s.cfaPattern);
    ifd0.setBytes(tag::CFAPlaneColor, kTypeByte, {0, 1, 2});
    ifd0.setShorts(tag::BlackLevelRepeatDim, {uint16_t(s.blackRepeatRows), uint16_t(s.blackRepeatCols)});
    ifd0.setReals(tag::BlackLevel, s.blackLevel, false);
    ifd0.setLongs(tag::WhiteLevel, {s.whiteLevel});
    // ActiveArea is written in the order top, left, bottom, right.
    if (!s.activeArea.isEmpty())
        ifd0.setLongs(tag::ActiveArea, {uint32_t(s.activeArea.top), uint32_t(s.activeArea.left),
                                        uint32_t(s.activeArea.bottom), uint32_t(s.activeArea.right)});
    if (s.cropWidth > 0 && s.cropHeight > 0) {
        ifd0.setReals(tag::DefaultCropOrigin, {s.cropX, s.cropY}, false);
        ifd0.setReals(tag::DefaultCropSize, {s.cropWidth, s.cropHeight}, false);
    }
    // The version bytes are fixed here: 1.4 is written, with 1.1 as the backward version.
    ifd0.setBytes(tag::DNGVersion, kTypeByte, {1, 4, 0, 0});
    ifd0.setBytes(tag::DNGBackwardVersion, kTypeByte, {1, 1, 0, 0});
    if (!s.make.empty()) ifd0.setAscii(tag::Make, s.make);
    if (!s.model.empty()) ifd0.setAscii(tag::Model, s.model);
    ifd0.setAscii(tag::UniqueCameraModel, s.uniqueCameraModel.empty() ? std::string("Unknown camera") : s.uniqueCameraModel);
    ifd0.setShorts(tag::Orientation, {s.orientation});
    // The second matrix and illuminant go out only alongside the first, so a 9-value colorMatrix2
    // without colorMatrix1 is dropped.
    if (s.colorMatrix1.size() == 9) {
        ifd0.setReals(tag::ColorMatrix1, s.colorMatrix1, true);
        ifd0.setShorts(tag::CalibrationIlluminant1, {s.illuminant1});
        if (s.colorMatrix2.size() == 9) {
            ifd0.setReals(tag::ColorMatrix2, s.colorMatrix2, true);
            ifd0.setShorts(tag::CalibrationIlluminant2, {s.illuminant2});
        }
    }
    if (s.asShotNeutral.size() == 3) ifd0.setReals(tag::AsShotNeutral, s.asShotNeutral, false);
    // Set replaces by tag, and StripOffsets, StripByteCounts and ExifIFD are set after this call,
    // so any value adjust gives those three is overwritten.
    if (s.adjust) s.adjust(ifd0);

    // The samples, little-endian.
    std::vector<uint8_t> bytes(size_t(s.width) * s.height * 2);
    // For example, 6000 x 4000 samples take 48,000,000 bytes.
    storeSamplesLittleEndian(bytes.data(), s.pixels, size_t(s.width) * s.height);
    std::vector<uint8_t> file;
    tiffwrite::writeHeader(file);
    // writeHeader leaves an 8-byte header, which is already even, so the strip starts at offset 8.
    ifd0.setLongs(tag::StripOffsets, {tiffwrite::appendBlock(file, bytes.data(), bytes.size())});
    ifd0.setLongs(tag::StripByteCounts, {uint32_t(bytes.size())});
    if (!s.exif.empty()) ifd0.setLongs(tag::ExifIFD, {s.exif.write(file)});
    // IFD 0 goes after every block it points to, and its offset then fills the header's first-IFD
    // field.
    tiffwrite::patchFirstIfd(file, ifd0.write(file));
    return file;
}

}  // namespace dng
