// The XMP packet brought in line with the negative's own metadata by SynchronizeMetadata, and
// carried so into the written DNG (checked with our reader and with exiftool).

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QReadWriteLock>
#include <atomic>
#include <chrono>
#include <dlfcn.h>
#include <exempi/xmp.h>
#include <fstream>
#include <thread>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dng/exception.h"
#include "dng/host.h"
#include "dng/info.h"
#include "dng/reader.h"
#include "dng/xmp.h"
#include "fixture_dng.h"
#include "fixture_read.h"
#include "write_support.h"

// A seam in front of the toolkit's start: it fails as many times as a test asks, then starts the
// toolkit itself.
std::atomic<int> gFailingStarts{0};
bool xmp_init(void) {
    if (gFailingStarts > 0) {
        --gFailingStarts;
        return false;
    }
    static const auto start = reinterpret_cast<bool (*)()>(dlsym(RTLD_NEXT, "xmp_init"));
    return start && start();
}

namespace {

const char* const kTiff = "http://ns.adobe.com/tiff/1.0/";
const char* const kExif = "http://ns.adobe.com/exif/1.0/";
const char* const kAux = "http://ns.adobe.com/exif/1.0/aux/";
const char* const kXmpBasic = "http://ns.adobe.com/xap/1.0/";
const char* const kCustom = "http://ns.quorvel.test/custom/1.0/";

std::string packetOf(const std::string& description) {
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\""
           " xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" xmlns:aux=\"http://ns.adobe.com/exif/1.0/aux/\""
           " xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:qv=\"http://ns.quorvel.test/custom/1.0/\"" +
           description + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

// A camera that states everything the packet can carry: make, model, orientation, serial
// number, ISO, exposure, aperture, focal length, capture time and lens.
fixture::MosaicFile fullSpec(const std::string& packet) {
    fixture::TiffWriter w;
    fixture::MosaicFile s;
    s.width = 64;
    s.height = 48;
    s.ifd0Tags[dng::tag::Make] = w.ascii("Quorvel");
    s.ifd0Tags[dng::tag::Model] = w.ascii("Fixture");
    s.ifd0Tags[dng::tag::Orientation] = w.shorts({6});
    s.ifd0Tags[dng::tag::CameraSerialNumber] = w.ascii("SN-4242");
    s.exifTags[dng::tag::ISOSpeedRatings] = w.shorts({400});
    s.exifTags[dng::tag::ExposureTime] = w.rationals({{1, 250}});
    s.exifTags[dng::tag::FNumber] = w.rationals({{28, 10}});
    s.exifTags[dng::tag::FocalLength] = w.rationals({{50, 1}});
    s.exifTags[dng::tag::DateTimeOriginal] = w.ascii("2026:12:17 06:30:15");
    s.exifTags[dng::tag::LensModel] = w.ascii("Quorvel 50mm F2.8");
    if (!packet.empty()) s.ifd0Tags[dng::tag::XMP] = w.bytes(std::vector<uint8_t>(packet.begin(), packet.end()));
    return s;
}

std::string str(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// The synchronised values of fullSpec, as the packet must hold them.
void expectFullValues(const std::vector<uint8_t>& packet) {
    EXPECT_EQ(dng::xmpProperty(packet, kTiff, "Make"), "Quorvel");
    EXPECT_EQ(dng::xmpProperty(packet, kTiff, "Model"), "Fixture");
    EXPECT_EQ(dng::xmpProperty(packet, kTiff, "Orientation"), "6");
    EXPECT_EQ(dng::xmpProperty(packet, kExif, "ISOSpeedRatings[1]"), "400");
    EXPECT_EQ(dng::xmpProperty(packet, kExif, "ISOSpeedRatings[2]"), "");
    EXPECT_EQ(dng::xmpProperty(packet, kExif, "ExposureTime"), "1/250");
    EXPECT_EQ(dng::xmpProperty(packet, kExif, "FNumber"), "28/10");
    EXPECT_EQ(dng::xmpProperty(packet, kExif, "FocalLength"), "50/1");
    EXPECT_EQ(dng::xmpProperty(packet, kExif, "DateTimeOriginal"), "2026-12-17T06:30:15");
    EXPECT_EQ(dng::xmpProperty(packet, kAux, "SerialNumber"), "SN-4242");
    EXPECT_EQ(dng::xmpProperty(packet, kAux, "Lens"), "Quorvel 50mm F2.8");
    // The ISO speeds are an ordered array, as the EXIF schema defines them.
    const std::string text = str(packet);
    const size_t iso = text.find("<exif:ISOSpeedRatings>");
    ASSERT_NE(iso, std::string::npos) << text;
    EXPECT_EQ(text.find("<rdf:", iso), text.find("<rdf:Seq>", iso)) << text;
}

std::unique_ptr<fixture::ReadResult> readQuietly(const std::vector<uint8_t>& bytes, std::string* err = nullptr) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto r = fixture::readDng(bytes);
    const std::string e = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    if (err) *err = e;
    return r;
}

struct PacketCase {
    const char* name;
    std::string description;  // attributes and elements of the packet's rdf:Description
};

void PrintTo(const PacketCase& c, std::ostream* os) { *os << c.name; }

class XmpSyncPacket : public ::testing::TestWithParam<PacketCase> {};

TEST_P(XmpSyncPacket, TakesTheNegativesValuesAndKeepsEverythingElse) {
    auto r = readQuietly(fixture::buildMosaic(fullSpec(packetOf(GetParam().description))));
    ASSERT_EQ(r->code, 0);
    dng::Negative& n = *r->negative;
    EXPECT_NO_THROW(n.SynchronizeMetadata());
    expectFullValues(n.xmpPacket());
    EXPECT_EQ(dng::xmpProperty(n.xmpPacket(), kCustom, "Note"), "kept");
    EXPECT_EQ(dng::xmpProperty(n.xmpPacket(), kXmpBasic, "Rating"), "4");
    EXPECT_EQ(dng::xmpProperty(n.xmpPacket(), kExif, "ExposureBiasValue"), "-1/3");

    // A packet already in line is left byte for byte, so a written file reads back the same.
    const std::vector<uint8_t> once = n.xmpPacket();
    n.SynchronizeMetadata();
    EXPECT_EQ(n.xmpPacket(), once);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XmpSyncPacket,
    ::testing::Values(
        PacketCase{"lacking", " qv:Note=\"kept\" xmp:Rating=\"4\" exif:ExposureBiasValue=\"-1/3\">"},
        PacketCase{"disagreeing",
                   " qv:Note=\"kept\" xmp:Rating=\"4\" exif:ExposureBiasValue=\"-1/3\" tiff:Make=\"Other\""
                   " tiff:Model=\"Wrong\" tiff:Orientation=\"1\" exif:ExposureTime=\"1/30\" exif:FNumber=\"4/1\""
                   " exif:FocalLength=\"24/1\" exif:DateTimeOriginal=\"2001-01-01T00:00:00\" aux:SerialNumber=\"X\""
                   " aux:Lens=\"Old lens\"><exif:ISOSpeedRatings><rdf:Seq><rdf:li>100</rdf:li><rdf:li>200</rdf:li>"
                   "</rdf:Seq></exif:ISOSpeedRatings>"},
        // Values of the wrong form: an unordered ISO array, a make held as an array.
        PacketCase{"wrong_form",
                   " qv:Note=\"kept\" xmp:Rating=\"4\" exif:ExposureBiasValue=\"-1/3\"><exif:ISOSpeedRatings>"
                   "<rdf:Bag><rdf:li>400</rdf:li></rdf:Bag></exif:ISOSpeedRatings><tiff:Make><rdf:Bag>"
                   "<rdf:li>Other</rdf:li></rdf:Bag></tiff:Make>"}),
    [](const ::testing::TestParamInfo<PacketCase>& info) { return std::string(info.param.name); });

// Without a packet the negative gets a minimal one with what it knows, and nothing it does not.
TEST(XmpSync, NoPacketGetsAMinimalOne) {
    auto full = readQuietly(fixture::buildMosaic(fullSpec("")));
    ASSERT_EQ(full->code, 0);
    ASSERT_TRUE(full->negative->xmpPacket().empty());
    full->negative->SynchronizeMetadata();
    EXPECT_TRUE(dng::xmpIsWellFormed(full->negative->xmpPacket()));
    expectFullValues(full->negative->xmpPacket());

    // Only make, model and orientation known: no exposure, lens or date is invented.
    auto bare = readQuietly(fixture::buildMosaic(fixture::MosaicFile()));
    ASSERT_EQ(bare->code, 0);
    bare->negative->SynchronizeMetadata();
    const auto& packet = bare->negative->xmpPacket();
    EXPECT_EQ(dng::xmpProperty(packet, kTiff, "Make"), "Quorvel");
    EXPECT_EQ(dng::xmpProperty(packet, kTiff, "Orientation"), "1");
    for (const auto& [ns, name] : std::vector<std::pair<const char*, const char*>>{
             {kExif, "ISOSpeedRatings"}, {kExif, "ExposureTime"}, {kExif, "FNumber"}, {kExif, "FocalLength"},
             {kExif, "DateTimeOriginal"}, {kAux, "SerialNumber"}, {kAux, "Lens"}})
        EXPECT_EQ(str(packet).find(name), std::string::npos) << name << " invented:\n" << str(packet);
}

// What the negative does not know is neither removed from the packet nor changed.
TEST(XmpSync, ValuesTheNegativeLacksStayAsThePacketHasThem) {
    const std::string packet = packetOf(" tiff:Make=\"Other\" exif:ExposureTime=\"1/60\" aux:Lens=\"Packet lens\">");
    fixture::TiffWriter w;
    fixture::MosaicFile s;  // no EXIF directory
    s.ifd0Tags[dng::tag::XMP] = w.bytes(std::vector<uint8_t>(packet.begin(), packet.end()));
    auto r = readQuietly(fixture::buildMosaic(s));
    ASSERT_EQ(r->code, 0);
    r->negative->SynchronizeMetadata();
    const auto& synced = r->negative->xmpPacket();
    EXPECT_EQ(dng::xmpProperty(synced, kTiff, "Make"), "Quorvel");
    EXPECT_EQ(dng::xmpProperty(synced, kExif, "ExposureTime"), "1/60");
    EXPECT_EQ(dng::xmpProperty(synced, kAux, "Lens"), "Packet lens");
}

// A packet the toolkit cannot parse is kept as it was; the warning names the reason.
TEST(XmpSync, UnparsablePacketIsKeptWithAWarning) {
    struct Broken {
        std::string packet, reason;
    };
    const std::vector<Broken> cases = {
        {"<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF", "not well-formed XML"},
        {packetOf(" tiff:Make=\"Other\">") + "</x:xmpmeta>", "not well-formed XML"},
        {std::string("\0\0\0\0", 4), "nothing but padding"},
    };
    for (const Broken& c : cases) {
        fixture::TiffWriter w;
        fixture::MosaicFile s = fullSpec("");
        s.ifd0Tags[dng::tag::XMP] = w.bytes(std::vector<uint8_t>(c.packet.begin(), c.packet.end()));
        auto r = readQuietly(fixture::buildMosaic(s));
        ASSERT_EQ(r->code, 0) << c.packet;
        const std::vector<uint8_t> before = r->negative->xmpPacket();
        ASSERT_FALSE(before.empty());
        testing::internal::CaptureStderr();
        EXPECT_NO_THROW(r->negative->SynchronizeMetadata()) << c.packet;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r->negative->xmpPacket(), before) << c.packet;
        EXPECT_NE(err.find("XMP packet of fixture.dng is kept as it was"), std::string::npos) << err;
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        // The EXIF record is still brought in line.
        EXPECT_EQ(r->negative->exif().make, "Quorvel");
    }
}

// A frame reader holds the toolkit lock for reading; synchronising under it must not wait behind
// a probe that queued to terminate the toolkit meanwhile (that would deadlock both).
TEST(XmpSync, SynchronisingUnderTheReadLockWithAProbeWaiting) {
    auto r = readQuietly(fixture::buildMosaic(fullSpec("")));
    ASSERT_EQ(r->code, 0);
    std::thread probe;
    {
        QReadLocker reader(&dng::xmpLock());
        probe = std::thread([] {
            QWriteLocker lock(&dng::xmpLock());
            dng::XmpSdk::InitializeSDK();
            dng::XmpSdk::TerminateSDK();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        r->negative->SynchronizeMetadata();
    }
    probe.join();
    expectFullValues(r->negative->xmpPacket());
}

// The written file carries the synchronised packet: our reader and exiftool both see it.
TEST(XmpSync, WrittenFileCarriesTheSynchronisedPacket) {
    writetest::TempDir dir;
    const std::string input = dir.file("in.dng"), output = dir.file("out.dng");
    const std::string packet = packetOf(" qv:Note=\"kept\" tiff:Make=\"Other\" tiff:Model=\"Wrong\">"
                                        "<exif:ISOSpeedRatings><rdf:Seq><rdf:li>100</rdf:li></rdf:Seq>"
                                        "</exif:ISOSpeedRatings>");
    fixture::MosaicFile spec = fullSpec(packet);
    spec.width = 256;
    spec.height = 192;
    const std::vector<uint8_t> bytes = fixture::buildMosaic(spec);
    std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    testing::internal::CaptureStdout();
    auto frame = writetest::loadToStage3(input);
    writetest::writeFrame(*frame, output);
    auto back = writetest::loadToStage3(output);
    testing::internal::GetCapturedStdout();

    const auto& written = back->info.xmp;
    expectFullValues(written);
    EXPECT_EQ(dng::xmpProperty(written, kCustom, "Note"), "kept");

    if (writetest::requireTool("exiftool")) {
        const std::string json = writetest::run("exiftool -j -n -G1 -XMP:all -a '" + output + "' 2>&1");
        const QJsonObject x = QJsonDocument::fromJson(QByteArray::fromStdString(json)).array().at(0).toObject();
        EXPECT_EQ(x.value("XMP-tiff:Make").toString(), "Quorvel") << json;
        EXPECT_EQ(x.value("XMP-tiff:Model").toString(), "Fixture") << json;
        EXPECT_EQ(x.value("XMP-tiff:Orientation").toInt(), 6) << json;
        EXPECT_EQ(x.value("XMP-exif:ISO").toInt(), 400) << json;
        EXPECT_DOUBLE_EQ(x.value("XMP-exif:ExposureTime").toDouble(), 0.004) << json;
        EXPECT_DOUBLE_EQ(x.value("XMP-exif:FNumber").toDouble(), 2.8) << json;
        EXPECT_DOUBLE_EQ(x.value("XMP-exif:FocalLength").toDouble(), 50.0) << json;
        EXPECT_EQ(x.value("XMP-exif:DateTimeOriginal").toString(), "2026:12:17 06:30:15") << json;
        EXPECT_EQ(x.value("XMP-aux:SerialNumber").toString(), "SN-4242") << json;
        EXPECT_EQ(x.value("XMP-aux:Lens").toString(), "Quorvel 50mm F2.8") << json;
        EXPECT_EQ(x.value("XMP-qv:Note").toString(), "kept") << json;
    }
}

}  // namespace

namespace {

const char* const kCrs = "http://ns.adobe.com/camera-raw-settings/1.0/";

std::string repeat(const std::string& s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// A packet of the given rdf:Description elements.
std::string rdfOf(const std::string& descriptions) {
    return "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
           "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">" +
           descriptions + "</rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
}

// An rdf:Description (at depth 3, with 2 attributes of its own) holding `attributes` and `body`.
std::string describe(const std::string& attributes, const std::string& body = "") {
    return "<rdf:Description rdf:about=\"\" xmlns:qv=\"http://ns.quorvel.test/custom/1.0/\"" + attributes + ">" + body +
           "</rdf:Description>";
}

std::string attributes(size_t n, const std::string& prefix = "qv:a") {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += " " + prefix + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    return out;
}

// `levels` elements nested in the Description, each opened by `open` and closed by `close`,
// around `inner`.
std::string nested(const std::string& open, const std::string& close, size_t levels, const std::string& inner) {
    return repeat(open, levels) + inner + repeat(close, levels);
}

std::string utf16le(const std::string& ascii) {
    std::string out = "\xff\xfe";
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
}

// What a raw editor writes: a few hundred develop settings on one element, a history, local
// corrections a dozen levels deep with brush strokes of many points, two dozen namespaces.
std::string editorPacket() {
    std::string ns;
    for (int i = 0; i < 20; ++i) ns += " xmlns:e" + std::to_string(i) + "=\"http://ns.editor.test/" + std::to_string(i) + "/\"";
    std::string settings = " xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\" crs:Exposure2012=\"+0.50\"";
    settings += attributes(380, "crs:Setting") + ns;
    std::string history = "<qv:History><rdf:Seq>";
    for (int i = 0; i < 60; ++i)
        history += "<rdf:li rdf:parseType=\"Resource\"><qv:action>saved</qv:action><qv:when>2026-12-17T06:30:" +
                   std::to_string(10 + i % 50) + "</qv:when></rdf:li>";
    history += "</rdf:Seq></qv:History>";
    std::string dabs;
    for (int i = 0; i < 3000; ++i) dabs += "<rdf:li>d 0." + std::to_string(1000 + i) + " 0.5</rdf:li>";
    std::string masks = "<crs:MaskGroupBasedCorrections><rdf:Seq>";
    for (int c = 0; c < 20; ++c)
        masks += "<rdf:li><rdf:Description crs:What=\"Correction\"" + attributes(40, "crs:Local") +
                 "><crs:CorrectionMasks><rdf:Seq><rdf:li><rdf:Description crs:What=\"Mask/Paint\">"
                 "<crs:Masks><rdf:Seq><rdf:li rdf:parseType=\"Resource\"><crs:Dabs><rdf:Seq>" +
                 (c == 0 ? dabs : std::string("<rdf:li>d 0.1 0.2</rdf:li>")) +
                 "</rdf:Seq></crs:Dabs></rdf:li></rdf:Seq></crs:Masks></rdf:Description></rdf:li></rdf:Seq>"
                 "</crs:CorrectionMasks></rdf:Description></rdf:li>";
    masks += "</rdf:Seq></crs:MaskGroupBasedCorrections>";
    return rdfOf(describe(settings, history + masks));
}

struct LimitCase {
    const char* name;
    std::string packet;
    const char* limit;  // in the warning; empty when the packet is within the limits
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

std::vector<LimitCase> limitCases() {
    const std::string resource = "<qv:e rdf:parseType=\"Resource\">", leaf = "<qv:leaf>v</qv:leaf>";
    // The Description is at depth 3.
    const size_t inner = dng::kXmpMaxDepth - 3;
    // Two attributes of the Description's own, the rest up to the limit.
    const size_t free = dng::kXmpMaxPropertiesPerElement - 2;
    std::string spread;
    for (int i = 0; i < 3; ++i) spread += describe(attributes(free / 3 + 1, "qv:d" + std::to_string(i) + "_"));
    std::string siblings;
    for (size_t i = 0; i <= free; ++i) siblings += "<qv:s" + std::to_string(i) + ">1</qv:s" + std::to_string(i) + ">";
    // x, rdf and qv are declared already; one prefix for many namespaces is the toolkit's worst case.
    std::string spaces = "<qv:list><rdf:Bag>";
    for (size_t i = 3; i <= dng::kXmpMaxNamespaces; ++i)
        spaces += "<rdf:li xmlns:n=\"http://ns.quorvel.test/" + std::to_string(i) + "/\" n:f=\"1\"/>";
    spaces += "</rdf:Bag></qv:list>";
    const std::string plainTooDeep = rdfOf(describe("", nested("<qv:e>", "</qv:e>", inner + 1, "v")));
    return {
        {"resource_nesting_at_the_limit", rdfOf(describe("", nested(resource, "</qv:e>", inner - 1, leaf))), ""},
        {"plain_nesting", plainTooDeep, "deeper than 256 levels"},
        {"resource_nesting", rdfOf(describe("", nested(resource, "</qv:e>", inner, leaf))), "deeper than 256 levels"},
        {"bag_nesting", rdfOf(describe("", "<qv:e>" + nested("<rdf:Bag><rdf:li>", "</rdf:li></rdf:Bag>", inner / 2 + 1, "v") + "</qv:e>")),
         "deeper than 256 levels"},
        {"utf16_nesting", utf16le(plainTooDeep), "deeper than 256 levels"},
        {"attributes_at_the_limit", rdfOf(describe(attributes(free))), ""},
        {"attributes", rdfOf(describe(attributes(free + 1))), "more than 2048 attributes and properties on one element"},
        // The toolkit gathers the top-level properties of every Description under one node.
        {"attributes_spread_over_descriptions", rdfOf(spread), "more than 2048 attributes and properties"},
        {"sibling_elements", rdfOf(describe("", siblings)), "more than 2048 attributes and properties"},
        // Array items are appended without a look-up and do not count.
        {"array_items", rdfOf(describe("", "<qv:list><rdf:Seq>" + repeat("<rdf:li>v</rdf:li>", 3 * free) + "</rdf:Seq></qv:list>")), ""},
        {"namespaces_sharing_a_prefix", rdfOf(describe("", spaces)), "more than 256 namespaces"},
        {"oversized", rdfOf(describe(" qv:Note=\"" + std::string(dng::kXmpMaxBytes, 'x') + "\"")), "larger than 2097152 bytes"},
        {"editor_settings", editorPacket(), ""},
    };
}

class XmpLimits : public ::testing::TestWithParam<LimitCase> {};

// A packet past a limit never reaches the toolkit: the frame reads on without it, with one
// warning that names the file and the limit, and the output gets a fresh packet. One within the
// limits is read and kept.
TEST_P(XmpLimits, PacketPastALimitIsIgnoredWithOneWarning) {
    const LimitCase& c = GetParam();
    const std::vector<uint8_t> packet(c.packet.begin(), c.packet.end());
    const std::string exceeded = dng::xmpExceededLimit(packet);
    if (*c.limit) EXPECT_NE(exceeded.find(c.limit), std::string::npos) << exceeded;
    else EXPECT_EQ(exceeded, "");
    std::string err;
    fixture::MosaicFile spec = fullSpec("");
    spec.ifd0Tags[dng::tag::XMP] = fixture::TiffWriter().bytes(packet);
    auto r = readQuietly(fixture::buildMosaic(spec), &err);
    ASSERT_EQ(r->code, 0) << err;
    dng::Negative& n = *r->negative;
    if (!*c.limit) {
        EXPECT_EQ(err.find("XMP packet"), std::string::npos) << err;
        EXPECT_EQ(n.xmpPacket(), packet);
        EXPECT_TRUE(dng::xmpIsWellFormed(packet));
        // Brought in line where it then keeps the limits; a packet at a limit that the added values
        // would take past it stays as it was, so that the written file reads it again.
        testing::internal::CaptureStderr();
        n.SynchronizeMetadata();
        const std::string synced = testing::internal::GetCapturedStderr();
        EXPECT_EQ(dng::xmpExceededLimit(n.xmpPacket()), "");
        if (n.xmpPacket() == packet)
            EXPECT_NE(synced.find("kept as it was, not brought in line with its metadata: brought in line, it would be "
                                  "ignored when read again: it has more than 2048 attributes"),
                      std::string::npos)
                << synced;
        else
            EXPECT_NE(str(n.xmpPacket()).find("Quorvel"), std::string::npos);
        return;
    }
    const std::string warning = "the XMP packet of fixture.dng is ignored: " + exceeded + "\n";
    const size_t at = err.find(warning);
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find("XMP packet", at + warning.size()), std::string::npos) << "more than one warning:\n" << err;
    EXPECT_TRUE(n.xmpPacket().empty());
    // Nor do the toolkit's own entry points let it through.
    EXPECT_FALSE(dng::xmpIsWellFormed(packet));
    std::vector<uint8_t> copy = packet;
    std::string reason;
    EXPECT_FALSE(dng::xmpSetProperties(copy, {{kTiff, "Make", {"Quorvel"}}}, &reason));
    EXPECT_NE(reason.find(c.limit), std::string::npos) << reason;
    EXPECT_EQ(copy, packet);

    testing::internal::CaptureStderr();
    n.SynchronizeMetadata();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    expectFullValues(n.xmpPacket());
    EXPECT_EQ(str(n.xmpPacket()).find("quorvel.test"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, XmpLimits, ::testing::ValuesIn(limitCases()),
                         [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

// The editor's packet is not only kept but read whole: a setting and a value a dozen levels down.
TEST(XmpLimits, EditorPacketIsReadWhole) {
    const std::string text = editorPacket();
    const std::vector<uint8_t> packet(text.begin(), text.end());
    EXPECT_EQ(dng::xmpProperty(packet, kCrs, "Exposure2012"), "+0.50");
    EXPECT_EQ(dng::xmpProperty(packet, kCrs, "MaskGroupBasedCorrections[1]/crs:CorrectionMasks[1]/crs:Masks[1]/crs:Dabs[3000]"),
              "d 0.3999 0.5");
}

}  // namespace

namespace {

std::string freshUri(const std::string& batch, size_t i) {
    return "http://ns.quorvel.test/" + batch + "/" + std::to_string(i) + "/";
}

// A packet of `count` rdf:Description elements, each declaring a namespace of its own under the
// one prefix n and setting its property f to its index: a prefix clash for every namespace after
// the first, the toolkit's costliest registration.
std::vector<uint8_t> freshNamespaces(const std::string& batch, size_t count) {
    std::string descriptions;
    for (size_t i = 0; i < count; ++i)
        descriptions += "<rdf:Description rdf:about=\"\" xmlns:n=\"" + freshUri(batch, i) + "\" n:f=\"" + std::to_string(i) +
                        "\"/>";
    const std::string text = rdfOf(descriptions);
    return std::vector<uint8_t>(text.begin(), text.end());
}

// x and rdf are declared besides.
constexpr size_t kFresh = dng::kXmpMaxNamespaces - 2;

// The prefix the toolkit gave `uri`, as "n_12_:"; empty when it does not hold the namespace.
std::string registeredPrefix(const std::string& uri) {
    XmpStringPtr prefix = xmp_string_new();
    std::string out;
    if (xmp_namespace_prefix(uri.c_str(), prefix)) out = xmp_string_cstr(prefix);
    xmp_string_free(prefix);
    return out;
}

// How many namespaces came before `uri` under the prefix n: the length of the search the toolkit
// made to register it.
size_t clashesBefore(const std::string& uri) {
    const std::string prefix = registeredPrefix(uri);
    if (prefix == "n:") return 0;
    EXPECT_EQ(prefix.rfind("n_", 0), 0u) << prefix;
    return prefix.size() > 2 ? std::stoul(prefix.substr(2)) : 0;
}

// Packets that each declare as many fresh namespaces as a packet may, under one prefix: the
// registry starts afresh before it passes its bound, so the search for a free prefix stays short
// and every packet still reads whole. Namespaces that every frame declares again cost nothing.
TEST(XmpRegistry, FreshNamespacesAcrossPacketsStayBounded) {
    const size_t packets = 4 * dng::kXmpMaxRegisteredNamespaces / kFresh + 1;
    for (size_t p = 0; p < packets; ++p) {
        const std::string batch = "p" + std::to_string(p);
        const std::vector<uint8_t> packet = freshNamespaces(batch, kFresh);
        ASSERT_EQ(dng::xmpExceededLimit(packet), "");
        ASSERT_TRUE(dng::xmpIsWellFormed(packet)) << batch;
        EXPECT_LE(clashesBefore(freshUri(batch, kFresh - 1)), dng::kXmpMaxRegisteredNamespaces) << batch;
        EXPECT_EQ(dng::xmpProperty(packet, freshUri(batch, kFresh - 1).c_str(), "f"), std::to_string(kFresh - 1));
    }
    EXPECT_EQ(registeredPrefix(freshUri("p0", 0)), "") << "the first packet's namespaces are still registered";

    // An editor's packet declares two dozen namespaces; read again and again, as a burst's frames
    // are, it never sets the toolkit back, which would make every reader wait.
    dng::XmpSdk::TerminateSDK();
    const std::vector<uint8_t> sentinel = freshNamespaces("sentinel", 1);
    ASSERT_TRUE(dng::xmpIsWellFormed(sentinel));
    const std::string editor = editorPacket();
    const std::vector<uint8_t> packet(editor.begin(), editor.end());
    for (size_t i = 0; i < 2 * dng::kXmpMaxRegisteredNamespaces / 20; ++i) ASSERT_TRUE(dng::xmpIsWellFormed(packet));
    EXPECT_NE(registeredPrefix(freshUri("sentinel", 0)), "");
}

// A toolkit that cannot start fails each use that needs it, counts none of their namespaces, and
// is started again by a later use. The packets fill half the registry each: had the failed uses
// been counted, the third would wait for ever for a reset of a toolkit that never ran.
TEST(XmpRegistry, AToolkitThatCannotStartFailsEachUseAndStartsForALaterOne) {
    dng::XmpSdk::TerminateSDK();
    gFailingStarts = 3;
    // (The second one namespace short, so that it keeps the limit once tiff is declared too.)
    const std::vector<uint8_t> first = freshNamespaces("unstarted0", kFresh), second = freshNamespaces("unstarted1", kFresh - 1),
                               third = freshNamespaces("unstarted2", kFresh);
    EXPECT_THROW(dng::xmpIsWellFormed(first), dng::Exception);
    std::vector<uint8_t> synced = second;
    std::string reason;
    EXPECT_FALSE(dng::xmpSetProperties(synced, {{kTiff, "Make", {"Quorvel"}}}, &reason));
    EXPECT_EQ(reason, "The XMP toolkit could not be initialised");
    EXPECT_EQ(synced, second);
    EXPECT_THROW(dng::xmpProperty(third, freshUri("unstarted2", 0).c_str(), "f"), dng::Exception);
    EXPECT_FALSE(dng::XmpSdk::IsInitialized());
    ASSERT_EQ(gFailingStarts, 0);

    // Each packet in turn now starts the toolkit (or finds it started) and reads whole.
    for (const auto& [packet, batch] : {std::pair{first, "unstarted0"}, {second, "unstarted1"}, {third, "unstarted2"}}) {
        EXPECT_TRUE(dng::xmpIsWellFormed(packet)) << batch;
        EXPECT_EQ(dng::xmpProperty(packet, freshUri(batch, kFresh - 2).c_str(), "f"), std::to_string(kFresh - 2)) << batch;
    }
    EXPECT_TRUE(dng::XmpSdk::IsInitialized());
    // So does a frame's packet brought in line.
    synced = second;
    EXPECT_TRUE(dng::xmpSetProperties(synced, {{kTiff, "Make", {"Quorvel"}}}, &reason)) << reason;
    EXPECT_EQ(dng::xmpProperty(synced, kTiff, "Make"), "Quorvel");
}

// Frame readers on several threads, each under the read lock, while their namespace-heavy
// packets set the toolkit back again and again and a probe terminates it between reads: a reset
// waits for every packet in use, so each one parses, reads and is rewritten whole.
TEST(XmpRegistry, ResetsWaitForPacketsInUse) {
    constexpr int kReaders = 4, kPackets = 8;
    std::atomic<int> running{kReaders};
    std::vector<std::thread> threads;
    for (int t = 0; t < kReaders; ++t)
        threads.emplace_back([t, &running] {
            for (int k = 0; k < kPackets; ++k) {
                const std::string batch = "t" + std::to_string(t) + "-" + std::to_string(k);
                // One namespace short of the limit, so that it keeps it once tiff is declared too.
                const std::vector<uint8_t> packet = freshNamespaces(batch, kFresh - 1);
                QReadLocker reader(&dng::xmpLock());
                EXPECT_EQ(dng::xmpProperty(packet, freshUri(batch, kFresh - 2).c_str(), "f"), std::to_string(kFresh - 2));
                std::vector<uint8_t> synced = packet;
                std::string reason;
                EXPECT_TRUE(dng::xmpSetProperties(synced, {{kTiff, "Make", {"Quorvel"}}}, &reason)) << reason;
                EXPECT_EQ(dng::xmpProperty(synced, kTiff, "Make"), "Quorvel");
                EXPECT_EQ(dng::xmpProperty(synced, freshUri(batch, 7).c_str(), "f"), "7");
            }
            --running;
        });
    threads.emplace_back([&running] {
        while (running > 0) {
            {
                QWriteLocker probe(&dng::xmpLock());
                dng::XmpSdk::InitializeSDK();
                dng::XmpSdk::TerminateSDK();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    for (std::thread& t : threads) t.join();
}

}  // namespace

namespace {

// What a packet holds besides the values brought in line, as the toolkit reads it and writes it
// again: two packets that give the same hold the same values. Empty when it does not parse.
std::string besidesTheSynchronisedValues(const std::vector<uint8_t>& packet) {
    dng::XmpSdk::InitializeSDK();
    XmpPtr xmp = xmp_new(reinterpret_cast<const char*>(packet.data()), packet.size());
    if (!xmp) return {};
    for (const char* name : {"Make", "Model", "Orientation"}) xmp_delete_property(xmp, kTiff, name);
    for (const char* name : {"ISOSpeedRatings", "ExposureTime", "FNumber", "FocalLength", "DateTimeOriginal"})
        xmp_delete_property(xmp, kExif, name);
    for (const char* name : {"SerialNumber", "Lens"}) xmp_delete_property(xmp, kAux, name);
    XmpStringPtr out = xmp_string_new();
    std::string text;
    if (xmp_serialize(xmp, out, XMP_SERIAL_OMITPACKETWRAPPER | XMP_SERIAL_USECOMPACTFORMAT | XMP_SERIAL_OMITALLFORMATTING, 0))
        text = xmp_string_cstr(out);
    xmp_string_free(out);
    xmp_free(xmp);
    return text;
}

struct ShapeCase {
    fixture::XmpShape shape;
    std::string name;
    size_t bytes;
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

std::vector<ShapeCase> shapeCases(const std::vector<size_t>& sizes) {
    std::vector<ShapeCase> cases;
    for (const auto& [shape, name] : fixture::xmpShapes())
        for (size_t bytes : sizes) cases.push_back({shape, std::string(name) + "_" + std::to_string(bytes >> 10) + "_KiB", bytes});
    return cases;
}

std::string caseName(const ::testing::TestParamInfo<ShapeCase>& info) { return info.param.name; }

class XmpRoundTrip : public ::testing::TestWithParam<ShapeCase> {};

// A packet the reader took whole, written with a frame and read again, twice over as two merges
// would: every value comes back. One that keeps the limits once brought in line is written so,
// compactly; one that would not (the toolkit writes some longer than they came: a packet at the
// size limit, say) is written as it was read, with one warning. exiftool reads what was written.
TEST_P(XmpRoundTrip, APacketReadWholeIsReadWholeAfterEachWrite) {
    const ShapeCase& c = GetParam();
    const std::string text = fixture::xmpAtTheLimits(c.shape, c.bytes);
    const std::vector<uint8_t> packet(text.begin(), text.end());
    ASSERT_EQ(packet.size(), c.bytes);
    ASSERT_EQ(dng::xmpExceededLimit(packet), "");
    std::string values;  // what it holds, once a write has changed it

    writetest::TempDir dir;
    std::string input = dir.file("in.dng");
    const std::vector<uint8_t> bytes = fixture::buildMosaic(fullSpec(text));
    std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    for (int merge = 1; merge <= 2; ++merge) {
        SCOPED_TRACE("write " + std::to_string(merge));
        const std::string output = dir.file("out" + std::to_string(merge) + ".dng");
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        auto frame = writetest::loadToStage3(input);
        writetest::writeFrame(*frame, output);
        dng::Host host;
        dng::Info back;
        const int32_t parsed = dng::parseDngInfo(std::wstring(output.begin(), output.end()), host, back, dng::DngOptions());
        const std::string err = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(parsed, 0);
        const std::vector<uint8_t>& written = back.xmp;
        EXPECT_EQ(dng::xmpExceededLimit(written), "");
        if (written == packet) {
            EXPECT_NE(err.find("the XMP packet of " + input +
                               " is kept as it was, not brought in line with its metadata: brought in line, it would be "
                               "ignored when read again: it is larger than 2097152 bytes"),
                      std::string::npos)
                << err;
        } else {
            EXPECT_EQ(err.find("XMP packet"), std::string::npos) << err;
            // (Each look-up parses the packet again: one stands for the values brought in line.)
            EXPECT_EQ(dng::xmpProperty(written, kTiff, "Make"), "Quorvel");
            if (values.empty()) values = besidesTheSynchronisedValues(packet);
            ASSERT_NE(values.find("http://ns.quorvel.test/shape/1.0/"), std::string::npos);
            EXPECT_TRUE(besidesTheSynchronisedValues(written) == values) << "values were lost or changed";
            // Without indentation, about the size it came in.
            EXPECT_LT(written.size(), c.bytes + c.bytes / 8);
        }
        // What we wrote ourselves. (exiftool spells out the path of every value of deep structures,
        // a minute's work for 1 MiB.)
        if (merge == 2 && written != packet && c.shape != fixture::XmpShape::DeepAndWide && writetest::requireTool("exiftool")) {
            const std::string json = writetest::run("exiftool -j -G1 -XMP:all -a '" + output + "' 2>/dev/null");
            const QJsonObject x = QJsonDocument::fromJson(QByteArray::fromStdString(json)).array().at(0).toObject();
            EXPECT_FALSE(x.contains("ExifTool:Warning") || x.contains("ExifTool:Error")) << json.substr(0, 2000);
            EXPECT_TRUE(x.keys().filter("XMP-q:").size() > 0) << json.substr(0, 2000);
            EXPECT_EQ(x.value("XMP-tiff:Make").toString(), "Quorvel");
        }
        input = output;
    }
}

// Half the size limit, brought in line and written compactly; the whole limit, written as read.
INSTANTIATE_TEST_SUITE_P(Shapes, XmpRoundTrip, ::testing::ValuesIn(shapeCases({dng::kXmpMaxBytes / 2, dng::kXmpMaxBytes})),
                         caseName);

// The peak resident memory of a process while `work` runs in it, over what it held before.
int64_t peakGrowth(const std::function<void()>& work) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        auto status = [](const char* key) -> int64_t {
            std::ifstream f("/proc/self/status");
            std::string line;
            while (std::getline(f, line))
                if (line.rfind(key, 0) == 0) return std::stoll(line.substr(std::strlen(key))) * 1024;
            return -1;
        };
        // What the allocator holds free would hide the parse's growth: it goes back first, and
        // the peak starts afresh.
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        const int64_t before = status("VmHWM:");
        work();
        const int64_t growth = status("VmHWM:") - before;
        (void)!write(fds[1], &growth, sizeof growth);
        _exit(0);
    }
    close(fds[1]);
    int64_t growth = -1;
    if (read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
    close(fds[0]);
    waitpid(child, nullptr, 0);
    return growth;
}

class XmpWeight : public ::testing::TestWithParam<ShapeCase> {};

// The memory gate weighs a packet it lets through to the toolkit at kXmpParsedBytesPerByte times
// its size: no packet within the limits may cost more when parsed, whatever its shape.
TEST_P(XmpWeight, AParsedPacketCostsNoMoreThanItIsWeighed) {
    const ShapeCase& c = GetParam();
    const std::string text = fixture::xmpAtTheLimits(c.shape, c.bytes);
    const std::vector<uint8_t> packet(text.begin(), text.end());
    dng::XmpSdk::InitializeSDK();
    const int64_t growth = peakGrowth([&] {
        if (!dng::xmpIsWellFormed(packet)) _exit(1);
    });
    ASSERT_GT(growth, int64_t(8 * c.bytes)) << "the measurement saw nothing of the parse";
    EXPECT_LE(growth, int64_t(dng::kXmpParsedBytesPerByte * c.bytes))
        << "a packet of " << c.bytes << " bytes parsed into " << double(growth) / double(c.bytes) << " times its size";
}

INSTANTIATE_TEST_SUITE_P(Shapes, XmpWeight, ::testing::ValuesIn(shapeCases({dng::kXmpMaxBytes})), caseName);

}  // namespace
