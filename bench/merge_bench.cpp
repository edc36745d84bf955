// merge_bench: times merge_freq on synthetic bursts and reports its denoising quality.
//
//   merge_bench [--size WxHxN]... [--runs R] [--seed S] [--no-breakdown]
//
// Without --size it runs (a) 8 frames of 4000 x 3000 and (b) 16 frames of 6000 x 4000.
//
// The burst: a smooth but detailed noise-free mosaic is the truth. Frame 0 (the reference) shows
// it as it is; every other frame shows it moved by a whole, even number of raw pixels (so the
// Bayer phase is kept) of at most 40 in each axis. Each frame gets Poisson-Gaussian noise in
// units of the white level 65535: a sample of normalised signal s has variance A * s + B (shot
// noise in its normal approximation plus read noise), with A and B passed to the pipeline as p3
// and p4. A = 1.5e-3 and B = 2e-6 stand for a high-ISO capture (about ISO 1600 in the job
// engine's default model A = 1.87e-4 * ISO / 200).
//
// Figures per size: median wall time over the runs and the processor time per call, the peak
// resident memory of the process from just before the first run (VmHWM after a reset of the
// peak), the thread count the pipeline runtime uses, the median time of a plain mean of the same
// aligned frames over as many threads and the ratio of the two (a memory-bound yardstick, so the
// ratio carries over from one machine to another better than the times do), and PSNR (peak 65535) against the truth of the merged output, of the
// reference frame alone, and of a plain mean of the frames aligned by their known shifts (the
// ideal for a static scene), with the gains in dB. The cost breakdown by stage group comes
// from the same pipeline built with the Halide profiler, run by merge_bench_profile (started
// by this program unless --no-breakdown).
#include <HalideBuffer.h>
#include <HalideRuntime.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "synthetic_burst.h"

#ifdef MERGE_BENCH_PROFILE
#include "merge_freq_profile.h"
#define MERGE_FUNCTION merge_freq_profile
#else
#include "merge_freq.h"
#include "pipeline/pipeline_runtime.h"
#define MERGE_FUNCTION merge_freq
#endif

namespace {

constexpr double kA = 1.5e-3, kB = 2e-6, kWhite = 65535.0, kMultiplier = 8192.0;

struct Size {
  int W, H, N;
};

bool parseSize(const char* s, Size& out) {
  int w = 0, h = 0, n = 0;
  char tail = 0;
  if (std::sscanf(s, "%dx%dx%d%c", &w, &h, &n, &tail) != 3 || w < 2 || h < 2 || n < 1 || n > 64) return false;
  out = Size{w, h, n};
  return true;
}

int threadCount() {
  for (const char* var : {"HL_NUM_THREADS", "HL_NUMTHREADS"})
    if (const char* v = std::getenv(var); v && *v) return std::clamp(std::atoi(v), 1, 64);
  const unsigned n = std::thread::hardware_concurrency();
  return std::clamp(n ? int(n) : 8, 1, 64);
}

// Peak resident set since the last reset, in MiB (VmHWM).
double peakResidentMiB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return -1;
}

void resetPeakResident() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

// User and system time of the whole process so far, in seconds.
double processorSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

double psnr(double sumSquares, size_t count) {
  const double mse = sumSquares / double(count);
  return mse > 0 ? 10.0 * std::log10(kWhite * kWhite / mse) : INFINITY;
}

synth::Burst makeBurst(const Size& s, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> half(-20, 20);
  std::vector<int> sx{0}, sy{0};
  for (int n = 1; n < s.N; ++n) {
    sx.push_back(2 * half(rng));
    sy.push_back(2 * half(rng));
  }
  synth::SceneParams scene;
  scene.seed = seed;
  synth::NoiseParams noise{kA, kB, kWhite, seed + 1};
  return synth::makeBurst(scene, s.W, s.H, sx, sy, noise);
}

#ifdef MERGE_BENCH_PROFILE

