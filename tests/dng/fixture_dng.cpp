/*
 * Builds synthetic TIFF and DNG files in memory for tests, and writes them to a temporary folder.
 * TiffWriter turns numbers, rationals, floats and text into typed values in its byte order. A
 * local Builder writes each directory after its strip or tile data and its sub-directories, so
 * every offset is known when an entry is written, and build patches the header with the first
 * directory's offset. imageDirectory cuts samples into strips or tiles, either lossless JPEG or
 * bit-packed with horizontal differencing and optional deflate; buildMosaic puts the raw image in
 * IFD0 or a sub-directory and applies the caller's added and dropped tags last. Opcode lists and
 * XMP packets filled to a given byte count are built here too.
 */
#include "fixture_dng.h"

#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "dng/byteorder.h"
#include "dng/codec/ljpeg.h"
#include "dng/xmp.h"

namespace fixture {

Value TiffWriter::shorts(const std::vector<uint32_t>& v) const {
    Value r{dng::kTypeShort, uint32_t(v.size()), {}};
    // Each value is written as 2 bytes in the writer's byte order.
    for (uint32_t x : v) dng::appendUnsigned(r.bytes, x, 2, be_);
    return r;
}
Value TiffWriter::longs(const std::vector<uint32_t>& v) const {
    Value r{dng::kTypeLong, uint32_t(v.size()), {}};
    for (uint32_t x : v) dng::appendUnsigned(r.bytes, x, 4, be_);
    return r;
}
Value TiffWriter::rationals(const std::vector<std::pair<uint32_t, uint32_t>>& v) const {
    Value r{dng::kTypeRational, uint32_t(v.size()), {}};
    for (auto& x : v) {
        dng::appendUnsigned(r.bytes, x.first, 4, be_);
        dng::appendUnsigned(r.bytes, x.second, 4, be_);
    }
    return r;
}
Value TiffWriter::srationals(const std::vector<std::pair<int32_t, int32_t>>& v) const {
    Value r{dng::kTypeSRational, uint32_t(v.size()), {}};
    for (auto& x : v) {
        // Signed parts are written as the bits of their two's complement form.
        dng::appendUnsigned(r.bytes, uint32_t(x.first), 4, be_);
        dng::appendUnsigned(r.bytes, uint32_t(x.second), 4, be_);
    }
    return r;
}
Value TiffWriter::doubles(const std::vector<double>& v) const {
    Value r{dng::kTypeDouble, uint32_t(v.size()), {}};
    for (double x : v) {
        uint64_t b;
        // The double's bit pattern is copied and then written in the writer's byte order like an
        // integer.
        std::memcpy(&b, &x, 8);
        dng::appendUnsigned(r.bytes, b, 8, be_);
    }
    return r;
}
Value TiffWriter::floats(const std::vector<float>& v) const {
    Value r{dng::kTypeFloat, uint32_t(v.size()), {}};
    for (float x : v) {
        uint32_t b;
        std::memcpy(&b, &x, 4);
        dng::appendUnsigned(r.bytes, b, 4, be_);
    }
    return r;
}
// The count is the number of bytes, and the caller chooses the type.
Value TiffWriter::bytes(const std::vector<uint8_t>& v, uint16_t type) const { return {type, uint32_t(v.size()), v}; }
Value TiffWriter::ascii(const std::string& s) const {
    // The count includes the terminating NUL, so "abc" has count 4.
    Value r{dng::kTypeAscii, uint32_t(s.size() + 1), std::vector<uint8_t>(s.begin(), s.end())};
    r.bytes.push_back(0);
    return r;
}

namespace {
struct Builder {
    const TiffWriter& w;
    std::vector<uint8_t> out;

