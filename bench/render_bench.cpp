// render_bench --out <output.dng> <input1> <input2> ...
//
// Runs one render job through QuorvelHelper, as the window does, and prints the time of each
// phase, the peak resident memory and the signals it saw. The first input is the reference
// frame. Exits 0 only when the output was written.
//
// Phases are timed from the engine's own progress lines: the run log (Qt messages) and what the
// DNG steps print to standard output and standard error, all caught here with time stamps.

#include "engine/filenames.h"
#include "engine/quorvelhelper.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

QElapsedTimer clock_;
QMutex events_mutex;
std::vector<std::pair<double, std::string>> events;  // (seconds since start, line)
FILE *report = stdout;

void note(const std::string &line) {
  const double t = clock_.nsecsElapsed() / 1e9;
  QMutexLocker lock(&events_mutex);
  events.emplace_back(t, line);
}

void messageHandler(QtMsgType, const QMessageLogContext &, const QString &message) {
  note(message.toStdString());
}

// Sends a file descriptor's lines into the event list.
std::thread captureFd(int fd) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return std::thread();
  dup2(pipe_fds[1], fd);
  close(pipe_fds[1]);
  return std::thread([read_fd = pipe_fds[0]] {
    std::string line;
    char buf[4096];
    ssize_t n;
    while ((n = read(read_fd, buf, sizeof buf)) > 0) {
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == '\n') {
          note(line);
          line.clear();
        } else {
          line += buf[i];
        }
      }
    }
    if (!line.empty()) note(line);
    close(read_fd);
  });
}

// Resident memory, sampled every 10 ms while the job runs.
std::vector<std::pair<double, double>> rss_samples;  // (seconds, MB)
std::atomic_bool sampling{true};

double residentMb() {
  long pages = 0, resident = 0;
  FILE *f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return resident * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double peakBetween(double a, double b) {
  double peak = -1;
  for (const auto &s : rss_samples)
    if (s.first >= a && s.first <= b) peak = std::max(peak, s.second);
  return peak;
}

double firstTime(const char *text) {
  QMutexLocker lock(&events_mutex);
  for (const auto &e : events)
    if (e.second.find(text) != std::string::npos) return e.first;
  return -1;
}

}  // namespace

