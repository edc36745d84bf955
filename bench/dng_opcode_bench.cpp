// Cost of the opcodes this layer applies, on a 24 Mpx mosaic: the time of each kind over the
// whole image, and as a multiple of one plain pass (MapTable), the figures behind the work
// budget of opcode lists. With a file argument it reads that file and builds stage 2 once, for
// whole-process timings of a single file; --flood writes a small file whose opcode lists ask for
// about a thousand passes over its 1 Mpx frame.
//   dng_opcode_bench [runs]
//   dng_opcode_bench FILE
//   dng_opcode_bench --flood FILE

#include <QtGlobal>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dng/exception.h"
#include "dng/host.h"
#include "dng/image.h"
#include "dng/info.h"
#include "dng/negative.h"
#include "dng/opcodes.h"
#include "dng/reader.h"
#include "fixture_dng.h"

namespace {

// Discards every Qt message, so that warnings from the layer do not mix with the RESULT lines on
// stderr.
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// Takes the vector by value, so sorting leaves the caller's copy alone; for an even count it
// returns the upper middle value, e.g. sorted {1, 2, 3, 4} gives 3. An empty vector would index
// out of range, so main keeps runs at 1 or more.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Reads one file and builds stage 2 once, reporting "read" or the refusal code on stderr; it
// returns 0 either way, so only the message tells success from refusal.
int readFile(const char* path) {
    dng::Host host;
    dng::Info info;
    std::unique_ptr<dng::Negative> neg;
    std::string p(path);
    try {
        // Each byte of the path becomes one wide character.
        int rc = dng::readNegativeFromFile(std::wstring(p.begin(), p.end()), host, info, neg, dng::DngOptions());
        if (rc != 0 || !neg) {
            std::fprintf(stderr, "refused with code %d\n", rc);
            return 0;
        }
        neg->BuildStage2Image(host, 2);
        std::fprintf(stderr, "read\n");
    } catch (const dng::Exception& e) {
        std::fprintf(stderr, "refused with code %d: %s\n", e.code(), e.what());
    }
    return 0;
}

// One benchmark case: a label and a function that writes one opcode's parameters for a w by h
// image, which main parses into a list holding that opcode alone.
struct Kind {
    const char* name;
    std::function<void(fixture::OpcodeWriter&, uint32_t w, uint32_t h)> write;
};

}  // namespace

