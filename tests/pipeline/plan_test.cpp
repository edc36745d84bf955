// The execution plan of merge_freq as the pipeline compiler lowered it: which stages are computed
// at the root and in which order, the loops of each (serial and parallel), and where every
// temporary is allocated and freed. Read from the lowered statement that the build writes beside
// the library, so a schedule change that moves a stage, a loop or a free shows up here.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string readPlan() {
    std::ifstream in(MERGE_FREQ_PLAN_FILE);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string trimmed(const std::string &line) {
    const size_t first = line.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : line.substr(first);
}

// The lines of one function of the statement: from its header to the next function's.
std::vector<std::string> functionLines(const std::string &plan, const std::string &header) {
    std::vector<std::string> lines;
    std::istringstream in(plan);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.rfind(header, 0) == 0) {
            inside = true;
        } else if (inside && line.find(" func ") != std::string::npos && line[0] != ' ') {
            break;
        }
        if (inside) lines.push_back(trimmed(line));
    }
    return lines;
}

// One line per root stage: "stage: event, event, ...". Events: "alloc X" (a temporary allocated
// before the stage, or inside it for a stage computed within another), "for V" (a serial loop
// over V), "par V" (a parallel loop over V), "inner X" (a stage computed inside this one),
// "free X".
std::vector<std::string> rootStages(const std::vector<std::string> &body) {
    static const std::regex parFor(R"(halide_do_par_for\(\(void \*\)::merge_freq_par_for_([A-Za-z0-9_]+),)");
    static const std::regex parVar(R"(_s[0-9]+_([a-z]+)_rebased)");
    static const std::regex serialFor(R"(^for \([^ ,]+\.s[0-9]+\.([A-Za-z0-9_$]+))");
    std::vector<std::string> stages;
    std::vector<std::string> pending;
    int depth = 0, rootDepth = -1;  // brace depth; that of the open root stage's block, or -1
    auto add = [&](const std::string &event) {
        if (!stages.empty()) stages.back() += (stages.back().back() == ':' ? " " : ", ") + event;
    };
    for (const std::string &line : body) {
        std::smatch m;
        if (line.rfind("allocate ", 0) == 0) {
            const std::string event = "alloc " + line.substr(9, line.find('[') - 9);
            if (rootDepth < 0) {
                pending.push_back(event);
            } else {
                add(event);
            }
        } else if (line.rfind("produce ", 0) == 0) {
            const std::string name = line.substr(8, line.find(' ', 8) - 8);
            if (rootDepth < 0) {
                stages.push_back(name + ":");
                for (const std::string &a : pending) add(a);
                pending.clear();
                rootDepth = depth;
            } else {
                add("inner " + name);
            }
        } else if (line.rfind("free ", 0) == 0) {
            add("free " + line.substr(5));
        } else if (std::regex_search(line, m, parFor)) {
            const std::string closure = m[1];
            std::smatch v;
            add("par " + (std::regex_search(closure, v, parVar) ? v[1].str() : closure));
        } else if (std::regex_search(line, m, serialFor)) {
            add("for " + m[1].str());
        }
        for (char ch : line) {
            depth += ch == '{' ? 1 : ch == '}' ? -1 : 0;
        }
        if (rootDepth >= 0 && depth <= rootDepth) rootDepth = -1;
    }
    return stages;
}