int main(int argc, char **argv) {
  // Paths are taken and given back as the bytes they are, UTF-8 or not.
  useExactFileNames();
  QString out;
  QStringList inputs;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc)
      out = QFile::decodeName(argv[++i]);
    else
      inputs << QFile::decodeName(argv[i]);
  }
  if (out.isEmpty() || inputs.isEmpty()) {
    std::fprintf(stderr, "usage: render_bench --out <output.dng> <input1> <input2> ...\n");
    return 2;
  }

  // The report goes to a copy of standard output; fds 1 and 2 are captured.
  report = fdopen(dup(1), "w");
  clock_.start();
  std::fflush(stdout);
  std::fflush(stderr);
  std::thread out_thread = captureFd(1);
  std::thread err_thread = captureFd(2);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  qInstallMessageHandler(messageHandler);

  QCoreApplication app(argc, argv);
  QCoreApplication::setOrganizationName("Brenik");
  QCoreApplication::setApplicationName("Quorvel");

  auto job = QSharedPointer<RenderJob>::create();
  const QFileInfo out_info(out);
  job->out_dir = out_info.absolutePath();
  job->out_fn = out_info.fileName();
  job->in_fns = inputs;

  QuorvelHelper helper;
  helper.converter_path = QuorvelHelper::defaultConverterPath();
  QThread thread;
  helper.moveToThread(&thread);
  bool written = false;
  QObject::connect(&helper, &QuorvelHelper::jobProgress, &app,
                   [&](int p, int n, float from, float to) {
                     note(QStringLiteral("signal jobProgress(%1, %2, %3, %4)").arg(p).arg(n).arg(from).arg(to).toStdString());
                     if (p == 0 && from == 100 && to == 100) written = true;
                     if (p == -1) app.quit();
                   });
  QObject::connect(&helper, &QuorvelHelper::jobCanceled, &app, [&](int id, const QString &m) {
    note(QStringLiteral("signal jobCanceled(%1, %2)").arg(id).arg(m).toStdString());
    app.quit();
  });
  QObject::connect(&helper, &QuorvelHelper::resolutionLoaded, &app,
                   [&](int p, const QList<QString> &r) {
                     note(QStringLiteral("signal resolutionLoaded(%1, %2)").arg(p).arg(QStringList(r).join(' ')).toStdString());
                   });
  std::thread sampler([] {
    while (sampling) {
      const double mb = residentMb();
      const double t = clock_.nsecsElapsed() / 1e9;
      rss_samples.emplace_back(t, mb);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  thread.start();
  const double start = clock_.nsecsElapsed() / 1e9;
  helper.startJobs({job});
  app.exec();
  helper.stopAndWait();
  // The program's exit clean-up of its conversions, as the window does it.
  QuorvelHelper::clearTempDngFolder();
  const double end = clock_.nsecsElapsed() / 1e9;
  sampling = false;
  sampler.join();

  std::fflush(stdout);
  std::fflush(stderr);
  QThread::msleep(100);

  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  const double peak_mb = usage.ru_maxrss / 1024.0;

  std::fprintf(report, "render_bench: %d frames -> %s\n", int(inputs.size()), QFile::encodeName(out).constData());
  {
    QMutexLocker lock(&events_mutex);
    for (const auto &e : events) std::fprintf(report, "  %9.3f  %s\n", e.first - start, e.second.c_str());
  }

  // Phases: the load and the copy from the engine's progress lines, the rest from the DNG
  // steps' own timer lines ("<name>: <seconds> sec"), summed over frames.
  const double loaded = firstTime("dng loaded");
  const double copy_start = firstTime("copy data");
  const double merge_start = firstTime("merge raw ...");
  auto timer = [](const char *name) {
    QMutexLocker lock(&events_mutex);
    double sum = 0;
    bool seen = false;
    const std::string key = std::string(name) + ": ";
    for (const auto &e : events) {
      const size_t at = e.second.find(key);
      if (at == std::string::npos || e.second.find(" sec", at) == std::string::npos) continue;
      sum += std::atof(e.second.c_str() + at + key.size());
      seen = true;
    }
    return seen ? sum : -1.0;
  };
  // Peak resident memory of each phase, between the engine's progress lines.
  const double t_loaded = firstTime("dng loaded"), t_step2 = firstTime("jobProgress(0, 1, 10, 90)");
  const double t_ref = firstTime("reference image:"), t_done = firstTime("[done]");
  const double t_merged = firstTime("jobProgress(0, 1, 90, 99)"), t_written = firstTime("jobProgress(0, 1, 100, 100)");
  auto row = [&](const char *name, double seconds, double from, double to) {
    if (seconds >= 0)
      std::fprintf(report, "%-22s %9.3f s", name, seconds);
    else
      std::fprintf(report, "%-22s       n/a  ", name);
    const double peak = from >= 0 && to >= 0 ? peakBetween(from, to) : -1;
    if (peak >= 0) std::fprintf(report, "   peak %8.1f MB", peak);
    std::fprintf(report, "\n");
    return seconds > 0 ? seconds : 0.0;
  };
  std::fprintf(report, "\nphases\n");
  const double load = row("load", loaded >= 0 ? loaded - start : -1, start, t_loaded);
  row("stage 2 (all frames)", timer("Linearization time"), t_step2, t_ref);
  row("copy", copy_start >= 0 && merge_start >= 0 ? merge_start - copy_start : -1, copy_start, merge_start);
  const double merge = row("merge", timer("merge raw"), merge_start, t_done);
  row("stage 3", timer("Interpolate time"), t_done, t_merged);
  const double thumb = timer("Build thumbnail time"), preview = timer("Build preview time");
  row("previews", thumb < 0 && preview < 0 ? -1 : std::max(thumb, 0.0) + std::max(preview, 0.0), -1, -1);
  const double write = row("write", timer("Write DNG time"), t_merged, t_written);
  row("total", end - start, start, end);
  std::fprintf(report, "peak resident memory   %9.1f MB\n", peak_mb);
  if (merge > 0) std::fprintf(report, "(load + write) / merge %9.3f\n", (load + write) / merge);
  std::fprintf(report, "output written: %s\n", written ? "yes" : "no");
  std::fflush(report);

  thread.quit();
  thread.wait();
  // Restore the descriptors so the capture threads end.
  close(1);
  close(2);
  out_thread.detach();
  err_thread.detach();
  return written && QFileInfo(out).isFile() ? 0 : 1;
}
