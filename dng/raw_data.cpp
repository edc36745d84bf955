#include "dng/raw_data.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "dng/byteorder.h"
#include "dng/exception.h"
#include "dng/info.h"
#include "dng/stream.h"

#ifdef QUORVEL_HAVE_LJPEG
#include "dng/codec/ljpeg.h"
#endif

namespace dng {

bool haveLosslessJpeg() {
#ifdef QUORVEL_HAVE_LJPEG
    return true;
#else
    return false;
#endif
}

namespace {

constexpr uint64_t kMaxSamples = uint64_t(1) << 30;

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

}  // namespace

std::unique_ptr<Image> readIfdImage(Stream& stream, const Ifd& ifd, bool bigEndian, const std::string& what) {
    const uint32_t bits = ifd.bitsPerSample.empty() ? 0 : ifd.bitsPerSample[0];
    const uint32_t spp = ifd.samplesPerPixel;
    if (bits < 1 || bits > 16) throwBadFormat(what + " has " + std::to_string(bits) + " bits per sample");
    for (uint32_t b : ifd.bitsPerSample)
        if (b != bits) throwBadFormat(what + " has samples of different bit depths");
    if (ifd.sampleFormat != 1) throwBadFormat(what + " does not hold unsigned integer samples");
    if (spp > 1 && ifd.planarConfiguration != 1) throwBadFormat(what + " stores its planes separately, which is not supported");
    if (ifd.width == 0 || ifd.height == 0 || ifd.tileOffsets.empty()) throwBadFormat(what + " has no pixels");
    const uint32_t c = ifd.compression;
    if (c != kCompressionNone && c != kCompressionJPEG && c != kCompressionDeflate && c != kCompressionDeflateAdobe)
        throwBadFormat(what + " uses compression " + std::to_string(c) + ", which is not supported");
    // Lossless JPEG has predictors of its own; for the others, any predictor but the integer ones
    // would leave differences where the pixels belong.
    const uint32_t p = ifd.predictor;
    if (c != kCompressionJPEG && p != kPredictorNone && p != kPredictorHorizontal && p != kPredictorHorizontalX2 &&
        p != kPredictorHorizontalX4)
        throwBadFormat(what + " uses predictor " + std::to_string(p) + ", which is not supported for integer samples");
    if (c == kCompressionJPEG && !haveLosslessJpeg())
        throwError(kErrorNotYetImplemented, what + " is lossless JPEG, which this build cannot decode");

    const uint32_t tw = ifd.tileWidth, th = ifd.tileLength;
    // Tiles may overhang the image, but not by more than a tile of a sensible size would.
    auto fits = [](uint32_t tile, uint32_t image) { return tile <= std::max<uint64_t>((uint64_t(image) + 15) / 16 * 16, 4096); };
    if (ifd.tiled && (!fits(tw, ifd.width) || !fits(th, ifd.height)))
        throwBadFormat(what + " has tiles of " + std::to_string(tw) + " x " + std::to_string(th) +
                       " pixels, far larger than the image");
    const uint64_t across = (uint64_t(ifd.width) + tw - 1) / tw;
    const uint64_t samples = uint64_t(ifd.width) * ifd.height * spp;
    const uint64_t tileRowBytes = (uint64_t(tw) * spp * bits + 7) / 8;

    // Far beyond any sensor, and beyond what a merge could hold in memory.
    if (samples > kMaxSamples)
        throwError(kErrorOverflow, what + " claims " + std::to_string(ifd.width) + " x " + std::to_string(ifd.height) +
                                       " pixels, more than can be read");
    // The stored bytes must be able to hold the pixels: no decoder here produces more than one
    // sample per bit of lossless JPEG data or 1032 bytes per byte of deflate data.
    uint64_t stored = 0;
    for (uint64_t n : ifd.tileByteCounts) stored = std::min(stored + std::min(n, stream.length()), stream.length());
    uint64_t capacity = c == kCompressionNone ? stored * 8 / bits : c == kCompressionJPEG ? stored * 8 : stored * 1032 * 8 / bits;
    if (samples > capacity)
        throwBadFormat(what + " claims " + std::to_string(ifd.width) + " x " + std::to_string(ifd.height) +
                       " pixels but stores only " + std::to_string(stored) + " bytes of data");

    auto image = std::make_unique<Image>(Rect(0, 0, int32_t(ifd.height), int32_t(ifd.width)), spp);
    // Buffers are reused from tile to tile: fresh memory costs page faults.
    std::vector<uint16_t> rowBuffer(size_t(tw) * spp);
    std::vector<uint8_t> bytes;
    for (size_t t = 0; t < ifd.tileOffsets.size(); ++t) {
        const uint32_t x0 = uint32_t((t % across) * tw), y0 = uint32_t((t / across) * th);
        if (y0 >= ifd.height) break;
        const uint32_t w = std::min(tw, ifd.width - x0), h = std::min(th, ifd.height - y0);
        const std::string where = (ifd.tiled ? "tile " : "strip ") + std::to_string(t) + " of " + what;
        const uint64_t offset = ifd.tileOffsets[t], count = ifd.tileByteCounts[t];
        if (offset > stream.length() || count > stream.length() - offset)
            throwBadFormat(where + " (" + std::to_string(count) + " bytes at offset " + std::to_string(offset) +
                           ") lies past the end of the file");
        // Stores one decoded row of the tile (tw samples per plane) into the image.
        auto storeRow = [&](uint32_t y, const uint16_t* src) {
            std::memcpy(image->row(y0 + y) + size_t(x0) * spp, src, size_t(w) * spp * 2);
        };
        if (c == kCompressionJPEG) {
#ifdef QUORVEL_HAVE_LJPEG
            bytes.resize(size_t(count));
            stream.read(offset, bytes.data(), bytes.size());
            codec::LosslessJpegImage j;
            try {
                j = codec::decodeLosslessJpeg(bytes.data(), bytes.size());
            } catch (const std::exception& e) {
                throwBadFormat("The lossless JPEG data of " + where + " cannot be decoded: " + e.what());
            }
            const size_t need = size_t(tw) * spp * h;
            if (j.samples.size() < need)
                throwBadFormat("The lossless JPEG data of " + where + " holds " + std::to_string(j.samples.size()) +
                               " samples where " + std::to_string(need) + " are needed");
            // The decoded samples fill the tile row by row, whatever the JPEG's own width.
            for (uint32_t y = 0; y < h; ++y) storeRow(y, j.samples.data() + size_t(y) * tw * spp);
#endif
            continue;
        }
        const size_t need = size_t(tileRowBytes * h);
        const uint8_t* packed;
        std::vector<uint8_t> inflated;
        if (c != kCompressionNone) {
            if (need > count * 1032 + 1024)
                throwBadFormat(where + " holds " + std::to_string(count) + " bytes of deflate data, too few for " +
                               std::to_string(need) + " bytes of pixels");
            bytes.resize(size_t(count));
            stream.read(offset, bytes.data(), bytes.size());
            inflated = inflateTile(bytes, need, where);
            packed = inflated.data();
        } else {
            if (count < need)
                throwBadFormat(where + " holds " + std::to_string(count) + " bytes where " + std::to_string(need) +
                               " are needed");
            packed = nullptr;
        }
        // Uncompressed data is read in blocks of rows.
        const uint32_t rowsPerBlock = uint32_t(std::max<uint64_t>(1, (uint64_t(1) << 20) / std::max<uint64_t>(tileRowBytes, 1)));
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t* src;
            if (packed) {
                src = packed + size_t(y) * tileRowBytes;
            } else {
                const uint32_t inBlock = y % rowsPerBlock;
                if (inBlock == 0) {
                    const uint32_t rows = std::min(rowsPerBlock, h - y);
                    bytes.resize(size_t(tileRowBytes * rows));
                    stream.read(offset + uint64_t(y) * tileRowBytes, bytes.data(), bytes.size());
                }
                src = bytes.data() + size_t(inBlock) * tileRowBytes;
            }
            unpackRow(src, rowBuffer.data(), size_t(tw) * spp, bits, bigEndian);
            if (ifd.predictor != kPredictorNone) undoPredictor(rowBuffer.data(), tw, spp, ifd.predictor, bits);
            storeRow(y, rowBuffer.data());
        }
    }
    return image;
}

}  // namespace dng
