// The runtime checks of merge_freq as a caller meets them: codes and texts through our error
// handler, their order, and the bounds queries.

#include "generator_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

using namespace pipeline_test;

namespace {

// Each test starts with the handler installed and an empty last error, so texts compared later
// come from that test's own calls.
class MergeChecks : public ::testing::Test {
protected:
    void SetUp() override {
        pipeline::installErrorHandler();
        pipeline::clearLastError();
    }
};

// Host memory that a failing call must never touch: the checks fail before any stage runs.
uint16_t gUntouched[64 * 64 * 4];

// One expected failure: a label for the trace, a call that builds its own buffers, the negative
// code it must return, and the exact text the handler must capture.
struct ErrorCase {
    const char *name;
    // Builds the call: p0, p1, output.
    std::function<int()> call;
    int code;
    std::string text;
};

// A missing RawBuffer becomes a null buffer pointer; the scalars after p1 are fixed to the support
// header's values, so only p1 and the buffers vary.
int callWith(RawBuffer *p0, int p1, RawBuffer *out) {
    return merge_freq(p0 ? p0->get() : nullptr, p1, kWhite, kNoiseA, kNoiseB, kNoiseScale, out ? out->get() : nullptr);
}

// A valid 64 x 64 x 4 input and a 64 x 64 output, each with one field changed by `edit`.
int callEdited(const std::function<void(RawBuffer &, RawBuffer &, int &)> &edit) {
    // Dense strides of 1, 64 and 64 * 64 describe a valid 64 x 64 x 4 input; the output points
    // into the same gUntouched memory, which could only matter if a stage ran.
    RawBuffer in(gUntouched, {{0, 64, 1}, {0, 64, 64}, {0, 4, 64 * 64}});
    RawBuffer out(gUntouched, {{0, 64, 1}, {0, 64, 64}});
    // p1 indexes the frame dimension, so with four frames the valid values are 0 to 3.
    int p1 = 0;
    edit(in, out, p1);
    return callWith(&in, p1, &out);
}

// For 31 columns the output is widened to 32 ending at the same right edge, giving a minimum of 0
// + 31 - 32 = -1; an extent of -5 gives 0 - 5 - 32 = -37, so this range test fires before the
// extent test.
TEST_F(MergeChecks, EachFailureReturnsItsCodeAndText) {
    const std::vector<ErrorCase> cases = {
        {"null p0", [] { RawBuffer out(gUntouched, {{0, 64, 1}, {0, 64, 64}}); return callWith(nullptr, 0, &out); },
         -12, "Buffer argument p0 is NULL"},
        {"null output while p0 is a bounds query",
         [] {
             // A null host with dimensions set makes p0 a bounds query rather than a null
             // argument, so the next check, the null output, is the one that reports.
             RawBuffer query(nullptr, {{0, 64, 1}, {0, 64, 64}, {0, 4, 4096}});
             return callWith(&query, 0, nullptr);
         },
         -12, "Buffer argument merge_spatial_output is NULL"},
        {"output of type uint8",
         [] { return callEdited([](RawBuffer &, RawBuffer &o, int &) { o.buf.type = halide_type_of<uint8_t>(); }); },
         -3, "Output buffer merge_spatial_output has type uint16 but type of the buffer passed in is uint8"},
        {"input of type float32",
         [] { return callEdited([](RawBuffer &i, RawBuffer &, int &) { i.buf.type = halide_type_of<float>(); }); },
         -3, "Input buffer p0 has type uint16 but type of the buffer passed in is float32"},
        {"input of type uint16x4",
         [] {
             // The same element type with four lanes is still rejected, so the check compares
             // lanes as well as code and bits.
             return callEdited([](RawBuffer &i, RawBuffer &, int &) { i.buf.type = halide_type_t(halide_type_uint, 16, 4); });
         },
         -3, "Input buffer p0 has type uint16 but type of the buffer passed in is uint16x4"},
        {"output of 31 columns",
         [] { return callEdited([](RawBuffer &, RawBuffer &o, int &) { o.dims[0].extent = 31; }); },
         -4, "Output buffer merge_spatial_output is accessed at -1, which is before the min (0) in dimension 0"},
        {"output with a negative x extent (range test before extent test)",
         [] { return callEdited([](RawBuffer &, RawBuffer &o, int &) { o.dims[0].extent = -5; }); },
         -4, "Output buffer merge_spatial_output is accessed at -37, which is before the min (0) in dimension 0"},
        {"p1 equal to N", [] { return callEdited([](RawBuffer &, RawBuffer &, int &p1) { p1 = 4; }); },
         -4, "Input buffer p0 is accessed at 4, which is beyond the max (3) in dimension 2"},
        {"negative p1", [] { return callEdited([](RawBuffer &, RawBuffer &, int &p1) { p1 = -1; }); },
         -4, "Input buffer p0 is accessed at -1, which is before the min (0) in dimension 2"},
        {"input x minimum 8", [] { return callEdited([](RawBuffer &i, RawBuffer &, int &) { i.dims[0].min = 8; }); },
         -4, "Input buffer p0 is accessed at 0, which is before the min (8) in dimension 0"},
        {"input y minimum -3", [] { return callEdited([](RawBuffer &i, RawBuffer &, int &) { i.dims[1].min = -3; }); },
         -4, "Input buffer p0 is accessed at 63, which is beyond the max (60) in dimension 1"},
        {"input frame minimum 1", [] { return callEdited([](RawBuffer &i, RawBuffer &, int &) { i.dims[2].min = 1; }); },
         -4, "Input buffer p0 is accessed at 0, which is before the min (1) in dimension 2"},
        {"output with a negative y extent",
         [] { return callEdited([](RawBuffer &, RawBuffer &o, int &) { o.dims[1].extent = -5; }); },
         -28, "The extents for buffer Output buffer merge_spatial_output dimension 1 is negative (-5)"},
        {"output x stride 2", [] { return callEdited([](RawBuffer &, RawBuffer &o, int &) { o.dims[0].stride = 2; }); },
         -8, "Constraint violated: merge_spatial_output.stride.0 (2) == 1 (1)"},
        {"input x stride 2", [] { return callEdited([](RawBuffer &i, RawBuffer &, int &) { i.dims[0].stride = 2; }); },
         -8, "Constraint violated: p0.stride.0 (2) == 1 (1)"},
        {"output rows too far apart",
         [] { return callEdited([](RawBuffer &, RawBuffer &o, int &) { o.dims[1].stride = 1 << 26; }); },
         -5, "Total allocation for buffer merge_spatial_output is 4294967296, which exceeds the maximum size of 2147483647"},
        {"output with too many pixels",
         [] {
             // A row stride of 1 keeps the total allocation small, so it is the product 65536 x
             // 32768 = 2^31, one over the limit, that reports.
             return callEdited([](RawBuffer &, RawBuffer &o, int &) {
                 o.dims[0].extent = 65536;
                 o.dims[1].extent = 32768;
                 o.dims[1].stride = 1;
             });
         },
         -6, "Product of extents for buffer merge_spatial_output is 2147483648, which exceeds the maximum size of 2147483647"},
        {"input frames too far apart",
         [] { return callEdited([](RawBuffer &i, RawBuffer &, int &) { i.dims[2].stride = 1 << 30; }); },
         -5, "Total allocation for buffer p0 is 4294967296, which exceeds the maximum size of 2147483647"},
        {"input with too many samples",
         [] {
             // 64 x 64 x 2^19 samples is also 2^31; a frame stride of 1 keeps the allocation check
             // from firing first.
             return callEdited([](RawBuffer &i, RawBuffer &, int &) {
                 i.dims[2].extent = 1 << 19;
                 i.dims[2].stride = 1;
             });
         },
         -6, "Product of extents for buffer p0 is 2147483648, which exceeds the maximum size of 2147483647"},
        {"output without host memory",
         [] {
             // A nonzero device handle with a null host means the buffer is not a bounds query, so
             // it reaches the host-pointer check.
             return callEdited([](RawBuffer &, RawBuffer &o, int &) {
                 o.buf.host = nullptr;
                 o.buf.device = 1;
             });
         },
         -34, "The host pointer of Output buffer merge_spatial_output is null, but the pipeline will access it on the host."},
    };
    // The last error is cleared before each case, so a stale text from an earlier case cannot
    // satisfy the comparison.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pipeline::clearLastError();
        EXPECT_EQ(c.call(), c.code);
        EXPECT_EQ(pipeline::lastError(), c.text);
    }
}

