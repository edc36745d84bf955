// raw_compare <a.dng> <b.dng>
//
// Reads the raw mosaic of both files with LibRaw (a reader the program does not use itself) and
// says whether they are pixel-identical; if not, how many pixels differ and by how much at most.
// Exits 0 when identical, 1 when they differ, 2 when a file cannot be read.

#include <libraw/libraw.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

struct Mosaic {
  int width = 0, height = 0;
  std::vector<unsigned short> pixels;
};

bool readMosaic(const char *path, Mosaic &m) {
  auto raw = std::make_unique<LibRaw>();
  if (raw->open_file(path) != LIBRAW_SUCCESS || raw->unpack() != LIBRAW_SUCCESS || !raw->imgdata.rawdata.raw_image) {
    std::fprintf(stderr, "raw_compare: cannot read the raw mosaic of %s\n", path);
    return false;
  }
  const libraw_rawdata_t &d = raw->imgdata.rawdata;
  m.width = d.sizes.raw_width;
  m.height = d.sizes.raw_height;
  const size_t pitch = d.sizes.raw_pitch / sizeof(unsigned short);
  m.pixels.resize(size_t(m.width) * size_t(m.height));
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x) m.pixels[size_t(y) * m.width + x] = d.raw_image[size_t(y) * pitch + x];
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: raw_compare <a.dng> <b.dng>\n");
    return 2;
  }
  Mosaic a, b;
  if (!readMosaic(argv[1], a) || !readMosaic(argv[2], b)) return 2;
  if (a.width != b.width || a.height != b.height) {
    std::printf("raw mosaics differ in size: %d x %d against %d x %d\n", a.width, a.height, b.width, b.height);
    return 1;
  }
  size_t differing = 0;
  int largest = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    const int d = std::abs(int(a.pixels[i]) - int(b.pixels[i]));
    differing += d != 0;
    if (d > largest) largest = d;
  }
  if (differing == 0) {
    std::printf("raw mosaics pixel-identical: %d x %d\n", a.width, a.height);
    return 0;
  }
  std::printf("raw mosaics differ: %zu of %zu pixels, by at most %d\n", differing, a.pixels.size(), largest);
  return 1;
}
