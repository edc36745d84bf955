// Whole render jobs on bursts made from a real frame: the signals of successful and canceled
// runs, load failures, the write step's cases, the merged mosaic checked through LibRaw against
// the pipeline called directly, and a conversion through our converter program.

#include "burst.h"
#include "enginetest.h"

#include "engine/framerecord.h"

#include "dng/host.h"
#include "dng/info.h"
#include "dng/probe.h"
#include "dng/reader.h"
#include "merge_freq.h"

#include <HalideBuffer.h>
#include <libraw/libraw.h>
#include <tiffio.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {

// The task-tree text of a file as the resolution probe makes it.
QString probeResolution(const QString &path) {
  // Both sizes start at zero, and the text is built only when the probe returns zero.
  int32_t w = 0, h = 0;
  // A failing probe yields "?" rather than a size text, so comparing it with res or with a
  // "resolution" event fails visibly instead of matching on whatever the sizes held.
  if (dng::probeDngResolution(path.toStdWString(), w, h) != 0) return "?";
  return QStringLiteral("%1x%2").arg(w).arg(h);
}

// SHA-256 of the whole file. It is used to prove that a file the run must not write to still has
// its old bytes after the run.
QByteArray digest(const QString &path) {
  QFile f(path);
  // A file that cannot be opened gives an empty array instead of a digest.
  if (!f.open(QIODevice::ReadOnly)) return QByteArray();
  return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Expands "%id<k>" to job k's id and "%res" to the burst's resolution text.
QStringList expand(QStringList lines, const QList<QSharedPointer<RenderJob>> &jobs, const QString &res) {
  // Placeholders are replaced in job order. With job ids 7 and 8, "canceled %id1 no input file"
  // becomes "canceled 8 no input file", and "resolution 0 [%res,%res]" with res "64x48" becomes
  // "resolution 0 [64x48,64x48]". The tests here pass at most three jobs, so no "%id1" is a prefix
  // of another placeholder.
  for (QString &line : lines) {
    for (int i = 0; i < jobs.size(); ++i) line.replace(QStringLiteral("%id%1").arg(i), QString::number(jobs[i]->id));
    line.replace("%res", res);
  }
  return lines;
}

// Each TEST_F gets its own instance, so SetUp runs before every test with a fresh temporary
// folder, a burst of three frames, and the output path inside that folder.
class Render : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure inside SetUp stops the test before its body runs, so no body works in a
    // folder that was never made.
    ASSERT_TRUE(work.isValid());
    frames = makeBurst(work.path(), 3);
    // The resolution text of frame 0 is the one every burst frame and every written output is
    // compared against.
    res = probeResolution(frames[0]);
    // Only a path. The folder is not made here, so each run's write step has to create it.
    out = work.filePath("out");
  }
  QTemporaryDir work;
  QStringList frames;
  QString res, out;
};

}  // namespace