// With several faults at once, the first check in the call's order reports.
TEST_F(MergeChecks, FirstFailingCheckInOrderReports) {
    // Each edit plants two faults, and the expected code and text are those of the earlier check.
    struct OrderCase {
        const char *name;
        std::function<void(RawBuffer &, RawBuffer &, int &)> edit;
        int code;
        std::string text;
    };
    // Read together, the cases give the order: output type, input type, access ranges and extents,
    // output stride, input stride, allocation sizes, and finally host pointers.
    const std::vector<OrderCase> cases = {
        {"both types wrong: the output's first",
         [](RawBuffer &i, RawBuffer &o, int &) {
             i.buf.type = halide_type_of<uint8_t>();
             o.buf.type = halide_type_of<int16_t>();
         },
         -3, "Output buffer merge_spatial_output has type uint16 but type of the buffer passed in is int16"},
        {"input type before output range",
         [](RawBuffer &i, RawBuffer &o, int &) {
             i.buf.type = halide_type_of<uint8_t>();
             o.dims[0].extent = 31;
         },
         -3, "Input buffer p0 has type uint16 but type of the buffer passed in is uint8"},
        {"output extent before input range",
         [](RawBuffer &i, RawBuffer &o, int &) {
             o.dims[1].extent = -1;
             i.dims[0].min = 8;
         },
         -28, "The extents for buffer Output buffer merge_spatial_output dimension 1 is negative (-1)"},
        {"input range before strides",
         [](RawBuffer &, RawBuffer &o, int &p1) {
             o.dims[0].stride = 3;
             p1 = 9;
         },
         -4, "Input buffer p0 is accessed at 9, which is beyond the max (3) in dimension 2"},
        {"output stride before input stride",
         [](RawBuffer &i, RawBuffer &o, int &) {
             o.dims[0].stride = 3;
             i.dims[0].stride = 2;
         },
         -8, "Constraint violated: merge_spatial_output.stride.0 (3) == 1 (1)"},
        {"input stride before sizes",
         [](RawBuffer &i, RawBuffer &o, int &) {
             i.dims[0].stride = 2;
             o.dims[1].stride = 1 << 26;
         },
         -8, "Constraint violated: p0.stride.0 (2) == 1 (1)"},
        {"sizes before host pointers",
         [](RawBuffer &i, RawBuffer &, int &) {
             i.dims[2].stride = 1 << 30;
             i.buf.host = nullptr;
             i.buf.device = 1;
         },
         -5, "Total allocation for buffer p0 is 4294967296, which exceeds the maximum size of 2147483647"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pipeline::clearLastError();
        EXPECT_EQ(callEdited(c.edit), c.code);
        EXPECT_EQ(pipeline::lastError(), c.text);
    }
}

// A frame one pixel wide or one pixel tall fails a requirement check; the output still holding 7
// shows that no stage wrote to it.
TEST_F(MergeChecks, FramesSmallerThanTwoPixelsAreRejected) {
    for (auto wh : {std::array<int, 2>{1, 64}, std::array<int, 2>{64, 1}}) {
        SCOPED_TRACE(std::to_string(wh[0]) + " x " + std::to_string(wh[1]));
        Halide::Runtime::Buffer<uint16_t> in(wh[0], wh[1], 2);
        in.fill(1000);
        Halide::Runtime::Buffer<uint16_t> out(64, 64);
        out.fill(7);
        pipeline::clearLastError();
        EXPECT_EQ(runMerge(in, out), halide_error_code_requirement_failed);
        EXPECT_NE(pipeline::lastError().find("at least 2 x 2 pixels"), std::string::npos) << pipeline::lastError();
        EXPECT_TRUE(out.all_equal(7));
    }
}

// Both cases pass every argument check and are refused only on a temporary's size, before anything
// is written to the output.
TEST_F(MergeChecks, OversizedTemporariesFailBeforeTheOutputIsWritten) {
    struct Case {
        const char *buffer;
        int w, h, n, outW, outH;
    };
    // Many tiny frames make the pyramid's first level too large; a large output rectangle over a
    // few frames makes the per-channel tile buffer too large.
    const Case cases[] = {{"layer_0", 2, 2, 30000, 32, 32}, {"tile_normB.0", 2, 2, 32, 4096, 4096}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.buffer);
        Halide::Runtime::Buffer<uint16_t> in(c.w, c.h, c.n);
        in.fill(100);
        Halide::Runtime::Buffer<uint16_t> out(c.outW, c.outH);
        out.fill(7);
        pipeline::clearLastError();
        EXPECT_EQ(runMerge(in, out), halide_error_code_buffer_allocation_too_large);
        const std::string text = pipeline::lastError();
        const std::string head = std::string("Total allocation for buffer ") + c.buffer + " is ";
        EXPECT_EQ(text.rfind(head, 0), 0u) << text;
        EXPECT_NE(text.find(", which exceeds the maximum size of 2147483647"), std::string::npos) << text;
        EXPECT_TRUE(out.all_equal(7));
    }
    // The tile buffer holds 1024 bytes per tile and frame: 257 x 257 tiles x 32 frames.
    Halide::Runtime::Buffer<uint16_t> in(2, 2, 32);
    // Here the tile buffer's figure equals 257 x 257 x 32 x 1024 = 2164293632 bytes, just over
    // 2147483647.
    in.fill(100);
    Halide::Runtime::Buffer<uint16_t> out(4096, 4096);
    // The return code was already checked in the loop above; only the exact text is compared here.
    runMerge(in, out);
    EXPECT_EQ(pipeline::lastError(),
              "Total allocation for buffer tile_normB.0 is 2164293632, which exceeds the maximum size of 2147483647");
}