int main(int argc, char** argv) {
    qInstallMessageHandler(quiet);
    // The layer's own output goes to stdout, so it is sent to /dev/null and every figure goes to
    // stderr; if that fails the program exits with 1.
    if (!std::freopen("/dev/null", "w", stdout)) return 1;
    // With "--flood" but no path, argc is 2, so control falls through to the next check, where
    // atoi gives 0 and "--flood" is read as a file path.
    if (argc > 2 && std::string(argv[1]) == "--flood") {
        const std::vector<uint8_t> bytes = fixture::opcodeFlood();
        FILE* f = std::fopen(argv[2], "wb");
        // True only if the file opened and every byte was written; the file is still closed when
        // the write falls short.
        const bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        if (f) std::fclose(f);
        return ok ? 0 : 1;
    }
    // An argument that atoi reads as 0, such as "scene.dng" or "0", is taken as a file path; one
    // starting with digits, such as "3.dng", is taken as a run count of 3.
    if (argc > 1 && std::atoi(argv[1]) == 0) return readFile(argv[1]);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    const uint32_t w = 6000, h = 4000;
    dng::Image base(dng::Rect(0, 0, int32_t(h), int32_t(w)), 1);
    // A fixed seed gives the same base image on every invocation, with values from 1000 to 4999.
    std::mt19937 rng(3);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) base.at(int32_t(y), int32_t(x)) = uint16_t(1000 + rng() % 4000);

    // The first entry's median becomes the unit "pass" for all later ratios, so it must stay
    // first.
    const Kind kinds[] = {
        {"MapTable", [](fixture::OpcodeWriter& o, uint32_t w, uint32_t h) {
             o.area(0, 0, h, w);
             o.u32(65536);
             // 65536 entries, entry i holding 65535 - i.
             for (uint32_t i = 0; i < 65536; ++i) o.u16(uint16_t(65535 - i));
             o.end(7);
         }},
        {"MapPolynomial (degree 8)", [](fixture::OpcodeWriter& o, uint32_t w, uint32_t h) {
             o.area(0, 0, h, w);
             o.u32(8);
             // Nine coefficients for degree 8: the one at index 1 is 1.0, the rest 0.001.
             for (int i = 0; i <= 8; ++i) o.f64(i == 1 ? 1.0 : 0.001);
             o.end(8);
         }},
        {"ScalePerRow", [](fixture::OpcodeWriter& o, uint32_t w, uint32_t h) {
             o.area(0, 0, h, w);
             // One factor for each of the h rows, 4000 values of 1.01 at the default size.
             o.u32(h);
             for (uint32_t i = 0; i < h; ++i) o.f32(1.01f);
             o.end(12);
         }},
        {"GainMap (17 x 17)", [](fixture::OpcodeWriter& o, uint32_t w, uint32_t h) {
             o.area(0, 0, h, w);
             o.u32(17);
             o.u32(17);
             o.f64(1.0 / 16);
             o.f64(1.0 / 16);
             o.f64(0);
             o.f64(0);
             o.u32(1);
             // 17 x 17 = 289 gains, rising by 0.001 from 1.0 to 1.288.
             for (int i = 0; i < 17 * 17; ++i) o.f32(1.0f + i * 0.001f);
             o.end(9);
         }},
        {"FixBadPixelsConstant (none bad)", [](fixture::OpcodeWriter& o, uint32_t, uint32_t) {
             o.u32(0);
             o.u32(0);
             o.end(4);
         }},
        {"FixBadPixelsConstant (all bad)", [](fixture::OpcodeWriter& o, uint32_t, uint32_t) {
             o.u32(7);  // the image below is set to 7 for this one
             o.u32(0);
             o.end(4);
         }},
        {"FixBadPixelsList (100 points)", [](fixture::OpcodeWriter& o, uint32_t w, uint32_t h) {
             o.u32(0);
             o.u32(100);
             o.u32(0);
             for (uint32_t i = 0; i < 100; ++i) {
                 // Points spread by the multipliers, e.g. i = 99 gives row 3663 and column 9999 %
                 // 6000 = 3999.
                 o.u32(i * 37 % h);
                 o.u32(i * 101 % w);
             }
             o.end(5);
         }},
        {"FixBadPixelsList (whole-image rectangle)", [](fixture::OpcodeWriter& o, uint32_t w, uint32_t h) {
             o.u32(0);
             o.u32(0);
             o.u32(1);
             for (uint32_t v : {0u, 0u, h, w}) o.u32(v);
             o.end(5);
         }},
        {"TrimBounds (one row less)", [](fixture::OpcodeWriter& o, uint32_t w, uint32_t h) {
             // Same rectangle as the whole image but starting at 1 instead of 0, so one row less
             // is kept.
             for (uint32_t v : {1u, 0u, h, w}) o.u32(v);
             o.end(6);
         }},
    };
    dng::Host host;
    // One Negative is shared by every kind and run.
    dng::Negative negative;
    double pass = 0;
    std::fprintf(stderr, "%u x %u, median of %d runs\n", w, h, runs);
    for (const Kind& k : kinds) {
        fixture::OpcodeWriter o;
        k.write(o, w, h);
        dng::OpcodeList list = dng::OpcodeList::Parse(o.bytes(), "bench");
        std::vector<double> t;
        for (int i = 0; i < runs; ++i) {
            // Each run works on a fresh copy of base, so an opcode that rewrites pixels cannot
            // change the next run; the copy and fill stay outside the timed span.
            dng::Image image = base;
            // The case is found by its label, so renaming it would drop the fill with 7.
            if (std::string(k.name).find("all bad") != std::string::npos)
                std::fill(image.data(), image.data() + size_t(w) * h, uint16_t(7));
            auto t0 = std::chrono::steady_clock::now();
            host.ApplyOpcodeList(list, negative, image);
            t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        double m = median(t);
        // The unit is set from the first kind only; a median of exactly 0 would leave it unset for
        // the next kind.
        if (pass == 0) pass = m;
        std::fprintf(stderr, "RESULT %-42s %8.1f ms  %6.2f passes\n", k.name, m * 1e3, m / pass);
    }
    return 0;
}