    // Keeps data and directories at even offsets.
    void align() {
        if (out.size() & 1) out.push_back(0);
    }
    uint32_t writeDir(const Directory& d) {
        // A copy, so the strip or tile offsets can be added without changing `d`.
        std::map<uint16_t, Value> tags = d.tags;
        if (!d.blobs.empty()) {
            std::vector<uint32_t> offs, counts;
            for (const auto& b : d.blobs) {
                align();
                offs.push_back(uint32_t(out.size()));
                counts.push_back(uint32_t(b.size()));
                out.insert(out.end(), b.begin(), b.end());
            }
            // Tags the test set itself win, so that damaged files can be made.
            tags.emplace(d.tiled ? dng::tag::TileOffsets : dng::tag::StripOffsets, w.longs(offs));
            tags.emplace(d.tiled ? dng::tag::TileByteCounts : dng::tag::StripByteCounts, w.longs(counts));
        }
        std::vector<uint32_t> subs;
        // Sub-directories are written before their parent, so their offsets exist when the
        // parent's entries are written; the one marked exifOf goes into ExifIFD, the rest into
        // SubIFDs.
        for (const Directory& s : d.subIfds) {
            if (s.exifOf) tags[dng::tag::ExifIFD] = w.longs({writeDir(s)});
            else subs.push_back(writeDir(s));
        }
        if (!subs.empty()) tags[dng::tag::SubIFDs] = w.longs(subs);
        align();
        const uint32_t at = uint32_t(out.size());
        const bool be = w.bigEndian();
        dng::appendUnsigned(out, tags.size(), 2, be);
        // Out-of-line values start after the 2-byte count, 12 bytes per entry and the 4-byte next
        // offset: 10 tags at offset 100 put them at 226.
        size_t dataAt = at + 2 + tags.size() * 12 + 4;
        std::vector<uint8_t> extra;
        // The map keeps the entries in ascending tag order.
        for (const auto& [tag, v] : tags) {
            dng::appendUnsigned(out, tag, 2, be);
            dng::appendUnsigned(out, v.type, 2, be);
            dng::appendUnsigned(out, v.count, 4, be);
            // Values of up to 4 bytes sit in the entry itself, padded with zeros.
            if (v.bytes.size() <= 4) {
                std::vector<uint8_t> inl = v.bytes;
                inl.resize(4, 0);
                out.insert(out.end(), inl.begin(), inl.end());
            } else {
                dng::appendUnsigned(out, dataAt + extra.size(), 4, be);
                extra.insert(extra.end(), v.bytes.begin(), v.bytes.end());
                // Each out-of-line value is padded to even length so the next one starts on a word
                // boundary.
                if (extra.size() & 1) extra.push_back(0);
            }
        }
        // A next-directory offset of 0 ends the chain after this directory.
        dng::appendUnsigned(out, 0, 4, be);
        out.insert(out.end(), extra.begin(), extra.end());
        return at;
    }
};
}  // namespace

std::vector<uint8_t> TiffWriter::build(const Directory& ifd0, const Directory* exif) const {
    Builder b{*this, {}};
    // Byte order mark, 42, and four zero bytes for the first directory offset, patched below.
    b.out = be_ ? std::vector<uint8_t>{'M', 'M', 0, 42, 0, 0, 0, 0} : std::vector<uint8_t>{'I', 'I', 42, 0, 0, 0, 0, 0};
    Directory root = ifd0;
    if (exif) {
        Directory e = *exif;
        e.exifOf = true;
        root.subIfds.push_back(e);
    }
    uint32_t at = b.writeDir(root);
    // The root is written last, so its offset is known only now.
    dng::storeUnsigned(b.out.data() + 4, at, 4, be_);
    return b.out;
}

// 8 and 16 bits are written as whole bytes; other widths are packed most significant bit first,
// each row starting on a new byte and its last byte padded with zeros, so two 12-bit samples take
// 3 bytes.
std::vector<uint8_t> packRows(const uint16_t* s, uint32_t width, uint32_t height, uint32_t bits, bool be) {
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < height; ++y) {
        const uint16_t* row = s + size_t(y) * width;
        if (bits == 8) {
            for (uint32_t x = 0; x < width; ++x) out.push_back(uint8_t(row[x]));
        } else if (bits == 16) {
            for (uint32_t x = 0; x < width; ++x) dng::appendUnsigned(out, row[x], 2, be);
        } else {
            uint64_t acc = 0;
            unsigned have = 0;
            for (uint32_t x = 0; x < width; ++x) {
                // Samples are masked to `bits`; only the low bits of the accumulator are read out,
                // so older bits shifted out do no harm.
                acc = acc << bits | (row[x] & ((1u << bits) - 1));
                have += bits;
                while (have >= 8) {
                    have -= 8;
                    out.push_back(uint8_t(acc >> have));
                }
            }
            if (have) out.push_back(uint8_t(acc << (8 - have)));
        }
    }
    return out;
}

