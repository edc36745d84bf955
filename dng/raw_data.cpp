#include "dng/raw_data.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "dng/byteorder.h"
#include "dng/codec/ljpeg.h"
#include "dng/exception.h"
#include "dng/info.h"
#include "dng/stream.h"

namespace dng {

bool decodesCompression(uint32_t compression) {
    return compression == kCompressionNone || compression == kCompressionJPEG || compression == kCompressionDeflate ||
           compression == kCompressionDeflateAdobe;
}

namespace {

constexpr uint64_t kMaxSamples = uint64_t(1) << 30;

// Deflate expands a byte into at most 1032 bytes.
constexpr uint64_t kDeflateExpansion = 1032;

// Unpacks `count` samples of `bits` bits from `src`: 8 bits as bytes, 16 bits in the file's byte
// order, other depths packed most significant bit first.
void unpackRow(const uint8_t* src, uint16_t* dst, size_t count, uint32_t bits, bool bigEndian) {
    if (bits == 8) {
        for (size_t i = 0; i < count; ++i) dst[i] = src[i];
    } else if (bits == 16) {
        // The order is tested once, not per sample.
        if (bigEndian)
            for (size_t i = 0; i < count; ++i) dst[i] = loadU16(src + 2 * i, kBigEndian);
        else
            for (size_t i = 0; i < count; ++i) dst[i] = loadU16(src + 2 * i, kLittleEndian);
    } else {
        uint64_t acc = 0;
        uint32_t have = 0;
        const uint32_t mask = (1u << bits) - 1;
        for (size_t i = 0; i < count; ++i) {
            while (have < bits) {
                acc = acc << 8 | *src++;
                have += 8;
            }
            have -= bits;
            dst[i] = uint16_t((acc >> have) & mask);
        }
    }
}

void undoPredictor(uint16_t* row, size_t pixels, uint32_t spp, uint32_t predictor, uint32_t bits) {
    uint32_t stride;
    if (predictor == kPredictorHorizontal) stride = spp;
    else if (predictor == kPredictorHorizontalX2) stride = 2 * spp;
    else if (predictor == kPredictorHorizontalX4) stride = 4 * spp;
    else return;
    const uint32_t mask = bits >= 16 ? 0xffff : (1u << bits) - 1;
    for (size_t i = stride; i < pixels * spp; ++i) row[i] = uint16_t((row[i] + row[i - stride]) & mask);
}

std::vector<uint8_t> inflateTile(const std::vector<uint8_t>& in, size_t expected, const std::string& where) {
    std::vector<uint8_t> out(expected);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throwError(kErrorMemoryFull, "Cannot start decompressing " + where);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(std::min<size_t>(in.size(), UINT32_MAX));
    z.next_out = out.data();
    z.avail_out = uInt(expected);
    int rc = inflate(&z, Z_FINISH);
    size_t got = expected - z.avail_out;
    inflateEnd(&z);
    if ((rc != Z_STREAM_END && rc != Z_OK && rc != Z_BUF_ERROR) || got < expected)
        throwBadFormat("The deflate data of " + where + " is damaged or too short (" + std::to_string(got) + " of " +
                       std::to_string(expected) + " bytes)");
    return out;
}

// One strip or tile: where its bytes lie in the file and which pixels of the image it holds.
struct Tile {
    uint64_t offset = 0, count = 0;
    uint32_t x0 = 0, y0 = 0;
    uint32_t width = 0, rows = 0;  // the part inside the image
    std::string where;             // "tile 3 of ...", for messages
};

// Decodes the stored data of a strip or tile into the image. Strips and tiles are decoded one
// after another by one decoder, which keeps its buffers from one to the next: fresh memory
// costs page faults.
class TileDecoder {
public:
    TileDecoder(const Ifd& ifd, uint32_t bits) : tileWidth_(ifd.tileWidth), planes_(ifd.samplesPerPixel), bits_(bits) {}
    virtual ~TileDecoder() = default;
    // The most samples that `stored` bytes of this compression can decode to: an image that
    // claims more is refused before anything is allocated.
    virtual uint64_t capacity(uint64_t stored) const = 0;
    virtual void decode(Stream& stream, const Tile& tile, Image& image) = 0;

protected:
    // Stores row y of the tile, given as a whole tile row (tileWidth_ pixels), into the image.
    void storeRow(Image& image, const Tile& tile, uint32_t y, const uint16_t* src) const {
        std::memcpy(image.row(tile.y0 + y) + size_t(tile.x0) * planes_, src, size_t(tile.width) * planes_ * 2);
    }
    const std::vector<uint8_t>& readAll(Stream& stream, const Tile& tile) {
        bytes_.resize(size_t(tile.count));
        stream.read(tile.offset, bytes_.data(), bytes_.size());
        return bytes_;
    }

