#include "dng/digest.h"

#include <QCryptographicHash>
#include <algorithm>
#include <cstring>

#include "dng/byteorder.h"
#include "dng/image.h"

namespace dng {

namespace {
void addRows(QCryptographicHash& hash, const Image& image, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
    std::vector<uint8_t> buf(size_t(w) * image.planes() * 2);
    for (uint32_t y = y0; y < y0 + h; ++y) {
        storeSamplesLittleEndian(buf.data(), image.row(y) + size_t(x0) * image.planes(), size_t(w) * image.planes());
        hash.addData(reinterpret_cast<const char*>(buf.data()), int(buf.size()));
    }
}

Digest toDigest(const QByteArray& bytes) {
    Digest d{};
    std::memcpy(d.data(), bytes.constData(), std::min<size_t>(16, size_t(bytes.size())));
    return d;
}
}  // namespace

Digest rawImageDigest(const Image& image) {
    QCryptographicHash hash(QCryptographicHash::Md5);
    addRows(hash, image, 0, 0, image.width(), image.height());
    return toDigest(hash.result());
}

Digest newRawImageDigest(const Image& image, uint32_t tileWidth, uint32_t tileHeight) {
    tileWidth = std::max<uint32_t>(tileWidth, 1);
    tileHeight = std::max<uint32_t>(tileHeight, 1);
    QCryptographicHash all(QCryptographicHash::Md5);
    for (uint32_t y = 0; y < image.height(); y += tileHeight) {
        for (uint32_t x = 0; x < image.width(); x += tileWidth) {
            QCryptographicHash tile(QCryptographicHash::Md5);
            addRows(tile, image, x, y, std::min(tileWidth, image.width() - x), std::min(tileHeight, image.height() - y));
            all.addData(tile.result());
        }
    }
    return toDigest(all.result());
}

}  // namespace dng