// Opcode parameters are always big-endian, whatever the file's byte order.
void OpcodeWriter::u32(uint32_t v) { dng::appendUnsigned(params, v, 4, dng::kBigEndian); }
void OpcodeWriter::u16(uint16_t v) { dng::appendUnsigned(params, v, 2, dng::kBigEndian); }
void OpcodeWriter::f32(float v) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    u32(b);
}
void OpcodeWriter::f64(double v) {
    uint64_t b;
    std::memcpy(&b, &v, 8);
    dng::appendUnsigned(params, b, 8, dng::kBigEndian);
}
void OpcodeWriter::area(uint32_t t, uint32_t l, uint32_t b, uint32_t r, uint32_t plane, uint32_t planes, uint32_t rp, uint32_t cp) {
    // The eight values are written in the order the arguments are given.
    for (uint32_t v : {t, l, b, r, plane, planes, rp, cp}) u32(v);
}
// Closes one opcode: its id, version, flags and parameter byte count precede the parameters
// written since the last end, which are then cleared for the next opcode.
void OpcodeWriter::end(uint32_t id, uint32_t flags, uint32_t version) {
    dng::appendUnsigned(list, id, 4, dng::kBigEndian);
    dng::appendUnsigned(list, version, 4, dng::kBigEndian);
    dng::appendUnsigned(list, flags, 4, dng::kBigEndian);
    dng::appendUnsigned(list, params.size(), 4, dng::kBigEndian);
    list.insert(list.end(), params.begin(), params.end());
    params.clear();
    ++count;
}
std::vector<uint8_t> OpcodeWriter::bytes() const {
    std::vector<uint8_t> out;
    out.reserve(4 + list.size());
    // The list begins with the number of opcodes closed by end.
    dng::appendUnsigned(out, count, 4, dng::kBigEndian);
    out.insert(out.end(), list.begin(), list.end());
    return out;
}

std::vector<uint16_t> ramp(uint32_t width, uint32_t height, uint32_t bits) {
    std::vector<uint16_t> v(size_t(width) * height);
    const uint32_t mask = (1u << bits) - 1;
    // Each sample is its index times a fixed constant, shifted right by 7 and masked, so
    // neighbours differ; for 12 bits the mask is 4095.
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint16_t((i * 2654435761u >> 7) & mask);
    return v;
}

namespace {

// A directory of one image of s.width x s.height samples of `bits` bits, `pixels`, in strips or
// tiles of the layout and compression that `s` gives.
Directory imageDirectory(const TiffWriter& w, const MosaicFile& s, uint32_t subFileType, uint32_t photometric,
                         const std::vector<uint16_t>& pixels, uint32_t bits) {
    Directory d;
    d.tags[dng::tag::NewSubFileType] = w.longs({subFileType});
    d.tags[dng::tag::ImageWidth] = w.longs({s.width});
    d.tags[dng::tag::ImageLength] = w.longs({s.height});
    d.tags[dng::tag::BitsPerSample] = w.shorts({bits});
    d.tags[dng::tag::PhotometricInterpretation] = w.shorts({photometric});
    d.tags[dng::tag::SamplesPerPixel] = w.shorts({1});
    d.tags[dng::tag::Compression] = w.shorts({s.compression});
    if (s.predictor != dng::kPredictorNone) d.tags[dng::tag::Predictor] = w.shorts({s.predictor});
    // A tile width of 0 means strips; a RowsPerStrip of 0 gives one strip covering the whole
    // height.
    const bool tiled = s.tileWidth != 0;
    const uint32_t tw = tiled ? s.tileWidth : s.width;
    const uint32_t th = tiled ? s.tileLength : (s.rowsPerStrip ? s.rowsPerStrip : s.height);
    d.tiled = tiled;
    if (tiled) {
        d.tags[dng::tag::TileWidth] = w.longs({tw});
        d.tags[dng::tag::TileLength] = w.longs({th});
    } else {
        d.tags[dng::tag::RowsPerStrip] = w.longs({th});
    }
    // Tiles or strips are written row by row, left to right, which is the order of their offsets.
    for (uint32_t y0 = 0; y0 < s.height; y0 += th) {
        for (uint32_t x0 = 0; x0 < s.width; x0 += tw) {
            // Tiles are padded to their full size by repeating edge pixels; strips end with the image.
            uint32_t rows = tiled ? th : std::min(th, s.height - y0);
            std::vector<uint16_t> tile(size_t(tw) * rows);
            for (uint32_t y = 0; y < rows; ++y)
                for (uint32_t x = 0; x < tw; ++x)
                    tile[size_t(y) * tw + x] = pixels[size_t(std::min(y0 + y, s.height - 1)) * s.width + std::min(x0 + x, s.width - 1)];
            if (s.compression == dng::kCompressionJPEG) {
                // The usual layout: half the width with two interleaved components.
                bool two = tw % 2 == 0;
                // A 256-wide tile becomes 128 samples of 2 components per row; odd widths stay one
                // component.
                d.blobs.push_back(dng::codec::encodeLosslessJpeg(tile.data(), two ? tw / 2 : tw, rows, two ? 2 : 1, bits, s.ljpegPredictor));
            } else {
                // Horizontal differencing within each row of the tile: from the sample before, two
                // before ("X2") or four before ("X4").
                const uint32_t back = s.predictor == dng::kPredictorHorizontal     ? 1
                                      : s.predictor == dng::kPredictorHorizontalX2 ? 2
                                      : s.predictor == dng::kPredictorHorizontalX4 ? 4
                                                                                   : 0;
                if (back)
                    for (uint32_t y = 0; y < rows; ++y)
                        for (uint32_t x = tw; x-- > back;) {
                            uint16_t& v = tile[size_t(y) * tw + x];
                            v = uint16_t((v - tile[size_t(y) * tw + x - back]) & ((1u << bits) - 1));
                        }
                std::vector<uint8_t> packed = packRows(tile.data(), tw, rows, bits, s.bigEndian);
                if (s.compression == dng::kCompressionDeflate) {
                    // compressBound is the worst case; compress2 at level 6 sets n to the size
                    // actually used.
                    uLongf n = compressBound(uLong(packed.size()));
                    std::vector<uint8_t> z(n);
                    compress2(z.data(), &n, packed.data(), uLong(packed.size()), 6);
                    z.resize(n);
                    packed = z;
                }
                d.blobs.push_back(packed);
            }
        }
    }
    return d;
}

}  // namespace