// halide_malloc that fails on a chosen call and counts what is still allocated.
std::atomic<int> gMallocCalls{0};
// A value of -1 never matches, because the call counter starts at 0; the counters are atomic
// because allocations may come from more than one thread.
std::atomic<int> gFailAt{-1};
std::atomic<int> gLive{0};

// Returns null on the chosen call number without counting a live block; otherwise it returns
// 128-byte aligned memory, asking for at least one byte so a zero-size request still gets a real
// block.
void *countingMalloc(void *, size_t size) {
    int call = gMallocCalls++;
    if (call == gFailAt.load()) {
        return nullptr;
    }
    void *p = nullptr;
    if (posix_memalign(&p, 128, size ? size : 1) != 0) {
        return nullptr;
    }
    gLive++;
    return p;
}

// A null pointer is ignored and not counted, so gLive stays balanced with the successful
// allocations.
void countingFree(void *, void *p) {
    if (p) {
        gLive--;
        std::free(p);
    }
}

// A first clean run counts the call's allocations; every later run fails one chosen allocation and
// must return out-of-memory with the exact text, leave no block live and leave the output
// untouched.
TEST_F(MergeChecks, AFailedAllocationFreesEveryTemporary) {
    auto in = randomFrames(96, 80, 3, 5);
    Halide::Runtime::Buffer<uint16_t> out(96, 80);
    halide_malloc_t oldMalloc = halide_set_custom_malloc(countingMalloc);
    halide_free_t oldFree = halide_set_custom_free(countingFree);

    gMallocCalls = 0;
    gFailAt = -1;
    ASSERT_EQ(runMerge(in, out), 0);
    const int allocations = gMallocCalls.load();
    EXPECT_EQ(gLive.load(), 0);
    EXPECT_GT(allocations, 20);

    // Fail each allocation in turn, early, middle and last.
    for (int failAt : {0, 1, 7, allocations / 2, allocations - 1}) {
        SCOPED_TRACE("failing allocation " + std::to_string(failAt));
        out.fill(7);
        gMallocCalls = 0;
        gFailAt = failAt;
        pipeline::clearLastError();
        EXPECT_EQ(runMerge(in, out), halide_error_code_out_of_memory);
        EXPECT_EQ(pipeline::lastError(), "Out of memory (halide_malloc returned NULL)");
        EXPECT_EQ(gLive.load(), 0);
        EXPECT_TRUE(out.all_equal(7));
    }
    // Restores the previous allocator so later tests do not go through the counting one.
    gFailAt = -1;
    halide_set_custom_malloc(oldMalloc);
    halide_set_custom_free(oldFree);
}

