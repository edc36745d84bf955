/*
 * Compresses 8-bit gray or RGB pixels into an in-memory baseline JPEG stream with libjpeg. A fatal
 * libjpeg error longjmps back into encodeJpeg, which frees the compressor and the output buffer
 * and then throws; warnings are silenced. Rows go in one scanline at a time from the caller's
 * buffer.
 */
#include "dng/codec/jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

// The system libjpeg.
#include <jpeglib.h>

namespace dng::codec {
namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void onError(j_common_ptr info) {
    // The cast works because pub is ErrorManager's first member, so the error pointer libjpeg
    // holds also points at the whole struct.
    auto* err = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, err->message);
    std::longjmp(err->jump, 1);
}

void silent(j_common_ptr) {}

}  // namespace

std::vector<uint8_t> encodeJpeg(const uint8_t* pixels, uint32_t width, uint32_t height,
                                uint32_t components, int quality) {
    if (pixels == nullptr || width == 0 || height == 0 || width > 65500 || height > 65500)
        throw std::invalid_argument("JPEG: image size must be 1..65500 on each side");
    if (components != 1 && components != 3) throw std::invalid_argument("JPEG: 1 or 3 components");
    if (quality < 1 || quality > 100) throw std::invalid_argument("JPEG: quality must be 1..100");

    jpeg_compress_struct c;
    ErrorManager err;
    unsigned char* buffer = nullptr;
    unsigned long bufferSize = 0;

    c.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    err.pub.output_message = silent;
    // setjmp returns nonzero when onError jumps back; the compressor and any buffer jpeg_mem_dest
    // allocated are released before the throw.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        std::free(buffer);
        throw std::runtime_error(std::string("JPEG: ") + err.message);
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &buffer, &bufferSize);
    c.image_width = width;
    c.image_height = height;
    c.input_components = static_cast<int>(components);
    c.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    c.optimize_coding = TRUE;
    // A DNG preview is a bare JPEG stream: colour space and size live in the IFD, not in JFIF.
    c.write_JFIF_header = FALSE;
    // From quality 90 on, every component samples 1x1, so chroma keeps full resolution.
    if (components == 3 && quality >= 90) {
        for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    }
    jpeg_start_compress(&c, TRUE);
    const size_t stride = static_cast<size_t>(width) * components;
    while (c.next_scanline < c.image_height) {
        // next_scanline counts the rows already written, so each pass hands libjpeg the row it
        // expects; JSAMPROW is non-const, hence the cast.
        JSAMPROW row = const_cast<JSAMPROW>(pixels + c.next_scanline * stride);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> out(buffer, buffer + bufferSize);
    std::free(buffer);
    return out;
}

}  // namespace dng::codec