std::vector<uint8_t> buildMosaic(MosaicFile s) {
    TiffWriter w(s.bigEndian);
    // A file given no samples gets the ramp.
    if (s.pixels.empty()) s.pixels = ramp(s.width, s.height, s.bits);
    Directory raw = imageDirectory(w, s, dng::kSubFileMain, dng::kPhotometricCFA, s.pixels, s.bits);
    raw.tags[dng::tag::CFARepeatPatternDim] = w.shorts({s.cfaDims[0], s.cfaDims[1]});
    raw.tags[dng::tag::CFAPattern] = w.bytes(s.cfaPattern);
    // The white level is the largest value of `bits` bits, 4095 for 12.
    raw.tags[dng::tag::WhiteLevel] = w.longs({(1u << s.bits) - 1});
    for (auto& [t, v] : s.rawTags) raw.tags[t] = v;
    // Drops are applied after the added tags, so a tag both added and dropped is absent.
    for (uint16_t t : s.dropRawTags) raw.tags.erase(t);

    Directory ifd0;
    if (s.dngVersion) {
        ifd0.tags[dng::tag::DNGVersion] = w.bytes({1, 4, 0, 0});
        ifd0.tags[dng::tag::DNGBackwardVersion] = w.bytes({1, 1, 0, 0});
    }
    ifd0.tags[dng::tag::Make] = w.ascii("Quorvel");
    ifd0.tags[dng::tag::Model] = w.ascii("Fixture");
    ifd0.tags[dng::tag::UniqueCameraModel] = w.ascii("Quorvel Fixture");
    ifd0.tags[dng::tag::ColorMatrix1] = w.srationals({{10000, 10000}, {0, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}});
    ifd0.tags[dng::tag::AsShotNeutral] = w.rationals({{1, 2}, {1, 1}, {2, 3}});
    // With the raw image in a sub-directory, IFD0 becomes an 8x8 RGB preview of mid-gray in one
    // strip; otherwise the raw directory's tags and data are moved into IFD0.
    if (s.rawInSubIfd) {
        ifd0.tags[dng::tag::NewSubFileType] = w.longs({dng::kSubFilePreview});
        ifd0.tags[dng::tag::ImageWidth] = w.longs({8});
        ifd0.tags[dng::tag::ImageLength] = w.longs({8});
        ifd0.tags[dng::tag::BitsPerSample] = w.shorts({8, 8, 8});
        ifd0.tags[dng::tag::PhotometricInterpretation] = w.shorts({dng::kPhotometricRGB});
        ifd0.tags[dng::tag::SamplesPerPixel] = w.shorts({3});
        ifd0.tags[dng::tag::RowsPerStrip] = w.longs({8});
        ifd0.blobs.push_back(std::vector<uint8_t>(8 * 8 * 3, 128));
        ifd0.subIfds.push_back(raw);
    } else {
        for (auto& [t, v] : raw.tags) ifd0.tags[t] = v;
        ifd0.blobs = raw.blobs;
        ifd0.tiled = raw.tiled;
    }
    // The mask uses the same layout and compression as the raw image, with its own ramp of
    // maskBits.
    if (s.maskBits)
        ifd0.subIfds.push_back(imageDirectory(w, s, dng::kSubFileTransparencyMask, dng::kPhotometricMask,
                                              ramp(s.width, s.height, s.maskBits), s.maskBits));
    // Caller tags for IFD0 come after everything else and so replace any value set above; drops
    // come last.
    for (auto& [t, v] : s.ifd0Tags) ifd0.tags[t] = v;
    for (uint16_t t : s.dropIfd0Tags) ifd0.tags.erase(t);
    // An EXIF directory is written only when EXIF tags were given.
    if (!s.exifTags.empty()) {
        Directory exif;
        exif.tags = s.exifTags;
        return w.build(ifd0, &exif);
    }
    return w.build(ifd0);
}

