#include "merge_buffers.h"

#include "temporary_pool.h"

#include <algorithm>
#include <map>

// The extents below are those that the pipeline compiler's bounds inference gives each root stage
// of merge_freq (the lowered statement merge_freq.stmt, written beside the library), reduced for
// an output of W x H at the origin and the reference in plane 0. The pyramid levels and the
// alignment tables carry margins for the mirror rule, the 5 x 5 downsampling and the vector steps
// of their schedule; the channel tiles and the reassembled tiles are 16 x 16 samples and 32 x 32
// pixels per merge tile. A schedule change that moves any of them shows in the pipeline tests,
// which hold these against the allocations of real calls.

namespace pipeline {

namespace {

// Integer division rounding down, as the pipeline's index arithmetic does.
int64_t fdiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The compiler pads every heap temporary by a few elements beyond its extents.
constexpr int64_t kPadElements = 3;

// Row extents of pyramid levels 1 and 0 (in their own samples) for t = max(E / 16, 2).
int64_t level1Max(int64_t t) {
    return std::max(fdiv(t - 3, 4) * 8, fdiv(t - 7, 16) * 32 + 44);
}
int64_t level0Max(int64_t t) {
    return std::max(t * 8, level1Max(t) * 4 + 44);
}
constexpr int64_t kLevel1Min = -30;
constexpr int64_t kLevel0Min = -102;

struct Shapes {
    int64_t layer0 = 0, layer1 = 0, layer2 = 0;            // samples per frame
    int64_t align2 = 0, align1 = 0, align0 = 0;            // offsets per frame and plane
    int64_t tiles = 0;                                     // merge tiles
};

Shapes shapes(int64_t width, int64_t height) {
    Shapes s;
    const int64_t b = std::max<int64_t>(width / 16, 2), by = std::max<int64_t>(height / 16, 2);

    const int64_t l0x = level0Max(b), l1x = level1Max(b);
    const int64_t x0End = std::max(std::min(fdiv(l0x - kLevel0Min + 178, 16) * 16 + kLevel0Min, l0x + 163),
                                   std::max(std::min(fdiv(l1x - kLevel1Min + 50, 16) * 16 + kLevel1Min, l1x + 35) * 4,
                                            std::min(b, 2 + fdiv(b - 2, 16) * 16 + 15) * 8 + 96) +
                                       67);
    const int64_t x0Start = std::min<int64_t>(std::min<int64_t>(b, 17) * 8, 18);
    s.layer0 = (x0End - x0Start + 136) * (level0Max(by) - kLevel0Min + 179);

    const int64_t coarse1 = std::min(fdiv(b - 63, 4), -1 + fdiv(fdiv(b - 3, 4) + 1, 16) * 16);
    const int64_t x1End = std::max(std::min(fdiv(l1x - kLevel1Min + 50, 16) * 16 + kLevel1Min, l1x + 35),
                                   std::max(std::min((1 + fdiv(fdiv(b - 7, 16) + 1, 2) * 2) * 8, fdiv(b - 7, 16) * 8 + 7) * 4,
                                            coarse1 * 8 + 104) +
                                       51);
    const int64_t x1Start = std::min(fdiv(std::min<int64_t>(b, 62) - 63, 4) * 8, kLevel1Min);
    s.layer1 = (x1End - x1Start + 16) * (level1Max(by) - kLevel1Min + 51);

    const int64_t cells2 = fdiv(b - 7, 16) + 1;
    const int64_t coarse2 = std::min(fdiv(b - 247, 16), -1 + fdiv(cells2, 16) * 16);
    const int64_t x2Start = fdiv(std::min<int64_t>(b, 242) - 247, 16) * 8;
    const int64_t rows2 = fdiv(by - 7, 16) + 1;
    s.layer2 = (std::max(std::min((1 + fdiv(cells2, 2) * 2) * 8, fdiv(b - 7, 16) * 8 + 7), coarse2 * 8 + 127) - x2Start + 16) *
               (rows2 * 8 + 23);

    const int64_t a2Start = std::min(std::min<int64_t>(b, 242), std::min<int64_t>(b, 62) + 180);
    const int64_t a2Tiles = std::max(fdiv(coarse1 + 14, 4), coarse2 + 15) - fdiv(a2Start - 247, 16);
    s.align2 = (a2Tiles + 1) * (rows2 + 1);

    const int64_t a1Start = std::min(std::min<int64_t>(b, 62), std::min<int64_t>(b, 17) + 45);
    const int64_t a1Tiles =
        std::max(fdiv(std::min(b, 2 + fdiv(b - 2, 16) * 16 + 15) - 3, 4), coarse1 + 15) - fdiv(a1Start - 63, 4);
    s.align1 = (a1Tiles + 1) * (fdiv(by - 3, 4) + 2);

    s.align0 = (b - std::min<int64_t>(b, 17) + 16) * (by - 1);

    s.tiles = (fdiv(width - 1, 16) + 2) * (fdiv(height - 1, 16) + 2);
    return s;
}

struct Plan {
    std::vector<TemporaryEvent> events;
    void allocate(const std::string &name, int64_t elementBytes, int64_t elements) {
        events.push_back({true, name, elementBytes * elements, elementBytes * (elements + kPadElements)});
    }
    void free(const std::string &name) {
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            if (it->allocate && it->name == name) {
                events.push_back({false, name, it->bytes, it->requestBytes});
                return;
            }
        }
    }
};

bool validShape(int64_t width, int64_t height, int64_t frames) {
    // Narrower outputs, frames that cannot be mirrored and empty bursts fail before any temporary.
    return width >= 32 && height >= 2 && frames >= 1;
}

}  // namespace