std::vector<std::string> expectedStages() {
    std::vector<std::string> s = {
        "layer_0: alloc layer_0, for n, par y",
        "pyramid_kernel: alloc pyramid_kernel, par y",
        "layer_1: alloc layer_1, for n, par y, free pyramid_kernel",
        "pyramid_kernel$1: alloc pyramid_kernel$1, par y",
        "layer_2: alloc layer_2, for n, par y, free pyramid_kernel$1",
        "layer_2_alignment: alloc layer_2_alignment.0, alloc layer_2_alignment.1, for n, par ty, free layer_2",
        "layer_1_alignment: alloc layer_1_alignment.0, alloc layer_1_alignment.1, for n, par ty, free layer_1, "
        "free layer_2_alignment.0, free layer_2_alignment.1",
        "layer_0_alignment: alloc layer_0_alignment.0, alloc layer_0_alignment.1, for n, par ty, free layer_0, "
        "free layer_1_alignment.0, free layer_1_alignment.1",
    };
    // The four channels, (x odd, y odd) first; each runs all its stages before the next begins.
    // Both transforms run their tile rows in parallel, the forward one frame after another.
    for (int c = 0; c < 4; c++) {
        const std::string t = c == 0 ? "" : "$" + std::to_string(c);
        const std::string rms = c == 0 ? "x$3" : "tile_rms" + t;
        const std::string normB = "tile_normB" + t, dft = "tile_dft" + t, nv = "noise_variance" + t,
                          ave = "dft_aveB" + t, idft = "tile_idft" + t;
        s.push_back(normB + ": alloc " + normB + ".0, alloc " + normB + ".1, for n, par ty" +
                    (c == 3 ? ", free layer_0_alignment.0, free layer_0_alignment.1" : ""));
        s.push_back(dft + ": alloc " + dft + ".0, alloc " + dft + ".1, for n, par ty, free " + normB + ".1");
        s.push_back(rms + ": alloc " + rms + ", par ty, par ty, free " + normB + ".0, par ty");
        s.push_back(nv + ": alloc " + nv + ", par ty, free " + rms);
        s.push_back(ave + ": alloc " + ave + ".0, alloc " + ave + ".1, par ty, par ty, free " + dft + ".0, free " + dft +
                    ".1, free " + nv + ", par ty");
        s.push_back(idft + ": alloc " + idft + ".0, alloc " + idft + ".1, par ty, free " + ave + ".0, free " + ave +
                    ".1, free " + idft + ".1");
    }
    s.push_back(
        "merge_temporal_output: alloc merge_temporal_output, par ty, free tile_idft.0, free tile_idft$1.0, "
        "free tile_idft$2.0, free tile_idft$3.0");
    s.push_back("merge_window: alloc merge_window, for i");
    s.push_back("merge_spatial_output: par y, free merge_temporal_output, free merge_window");
    return s;
}

TEST(MergePlan, RootStagesRunInOrderWithTheirLoopsAllocationsAndFrees) {
    const std::string plan = readPlan();
    ASSERT_FALSE(plan.empty()) << "cannot read " << MERGE_FREQ_PLAN_FILE;
    const std::vector<std::string> body = functionLines(plan, "external_plus_metadata func merge_freq (");
    ASSERT_FALSE(body.empty());
    const std::vector<std::string> actual = rootStages(body);
    const std::vector<std::string> expected = expectedStages();
    for (size_t i = 0; i < std::min(actual.size(), expected.size()); i++) {
        EXPECT_EQ(actual[i], expected[i]) << "root stage " << i;
    }
    EXPECT_EQ(actual.size(), expected.size());
}

// Inside a transform's task, the tiles of its row are visited one after another and the scratch
// between the passes has a fixed size: nothing per tile comes from the heap.
TEST(MergePlan, TransformTasksVisitTheirTilesWithFixedSizeScratch) {
    const std::string plan = readPlan();
    ASSERT_FALSE(plan.empty());
    static const std::regex task(R"(^external func merge_freq_par_for_(tile_i?dft)_*[0-9]?_s0_ty_rebased)");
    static const std::regex scratch(R"(^allocate dft_[^[]+\[float32( \* [0-9]+)+\]$)");
    std::istringstream in(plan);
    std::string line;
    int tasks = 0;
    while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, task)) continue;
        tasks++;
        const std::string stage = m[1];
        SCOPED_TRACE(line.substr(0, line.find(" (")));
        int tileLoops = 0, fixedScratch = 0, otherAllocations = 0;
        for (const std::string &l : functionLines(plan, line)) {
            if (l.rfind("for (" + stage, 0) == 0 && l.find(".s0.tx.") != std::string::npos) tileLoops++;
            if (l.rfind("allocate ", 0) == 0) (std::regex_match(l, scratch) ? fixedScratch : otherAllocations)++;
        }
        EXPECT_EQ(tileLoops, 1);
        EXPECT_EQ(fixedScratch, 6);  // both planes of each pass's twiddle stage and of the x pass
        EXPECT_EQ(otherAllocations, 0);
    }
    EXPECT_EQ(tasks, 8);  // forward and inverse, four channels
}

}  // namespace
