// The worker's step machine where no frame has to be read: ids, empty batches, pruning,
// failures that end the run and the shutdown path.

#include "enginetest.h"

#include "engine/framerecord.h"

#include <QMetaMethod>

#include <atomic>

TEST(RenderJob, IdsComeFromOneCounterThatIsNeverReset) {
  RenderJob a;
  int first = a.id;
  {
    RenderJob b;
    EXPECT_EQ(b.id, first + 1);
  }
  auto c = QSharedPointer<RenderJob>::create();
  EXPECT_EQ(c->id, first + 2);
  EXPECT_EQ(c->state, JobState::New);
  EXPECT_EQ(c->ref_index, 0);
  EXPECT_TRUE(c->dngs.empty());
  EXPECT_EQ(c->dng_options.mosaic_plane, -1);
  EXPECT_EQ(c->dng_options.preferred_size, 0u);
  EXPECT_FALSE(c->dng_options.four_color_bayer);
}

TEST(StepMachine, TheWorkersSignalsAndSlotKeepTheirOrderAndSignatures) {
  // The window connects by these signatures, and queued calls of process go by name.
  const QMetaObject &meta = QuorvelHelper::staticMetaObject;
  EXPECT_STREQ(meta.className(), "QuorvelHelper");
  const char *expected[] = {"jobCanceled(int,QString)", "jobProgress(int,int,float,float)",
                            "resolutionLoaded(int,QList<QString>)", "runEnded()", "process()"};
  ASSERT_EQ(meta.methodCount() - meta.methodOffset(), 5);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(meta.method(meta.methodOffset() + i).methodSignature().toStdString(), expected[i]);
  EXPECT_EQ(meta.method(meta.methodOffset() + 4).access(), QMetaMethod::Protected);
  EXPECT_EQ(meta.method(meta.methodOffset() + 4).methodType(), QMetaMethod::Slot);
}

struct PruneCase {
  const char *name;
  QStringList inputs;  // per job; "-" is a job without inputs
  QStringList out_dirs;
  QStringList expected;  // "%id<k>" stands for the id of job k
};

TEST(StepMachine, BatchesThatNeverLoadAFrame) {
  const QString dir = QDir::tempPath();
  const PruneCase cases[] = {
      {"empty batch", {}, {}, {"progress -1 0 100 100", "ended"}},
      {"no input",
       {"-"},
       {dir},
       {"canceled %id0 no input file", "progress -1 0 100 100", "ended"}},
      {"no output folder",
       {"a.dng"},
       {""},
       {"canceled %id0 no output directory", "progress -1 0 100 100", "ended"}},
      {"neither, then no input: every failure is reported, the run goes on",
       {"-", "-"},
       {"", dir},
       {"canceled %id0 no input file", "canceled %id0 no output directory",
        "canceled %id1 no input file", "progress -1 0 100 100", "ended"}},
  };
  for (const PruneCase &c : cases) {
    SCOPED_TRACE(c.name);
    WorkerRun run;
    QList<QSharedPointer<RenderJob>> jobs;
    for (int i = 0; i < c.inputs.size(); ++i)
      jobs.append(makeJob(c.out_dirs[i], "out.dng",
                          c.inputs[i] == "-" ? QStringList() : QStringList{c.inputs[i]}));
    QStringList expected;
    for (QString e : c.expected) {
      for (int i = 0; i < jobs.size(); ++i) e.replace(QStringLiteral("%id%1").arg(i), QString::number(jobs[i]->id));
      expected << e;
    }
    run.helper->startJobs(jobs);
    EXPECT_EQ(run.waitFor(expected.size()), expected);
    for (const auto &job : jobs) EXPECT_EQ(job->state, JobState::Failed);
  }
}

TEST(StepMachine, AMissingFrameFailsItsJobAndLeavesTheNextOneNew) {
  QTemporaryDir out;
  WorkerRun run;
  run.helper->setLoadTimings(20, 60000);
  auto first = makeJob(out.path(), "a.dng", {out.filePath("missing.dng")});
  auto second = makeJob(out.path(), "b.dng", {out.filePath("missing.dng")});
  run.helper->startJobs({first, second});
  // No resolutionLoaded: a frame did not load. Frame 0 empty reads "Loading dng failed.".
  const QStringList expected{"progress 0 2 0 10",
                             QStringLiteral("canceled %1 Loading dng failed.").arg(first->id), "ended"};
  EXPECT_EQ(run.waitFor(expected.size()), expected);
  EXPECT_EQ(first->state, JobState::Failed);
  EXPECT_EQ(second->state, JobState::New);
  ASSERT_EQ(first->dngs.size(), 1u);
  EXPECT_TRUE(first->dngs[0]->frame_stage1.empty());
  EXPECT_FALSE(first->dngs[0]->busy.load());

  // A new batch after a failure starts again (the cancel request is cleared).
  run.helper->startJobs({second});
  const QStringList again{"progress 0 1 0 10",
                          QStringLiteral("canceled %1 Loading dng failed.").arg(second->id), "ended"};
  EXPECT_EQ(run.waitFor(expected.size() + again.size()).mid(expected.size()), again);
}

TEST(StepMachine, ACancelBeforeTheFirstStepIsReportedOnce) {
  QTemporaryDir out;
  WorkerRun run;
  auto job = makeJob(out.path(), "a.dng", {out.filePath("x.dng")});
  // Hold the worker's thread so that the cancel lands before process runs.
  std::atomic_bool go{false};
  QMetaObject::invokeMethod(run.helper, [&go] { while (!go) QThread::msleep(1); }, Qt::QueuedConnection);
  run.helper->startJobs({job});
  run.helper->cancel();
  go = true;
  EXPECT_EQ(run.waitFor(2), (QStringList{"canceled -1 Canceled", "ended"}));
  EXPECT_EQ(job->state, JobState::New);
}

TEST(StepMachine, StopAndWaitEndsTheThreadAndRefusesNewWork) {
  WorkerRun run;
  EXPECT_TRUE(run.helper->stopAndWait(10000));
  EXPECT_TRUE(run.thread.isFinished());
  run.helper->startJobs({});
  EXPECT_EQ(run.waitFor(1, 300), QStringList());
}
