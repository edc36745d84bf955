#pragma once
// Lossless JPEG (the predictive process of ITU-T T.81), as DNG files use it for raw data.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace dng::codec {

struct LosslessJpegImage {
    uint32_t width = 0, height = 0, components = 0, precision = 0;
    std::vector<uint16_t> samples;  // interleaved, row-major: width * height * components
};

// Decodes one lossless JPEG stream. Throws std::runtime_error with a reason on anything it
// cannot decode exactly (not lossless, 0 or more than 4 components, precision outside 2..16,
// subsampled components, truncated or corrupt entropy data). Never allocates more than the
// stream's size can justify: every sample costs at least one bit of entropy-coded data.
LosslessJpegImage decodeLosslessJpeg(const uint8_t* data, size_t size);

// The same in two steps, for callers that decode into memory of their own: the constructor reads
// the stream up to its frame header (the size is then known), decode() the rest. Both throw as
// decodeLosslessJpeg does; the stream must outlive the decoder.
class LosslessJpegDecoder {
public:
    LosslessJpegDecoder(const uint8_t* data, size_t size);
    ~LosslessJpegDecoder();
    LosslessJpegDecoder(const LosslessJpegDecoder&) = delete;
    LosslessJpegDecoder& operator=(const LosslessJpegDecoder&) = delete;

    uint32_t width() const;
    uint32_t height() const;
    uint32_t components() const;
    uint32_t precision() const;

    // Decodes the scans, once: row y (width() * components() interleaved samples) goes to
    // out + y * rowStride, and nothing else is written. After a failure the rows hold anything.
    void decode(uint16_t* out, size_t rowStride);

private:
    struct State;
    std::unique_ptr<State> s_;
};

// Encodes width x height pixels of `components` interleaved samples (row-major) with the given
// precision (2..16) and predictor (1..7), with Huffman tables optimised for the data.
// Throws std::invalid_argument on bad parameters or a sample that does not fit the precision.
std::vector<uint8_t> encodeLosslessJpeg(const uint16_t* samples, uint32_t width, uint32_t height,
                                        uint32_t components, uint32_t precision, int predictor = 1);

}  // namespace dng::codec