    const uint32_t tileWidth_, planes_, bits_;
    std::vector<uint8_t> bytes_;
};

// Rows of packed samples (uncompressed or after inflating), with a horizontal predictor undone.
class PackedRowsDecoder : public TileDecoder {
public:
    PackedRowsDecoder(const Ifd& ifd, uint32_t bits, bool bigEndian, const std::string& what)
        : TileDecoder(ifd, bits), predictor_(ifd.predictor), bigEndian_(bigEndian),
          rowBytes_((uint64_t(ifd.tileWidth) * ifd.samplesPerPixel * bits + 7) / 8) {
        // Any predictor but the integer ones would leave differences where the pixels belong.
        const uint32_t p = predictor_;
        if (p != kPredictorNone && p != kPredictorHorizontal && p != kPredictorHorizontalX2 && p != kPredictorHorizontalX4)
            throwBadFormat(what + " uses predictor " + std::to_string(p) + ", which is not supported for integer samples");
    }

protected:
    void storePackedRow(Image& image, const Tile& tile, uint32_t y, const uint8_t* src) {
        // Allocated with the first row, once the tile size has been checked.
        if (row_.empty()) row_.resize(size_t(tileWidth_) * planes_);
        unpackRow(src, row_.data(), row_.size(), bits_, bigEndian_);
        if (predictor_ != kPredictorNone) undoPredictor(row_.data(), tileWidth_, planes_, predictor_, bits_);
        storeRow(image, tile, y, row_.data());
    }

    const uint32_t predictor_;
    const bool bigEndian_;
    const uint64_t rowBytes_;  // one packed row of the full tile width

private:
    std::vector<uint16_t> row_;
};

class UncompressedDecoder : public PackedRowsDecoder {
public:
    using PackedRowsDecoder::PackedRowsDecoder;
    uint64_t capacity(uint64_t stored) const override { return stored * 8 / bits_; }

    void decode(Stream& stream, const Tile& tile, Image& image) override {
        const size_t need = size_t(rowBytes_ * tile.rows);
        if (tile.count < need)
            throwBadFormat(tile.where + " holds " + std::to_string(tile.count) + " bytes where " + std::to_string(need) +
                           " are needed");
        // Read in blocks of rows.
        const uint32_t rowsPerBlock = uint32_t(std::max<uint64_t>(1, (uint64_t(1) << 20) / std::max<uint64_t>(rowBytes_, 1)));
        for (uint32_t y = 0; y < tile.rows; ++y) {
            const uint32_t inBlock = y % rowsPerBlock;
            if (inBlock == 0) {
                const uint32_t rows = std::min(rowsPerBlock, tile.rows - y);
                bytes_.resize(size_t(rowBytes_ * rows));
                stream.read(tile.offset + uint64_t(y) * rowBytes_, bytes_.data(), bytes_.size());
            }
            storePackedRow(image, tile, y, bytes_.data() + size_t(inBlock) * rowBytes_);
        }
    }
};

class DeflateDecoder : public PackedRowsDecoder {
public:
    using PackedRowsDecoder::PackedRowsDecoder;
    uint64_t capacity(uint64_t stored) const override { return stored * kDeflateExpansion * 8 / bits_; }

