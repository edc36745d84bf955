/*
 * Decodes a whole JPEG held in memory with libjpeg into one packed buffer, row after row with
 * width times components bytes each, and reports whether a JFIF marker was seen. Only a header
 * that reads as JPEG_HEADER_OK is decoded; otherwise the returned Picture keeps zero sizes and no
 * pixels.
 */
#pragma once
// Baseline JPEG decoding with the system libjpeg, for checking what our encoder wrote.

#include <cstdint>
#include <vector>

#include <jpeglib.h>

namespace codectest {

struct Picture {
    uint32_t width = 0, height = 0, components = 0;
    std::vector<uint8_t> pixels;
    bool jfif = false;
};

inline Picture decodeJpeg(const std::vector<uint8_t>& stream) {
    Picture p;
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, stream.data(), stream.size());
    if (jpeg_read_header(&d, TRUE) == JPEG_HEADER_OK) {
        p.jfif = d.saw_JFIF_marker;
        jpeg_start_decompress(&d);
        p.width = d.output_width;
        p.height = d.output_height;
        p.components = uint32_t(d.output_components);
        p.pixels.resize(size_t(p.width) * p.height * p.components);
        while (d.output_scanline < d.output_height) {
            // Each scanline is written straight into its place: the row index times width times
            // components.
            JSAMPROW row = p.pixels.data() + size_t(d.output_scanline) * p.width * p.components;
            jpeg_read_scanlines(&d, &row, 1);
        }
        jpeg_finish_decompress(&d);
    }
    jpeg_destroy_decompress(&d);
    return p;
}

}  // namespace codectest