// 1024 x 1024 deflate samples in 256 x 256 tiles, 16 tiles, every sample 1000.
MosaicFile flatMegapixel() {
    MosaicFile s;
    s.width = s.height = 1024;
    s.compression = dng::kCompressionDeflate;
    s.tileWidth = s.tileLength = 256;
    s.pixels.assign(size_t(s.width) * s.height, 1000);
    return s;
}

std::vector<uint8_t> opcodeFlood() {
    MosaicFile s = flatMegapixel();
    OpcodeWriter fix, map;
    // 1000 opcodes with id 4 and two zero parameters go into OpcodeList1.
    for (int i = 0; i < 1000; ++i) {
        fix.u32(0);  // no pixel holds it, so each fix is a copy and a scan of the frame
        fix.u32(0);
        fix.end(4);
    }
    // 200 opcodes with id 7 each cover the whole frame with the values 1 and 1000, in OpcodeList2.
    for (int i = 0; i < 200; ++i) {
        map.area(0, 0, s.height, s.width);
        map.u32(1);
        map.u16(1000);
        map.end(7);
    }
    // Only its bytes helper is used, and byte values are not reordered.
    TiffWriter w;
    s.rawTags[dng::tag::OpcodeList1] = w.bytes(fix.bytes(), dng::kTypeUndefined);
    s.rawTags[dng::tag::OpcodeList2] = w.bytes(map.bytes(), dng::kTypeUndefined);
    return buildMosaic(s);
}

std::string writeTemp(const std::vector<uint8_t>& bytes, const std::string& name) {
    // One folder for the whole process, kept until exit so that returned paths stay valid; writing
    // the same name again replaces the file.
    static QTemporaryDir dir;
    QString path = QDir(dir.path()).filePath(QString::fromStdString(name));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) != qint64(bytes.size()))
        throw std::runtime_error("cannot write " + path.toStdString());
    return path.toStdString();
}

}  // namespace fixture