// An output narrower than 32 columns is widened to 32 ending at the same right edge: x 100 w 20
// becomes min 88, and x 5 w 1 becomes 5 + 1 - 32 = -26; a width of 32 or more is kept, and rows
// are never changed.
TEST_F(MergeChecks, OutputBoundsQueryWidensToThirtyTwoColumns) {
    struct Case {
        int x, w, y, h;
        int expectX, expectW;
    };
    const Case cases[] = {{100, 20, 7, 5, 88, 32}, {0, 32, -3, 9, 0, 32}, {-50, 100, 0, 1, -50, 100}, {5, 1, 0, 2, -26, 32}};
    for (const auto &c : cases) {
        SCOPED_TRACE("x " + std::to_string(c.x) + " w " + std::to_string(c.w));
        Halide::Runtime::Buffer<uint16_t> in(64, 64, 2);
        RawBuffer query(nullptr, {{c.x, c.w, 1}, {c.y, c.h, 0}});
        ASSERT_EQ(merge_freq(in.raw_buffer(), 0, kWhite, kNoiseA, kNoiseB, kNoiseScale, query.get()), 0);
        EXPECT_EQ(query.dims[0].min, c.expectX);
        EXPECT_EQ(query.dims[0].extent, c.expectW);
        EXPECT_EQ(query.dims[0].stride, 1);
        EXPECT_EQ(query.dims[1].min, c.y);
        EXPECT_EQ(query.dims[1].extent, c.h);
        // The returned row stride equals the widened width, so the query describes a dense buffer.
        EXPECT_EQ(query.dims[1].stride, c.expectW);
        EXPECT_EQ(query.buf.dimensions, 2);
        EXPECT_EQ(query.buf.type, halide_type_of<uint16_t>());
        EXPECT_EQ(query.buf.host, nullptr);
    }
}

