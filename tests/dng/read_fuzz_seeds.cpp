// Writes the seed corpus of the reading fuzzer: small DNGs of every storage layout, with
// levels, a linearisation table and opcodes, one whose opcode lists are far too long, two with a
// transparency mask, and some with XMP packets (an editor's, UTF-16, nestings and namespaces
// sharing one prefix, each at and just past its limit; large ones of the costliest shapes). Every
// seed must be shorter than the fuzzer's -max_len, or the fuzzer cuts off what follows (the
// XMP packet among it).

#include <QDir>
#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>

#include "dng/xmp.h"
#include "fixture_dng.h"

namespace {

std::string repeat(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

std::string packet(const std::string& attributes, const std::string& body) {
    return "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
           "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\""
           " xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\""
           " xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"" +
           attributes + ">" + body + "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
}

// Develop settings, an ordered array, a language alternative and a structure, as editors write.
std::string editorPacket() {
    std::string attributes = " tiff:Make=\"Other\" exif:ExposureTime=\"1/30\"";
    for (int i = 0; i < 40; ++i) attributes += " crs:Setting" + std::to_string(i) + "=\"" + std::to_string(i - 20) + "\"";
    return packet(attributes,
                  "<exif:ISOSpeedRatings><rdf:Seq><rdf:li>100</rdf:li></rdf:Seq></exif:ISOSpeedRatings>"
                  "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Burst</rdf:li></rdf:Alt></dc:title>"
                  "<crs:Look rdf:parseType=\"Resource\"><crs:Name>Neutral</crs:Name><crs:Parameters"
                  " rdf:parseType=\"Resource\"><crs:Contrast2012>+10</crs:Contrast2012></crs:Parameters></crs:Look>");
}

// Structures nested so that the innermost value sits `levels` deep in the packet.
std::string nestedPacket(size_t levels) {
    const size_t structs = levels - 4;  // x:xmpmeta, rdf:RDF, rdf:Description, the value
    return packet("", repeat("<crs:S rdf:parseType=\"Resource\">", structs) + "<crs:V>1</crs:V>" + repeat("</crs:S>", structs));
}

// Namespaces, `total` in all, most of them declared in turn under one prefix: the toolkit's
// costliest case.
std::string namespacePacket(size_t total) {
    const std::string plain = packet("", "");
    size_t declared = 0;
    for (size_t at = plain.find("xmlns:"); at != std::string::npos; at = plain.find("xmlns:", at + 1)) ++declared;
    std::string items;
    for (size_t i = declared; i < total; ++i)
        items += "<rdf:li xmlns:n=\"http://ns.quorvel.test/" + std::to_string(i) + "/\" n:f=\"1\"/>";
    return packet("", "<dc:subject><rdf:Bag>" + items + "</rdf:Bag></dc:subject>");
}

std::string utf16le(const std::string& ascii) {
    std::string out = "\xff\xfe";
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <folder> <the fuzzer's -max_len>\n", argv[0]);
        return 2;
    }
    const size_t maxLen = std::strtoul(argv[2], nullptr, 10);
    QDir dir(QString::fromLocal8Bit(argv[1]));
    dir.mkpath(".");
    int n = 0;
    auto save = [&](const std::vector<uint8_t>& b) {
        if (b.size() > maxLen) {
            std::fprintf(stderr, "seed%d is %zu bytes, more than -max_len %zu\n", n, b.size(), maxLen);
            return false;
        }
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
    // Transparency masks, read beside the raw image and kept with it: 8 bits in a strip, 16 bits
    // in deflated tiles.
    for (const auto& [bits, compression, tile] : {std::tuple{8u, dng::kCompressionNone, 0u}, {16u, dng::kCompressionDeflate, 8u}}) {
        fixture::MosaicFile s;
        s.maskBits = bits;
        s.compression = compression;
        s.tileWidth = s.tileLength = tile;
        ok = save(fixture::buildMosaic(s)) && ok;
    }
    // XMP packets for the toolkit and the limits in front of it.
    for (const std::string& p : {editorPacket(), utf16le(editorPacket()), nestedPacket(dng::kXmpMaxDepth),
                                 nestedPacket(dng::kXmpMaxDepth + 1), namespacePacket(dng::kXmpMaxNamespaces),
                                 namespacePacket(dng::kXmpMaxNamespaces + 1)}) {
        fixture::MosaicFile s;
        s.ifd0Tags[dng::tag::XMP] = w.bytes(std::vector<uint8_t>(p.begin(), p.end()));
        ok = save(fixture::buildMosaic(s)) && ok;
    }
    // Large packets of the shapes that cost the toolkit the most, each as large as a seed may be
    // beside its frame: deep and wide structures, long arrays, structures of the most fields,
    // language alternatives, items of one-letter attributes.
    for (const auto& [shape, name] : fixture::xmpShapes()) {
        const std::string p = fixture::xmpAtTheLimits(shape, 48 << 10);
        fixture::MosaicFile s;
        s.ifd0Tags[dng::tag::XMP] = w.bytes(std::vector<uint8_t>(p.begin(), p.end()));
        ok = save(fixture::buildMosaic(s)) && ok;
    }
    return ok ? 0 : 1;
}
