// Read time of DNG files through the reading layer: stage 1 (parse and decode) and stage 2
// (opcodes, linearisation, kept raw copy) measured apart, median of several runs.
//   dng_read_bench [runs]
//   dng_read_bench [runs] [--concurrent N] FILE...
//   dng_read_bench --xmp-namespaces N
// With files, those are measured in place of the built-in ones. With --concurrent, N readers run
// at once, as the load step runs them (header parse, then the full read to stage 1), reader i on
// FILE i modulo their number; each run prints its wall time and every reader's time.
// With --xmp-namespaces, N small frames are read one after another, each with a packet that
// declares as many fresh namespaces under one prefix as a packet may; it prints the total time.

#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dng/host.h"
#include "dng/info.h"
#include "dng/negative.h"
#include "dng/reader.h"
#include "dng/xmp.h"
#include "fixture_dng.h"

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::atomic<int> gWarnings{0};

void quiet(QtMsgType type, const QMessageLogContext&, const QString&) {
    if (type == QtWarningMsg) ++gWarnings;
}

void bench(const char* label, const std::string& path, int runs) {
    std::vector<double> s1, s2;
    uint32_t w = 0, h = 0;
    for (int i = 0; i < runs; ++i) {
        dng::Host host;
        dng::Info info;
        std::unique_ptr<dng::Negative> neg;
        auto t0 = std::chrono::steady_clock::now();
        int rc = dng::readNegativeFromFile(std::wstring(path.begin(), path.end()), host, info, neg, dng::DngOptions());
        auto t1 = std::chrono::steady_clock::now();
        if (rc != 0 || !neg) {
            std::fprintf(stderr, "%s: read failed (%d)\n", label, rc);
            return;
        }
        w = neg->Stage1Image()->width();
        h = neg->Stage1Image()->height();
        neg->BuildStage2Image(host, 2);
        auto t2 = std::chrono::steady_clock::now();
        s1.push_back(std::chrono::duration<double>(t1 - t0).count());
        s2.push_back(std::chrono::duration<double>(t2 - t1).count());
    }
    double a = median(s1), b = median(s2);
    std::fprintf(stderr, "RESULT %-34s %5u x %-5u stage1 %7.3f s (%6.1f Mpx/s)  stage2 %7.3f s (%6.1f Mpx/s)\n", label, w, h,
                 a, w * double(h) / a / 1e6, b, w * double(h) / b / 1e6);
}

// N readers at once, as the load step runs them.
void benchConcurrent(const std::vector<std::string>& files, int readers, int runs) {
    std::vector<double> walls;
    for (int r = 0; r < runs; ++r) {
        std::vector<double> seconds(size_t(readers), -1.0);
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (int i = 0; i < readers; ++i)
            threads.emplace_back([&, i] {
                const std::string& path = files[size_t(i) % files.size()];
                const std::wstring wpath(path.begin(), path.end());
                dng::Host host;
                dng::Info info;
                std::unique_ptr<dng::Negative> neg;
                const auto t0 = std::chrono::steady_clock::now();
                int rc = dng::parseDngInfo(wpath, host, info, dng::DngOptions());
                if (rc == 0) rc = dng::readNegativeFromFile(wpath, host, info, neg, dng::DngOptions());
                if (rc == 0) seconds[size_t(i)] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            });
        for (std::thread& t : threads) t.join();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        walls.push_back(wall);
        std::fprintf(stderr, "run %d: %d readers, wall %.3f s, readers", r, readers, wall);
        for (double s : seconds) std::fprintf(stderr, s < 0 ? " failed" : " %.3f", s);
        std::fprintf(stderr, "\n");
    }
    std::fprintf(stderr, "RESULT %d concurrent readers: median wall %.3f s\n", readers, median(walls));
}

// A packet that declares the most namespaces a packet may, all under one prefix, none of them
// declared by an earlier frame: the XMP toolkit's most costly registration.
std::string namespaceHeavyPacket(int frame) {
    std::string items;
    // x, rdf and qv are three of them.
    for (size_t i = 3; i < dng::kXmpMaxNamespaces; ++i)
        items += "<rdf:li xmlns:n=\"http://ns.quorvel.test/" + std::to_string(frame) + "/" + std::to_string(i) +
                 "/\" n:f=\"1\"/>";
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:qv=\"http://ns.quorvel.test/custom/1.0/\"><qv:list><rdf:Bag>" +
           items + "</rdf:Bag></qv:list></rdf:Description></rdf:RDF></x:xmpmeta>";
}

