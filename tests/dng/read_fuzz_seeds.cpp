// Writes the seed corpus of the reading fuzzer: small DNGs of every storage layout, with
// levels, a linearisation table and opcodes, and one whose opcode lists are far too long.

#include <QDir>
#include <QFile>
#include <cstdio>

#include "fixture_dng.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    QDir dir(QString::fromLocal8Bit(argv[1]));
    dir.mkpath(".");
    int n = 0;
    auto save = [&](const std::vector<uint8_t>& b) {
        QFile f(dir.filePath(QString("seed%1.dng").arg(n++)));
        if (!f.open(QIODevice::WriteOnly)) return false;
        return f.write(reinterpret_cast<const char*>(b.data()), qint64(b.size())) == qint64(b.size());
    };
    fixture::TiffWriter w;
    struct { uint32_t bits, compression, tile, strip; bool be; } layouts[] = {
        {16, dng::kCompressionNone, 0, 0, false},    {12, dng::kCompressionNone, 8, 0, true},
        {14, dng::kCompressionNone, 0, 4, false},    {16, dng::kCompressionDeflate, 8, 0, false},
        {10, dng::kCompressionDeflate, 0, 3, true},  {16, dng::kCompressionJPEG, 8, 0, false},
        {12, dng::kCompressionJPEG, 0, 6, true},
    };
    bool ok = true;
    for (auto l : layouts) {
        fixture::MosaicFile s;
        s.bits = l.bits;
        s.compression = l.compression;
        s.tileWidth = s.tileLength = l.tile;
        s.rowsPerStrip = l.strip;
        s.bigEndian = l.be;
        fixture::OpcodeWriter op;
        op.area(0, 0, 12, 16, 0, 1, 2, 2);
        op.u32(2);
        op.u32(2);
        op.f64(1.0);
        op.f64(1.0);
        op.f64(0.0);
        op.f64(0.0);
        op.u32(1);
        for (float g : {1.0f, 1.5f, 2.0f, 0.5f}) op.f32(g);
        op.end(9);
        op.u32(0);
        op.u32(0);
        op.end(4);
        for (uint32_t v : {1u, 1u, 11u, 15u}) op.u32(v);
        op.end(6);
        s.rawTags[dng::tag::OpcodeList2] = w.bytes(op.bytes(), dng::kTypeUndefined);
        s.rawTags[dng::tag::BlackLevelRepeatDim] = w.shorts({2, 2});
        s.rawTags[dng::tag::BlackLevel] = w.shorts({10, 12, 14, 16});
        s.rawTags[dng::tag::ActiveArea] = w.longs({1, 2, 11, 14});
        std::vector<uint32_t> table(64);
        for (uint32_t i = 0; i < 64; ++i) table[i] = i * 1000;
        if (l.bits == 12) s.rawTags[dng::tag::LinearizationTable] = w.shorts(table);
        ok = save(fixture::buildMosaic(s)) && ok;
    }
    // Opcode lists that ask for far more work than the frame is worth.
    ok = save(fixture::opcodeFlood()) && ok;
    return ok ? 0 : 1;
}
