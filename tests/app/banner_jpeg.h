#pragma once

// Progressive JPEG pictures with as many scans as asked: a real picture written by Qt, followed
// by further AC scans that leave every block as it is. The decoder still passes over every block
// of the picture at each of them, which is what a picture of thousands of scans costs.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QSize>

namespace bannerjpeg {

inline int scanCount(const QByteArray &jpeg)
{
    return jpeg.count(QByteArray("\xff\xda", 2));
}

// Bits of entropy-coded data, most significant first; 0xFF bytes get their stuffed 0x00.
class BitWriter
{
public:
    void put(quint32 value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            m_byte = (m_byte << 1) | ((value >> i) & 1u);
            if (++m_bits == 8)
                flushByte();
        }
    }
    QByteArray finish()
    {
        while (m_bits != 0)
            put(1, 1); // padding is one bits
        return m_out;
    }

private:
    void flushByte()
    {
        m_out.append(char(m_byte));
        if (m_byte == 0xff)
            m_out.append('\0');
        m_byte = 0;
        m_bits = 0;
    }
    QByteArray m_out;
    quint32 m_byte = 0;
    int m_bits = 0;
};

// An AC table of the fifteen end-of-band run symbols 0x00, 0x10 .. 0xE0, each a 4-bit code
// equal to its run class.
inline QByteArray endOfBandTable()
{
    QByteArray dht("\xff\xc4\x00\x22\x10", 5); // length 34, AC table 0
    QByteArray counts(16, '\0');
    counts[3] = 15;
    dht += counts;
    for (int r = 0; r < 15; ++r)
        dht.append(char(r << 4));
    return dht;
}

// One AC scan of component 1 over coefficients 1 to 63 in which every one of `blocks` blocks is
// in an end-of-band run, so that no coefficient changes.
inline QByteArray emptyAcScan(int blocks)
{
    QByteArray scan("\xff\xda\x00\x08\x01\x01\x00\x01\x3f\x00", 10);
    BitWriter bits;
    while (blocks > 0) {
        const int run = qMin(blocks, 32767);
        int r = 0;
        while ((2 << r) <= run)
            ++r;
        bits.put(quint32(r), 4);
        bits.put(quint32(run - (1 << r)), r);
        blocks -= run;
    }
    return scan + bits.finish();
}

// A progressive JPEG of `size` in `colour` with `scans` scans in all (at least the ten that
// Qt's writer makes).
inline QByteArray progressiveJpeg(const QSize &size, const QColor &colour, int scans)
{
    QImage img(size, QImage::Format_RGB32);
    img.fill(colour);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(95);
    writer.setProgressiveScanWrite(true);
    if (!writer.write(img))
        return QByteArray();
    const int written = scanCount(jpeg);
    if (written > scans)
        return QByteArray();
    // The luma component is at full resolution, so its scans cover every 8-by-8 block.
    const int blocks = ((size.width() + 7) / 8) * ((size.height() + 7) / 8);
    const QByteArray scan = emptyAcScan(blocks);
    QByteArray extra = endOfBandTable();
    extra.reserve(extra.size() + scan.size() * (scans - written));
    for (int i = written; i < scans; ++i)
        extra += scan;
    jpeg.insert(jpeg.size() - 2, extra); // before the end-of-image marker
    return jpeg;
}

} // namespace bannerjpeg