void benchNamespaceHeavy(int frames) {
    std::vector<std::string> paths;
    for (int f = 0; f < frames; ++f) {
        fixture::MosaicFile s;
        s.width = 64;
        s.height = 48;
        const std::string packet = namespaceHeavyPacket(f);
        s.ifd0Tags[dng::tag::XMP] = fixture::TiffWriter().bytes(std::vector<uint8_t>(packet.begin(), packet.end()));
        paths.push_back(fixture::writeTemp(fixture::buildMosaic(s), "xmp-namespaces-" + std::to_string(f) + ".dng"));
    }
    int failed = 0;
    gWarnings = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& path : paths) {
        dng::Host host;
        dng::Info info;
        std::unique_ptr<dng::Negative> neg;
        if (dng::readNegativeFromFile(std::wstring(path.begin(), path.end()), host, info, neg, dng::DngOptions()) != 0 ||
            neg->xmpPacket().empty())
            ++failed;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "RESULT %d frames of %zu namespaces each: %.3f s, %d failed or lost their packet, %d warnings\n",
                 frames, dng::kXmpMaxNamespaces, wall, failed, gWarnings.load());
}

// A 6000 x 4000 mosaic with smooth structure and noise, like a real frame, in 14 bits.
std::vector<uint16_t> syntheticFrame(uint32_t w, uint32_t h) {
    std::vector<uint16_t> px(size_t(w) * h);
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 30.0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            double base = 2048 + 6000 * (0.5 + 0.5 * std::sin(x * 0.003) * std::cos(y * 0.004));
            double gain = ((y & 1) == 0 && (x & 1) == 0) ? 0.6 : ((y & 1) && (x & 1)) ? 0.8 : 1.0;
            px[size_t(y) * w + x] = uint16_t(std::clamp(base * gain + noise(rng), 0.0, 16383.0));
        }
    return px;
}

}  // namespace

int main(int argc, char** argv) {
    qInstallMessageHandler(quiet);
    int runs = 5, readers = 0, heavyFrames = 0;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--concurrent") == 0 && i + 1 < argc)
            readers = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--xmp-namespaces") == 0 && i + 1 < argc)
            heavyFrames = std::max(1, std::atoi(argv[++i]));
        else if (i == 1 && std::atoi(argv[i]) > 0)
            runs = std::atoi(argv[i]);
        else
            files.push_back(argv[i]);
    }
    // The layer's own progress lines would clutter the figures.
    if (!std::freopen("/dev/null", "w", stdout)) return 1;
    if (readers > 0 && files.empty()) {
        std::fprintf(stderr, "usage: dng_read_bench [runs] [--concurrent N] FILE...\n");
        return 2;
    }
    if (heavyFrames > 0) {
        benchNamespaceHeavy(heavyFrames);
        return 0;
    }
    if (readers > 0) {
        benchConcurrent(files, readers, runs);
        return 0;
    }
    if (!files.empty()) {
        for (const std::string& f : files) bench(f.c_str(), f, runs);
        return 0;
    }

    bench("canon-eos550d (14-bit packed)", std::string(QUORVEL_TEST_DATA_DIR) + "/dng/canon-eos550d-colorchart.dng", runs);

    const uint32_t w = 6000, h = 4000;
    fixture::MosaicFile s;
    s.width = w;
    s.height = h;
    s.bits = 14;
    s.pixels = syntheticFrame(w, h);
    s.tileWidth = s.tileLength = 256;
    fixture::TiffWriter tw;
    s.rawTags[dng::tag::BlackLevel] = tw.longs({2048});
    s.rawTags[dng::tag::WhiteLevel] = tw.longs({16383});
    s.compression = dng::kCompressionJPEG;
    std::string ljpeg = fixture::writeTemp(fixture::buildMosaic(s), "synthetic-24mp-ljpeg.dng");
    bench("synthetic 24 Mpx lossless JPEG", ljpeg, runs);
    s.compression = dng::kCompressionNone;
    s.tileWidth = s.tileLength = 0;
    std::string packed = fixture::writeTemp(fixture::buildMosaic(s), "synthetic-24mp-packed.dng");
    bench("synthetic 24 Mpx 14-bit packed", packed, runs);
    s.compression = dng::kCompressionDeflate;
    s.bits = 16;
    s.tileWidth = s.tileLength = 256;
    s.predictor = dng::kPredictorHorizontal;
    s.rawTags[dng::tag::WhiteLevel] = tw.longs({16383});
    std::string deflate = fixture::writeTemp(fixture::buildMosaic(s), "synthetic-24mp-deflate.dng");
    bench("synthetic 24 Mpx deflate", deflate, runs);
    return 0;
}