// Stage groups of the profiler's report, by the stage names' prefixes (per-channel copies carry
// suffixes such as "$1"; the transforms' own scratch stages start with "dft_").
const char* groupOf(const char* name) {
  const std::string n(name);
  auto starts = [&](const char* p) { return n.rfind(p, 0) == 0; };
  if (starts("layer_") || starts("pyramid_kernel") || starts("tile_sad")) return "pyramid and alignment";
  if (starts("x$3") || starts("tile_rms") || starts("noise_variance") || starts("dft_aveB"))
    return "noise estimate and merge";
  if (starts("tile_normB") || starts("tile_dft") || starts("tile_idft") || starts("dft_"))
    return "tile cutting and transforms";
  if (starts("merge_temporal_output") || starts("merge_window") || starts("merge_spatial_output"))
    return "reassembly and overlap-add";
  return "other (allocation, runtime)";
}

int runBreakdown(const Size& s, uint32_t seed) {
  synth::Burst b = makeBurst(s, seed);
  Halide::Runtime::Buffer<uint16_t> input(b.frames.data(), s.W, s.H, s.N);
  Halide::Runtime::Buffer<uint16_t> output(s.W, s.H);
  halide_profiler_reset();
  const int rc = MERGE_FUNCTION(input.raw_buffer(), 0, float(kWhite), float(kA), float(kB), float(kMultiplier),
                                output.raw_buffer());
  if (rc != 0) {
    std::printf("  breakdown: profiled call failed with %d\n", rc);
    return 1;
  }
  halide_profiler_state* state = halide_profiler_get_state();
  halide_mutex_lock(&state->lock);
  const char* groups[] = {"pyramid and alignment", "tile cutting and transforms", "noise estimate and merge",
                          "reassembly and overlap-add", "other (allocation, runtime)"};
  double ms[5] = {};
  double total = 0;
  for (auto* p = state->pipelines; p; p = static_cast<halide_profiler_pipeline_stats*>(p->next)) {
    if (std::strstr(p->name, "merge_freq") == nullptr) continue;
    total = double(p->time) / 1e6;
    for (int i = 0; i < p->num_funcs; ++i) {
      const halide_profiler_func_stats& f = p->funcs[i];
      const char* g = groupOf(f.name);
      for (int k = 0; k < 5; ++k)
        if (g == groups[k]) ms[k] += double(f.time) / 1e6;
    }
  }
  halide_mutex_unlock(&state->lock);
  halide_profiler_reset();  // the per-stage figures are summed above; no report at exit
  std::printf("  breakdown (profiled run, %.0f ms in the pipeline):\n", total);
  for (int k = 0; k < 5; ++k)
    std::printf("    %-36s %9.1f ms  %5.1f %%\n", groups[k], ms[k], total > 0 ? 100.0 * ms[k] / total : 0.0);
  std::fflush(stdout);
  return 0;
}

#else

int runBreakdown(const Size& s, uint32_t seed) {
  // The profiled build lives in its own program, with its own runtime.
  char self[4096] = {};
  const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) return 1;
  std::string dir(self, size_t(len));
  dir.resize(dir.rfind('/') + 1);
  const std::string profiler = dir + "merge_bench_profile";
  if (access(profiler.c_str(), X_OK) != 0) {
    std::printf("  breakdown: %s not built\n", profiler.c_str());
    return 1;
  }
  // Started without a shell: the arguments go to the program as they are.
  const std::string size = std::to_string(s.W) + "x" + std::to_string(s.H) + "x" + std::to_string(s.N);
  const std::string seedText = std::to_string(seed);
  std::vector<char*> args = {const_cast<char*>(profiler.c_str()), const_cast<char*>("--size"),
                             const_cast<char*>(size.c_str()), const_cast<char*>("--seed"),
                             const_cast<char*>(seedText.c_str()), nullptr};
  std::fflush(stdout);
  pid_t pid = 0;
  if (posix_spawn(&pid, profiler.c_str(), nullptr, nullptr, args.data(), environ) != 0) return 1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return 1;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