// Each case runs its own jobs to the end. The event list shows the order every successful job
// reports: load 0 to 10, the resolution list, merge 10 to 90, write 90 to 99, then 100. After the
// last job comes "progress -1 0 100 100" and "ended".
TEST_F(Render, SuccessfulRunsReportEveryStep) {
  // DefaultCropSize of 0 x 0 gives this frame no positive output size, so its entry in the
  // resolution list is empty.
  const QString zero_crop = work.filePath("zero-crop.dng");
  writeMosaicDng(zero_crop, 64, 48, 0, 0, 0, 0, [](dng::tiffwrite::Directory &ifd) {
    ifd.setLongs(dng::tag::DefaultCropSize, {0, 0});
  });
  struct Case {
    const char *name;
    QList<QStringList> inputs;  // per job
    QStringList expected;
  } cases[] = {
      {"two jobs",
       {frames.mid(0, 2), frames.mid(1, 2)},
       {"progress 0 2 0 10", "resolution 0 [%res,%res]", "progress 0 2 10 90", "progress 0 2 90 99",
        "progress 0 2 100 100", "progress 1 2 0 10", "resolution 1 [%res,%res]", "progress 1 2 10 90",
        "progress 1 2 90 99", "progress 1 2 100 100", "progress -1 0 100 100", "ended"}},
      {"the second of three jobs has no inputs",
       {frames.mid(0, 2), {}, frames.mid(1, 2)},
       {"canceled %id1 no input file", "progress 0 3 0 10", "resolution 0 [%res,%res]",
        "progress 0 3 10 90", "progress 0 3 90 99", "progress 0 3 100 100", "progress 2 3 0 10",
        "resolution 2 [%res,%res]", "progress 2 3 10 90", "progress 2 3 90 99", "progress 2 3 100 100",
        "progress -1 0 100 100", "ended"}},
      {"a frame without a positive output size gets an empty entry",
       {QStringList{zero_crop}},
       {"progress 0 1 0 10", "resolution 0 []", "progress 0 1 10 90", "progress 0 1 90 99",
        "progress 0 1 100 100", "progress -1 0 100 100", "ended"}},
      {"one frame merges with itself",
       {frames.mid(2, 1)},
       {"progress 0 1 0 10", "resolution 0 [%res]", "progress 0 1 10 90", "progress 0 1 90 99",
        "progress 0 1 100 100", "progress -1 0 100 100", "ended"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A new WorkerRun per case keeps one case's events out of the next case's wait.
    WorkerRun run;
    QList<QSharedPointer<RenderJob>> jobs;
    // Job file names carry the case name and the job index, because every case writes into the
    // same out folder.
    for (int i = 0; i < c.inputs.size(); ++i)
      jobs << makeJob(out, QStringLiteral("%1 task %2.dng").arg(c.name).arg(i), c.inputs[i]);
    // Expanded only after the jobs exist, since %id needs their ids. A job with no inputs is
    // canceled before any job starts, while the jobs after it still run.
    const QStringList expected = expand(c.expected, jobs, res);
    run.helper->startJobs(jobs);
    // The whole event sequence must match in order, not just its length.
    EXPECT_EQ(run.waitFor(expected.size()), expected);
    for (const auto &job : jobs) {
      // A job without inputs was canceled and wrote nothing, so it has no state or output to
      // check.
      if (job->in_fns.isEmpty()) continue;
      EXPECT_EQ(job->state, JobState::Done);
      // The zero-crop frame's output is not probed: its expected size is the empty entry, not res.
      if (job->in_fns[0] != zero_crop) {
        EXPECT_EQ(probeResolution(QDir(out).filePath(job->out_fn)), res);
      }
    }
  }
}

// cancel() takes effect only at the next step boundary. Canceling on the load's event still lets
// the resolution and merge events through, and the run ends with "canceled -1 Canceled" and the
// job left Loaded. Canceling during the last job's write comes too late, and the job completes as
// Done.
TEST_F(Render, CancelIsSeenAtTheNextStep) {
  struct Case {
    const char *name;
    const char *cancel_at;
    QStringList expected;
    JobState state;
  } cases[] = {
      {"during the load", "progress 0 1 0 10",
       {"progress 0 1 0 10", "resolution 0 [%res,%res]", "progress 0 1 10 90", "canceled -1 Canceled", "ended"},
       JobState::Loaded},
      {"during the write of the last job: nothing is left to cancel", "progress 0 1 90 99",
       {"progress 0 1 0 10", "resolution 0 [%res,%res]", "progress 0 1 10 90", "progress 0 1 90 99",
        "progress 0 1 100 100", "progress -1 0 100 100", "ended"},
       JobState::Done},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WorkerRun run;
    // Called for each event as it arrives, so the cancel lands while the named step is running.
    run.onEvent = [&](const QString &event) {
      if (event == c.cancel_at) run.helper->cancel();
    };
    auto job = makeJob(out, "a.dng", frames.mid(0, 2));
    const QStringList expected = expand(c.expected, {job}, res);
    run.helper->startJobs({job});
    EXPECT_EQ(run.waitFor(expected.size()), expected);
    EXPECT_EQ(job->state, c.state);
  }
}

namespace {

// Returns void because gtest's ASSERT macros may only appear in void functions. A failed open ends
// this helper and marks the test failed.
void writeBytes(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

}  // namespace

TEST_F(Render, FramesThatDoNotLoadOrDifferFailTheJob) {
  const QString other = QStringLiteral(QUORVEL_TEST_DATA_DIR) + "/dng/synthetic-rggb-1024.dng";
  // A LinearRaw DNG, which the loader refuses as a first frame.
  const QString linear = QStringLiteral(QUORVEL_TEST_DATA_DIR) + "/dng/lg-g4-linearraw-lossy.dng";
  // Same stored size, different active areas: the stage-2 images differ in size.
  const QString whole = work.filePath("whole.dng"), inner = work.filePath("inner.dng");
  // Same stored size as inner but a different active area, so the load and resolution checks pass
  // and the merge itself refuses the pair.
  writeMosaicDng(whole, 64, 48);
  writeMosaicDng(inner, 64, 48, 2, 2, 46, 62);
  const QString taller = work.filePath("taller.dng"), grbg = work.filePath("grbg.dng");
  // Same width, other height: the check must compare both dimensions, and the log names both
  // frames' sizes.
  writeMosaicDng(taller, 64, 50);
  // Changing only the CFAPattern keeps the size equal, so the mismatch found is the colour filter
  // layout.
  writeMosaicDng(grbg, 64, 48, 0, 0, 0, 0, [](dng::tiffwrite::Directory &ifd) {
    ifd.setBytes(dng::tag::CFAPattern, 1, {1, 0, 2, 1});
  });
  // A written DNG would carry no colour matrix though the next frame has a good one.
  const QString noMatrix = work.filePath("nomatrix.dng");
  // A matrix of huge entries, which the loader rejects as an unusable ColorMatrix1.
  writeMosaicDng(noMatrix, 64, 48, 0, 0, 0, 0, [](dng::tiffwrite::Directory &ifd) {
    ifd.setDoubles(dng::tag::ColorMatrix1, std::vector<double>(9, 1e6));
  });
  // One whose inverse does not exist: editors render the output with a cast or black.
  const QString rankOne = work.filePath("rankone.dng");
  // All ones: rank one, so the matrix has no inverse.
  writeMosaicDng(rankOne, 64, 48, 0, 0, 0, 0, [](dng::tiffwrite::Directory &ifd) {
    ifd.setDoubles(dng::tag::ColorMatrix1, std::vector<double>(9, 1.0));
  });
  struct Case {
    const char *name;
    QStringList inputs;
    QStringList expected;
    // All parts must occur in a single logged line.
    QStringList log{};    // parts of one line the run must have logged
    QStringList lines{};  // whole lines it must have logged
  } cases[] = {
      {"frames whose active areas differ",
       {whole, inner},
       {"progress 0 2 0 10", "resolution 0 [" + probeResolution(whole) + "," + probeResolution(inner) + "]",
        "progress 0 2 10 90",
        "canceled %id0 merge dng failed: the frames' active areas differ in size", "ended"}},
      {"a frame of another size",
       {frames[0], other},
       {"progress 0 2 0 10", "resolution 0 [%res,1024x1024]",
        "canceled %id0 Input file's resolution is different from the task.", "ended"},
       {"[ERROR] dngs [#1]'s size is different, (1024 1024) != ("}},
      {"a frame of the same width but another height",
       {whole, taller},
       {"progress 0 2 0 10", "resolution 0 [" + probeResolution(whole) + "," + probeResolution(taller) + "]",
        "canceled %id0 Input file's resolution is different from the task.", "ended"},
       {"[ERROR] dngs [#1]'s size is different, (64 50) != (64 48)"},
       {"frame 0:  64 x 48", "frame  1 :  64 x 50"}},
      {"a frame of the same size but another colour filter layout",
       {whole, grbg},
       {"progress 0 2 0 10", "resolution 0 [" + probeResolution(whole) + "," + probeResolution(grbg) + "]",
        "canceled %id0 Input file's resolution is different from the task.", "ended"},
       {"[ERROR] dngs [#1]'s colour filter pattern is different, GRBG != RGGB"}},
      {"a first frame this program cannot merge",
       {linear},
       {"progress 0 2 0 10", "canceled %id0 Loading dng failed.", "ended"},
       {"[ERROR] frame 0 not loaded: " + linear, "LinearRaw"}},
      {"a first frame without a usable ColorMatrix1",
       {noMatrix, whole},
       {"progress 0 2 0 10", "canceled %id0 Loading dng failed.", "ended"},
       {"[ERROR] frame 0 not loaded: " + noMatrix, "the colour image has no usable ColorMatrix1"}},
      {"a first frame whose ColorMatrix1 cannot be inverted",
       {rankOne, whole},
       {"progress 0 2 0 10", "canceled %id0 Loading dng failed.", "ended"},
       {"[ERROR] frame 0 not loaded: " + rankOne, "the one it has cannot be inverted"}},
      {"a first frame that does not load while the next does",
       {linear, frames[0]},
       {"progress 0 2 0 10", "canceled %id0 Loading dng failed.", "ended"},
       {"[ERROR] frame 0 not loaded: " + linear, "LinearRaw"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Captured before the run starts, so every line the run logs is in it.
    LogCapture log;
    WorkerRun run;
    auto job = makeJob(out, "a.dng", c.inputs);
    // The job after the failing one stays New, which shows that a failed job ends the run rather
    // than moving on to the next job.
    auto next = makeJob(out, "b.dng", frames.mid(0, 1));
    const QStringList expected = expand(c.expected, {job}, res);
    run.helper->startJobs({job, next});
    EXPECT_EQ(run.waitFor(expected.size()), expected);
    EXPECT_EQ(job->state, JobState::Failed);
    EXPECT_EQ(next->state, JobState::New);
    // A failed job leaves no output file behind.
    EXPECT_FALSE(QFileInfo::exists(QDir(out).filePath("a.dng")));
    if (!c.log.isEmpty()) {
      // Exactly one line must match, so a failure logged twice also fails the check.
      EXPECT_EQ(log.matching(c.log).size(), 1) << log.all().join('\n').toStdString();
    }
    // These must equal whole logged lines, not merely contain the text.
    for (const QString &line : c.lines) EXPECT_TRUE(log.all().contains(line)) << line.toStdString();
  }
}

TEST_F(Render, AFrameThatCannotBeReadFailsWithTheLoadTextAndItsReason) {
  // Behind a good first frame, each of these must fail the job as a load failure, never as a
  // resolution mismatch, and the log must name the file and why.
  const QString zero = work.filePath("zero.dng"), jpeg = work.filePath("photo.dng");
  const QString missing = work.filePath("gone.dng"), huge = work.filePath("huge.dng");
  writeBytes(zero, QByteArray());
  // JPEG bytes under a .dng name, which the loader must refuse as not a DNG.
  writeBytes(jpeg, QByteArray::fromHex("ffd8ffe000104a46494600010100000100010000ffd9"));
  // Declares 32768 x 32768 (2 GB of samples once read) over a few bytes of pixels.
  auto declaring = [&](const QString &name, uint32_t w, uint32_t h) {
    const QString path = work.filePath(name);
    writeMosaicDng(path, 64, 48, 0, 0, 0, 0, [w, h](dng::tiffwrite::Directory &ifd) {
      ifd.setLongs(dng::tag::ImageWidth, {w});
      ifd.setLongs(dng::tag::ImageLength, {h});
      ifd.setLongs(dng::tag::RowsPerStrip, {h});
    });
    return path;
  };
  // The path is already known as huge, so the return is ignored.
  declaring("huge.dng", 32768, 32768);
  // At the limit, 4 x W x H = 2^31, and just below it: the one is refused as too large to merge,
  // the other passes that check and is refused, still from its header, by the merge's own
  // largest buffer.
  const QString atLimit = declaring("limit.dng", 32768, 16384), below = declaring("below.dng", 32767, 16384);
  struct Case {
    const char *name;
    QString path;
    QString reason;
  } cases[] = {
      {"a zero-byte file", zero, ""},
      {"a JPEG named .dng", jpeg, ""},
      {"a LinearRaw DNG", QStringLiteral(QUORVEL_TEST_DATA_DIR) + "/dng/lg-g4-linearraw-lossy.dng", "LinearRaw"},
      {"a missing file", missing, "the file does not exist"},
      {"a frame too large to merge", huge, "its raw image of 32768 x 32768 is too large to merge"},
      {"a frame at the limit of the merge", atLimit, "its raw image of 32768 x 16384 is too large to merge"},
      {"a frame just below the limit", below, "a merge of 1 frames of 32767 x 16384 needs more than the pipeline can hold"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    WorkerRun run;
    // The good frame comes first, so the failing one is frame 1. That is why the log prefix reads
    // "frame 1 not loaded".
    auto job = makeJob(out, "a.dng", {frames[0], c.path});
    // No "resolution" event is expected: the failure must surface during load, never as a size
    // mismatch.
    const QStringList expected{"progress 0 1 0 10", QStringLiteral("canceled %1 Loading dng failed.").arg(job->id),
                               "ended"};
    run.helper->startJobs({job});
    EXPECT_EQ(run.waitFor(expected.size()), expected);
    // The refused frame must hold no pixels, neither a stage-1 matrix nor a negative's stage-1
    // image.
    EXPECT_TRUE(job->dngs[1]->frame_stage1.empty());
    EXPECT_FALSE(job->dngs[1]->negative && job->dngs[1]->negative->Stage1Image());
    EXPECT_EQ(log.matching({"[ERROR] frame 1 not loaded: " + c.path + ": ", c.reason}).size(), 1)
        << log.all().join('\n').toStdString();
  }
}

// Loading reads a frame's header before the whole frame; what the frame is warned about reaches
// the run log once per frame all the same.
TEST_F(Render, AFrameIsWarnedAboutOncePerRender) {
  const QString exposed = work.filePath("exposed.dng");
  // A BaselineExposure of 1e6 is logged as ignored ("as if absent") without failing the job, so
  // the run completes.
  writeMosaicDng(exposed, 64, 48, 0, 0, 0, 0, [](dng::tiffwrite::Directory &ifd) {
    ifd.setDoubles(dng::tag::BaselineExposure, {1e6});
  });
  LogCapture log;
  WorkerRun run;
  auto job = makeJob(out, "a.dng", {exposed, exposed});
  const QStringList expected{"progress 0 1 0 10", "resolution 0 [64x48,64x48]", "progress 0 1 10 90",
                             "progress 0 1 90 99", "progress 0 1 100 100", "progress -1 0 100 100", "ended"};
  run.helper->startJobs({job});
  EXPECT_EQ(run.waitFor(expected.size()), expected);
  // Two frames give two warnings, one per frame: reading the header first must not add a second
  // warning for the same frame.
  EXPECT_EQ(log.matching({"BaselineExposure", "as if absent"}).size(), 2) << log.all().join('\n').toStdString();
}

TEST_F(Render, AReferenceFrameWithATransparencyMaskIsReadButNotMerged) {
  const QString masked = work.filePath("masked.dng");
  writeMaskedMosaicDng(masked, 64, 48, 64, 48);
  LogCapture log;
  WorkerRun run;
  auto job = makeJob(out, "a.dng", {masked, masked});
  // The masked frame loads and reports its resolution, and the job fails only at the merge.
  const QStringList expected = expand({"progress 0 1 0 10", "resolution 0 [64x48,64x48]", "progress 0 1 10 90",
                                       "canceled %id0 merge dng failed", "ended"},
                                      {job}, res);
  run.helper->startJobs({job});
  EXPECT_EQ(run.waitFor(expected.size()), expected);
  // Only a negative that holds a mask reaches the flattening.
  EXPECT_EQ(log.matching({"Not yet implemented"}).size(), 1) << log.all().join('\n').toStdString();
  EXPECT_FALSE(QFileInfo::exists(QDir(out).filePath("a.dng")));
}

TEST_F(Render, TheWriteStepsCases) {
  // A regular file standing where a parent folder would be, so blocker/sub can never be made.
  const QString blocker = work.filePath("a file");
  QFile(blocker).open(QIODevice::WriteOnly);
  const QString frames_dir = QFileInfo(frames[0]).absolutePath();
  // Taken before the run so the "named after its own frame" case can show the input kept its
  // bytes.
  const QByteArray frame0 = digest(frames[0]);
  struct Case {
    const char *name;
    QString out_dir, out_fn;
    std::function<void(const QString &path)> before;
    bool written;
    std::function<void(const QString &path)> after;
  };
  const Case cases[] = {
      {"an existing output is overwritten", out, "old.dng",
       [](const QString &path) {
         // The parent is made first because out does not exist yet when this setup runs.
         QDir().mkpath(QFileInfo(path).absolutePath());
         QFile f(path);
         f.open(QIODevice::WriteOnly);
         f.write("an older file");
       },
       true, [](const QString &path) { EXPECT_GT(QFileInfo(path).size(), 1000); }},
      {"a missing output folder is made with its parents", work.filePath("new/deeper"), "x.dng", nullptr,
       true, nullptr},
      {"an output folder that cannot be made", blocker + "/sub", "x.dng", nullptr, false, nullptr},
      {"an output path that is a folder", out, "folder.dng",
       [](const QString &path) { QDir().mkpath(path + "/inside"); }, false,
       [](const QString &path) { EXPECT_TRUE(QFileInfo(path + "/inside").isDir()); }},
      {"an output named after its own frame", frames_dir, QFileInfo(frames[0]).fileName(), nullptr, false,
       [&](const QString &path) { EXPECT_EQ(digest(path), frame0); }},
      {"an output name of 255 bytes, the most a folder's name may have", out, QString(251, 'n') + ".dng", nullptr,
       true, nullptr},
      {"an output that is another job's frame under another name (hard link)", out, "linked.dng",
       [&](const QString &path) {
         // The output folder is made before the link, which needs its parent to exist.
         QDir().mkpath(out);
         // A hard link makes the output and frames[2] the same file, so writing the output would
         // overwrite another job's input. The write must be refused and the frame's bytes kept.
         ASSERT_EQ(::link(QFile::encodeName(frames[2]).constData(), QFile::encodeName(path).constData()), 0);
       },
       false, [&](const QString &path) { EXPECT_EQ(digest(path), digest(frames[2])); }},
  };
  // Outputs that are symbolic links: the file they name is written, in its own folder, and the
  // link stays.
  const QString elsewhere = work.filePath("elsewhere");
  QDir().mkpath(elsewhere);
  // Makes the link's parent folders first. A non-zero return from symlink fails the test at once.
  auto symlink = [](const QString &target, const QString &link) {
    QDir().mkpath(QFileInfo(link).absolutePath());
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
  };
  // The link must still be a link resolving to the target, the target must now be a full output,
  // and no .tmp file may remain in the target's folder.
  auto linkWritten = [&](const QString &link, const QString &target) {
    QFileInfo info(link);
    EXPECT_TRUE(info.isSymLink());
    EXPECT_EQ(info.canonicalFilePath(), QFileInfo(target).canonicalFilePath());
    EXPECT_EQ(probeResolution(target), res);
    EXPECT_EQ(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden).filter(".tmp"), QStringList());
  };
  const Case link_cases[] = {
      {"an output that is a link to an existing file", out, "link.dng",
       [&](const QString &path) {
         QFile f(elsewhere + "/real.dng");
         f.open(QIODevice::WriteOnly);
         f.write("an older file");
         f.close();
         symlink(elsewhere + "/real.dng", path);
       },
       true, [&](const QString &path) { linkWritten(path, elsewhere + "/real.dng"); }},
      {"an output that is a relative link to a link", out, "chain.dng",
       [&](const QString &path) {
         // Relative targets resolve from the link's own folder: out/chain.dng points to
         // elsewhere/hop.dng, which points to elsewhere/second.dng. This relies on out and
         // elsewhere both sitting under work.
         symlink("second.dng", elsewhere + "/hop.dng");
         symlink("../elsewhere/hop.dng", path);
       },
       true, [&](const QString &path) {
         linkWritten(path, elsewhere + "/second.dng");
         EXPECT_TRUE(QFileInfo(elsewhere + "/hop.dng").isSymLink());
       }},
      {"an output that is a link to a file not made yet", out, "dangling.dng",
       [&](const QString &path) { symlink(elsewhere + "/new.dng", path); }, true,
       [&](const QString &path) { linkWritten(path, elsewhere + "/new.dng"); }},
      // As mkdir -p does, no folder is made where a link whose target is missing points: a link
      // to a share that is not mounted must not get the share's folders made on the local disk.
      {"an output folder below a link to a folder that is missing", work.filePath("photos/sub"), "x.dng",
       [&](const QString &) { symlink(work.filePath("nas/photos"), work.filePath("photos")); }, false,
       [&](const QString &) { EXPECT_FALSE(QFileInfo::exists(work.filePath("nas"))); }},
      {"an output folder that is a chain of links ending at a missing folder", work.filePath("chain"), "x.dng",
       [&](const QString &) {
         // The chain ends at a folder under a missing nas2, which the write must not create.
         symlink(work.filePath("nas2/photos"), work.filePath("hop"));
         symlink("hop", work.filePath("chain"));
       },
       false, [&](const QString &) { EXPECT_FALSE(QFileInfo::exists(work.filePath("nas2"))); }},
      {"an output folder below a relative link whose target is only partly there", work.filePath("part/sub"), "x.dng",
       [&](const QString &) { symlink("elsewhere/missing/deeper", work.filePath("part")); }, false,
       [&](const QString &) { EXPECT_FALSE(QFileInfo::exists(elsewhere + "/missing")); }},
  };
  // Pointers let both case arrays run through one loop without copying the cases and their
  // lambdas.
  std::vector<const Case *> all;
  for (const Case &c : cases) all.push_back(&c);
  for (const Case &c : link_cases) all.push_back(&c);
  for (const Case *each : all) {
    const Case &c = *each;
    SCOPED_TRACE(c.name);
    const QString path = QDir(c.out_dir).filePath(c.out_fn);
    // Setup runs before the snapshot, so files it makes count as already there.
    if (c.before) c.before(path);
    const QDir folder(QFileInfo(path).absolutePath());
    // Hidden files are included so a leftover temporary file beginning with a dot would show up. A
    // folder that does not exist gives an empty list.
    QStringList files_before = folder.entryList(QDir::Files | QDir::Hidden);
    WorkerRun run;
    auto job = makeJob(c.out_dir, c.out_fn, frames.mid(0, 2));
    // A second job in its own folder shows what the run does after the first job's write.
    auto other = makeJob(work.filePath("other"), "other.dng", frames.mid(2, 1));
    QStringList expected = expand({"progress 0 2 0 10", "resolution 0 [%res,%res]", "progress 0 2 10 90",
                                   "progress 0 2 90 99"},
                                  {job}, res);
    expected << (c.written ? QStringLiteral("progress 0 2 100 100")
                           : QStringLiteral("canceled %1 write dng failed").arg(job->id));
    run.helper->startJobs({job, other});
    // When written, five more events are awaited: the other job's steps through its 100. Only the
    // first job's events are compared. A failed write waits for those first events alone.
    EXPECT_EQ(run.waitFor(expected.size() + (c.written ? 5 : 0)).mid(0, expected.size()), expected);
    EXPECT_EQ(job->state, c.written ? JobState::Done : JobState::Failed);
    if (c.written) {
      EXPECT_EQ(probeResolution(path), res);
    }
    if (c.after) c.after(path);
    // Nothing is left beside the output: no temporary file, no partial file.
    if (c.written && !files_before.contains(c.out_fn)) files_before << c.out_fn;
    files_before.sort();
    // Both lists are sorted by name, so the comparison ignores order. Any extra file fails it.
    EXPECT_EQ(folder.entryList(QDir::Files | QDir::Hidden, QDir::Name), files_before);
  }
}