// The input query always asks for whole frames from (0, 0), whatever the output rectangle or the
// query's own minimums, and for frames 0 to max(N - 1, p1): with N = 3 and p1 = 5 that is 6
// frames.
TEST_F(MergeChecks, InputBoundsQueryAsksForWholeFramesWhateverTheOutput) {
    struct Case {
        int w, h, n, p1;
        int outX, outY, outW, outH;
        int qMinX, qMinY, qMinN;
        int expectMinN, expectN;
    };
    const Case cases[] = {
        {97, 75, 4, 0, 0, 0, 97, 75, 0, 0, 0, 0, 4},
        {97, 75, 4, 3, 500, -300, 40, 20, 13, -2, 5, 0, 4},  // output far outside, odd query minimums
        {64, 48, 3, 5, 0, 0, 64, 48, 0, 0, 0, 0, 6},         // p1 beyond the last frame: frames 0 to p1
        {1000, 333, 1, 0, 10, 10, 32, 1, 0, 0, 0, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "x" + std::to_string(c.n) + " p1 " +
                     std::to_string(c.p1));
        // A null host with zero strides marks the input as a bounds query whose fields the call
        // fills in.
        RawBuffer query(nullptr, {{c.qMinX, c.w, 0}, {c.qMinY, c.h, 0}, {c.qMinN, c.n, 0}});
        RawBuffer out(gUntouched, {{c.outX, c.outW, 1}, {c.outY, c.outH, c.outW}});
        ASSERT_EQ(callWith(&query, c.p1, &out), 0);
        EXPECT_EQ(query.dims[0].min, 0);
        EXPECT_EQ(query.dims[0].extent, c.w);
        EXPECT_EQ(query.dims[0].stride, 1);
        EXPECT_EQ(query.dims[1].min, 0);
        EXPECT_EQ(query.dims[1].extent, c.h);
        EXPECT_EQ(query.dims[1].stride, c.w);
        EXPECT_EQ(query.dims[2].min, c.expectMinN);
        EXPECT_EQ(query.dims[2].extent, c.expectN);
        EXPECT_EQ(query.dims[2].stride, c.w * c.h);
        EXPECT_EQ(query.buf.dimensions, 3);
        EXPECT_EQ(query.buf.type, halide_type_of<uint16_t>());
    }
}

