// The load step's wait and its judgement of a job from the frames' headers: the wait ends as soon
// as the readers are done and still times out without progress; a job that the merge's buffers or
// the machine's memory cannot hold fails before any pixel is read.

#include "enginetest.h"

#include "burst.h"

#include "engine/dngreader.h"
#include "engine/framerecord.h"
#include "engine/jobmemory.h"

#include "dng/host.h"
#include "dng/info.h"
#include "dng/reader.h"
#include "dng/tiff.h"
#include "dng/xmp.h"
#include "fixture_dng.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <QWriteLocker>

#include <atomic>
#include <functional>

#include <fcntl.h>
#include <stdio.h>

namespace {

QStringList smallBurst(const QString &folder, int count) {
  QStringList paths;
  for (int i = 0; i < count; ++i) {
    paths << QDir(folder).filePath(QStringLiteral("f%1.dng").arg(i));
    writeMosaicDng(paths.last(), 256, 192);
  }
  return paths;
}

// The value of the first logged "<prefix>%.2f s" line, or -1.
double loggedSeconds(LogCapture &log, const QString &prefix) {
  for (const QString &line : log.all())
    if (line.startsWith(prefix)) return line.mid(prefix.size()).section(' ', 0, 0).toDouble();
  return -1;
}

}  // namespace

TEST(LoadWait, ReadersThatFinishAtOnceEndTheWaitAtOnce) {
  QTemporaryDir work;
  const QStringList inputs = smallBurst(work.path(), 3);
  LogCapture log;
  WorkerRun run;  // the step's own timings: looks at most every 500 ms, 60 s without progress
  QElapsedTimer clock;
  std::atomic<qint64> loaded{-1};
  run.onEvent = [&](const QString &event) {
    if (event == "progress 0 1 10 90") loaded = clock.elapsed();
  };
  auto job = makeJob(work.path(), "out.dng", inputs);
  clock.start();
  run.helper->startJobs({job});
  const QStringList events = run.waitFor(7);
  ASSERT_EQ(events.value(2), "progress 0 1 10 90") << events.join(" | ").toStdString();
  EXPECT_EQ(events.value(4), "progress 0 1 100 100");
  EXPECT_LT(loaded.load(), 300);
  // The wake that saw them done logged its time, as every look does.
  const double t = loggedSeconds(log, "[QuorvelHelper] dng loading time ");
  EXPECT_GE(t, 0.0);
  EXPECT_LT(t, 0.3);
}

TEST(LoadWait, WithoutProgressTheLoadStillTimesOutAndLooksOnlyAsOftenAsItMust) {
  QTemporaryDir work;
  const QString blocked = smallBurst(work.path(), 1).first();
  {
    // A resolution probe holding the XMP toolkit keeps the real frame's reader waiting; the
    // missing frame's reader finishes at once, which restarts the 60 s rule (here 600 ms).
    QWriteLocker probe(&dng::xmpLock());
    LogCapture log;
    WorkerRun run;
    run.helper->setLoadTimings(100, 600);
    auto job = makeJob(work.path(), "out.dng", {work.filePath("missing.dng"), blocked});
    run.helper->startJobs({job});
    const QStringList expected{
        "progress 0 1 0 10",
        QStringLiteral("canceled %1 loading dng failed: dng loading timeout").arg(job->id), "ended"};
    EXPECT_EQ(run.waitFor(expected.size()), expected);
    EXPECT_GE(loggedSeconds(log, "[QuorvelHelper] dng loading timeout, elapsed "), 0.6);
    // One look for the finished reader, then one per 100 ms until the timeout: never a busy loop.
    const int looks = log.matching({"[QuorvelHelper] dng loading time "}).size();
    EXPECT_GE(looks, 2);
    EXPECT_LE(looks, 10);
  }
  QThreadPool::globalInstance()->waitForDone();
}