namespace fixture {

namespace {

// The packet's opening, ending with the description that declares the q prefix; the shape's
// properties follow it.
const char* const kPacketHead =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
    "xmlns:q=\"http://ns.quorvel.test/shape/1.0/\">";
const char* const kPacketTail = "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";

// What the packet holds besides the shape's own nodes: the frame around them and a filler value
// that brings it to `bytes`.
std::string framed(const std::string& body, size_t bytes) {
    // The filler is added only when the packet is still short of `bytes`, and then the total is
    // exactly `bytes`; a body that is already too large is returned without one.
    std::string packet = kPacketHead + body;
    const std::string open = "<q:filler>", close = "</q:filler>";
    const size_t rest = packet.size() + open.size() + close.size() + std::strlen(kPacketTail);
    if (rest < bytes) packet += open + std::string(bytes - rest, 'x') + close;
    return packet + kPacketTail;
}

// The largest n in [0, most] for which size(n) <= room.
template <typename Size>
size_t largestFitting(size_t most, size_t room, Size size) {
    // A binary search that assumes size(n) grows with n; rounding mid up lets lo advance, and
    // size(0) is never called, so 0 is returned when even size(1) does not fit.
    size_t lo = 0, hi = most;
    while (lo < hi) {
        const size_t mid = (lo + hi + 1) / 2;
        if (size(mid) <= room) lo = mid;
        else hi = mid - 1;
    }
    return lo;
}

}  // namespace

const std::vector<std::pair<XmpShape, const char*>>& xmpShapes() {
    static const std::vector<std::pair<XmpShape, const char*>> shapes = {
        {XmpShape::DeepAndWide, "deep_and_wide"},
        {XmpShape::SeqOfItems, "seq_of_items"},
        {XmpShape::StructsAtTheLimit, "structs_at_the_limit"},
        {XmpShape::AltWithLanguages, "alt_with_languages"},
        {XmpShape::ItemsOfAttributes, "items_of_attributes"},
    };
    return shapes;
}

std::string xmpAtTheLimits(XmpShape shape, size_t bytes) {
    // Room for the shape: the frame and an empty filler around it.
    const size_t room = bytes - std::min(bytes, std::strlen(kPacketHead) + std::strlen(kPacketTail) + 21);
    std::string body;
    switch (shape) {
    case XmpShape::DeepAndWide: {
        // Each level is a property holding an rdf:Description whose attributes are its fields
        // (the toolkit takes no attributes on a parseType="Resource" element). x:xmpmeta, rdf:RDF
        // and the outer rdf:Description take three levels, the innermost value one.
        const size_t levels = (dng::kXmpMaxDepth - 4) / 2;
        auto level = [](size_t width) {
            std::string open = "<q:e><rdf:Description";
            for (size_t i = 0; i < width; ++i) open += " q:a" + std::to_string(i) + "=\"1\"";
            return open + ">";
        };
        const std::string leaf = "<q:v>1</q:v>", close = "</rdf:Description></q:e>";
        // The Description's child is one of its properties.
        const size_t width = largestFitting(dng::kXmpMaxPropertiesPerElement - 1, room, [&](size_t w) {
            return levels * (level(w).size() + close.size()) + leaf.size();
        });
        const std::string open = level(width);
        for (size_t i = 0; i < levels; ++i) body += open;
        body += leaf;
        for (size_t i = 0; i < levels; ++i) body += close;
        break;
    }
    case XmpShape::SeqOfItems: {
        const std::string open = "<q:list><rdf:Seq>", item = "<rdf:li>1</rdf:li>", close = "</rdf:Seq></q:list>";
        // Opening and closing take 36 bytes and each item 18, so a room of 1000 gives 53 items.
        const size_t items = (room - std::min(room, open.size() + close.size())) / item.size();
        body = open;
        for (size_t i = 0; i < items; ++i) body += item;
        body += close;
        break;
    }
    case XmpShape::StructsAtTheLimit: {
        // The parseType attribute and the fields: as many properties as one element may have.
        std::string fields;
        // The parseType attribute takes one slot, so each struct has one field fewer than the
        // limit.
        for (size_t i = 0; i + 1 < dng::kXmpMaxPropertiesPerElement; ++i)
            fields += "<q:f" + std::to_string(i) + ">1</q:f" + std::to_string(i) + ">";
        // Structs with distinct names are added while the next one still fits in the room.
        for (size_t k = 0;; ++k) {
            const std::string s = "<q:s" + std::to_string(k) + " rdf:parseType=\"Resource\">" + fields + "</q:s" +
                                  std::to_string(k) + ">";
            if (body.size() + s.size() > room) break;
            body += s;
        }
        break;
    }
    case XmpShape::AltWithLanguages: {
        const std::string open = "<q:title><rdf:Alt><rdf:li xml:lang=\"x-default\">1</rdf:li>",
                          close = "</rdf:Alt></q:title>";
        body = open;
        // Languages x-0, x-1 and so on follow x-default until the closing tags would no longer
        // fit.
        for (size_t i = 0;; ++i) {
            const std::string item = "<rdf:li xml:lang=\"x-" + std::to_string(i) + "\">1</rdf:li>";
            if (body.size() + item.size() + close.size() > room) break;
            body += item;
        }
        body += close;
        break;
    }
    case XmpShape::ItemsOfAttributes: {
        std::string item = "<rdf:li";
        // Each item carries 26 empty attributes, q:a to q:z, and no content.
        for (char c = 'a'; c <= 'z'; ++c) item += std::string(" q:") + c + "=\"\"";
        item += "/>";
        const std::string open = "<q:list><rdf:Seq>", close = "</rdf:Seq></q:list>";
        const size_t items = (room - std::min(room, open.size() + close.size())) / item.size();
        body = open;
        for (size_t i = 0; i < items; ++i) body += item;
        body += close;
        break;
    }
    }
    // framed adds the filler that brings the packet to `bytes` when the body leaves room for it.
    return framed(body, bytes);
}

}  // namespace fixture