// Installing the handler twice still captures exactly one message, and clearing it leaves an empty
// string.
TEST_F(MergeChecks, HandlerIsIdempotentAndClearable) {
    pipeline::installErrorHandler();
    pipeline::installErrorHandler();
    RawBuffer out(gUntouched, {{0, 64, 1}, {0, 64, 64}});
    EXPECT_EQ(callWith(nullptr, 0, &out), -12);
    EXPECT_EQ(pipeline::lastError(), "Buffer argument p0 is NULL");
    pipeline::clearLastError();
    EXPECT_EQ(pipeline::lastError(), "");
}

}  // namespace

namespace {

// Callers bind the function by its metadata: exactly these seven arguments, in this order, with
// scalar defaults of 0 and no declared bounds.
TEST(MergeInterface, MetadataListsTheSevenArguments) {
    // Callers read the metadata to bind the arguments, so the names, kinds, dimensions and types
    // are compared one by one in their order.
    const halide_filter_metadata_t *md = merge_freq_metadata();
    ASSERT_NE(md, nullptr);
    struct Expected {
        const char *name;
        int kind;
        int dimensions;
        halide_type_t type;
    };
    const Expected expected[] = {
        {"p0", halide_argument_kind_input_buffer, 3, halide_type_of<uint16_t>()},
        {"p1", halide_argument_kind_input_scalar, 0, halide_type_of<int32_t>()},
        {"p2", halide_argument_kind_input_scalar, 0, halide_type_of<float>()},
        {"p3", halide_argument_kind_input_scalar, 0, halide_type_of<float>()},
        {"p4", halide_argument_kind_input_scalar, 0, halide_type_of<float>()},
        {"p5", halide_argument_kind_input_scalar, 0, halide_type_of<float>()},
        {"merge_spatial_output", halide_argument_kind_output_buffer, 2, halide_type_of<uint16_t>()},
    };
    ASSERT_EQ(md->num_arguments, 7);
    for (int i = 0; i < 7; i++) {
        const halide_filter_argument_t &a = md->arguments[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_STREQ(a.name, expected[i].name);
        EXPECT_EQ(a.kind, expected[i].kind);
        EXPECT_EQ(a.dimensions, expected[i].dimensions);
        EXPECT_EQ(a.type, expected[i].type);
        // Every scalar must have a default of zero of its own type and no declared minimum or
        // maximum.
        if (a.kind == halide_argument_kind_input_scalar) {
            ASSERT_NE(a.scalar_def, nullptr);
            if (a.type.code == halide_type_int) {
                EXPECT_EQ(a.scalar_def->u.i32, 0);
            } else {
                EXPECT_EQ(a.scalar_def->u.f32, 0.0f);
            }
            EXPECT_EQ(a.scalar_min, nullptr);
            EXPECT_EQ(a.scalar_max, nullptr);
        }
    }
}

}  // namespace