TEST(LoadLimits, AJobTheMemoryCannotHoldFailsBeforeAnyPixelIsRead) {
  QTemporaryDir work;
  const QStringList inputs = smallBurst(work.path(), 3);
  // The frames' few tag values count too.
  dng::Host host;
  dng::Info info;
  ASSERT_EQ(dng::parseDngInfo(inputs[0].toStdWString(), host, info, dng::DngOptions()), 0);
  const int64_t needed = jobPeakBytes(256, 192, 256, 192, 3, 3, frameExtras(info));
  int64_t enough = needed;  // the least available memory of which the job may take what it needs
  while (jobMemoryAllowed(enough) < needed) ++enough;
  struct Case {
    const char *name;
    int64_t available;
    bool runs;
  };
  const Case cases[] = {{"one byte short", enough - 1, false}, {"just enough", enough, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    WorkerRun run;
    run.helper->setMemorySource([&] { return AvailableMemory{c.available, QStringLiteral("a test's figure")}; });
    auto job = makeJob(work.path(), "out.dng", inputs);
    run.helper->startJobs({job});
    if (c.runs) {
      EXPECT_EQ(run.waitFor(6).value(4), "progress 0 1 100 100");
      continue;
    }
    const QStringList expected{"progress 0 1 0 10", QStringLiteral("canceled %1 Loading dng failed.").arg(job->id),
                               "ended"};
    EXPECT_EQ(run.waitFor(expected.size()), expected);
    for (const auto &record : job->dngs) EXPECT_EQ(record->negative, nullptr);
    // The log gives both figures, for every frame.
    const QString why = QStringLiteral("the job of 3 frames of 256 x 192 needs about %1 MiB of memory, more than the %2 MiB "
                                       "it may take of the %3 MiB available (a test's figure)")
                            .arg((needed + (1 << 20) - 1) >> 20)
                            .arg(jobMemoryAllowed(enough - 1) >> 20)
                            .arg((enough - 1) >> 20);
    EXPECT_EQ(log.matching({"[DngReader]", why}).size(), 3) << log.all().join('\n').toStdString();
    EXPECT_EQ(log.matching({"not loaded", why}).size(), 3);
  }
}

TEST(LoadLimits, AFrameTheMergeCannotHoldIsRefusedFromItsHeader) {
  struct Case {
    uint32_t size;  // declared width and height of a small file
    const char *reason;
  };
  const Case cases[] = {
      {20480, "a merge of 1 frames of 20480 x 20480 needs more than the pipeline can hold: Total allocation for "
              "buffer merge_temporal_output is 3360688128, which exceeds the maximum size of 2147483647"},
      // W x H = 2^62, whose 4 x W x H wraps to 0 in 64 bits: once a division by zero.
      {2147483648u, "its raw image of 2147483648 x 2147483648 is too large to merge"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    QTemporaryDir work;
    const QString path = work.filePath("huge.dng");
    writeMosaicDng(path, 256, 192, 0, 0, 0, 0, [&](dng::tiffwrite::Directory &raw) {
      raw.setLongs(dng::tag::ImageWidth, {c.size});
      raw.setLongs(dng::tag::ImageLength, {c.size});
      raw.setLongs(dng::tag::RowsPerStrip, {c.size});
    });
    LogCapture log;
    WorkerRun run;
    auto job = makeJob(work.path(), "out.dng", {path});
    run.helper->startJobs({job});
    const QStringList expected{"progress 0 1 0 10", QStringLiteral("canceled %1 Loading dng failed.").arg(job->id),
                               "ended"};
    EXPECT_EQ(run.waitFor(expected.size()), expected);
    EXPECT_EQ(job->dngs[0]->negative, nullptr);
    EXPECT_EQ(log.matching({"[DngReader]", c.reason}).size(), 1) << log.all().join('\n').toStdString();
  }
}

TEST(LoadLimits, TheJobIsJudgedByTheStage2SizeAndTheFramesItWillMerge) {
  constexpr int64_t GiB = int64_t(1) << 30;
  struct Case {
    const char *name;
    uint32_t width, height;
    dng::Rect active;  // empty: none
    int frames;
    int64_t available;  // -1: not known
    const char *refusal;  // a part of the reason, or "" for none
  };
  const Case cases[] = {
      {"the raw image alone is too large", 16384, 32768, {}, 1, -1, "its raw image of 16384 x 32768 is too large to merge"},
      {"one frame past the reassembled tiles' limit", 20480, 20480, {}, 1, -1, "merge_temporal_output is 3360688128"},
      {"its active area fits", 16400, 16400, dng::Rect(200, 200, 16200, 16200), 1, -1, ""},
      {"without it, it does not", 16400, 16400, {}, 1, -1, "a merge of 1 frames of 16400 x 16400"},
      {"frames beyond the merge's cap are not merged", 6000, 4000, {}, 40, -1, ""},
      {"memory unknown: not weighed", 6000, 4000, {}, 16, -1, ""},
      {"sixteen 24 MP frames want about 9 GB", 6000, 4000, {}, 16, 8 * GiB, "needs about "},
      {"eight want about 5 GB", 6000, 4000, {}, 8, 8 * GiB, ""},
      {"and may not take the last tenth of what is available", 6000, 4000, {}, 8, int64_t(5.2 * GiB), "needs about 4970 MiB of memory, more than the 4792 MiB it may take of the 5324 MiB"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    dng::Ifd raw;
    raw.width = c.width;
    raw.height = c.height;
    raw.activeArea = c.active;
    LoadLimits limits;
    limits.frames = c.frames;
    limits.available.bytes = c.available;
    const QString refusal = jobRefusal(raw, limits);
    if (*c.refusal)
      EXPECT_TRUE(refusal.contains(QLatin1String(c.refusal))) << refusal.toStdString();
    else
      EXPECT_TRUE(refusal.isEmpty()) << refusal.toStdString();
  }
}

TEST(LoadLimits, AvailableMemoryIsTheLeastRoomOfMemAvailableAndTheControlGroups) {
  constexpr int64_t MiB = int64_t(1) << 20;
  const QByteArray meminfo = "MemTotal:       16384000 kB\nMemFree:         1000 kB\nMemAvailable:    8388608 kB\n";
  struct Group {
    const char *folder, *limit, *usage, *stat;
  };
  struct Case {
    const char *name;
    QByteArray cgroup, mountinfo;
    std::vector<Group> groups;
    int64_t bytes;
    const char *source;
  };
  const QByteArray v2Mount = "30 22 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
  const QByteArray v1Mount = "35 31 0:32 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";
  const Case cases[] = {
      {"no limit anywhere",
       "0::/user.slice/app\n", v2Mount,
       {{"sys/fs/cgroup/user.slice/app", "max", "1048576", ""}},
       8192 * MiB, "MemAvailable"},
      {"a v2 limit with little room; the inactive file cache counts as room",
       "0::/user.slice/app\n", v2Mount,
       {{"sys/fs/cgroup/user.slice/app", "4294967296", "3221225472", "active_file 5\ninactive_file 1073741824\n"}},
       2048 * MiB, "memory limit of control group /user.slice/app"},
      {"a tighter limit further up",
       "0::/user.slice/app\n", v2Mount,
       {{"sys/fs/cgroup/user.slice/app", "4294967296", "1073741824", ""},
        {"sys/fs/cgroup/user.slice", "2147483648", "1610612736", ""}},
       512 * MiB, "memory limit of control group /user.slice"},
      {"v1, unlimited", "4:memory:/job\n0::/\n", v1Mount,
       {{"sys/fs/cgroup/memory/job", "9223372036854771712", "2311987200", "total_inactive_file 0\n"}},
       8192 * MiB, "MemAvailable"},
      {"v1 with a limit", "4:memory:/job\n0::/\n", v1Mount,
       {{"sys/fs/cgroup/memory/job", "1073741824", "805306368", "inactive_file 9\ntotal_inactive_file 268435456\n"}},
       512 * MiB, "memory limit of control group /job"},
      {"a namespace that sees its own group at the mount point", "0::/\n",
       "30 22 0:26 /outer/job /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
       {{"sys/fs/cgroup", "1073741824", "0", ""}},
       1024 * MiB, "memory limit of control group /"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir root;
    writeFile(root.filePath("proc/meminfo"), meminfo);
    writeFile(root.filePath("proc/self/cgroup"), c.cgroup);
    writeFile(root.filePath("proc/self/mountinfo"), c.mountinfo);
    const bool v1 = c.mountinfo.contains(" cgroup cgroup ");
    for (const Group &g : c.groups) {
      writeFile(root.filePath(QString(g.folder) + (v1 ? "/memory.limit_in_bytes" : "/memory.max")), g.limit);
      writeFile(root.filePath(QString(g.folder) + (v1 ? "/memory.usage_in_bytes" : "/memory.current")), g.usage);
      writeFile(root.filePath(QString(g.folder) + "/memory.stat"), g.stat);
    }
    const AvailableMemory available = systemAvailableMemory(root.path());
    EXPECT_EQ(available.bytes, c.bytes);
    EXPECT_EQ(available.source.toStdString(), c.source);
  }
  // Nothing to read: not known, so nothing is refused for it.
  QTemporaryDir empty;
  EXPECT_LT(systemAvailableMemory(empty.path()).bytes, 0);
  // This machine gives a figure.
  EXPECT_GT(systemAvailableMemory().bytes, 0);
}

TEST(LoadLimits, WhatAFrameHoldsBesidesItsRawImageIsWeighedFromItsHeader) {
  QTemporaryDir work;
  // Room for two frames' pixels and a little more, but not for 32 MiB of mask, 8 MiB of carried
  // data or a parsed XMP packet of 1 MiB per frame.
  constexpr int64_t MiB = int64_t(1) << 20;
  const int64_t allowed = jobPeakBytes(64, 48, 64, 48, 2, 2) + 16 * MiB;
  int64_t available = allowed;
  while (jobMemoryAllowed(available) < allowed) ++available;
  const QString small = work.filePath("small-mask.dng"), bomb = work.filePath("mask-bomb.dng"),
                carried = work.filePath("private-data.dng"), xmp = work.filePath("xmp-1mib.dng"),
                editor = work.filePath("xmp-16kib.dng");
  writeMaskedMosaicDng(small, 64, 48, 64, 48);
  writeMaskedMosaicDng(bomb, 64, 48, 4096, 4096);  // 16 KB of deflate
  writeMosaicDng(carried, 64, 48, 0, 0, 0, 0, [](dng::tiffwrite::Directory &ifd0) {
    ifd0.setBytes(dng::tag::DNGPrivateData, dng::kTypeByte, std::vector<uint8_t>(8 << 20, 7));
  });
  // XMP packets within the toolkit's limits, parsed into many times their size.
  for (const auto &[path, bytes] : {std::pair{xmp, size_t(1) << 20}, {editor, size_t(16) << 10}}) {
    const std::string packet = fixture::xmpAtTheLimits(fixture::XmpShape::SeqOfItems, bytes);
    writeMosaicDng(path, 64, 48, 0, 0, 0, 0, [&](dng::tiffwrite::Directory &ifd0) {
      ifd0.setBytes(dng::tag::XMP, dng::kTypeByte, std::vector<uint8_t>(packet.begin(), packet.end()));
    });
  }
  struct Case {
    const char *name;
    QString path;
    bool refused;
  };
  const Case cases[] = {
      // Read, then refused by the merge (a reference frame's mask cannot be flattened).
      {"a mask of the raw image's size", small, false},
      {"a mask far larger than its raw image", bomb, true},
      {"large private data, carried to the output", carried, true},
      {"an XMP packet of 1 MiB, parsed into up to 64 MiB", xmp, true},
      {"an editor's XMP packet of 16 KiB", editor, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    WorkerRun run;
    run.helper->setMemorySource([&] { return AvailableMemory{available, QStringLiteral("a test's figure")}; });
    auto job = makeJob(work.path(), "out.dng", {c.path, c.path});
    run.helper->startJobs({job});
    const QStringList events = run.waitFor(3);
    EXPECT_EQ(events.value(1), c.refused ? QStringLiteral("canceled %1 Loading dng failed.").arg(job->id)
                                         : QStringLiteral("resolution 0 [64x48,64x48]"))
        << events.join(" | ").toStdString();
    EXPECT_EQ(log.matching({"[DngReader]", "needs about"}).size(), c.refused ? 2 : 0)
        << log.all().join('\n').toStdString();
  }
}

namespace {

// Called with every Qt message while a test has installed messageHook.
std::function<void(const QString &)> onMessage;
void messageHook(QtMsgType, const QMessageLogContext &, const QString &message) {
  if (onMessage) onMessage(message);
}

}  // namespace

TEST(LoadLimits, TheHeaderJudgedIsTheHeaderRead) {
  // Another process swaps the name for a frame the memory cannot hold right after the frame's
  // header was parsed (here: as the parse warns of its damaged EXIF directory). The pixels read
  // are still those of the file whose header was judged.
  QTemporaryDir work;
  const QString path = work.filePath("frame.dng"), other = work.filePath("other.dng");
  writeMosaicDng(path, 64, 48, 0, 0, 0, 0, [](dng::tiffwrite::Directory &ifd0) {
    ifd0.setLongs(dng::tag::ExifIFD, {0x7ffffff0});
  });
  writeMosaicDng(other, 2048, 2048);
  LoadLimits limits;
  limits.available = AvailableMemory{int64_t(64) << 20, QStringLiteral("a test's figure")};
  dng::Ifd small, large;
  small.width = 64, small.height = 48;
  large.width = large.height = 2048;
  ASSERT_TRUE(jobRefusal(small, limits).isEmpty());
  ASSERT_FALSE(jobRefusal(large, limits).isEmpty());

  bool swapped = false;
  onMessage = [&](const QString &message) {
    if (swapped || !message.contains("the EXIF data is ignored")) return;
    swapped = ::renameat2(AT_FDCWD, QFile::encodeName(path).constData(), AT_FDCWD,
                          QFile::encodeName(other).constData(), RENAME_EXCHANGE) == 0;
  };
  const QtMessageHandler previous = qInstallMessageHandler(messageHook);
  FrameRecord record;
  const int result = loadFrame(path.toStdWString(), record, DngOptions(), limits);
  qInstallMessageHandler(previous);
  onMessage = nullptr;
  ASSERT_TRUE(swapped);
  EXPECT_EQ(result, 0) << record.load_error.toStdString();
  EXPECT_EQ(record.frame_stage1.cols, 64);
  EXPECT_EQ(record.frame_stage1.rows, 48);
}

TEST(JobMemory, AJobWhoseLastStepHasEndedKeepsNoFrames) {
  QTemporaryDir work;
  const QStringList frames = smallBurst(work.path(), 2);
  const QString taller = work.filePath("taller.dng"), masked = work.filePath("masked.dng");
  writeMosaicDng(taller, 256, 194);
  writeMaskedMosaicDng(masked, 256, 192, 256, 192);
  struct Case {
    const char *name;
    QStringList inputs;
    int events;        // of the whole run
    const char *last;  // the job's last signal
  };
  const Case cases[] = {
      {"done", frames, 7, "progress 0 1 100 100"},
      {"failed in the size check", {frames[0], taller}, 4, "canceled %1 Input file's resolution is different from the task."},
      {"failed in the merge", {masked, masked}, 5, "canceled %1 merge dng failed"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    WorkerRun run;
    auto job = makeJob(work.path(), "out.dng", c.inputs);
    run.helper->startJobs({job});
    const QStringList events = run.waitFor(c.events);
    ASSERT_EQ(events.value(c.events - 1), "ended") << events.join(" | ").toStdString();
    EXPECT_TRUE(events.contains(QString(c.last).replace("%1", QString::number(job->id))))
        << events.join(" | ").toStdString();
    ASSERT_EQ(job->dngs.size(), size_t(c.inputs.size()));
    for (const auto &record : job->dngs) {
      EXPECT_EQ(record->negative, nullptr);
      EXPECT_TRUE(record->frame_stage1.empty());
      EXPECT_TRUE(record->frame_stage2.empty());
      EXPECT_TRUE(record->info.ifds.empty());
      EXPECT_FALSE(record->path.empty());  // which file it was stays known
    }
  }
}