    void decode(Stream& stream, const Tile& tile, Image& image) override {
        const size_t need = size_t(rowBytes_ * tile.rows);
        if (need > tile.count * kDeflateExpansion + 1024)
            throwBadFormat(tile.where + " holds " + std::to_string(tile.count) + " bytes of deflate data, too few for " +
                           std::to_string(need) + " bytes of pixels");
        const std::vector<uint8_t> inflated = inflateTile(readAll(stream, tile), need, tile.where);
        for (uint32_t y = 0; y < tile.rows; ++y) storePackedRow(image, tile, y, inflated.data() + size_t(y) * rowBytes_);
    }
};

// Lossless JPEG has predictors of its own; the Predictor tag does not apply to it.
class LosslessJpegDecoder : public TileDecoder {
public:
    using TileDecoder::TileDecoder;
    // At least one bit of entropy-coded data per sample.
    uint64_t capacity(uint64_t stored) const override { return stored * 8; }

    void decode(Stream& stream, const Tile& tile, Image& image) override {
        const std::vector<uint8_t>& bytes = readAll(stream, tile);
        const size_t tileRow = size_t(tileWidth_) * planes_;
        size_t decodedSamples = 0;
        try {
            codec::LosslessJpegDecoder jpeg(bytes.data(), bytes.size());
            const size_t jpegRow = size_t(jpeg.width()) * jpeg.components();
            // The usual layout: the JPEG's rows are the tile's, and the tile lies inside the
            // image. It is then decoded where it belongs, with no copy.
            if (jpegRow == tileRow && jpeg.height() == tile.rows && tile.width == tileWidth_) {
                jpeg.decode(image.row(tile.y0) + size_t(tile.x0) * planes_, image.rowSamples());
                return;
            }
            decodedSamples = jpegRow * jpeg.height();
            samples_.resize(decodedSamples);
            jpeg.decode(samples_.data(), jpegRow);
        } catch (const std::exception& e) {
            throwBadFormat("The lossless JPEG data of " + tile.where + " cannot be decoded: " + e.what());
        }
        const size_t need = tileRow * tile.rows;
        if (decodedSamples < need)
            throwBadFormat("The lossless JPEG data of " + tile.where + " holds " + std::to_string(decodedSamples) +
                           " samples where " + std::to_string(need) + " are needed");
        // The decoded samples fill the tile row by row, whatever the JPEG's own width.
        for (uint32_t y = 0; y < tile.rows; ++y) storeRow(image, tile, y, samples_.data() + size_t(y) * tileRow);
    }

private:
    std::vector<uint16_t> samples_;  // a tile that is not decoded in place
};

std::unique_ptr<TileDecoder> makeTileDecoder(const Ifd& ifd, uint32_t bits, bool bigEndian, const std::string& what) {
    if (!decodesCompression(ifd.compression))
        throwBadFormat(what + " uses compression " + std::to_string(ifd.compression) + ", which is not supported");
    if (ifd.compression == kCompressionNone) return std::make_unique<UncompressedDecoder>(ifd, bits, bigEndian, what);
    if (ifd.compression == kCompressionJPEG) return std::make_unique<LosslessJpegDecoder>(ifd, bits);
    return std::make_unique<DeflateDecoder>(ifd, bits, bigEndian, what);
}

// The sample layout this reader decodes: one bit depth of 1 to 16 bits of unsigned integers,
// planes interleaved. Returns the bit depth.
uint32_t checkSampleLayout(const Ifd& ifd, const std::string& what) {
    const uint32_t bits = ifd.bitsPerSample.empty() ? 0 : ifd.bitsPerSample[0];
    if (bits < 1 || bits > 16) throwBadFormat(what + " has " + std::to_string(bits) + " bits per sample");
    for (uint32_t b : ifd.bitsPerSample)
        if (b != bits) throwBadFormat(what + " has samples of different bit depths");
    if (ifd.sampleFormat != 1) throwBadFormat(what + " does not hold unsigned integer samples");
    if (ifd.samplesPerPixel > 1 && ifd.planarConfiguration != 1)
        throwBadFormat(what + " stores its planes separately, which is not supported");
    if (ifd.width == 0 || ifd.height == 0 || ifd.tileOffsets.empty()) throwBadFormat(what + " has no pixels");
    return bits;
}

// Refuses, before the image is allocated, sizes no file can honestly claim: tiles far larger
// than the image, more samples than a merge could hold, or more than the stored bytes can hold.
void checkClaimedSize(const Ifd& ifd, const TileDecoder& decoder, uint64_t fileLength, const std::string& what) {
    const uint32_t tw = ifd.tileWidth, th = ifd.tileLength;
    // Tiles may overhang the image, but not by more than a tile of a sensible size would.
    auto fits = [](uint32_t tile, uint32_t image) { return tile <= std::max<uint64_t>((uint64_t(image) + 15) / 16 * 16, 4096); };
    if (ifd.tiled && (!fits(tw, ifd.width) || !fits(th, ifd.height)))
        throwBadFormat(what + " has tiles of " + std::to_string(tw) + " x " + std::to_string(th) +
                       " pixels, far larger than the image");
    const uint64_t samples = uint64_t(ifd.width) * ifd.height * ifd.samplesPerPixel;
    // Far beyond any sensor, and beyond what a merge could hold in memory.
    if (samples > kMaxSamples)
        throwError(kErrorOverflow, what + " claims " + std::to_string(ifd.width) + " x " + std::to_string(ifd.height) +
                                       " pixels, more than can be read");
    uint64_t stored = 0;
    for (uint64_t n : ifd.tileByteCounts) stored = std::min(stored + std::min(n, fileLength), fileLength);
    if (samples > decoder.capacity(stored))
        throwBadFormat(what + " claims " + std::to_string(ifd.width) + " x " + std::to_string(ifd.height) +
                       " pixels but stores only " + std::to_string(stored) + " bytes of data");
}

}  // namespace

std::unique_ptr<Image> readIfdImage(Stream& stream, const Ifd& ifd, bool bigEndian, const std::string& what) {
    const uint32_t bits = checkSampleLayout(ifd, what);
    const std::unique_ptr<TileDecoder> decoder = makeTileDecoder(ifd, bits, bigEndian, what);
    checkClaimedSize(ifd, *decoder, stream.length(), what);

    auto image = std::make_unique<Image>(Rect(0, 0, int32_t(ifd.height), int32_t(ifd.width)), ifd.samplesPerPixel);
    const uint32_t tw = ifd.tileWidth, th = ifd.tileLength;
    const uint64_t across = (uint64_t(ifd.width) + tw - 1) / tw;
    for (size_t t = 0; t < ifd.tileOffsets.size(); ++t) {
        Tile tile;
        tile.x0 = uint32_t((t % across) * tw);
        tile.y0 = uint32_t((t / across) * th);
        if (tile.y0 >= ifd.height) break;
        tile.width = std::min(tw, ifd.width - tile.x0);
        tile.rows = std::min(th, ifd.height - tile.y0);
        tile.where = (ifd.tiled ? "tile " : "strip ") + std::to_string(t) + " of " + what;
        tile.offset = ifd.tileOffsets[t];
        tile.count = ifd.tileByteCounts[t];
        if (tile.offset > stream.length() || tile.count > stream.length() - tile.offset)
            throwBadFormat(tile.where + " (" + std::to_string(tile.count) + " bytes at offset " +
                           std::to_string(tile.offset) + ") lies past the end of the file");
        decoder->decode(stream, tile, *image);
    }
    return image;
}

}  // namespace dng
