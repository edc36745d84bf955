#include "dng/digest.h"

#include <QCryptographicHash>
#include <algorithm>
#include <cstring>
#include <vector>

#include "dng/byteorder.h"
#include "dng/image.h"
#include "dng/parallel.h"

namespace dng {

namespace {
// Feeds the samples of w x h pixels at (x0, y0) to the hash, each as 16 bits little-endian.
void addRows(QCryptographicHash& hash, const Image& image, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
    const size_t count = size_t(w) * image.planes();
    if (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
        // The samples lie in memory as the digest takes them.
        for (uint32_t y = y0; y < y0 + h; ++y)
            hash.addData(reinterpret_cast<const char*>(image.row(y) + size_t(x0) * image.planes()), int(count * 2));
        return;
    }
    std::vector<uint8_t> buf(count * 2);
    for (uint32_t y = y0; y < y0 + h; ++y) {
        storeSamplesLittleEndian(buf.data(), image.row(y) + size_t(x0) * image.planes(), count);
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
    const uint32_t across = (image.width() + tileWidth - 1) / tileWidth;
    const uint32_t down = (image.height() + tileHeight - 1) / tileHeight;
    // The tiles are digested apart, so several threads share them; the digest of their
    // digests, in row-major tile order, then takes a moment.
    std::vector<QByteArray> tiles(size_t(across) * down);
    parallelFor(tiles.size(), 16, [&](size_t begin, size_t end) {
        for (size_t t = begin; t < end; ++t) {
            const uint32_t x = uint32_t(t % across) * tileWidth, y = uint32_t(t / across) * tileHeight;
            QCryptographicHash tile(QCryptographicHash::Md5);
            addRows(tile, image, x, y, std::min(tileWidth, image.width() - x), std::min(tileHeight, image.height() - y));
            tiles[t] = tile.result();
        }
    });
    QCryptographicHash all(QCryptographicHash::Md5);
    for (const QByteArray& d : tiles) all.addData(d);
    return toDigest(all.result());
}

}  // namespace dng