std::vector<TemporaryEvent> mergeTemporaries(int64_t width, int64_t height, int64_t frames) {
    if (!validShape(width, height, frames)) return {};
    const Shapes s = shapes(width, height);
    const int64_t n = frames;
    Plan p;
    p.allocate("layer_0", 2, s.layer0 * n);
    p.allocate("layer_1", 2, s.layer1 * n);
    p.allocate("layer_2", 2, s.layer2 * n);
    p.allocate("layer_2_alignment.0", 2, s.align2 * n);
    p.allocate("layer_2_alignment.1", 2, s.align2 * n);
    p.free("layer_2");
    p.allocate("layer_1_alignment.0", 2, s.align1 * n);
    p.allocate("layer_1_alignment.1", 2, s.align1 * n);
    p.free("layer_1");
    p.free("layer_2_alignment.0");
    p.free("layer_2_alignment.1");
    p.allocate("layer_0_alignment.0", 2, s.align0 * n);
    p.allocate("layer_0_alignment.1", 2, s.align0 * n);
    p.free("layer_0");
    p.free("layer_1_alignment.0");
    p.free("layer_1_alignment.1");
    const int64_t tile = 256 * s.tiles;  // float samples of one plane of one channel
    for (int c = 0; c < 4; c++) {
        const std::string t = c == 0 ? "" : "$" + std::to_string(c);
        const std::string rms = c == 0 ? "x$3" : "tile_rms" + t;
        p.allocate("tile_normB" + t + ".0", 4, tile * n);
        p.allocate("tile_normB" + t + ".1", 4, tile * n);
        if (c == 3) {
            p.free("layer_0_alignment.0");
            p.free("layer_0_alignment.1");
        }
        p.allocate("tile_dft" + t + ".0", 4, tile * n);
        p.allocate("tile_dft" + t + ".1", 4, tile * n);
        p.free("tile_normB" + t + ".1");
        p.allocate(rms, 4, s.tiles);
        p.free("tile_normB" + t + ".0");
        p.allocate("noise_variance" + t, 4, s.tiles);
        p.free(rms);
        p.allocate("dft_aveB" + t + ".0", 4, tile);
        p.allocate("dft_aveB" + t + ".1", 4, tile);
        p.free("tile_dft" + t + ".0");
        p.free("tile_dft" + t + ".1");
        p.free("noise_variance" + t);
        p.allocate("tile_idft" + t + ".0", 4, tile);
        p.allocate("tile_idft" + t + ".1", 4, tile);
        p.free("dft_aveB" + t + ".0");
        p.free("dft_aveB" + t + ".1");
        p.free("tile_idft" + t + ".1");
    }
    p.allocate("merge_temporal_output", 2, 1024 * s.tiles);
    for (int c = 0; c < 4; c++) p.free("tile_idft" + std::string(c == 0 ? "" : "$" + std::to_string(c)) + ".0");
    p.free("merge_temporal_output");
    return p.events;
}

TemporaryEvent largestTemporary(int64_t width, int64_t height, int64_t frames) {
    TemporaryEvent largest{true, std::string(), 0, 0};
    for (const TemporaryEvent &e : mergeTemporaries(width, height, frames))
        if (e.allocate && e.bytes > largest.bytes) largest = e;
    return largest;
}

bool mergeFitsPipeline(int64_t width, int64_t height, int64_t frames, std::string *why) {
    auto refuse = [&](const std::string &text) {
        if (why) *why = text;
        return false;
    };
    // The buffer arguments, as the call checks them: the output and the frames, in samples.
    if (width > 0 && height > 0 && width * height > kMaxBufferBytes)
        return refuse("Total allocation for buffer merge_spatial_output is " + std::to_string(width * height) +
                      ", which exceeds the maximum size of " + std::to_string(kMaxBufferBytes));
    if (width > 0 && height > 0 && frames > 0 && width * height * frames > kMaxBufferBytes)
        return refuse("Total allocation for buffer p0 is " + std::to_string(width * height * frames) +
                      ", which exceeds the maximum size of " + std::to_string(kMaxBufferBytes));
    // The temporaries are checked one by one as the plan reaches them: the first over the limit
    // is the one the call names.
    for (const TemporaryEvent &e : mergeTemporaries(width, height, frames))
        if (e.allocate && e.bytes > kMaxBufferBytes)
            return refuse("Total allocation for buffer " + e.name + " is " + std::to_string(e.bytes) +
                          ", which exceeds the maximum size of " + std::to_string(kMaxBufferBytes));
    return true;
}

int64_t temporaryPeakBytes(int64_t width, int64_t height, int64_t frames) {
    // What the runtime's allocator does with these requests: large freed blocks are kept and
    // handed to later requests they serve; everything goes back when the last temporary is freed.
    std::multimap<std::size_t, int> idle;  // total size -> (unused)
    std::map<std::string, std::size_t> live;
    int64_t held = 0, peak = 0;
    for (const TemporaryEvent &e : mergeTemporaries(width, height, frames)) {
        const std::size_t total = std::size_t(e.requestBytes) + kBlockHeader;
        if (e.allocate) {
            std::size_t block = total;
            if (total >= kKeepFrom) {
                auto it = keptBlockFor(idle, total);
                if (it != idle.end()) {
                    block = it->first;
                    idle.erase(it);
                    held -= int64_t(block);  // counted again below, now live
                }
            }
            live[e.name] = block;
            held += int64_t(block);
            peak = std::max(peak, held);
        } else {
            const std::size_t block = live[e.name];
            live.erase(e.name);
            if (block >= kKeepFrom) {
                idle.emplace(block, 0);
            } else {
                held -= int64_t(block);
            }
            if (live.empty()) {
                idle.clear();
                held = 0;
            }
        }
    }
    return peak;
}

}  // namespace pipeline