void runSize(const Size& s, int runs, uint32_t seed, bool breakdown) {
  std::printf("\n%d frames of %d x %d\n", s.N, s.W, s.H);
  std::fflush(stdout);
  synth::Burst b = makeBurst(s, seed);
  Halide::Runtime::Buffer<uint16_t> input(b.frames.data(), s.W, s.H, s.N);
  Halide::Runtime::Buffer<uint16_t> output(s.W, s.H);

  resetPeakResident();
  const double baseMiB = peakResidentMiB();
  std::vector<double> times;
  const double cpu0 = processorSeconds();
  for (int r = 0; r < runs; ++r) {
    pipeline::clearLastError();
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = merge_freq(input.raw_buffer(), 0, float(kWhite), float(kA), float(kB), float(kMultiplier),
                              output.raw_buffer());
    const auto t1 = std::chrono::steady_clock::now();
    if (rc != 0) {
      std::printf("  merge_freq failed with %d: %s\n", rc, pipeline::lastError().c_str());
      std::printf("  peak resident memory: %.0f MiB (inputs and output: %.0f MiB)\n", peakResidentMiB(), baseMiB);
      return;
    }
    times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  const double cpuMs = 1000.0 * (processorSeconds() - cpu0) / runs;
  const double peakMiB = peakResidentMiB();
  const double pipelineMs = median(times);
  std::printf("  median wall time over %d runs: %.1f ms (min %.1f, max %.1f); processor time %.1f ms per call\n",
              runs, pipelineMs, *std::min_element(times.begin(), times.end()),
              *std::max_element(times.begin(), times.end()), cpuMs);
  std::printf("  peak resident memory: %.0f MiB (inputs and output before the call: %.0f MiB)\n", peakMiB, baseMiB);

  // The yardstick: a plain mean of the same aligned frames over as many threads.
  std::vector<float> mean;
  std::vector<double> meanTimes;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    mean = synth::alignedMean(b, threadCount());
    meanTimes.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  const double meanMs = median(meanTimes);
  std::printf("  plain aligned mean over %d threads: median %.1f ms; pipeline / mean: %.2f\n", threadCount(), meanMs,
              pipelineMs / meanMs);

  // Quality against the truth.
  const size_t plane = size_t(s.W) * size_t(s.H);
  double eMerged = 0, eRef = 0, eMean = 0;
  for (int y = 0; y < s.H; ++y) {
    for (int x = 0; x < s.W; ++x) {
      const double t = b.truth[size_t(x) + size_t(s.W) * y];
      const double m = output(x, y) - t;
      const double r = b.frames[size_t(x) + size_t(s.W) * y] - t;
      const double a = mean[size_t(x) + size_t(s.W) * y] - t;
      eMerged += m * m;
      eRef += r * r;
      eMean += a * a;
    }
  }
  const double pMerged = psnr(eMerged, plane), pRef = psnr(eRef, plane), pMean = psnr(eMean, plane);
  std::printf("  PSNR reference frame alone: %.2f dB\n", pRef);
  std::printf("  PSNR merged:                %.2f dB (gain %+.2f dB)\n", pMerged, pMerged - pRef);
  std::printf("  PSNR plain aligned mean:    %.2f dB (gain %+.2f dB, static-scene ideal)\n", pMean, pMean - pRef);
  std::fflush(stdout);

  if (breakdown) {
    b = synth::Burst{};  // free the burst before the profiled program builds its own
    runBreakdown(s, seed);
  }
}

#endif

}  // namespace

int main(int argc, char** argv) {
  std::vector<Size> sizes;
  int runs = 5;
  uint32_t seed = 2024;
  bool breakdown = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    Size s{};
    if (a == "--size" && i + 1 < argc && parseSize(argv[i + 1], s)) {
      sizes.push_back(s);
      ++i;
    } else if (a == "--runs" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
      runs = std::atoi(argv[++i]);
    } else if (a == "--seed" && i + 1 < argc) {
      seed = uint32_t(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--no-breakdown") {
      breakdown = false;
    } else {
      std::fprintf(stderr, "usage: %s [--size WxHxN]... [--runs R] [--seed S] [--no-breakdown]\n", argv[0]);
      return 2;
    }
  }
  if (sizes.empty()) sizes = {Size{4000, 3000, 8}, Size{6000, 4000, 16}};

#ifdef MERGE_BENCH_PROFILE
  (void)runs;
  (void)breakdown;
  int failures = 0;
  for (const Size& s : sizes) failures += runBreakdown(s, seed);
  return failures ? 1 : 0;
#else
  pipeline::installErrorHandler();
  std::printf("merge_freq benchmark: %d threads, noise A = %g, B = %g, p5 = %g, seed %u\n", threadCount(), kA, kB,
              kMultiplier, seed);
  for (const Size& s : sizes) runSize(s, runs, seed, breakdown);
  return 0;
#endif
}
