// Conversion of non-DNG inputs: the converter's command line, one conversion folder per frame,
// the private conversion folder and the load step's timeout.

#include "enginetest.h"

#include "burst.h"

#include "engine/framerecord.h"

#include "dng/xmp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThreadPool>
#include <QWriteLocker>

#include <functional>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void writeFile(const QString &path, const QByteArray &content) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(content);
}

// A converter that behaves as ours does on its command line (-d <folder> <input>): it writes
// <folder>/<base name up to the first dot>.dng, here holding the input's path, and notes each
// call in `log`.
QString fakeConverter(const QString &folder, const QString &log, const char *body = nullptr) {
  const QString path = QDir(folder).filePath("fake conv \"q\" 'x'.sh");
  QByteArray script = "#!/bin/sh\n";
  script += "printf '%s\\n' \"$*\" >> '" + log.toUtf8() + "'\n";
  if (body) {
    script += body;
  } else {
    script += "[ \"$1\" = -d ] || exit 2\n"
              "base=$(basename \"$3\"); base=${base%%.*}\n"
              "printf '%s' \"$3\" > \"$2/$base.dng\"\n";
  }
  writeFile(path, script);
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}

QByteArray readAll(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int lineCount(const QString &path) { return readAll(path).count('\n'); }

}  // namespace

TEST(Conversion, EveryFrameConvertsIntoItsOwnTarget) {
  QTemporaryDir work;
  const QString log = work.filePath("calls.log");
  // Inputs whose converted names collide, and paths with blanks, quotes and shell syntax.
  const QStringList inputs{
      work.filePath("burst.001.CR2"),
      work.filePath("burst.002.CR2"),
      work.filePath("card one/IMG_0001.CR2"),
      work.filePath("card \"two\"/IMG_0001.CR2"),
      work.filePath("x'; touch pwned; '.NEF"),
  };
  for (const QString &in : inputs) writeFile(in, "raw");
  WorkerRun run;
  run.helper->setLoadTimings(20, 60000);
  run.helper->converter_path = fakeConverter(work.path(), log);
  auto job = makeJob(work.path(), "out.dng", inputs);
  run.helper->startJobs({job});
  run.waitFor(3);  // the converted files are no DNGs: the job fails at the size check

  ASSERT_EQ(job->dngs.size(), size_t(inputs.size()));
  QSet<QString> targets;
  for (int i = 0; i < inputs.size(); ++i) {
    const QString target = QString::fromStdWString(job->dngs[i]->path);
    SCOPED_TRACE(target.toStdString());
    EXPECT_NE(target, inputs[i]);
    EXPECT_EQ(QFileInfo(target).fileName(), QFileInfo(inputs[i]).baseName() + ".dng");
    EXPECT_EQ(readAll(target), inputs[i].toUtf8());  // its own input, not a neighbour's
    targets.insert(QFileInfo(target).absolutePath());
  }
  EXPECT_EQ(targets.size(), inputs.size());
  EXPECT_EQ(lineCount(log), inputs.size());  // one attempt each: all succeeded
  EXPECT_FALSE(QFileInfo::exists(work.filePath("pwned")));
  EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath("pwned")));

  // The conversion folder is private to this user and clearing empties all of it.
  const QDir folder = QuorvelHelper::tempDngFolder();
  EXPECT_TRUE(folder.absolutePath().startsWith(QDir::tempPath()));
  EXPECT_TRUE(folder.dirName().contains(QString::number(getuid())));
  struct stat st;
  ASSERT_EQ(stat(QFile::encodeName(folder.absolutePath()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  writeFile(folder.filePath("keep.txt"), "not ours to delete");
  QuorvelHelper::clearTempDngFolder();
  for (const QString &t : targets) EXPECT_FALSE(QFileInfo::exists(t));
  EXPECT_TRUE(QFileInfo::exists(folder.filePath("keep.txt")));
}

TEST(Conversion, DngInputsNeverStartTheConverter) {
  QTemporaryDir work;
  const QString log = work.filePath("calls.log");
  const QStringList inputs{work.filePath("a.DNG"), work.filePath("b.dng")};
  for (const QString &in : inputs) writeFile(in, "not really a dng");
  WorkerRun run;
  run.helper->setLoadTimings(20, 60000);
  run.helper->converter_path = fakeConverter(work.path(), log);
  auto job = makeJob(work.path(), "out.dng", inputs);
  run.helper->startJobs({job});
  run.waitFor(3);
  EXPECT_FALSE(QFileInfo::exists(log));
  EXPECT_EQ(QString::fromStdWString(job->dngs[0]->path), inputs[0]);
}

TEST(Conversion, AConversionFolderThatIsNotOursIsRefused) {
  QTemporaryDir work;
  const QString log = work.filePath("calls.log");
  const QString input = work.filePath("a.CR2");
  writeFile(input, "raw");
  const QString folder = QuorvelHelper::tempDngFolder().absolutePath();

  struct Case {
    const char *name;
    std::function<bool()> plant;  // false: the case cannot be set up here
  };
  const QString elsewhere = work.filePath("elsewhere");
  const Case cases[] = {
      {"a symbolic link", [&] {
         QDir().mkpath(elsewhere);
         writeFile(elsewhere + "/planted.dng", "planted");
         return QFile::link(elsewhere, folder);
       }},
      {"another user's folder", [&] {
         if (getuid() != 0) return false;  // only root can give a folder away
         QDir().mkpath(folder);
         return chown(QFile::encodeName(folder).constData(), 12345, 12345) == 0;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(folder);
    QDir(folder).removeRecursively();
    if (!c.plant()) continue;
    WorkerRun run;
    run.helper->setLoadTimings(20, 60000);
    run.helper->converter_path = fakeConverter(work.path(), log);
    auto job = makeJob(work.path(), "out.dng", {input});
    run.helper->startJobs({job});
    run.waitFor(3);
    EXPECT_FALSE(QFileInfo::exists(log));  // nothing was converted there
    EXPECT_EQ(QString::fromStdWString(job->dngs[0]->path), input);
    QuorvelHelper::clearTempDngFolder();
  }
  EXPECT_TRUE(QFileInfo::exists(elsewhere + "/planted.dng"));  // clearing never follows a link
  QFile::remove(folder);
  QDir(folder).removeRecursively();
}

TEST(Conversion, AConverterThatNeverFinishesIsKilledWhenTheLoadGivesUp) {
  QTemporaryDir work;
  const QString log = work.filePath("calls.log"), pid_file = work.filePath("converter.pid");
  const QString input = work.filePath("a.CR2");
  writeFile(input, "raw");
  {
    WorkerRun run;
    // 1.5 s without progress fails the load while the first 30 s attempt is still running.
    run.helper->setLoadTimings(50, 1500, 30000);
    const QByteArray body = "echo $$ > '" + pid_file.toUtf8() + "'\nexec sleep 1000\n";
    run.helper->converter_path = fakeConverter(work.path(), log, body.constData());
    auto job = makeJob(work.path(), "out.dng", {input});
    run.helper->startJobs({job});
    const QStringList expected{
        "progress 0 1 0 10",
        QStringLiteral("canceled %1 loading dng failed: dng loading timeout").arg(job->id), "ended"};
    EXPECT_EQ(run.waitFor(expected.size()), expected);
  }
  // The reader ends its converter at once instead of waiting out its attempts: far within the
  // 30 s of the one attempt that was running.
  EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(10000));
  EXPECT_EQ(lineCount(log), 1);  // no further attempt after the load gave up
  const pid_t pid = readAll(pid_file).trimmed().toInt();
  ASSERT_GT(pid, 0);
  EXPECT_NE(::kill(pid, 0), 0);  // killed and reaped
}

TEST(Conversion, AReaderTheLoadGaveUpOnKeepsItsJobAliveAndReadsNothing) {
  QTemporaryDir work;
  const QString input = work.filePath("a.dng");
  writeMosaicDng(input, 64, 48);
  QWeakPointer<RenderJob> weak;
  {
    // A resolution probe holding the XMP toolkit keeps the reader waiting before its read.
    QWriteLocker probe(&dng::xmpLock());
    {
      WorkerRun run;
      run.helper->setLoadTimings(20, 300);
      auto job = makeJob(work.path(), "out.dng", {input});
      weak = job;
      run.helper->startJobs({job});
      const QStringList expected{
          "progress 0 1 0 10",
          QStringLiteral("canceled %1 loading dng failed: dng loading timeout").arg(job->id), "ended"};
      EXPECT_EQ(run.waitFor(expected.size()), expected);
      EXPECT_TRUE(job->dngs[0]->busy.load());
    }
    // The window and the worker have dropped the job; its reader still holds it.
    EXPECT_FALSE(weak.isNull());
  }
  QThreadPool::globalInstance()->waitForDone();
  EXPECT_TRUE(weak.isNull());
}

TEST(Conversion, AShutdownDuringALoadDoesNotWaitForTheConverter) {
  QTemporaryDir work;
  const QString input = work.filePath("a.CR2");
  writeFile(input, "raw");
  QWeakPointer<RenderJob> weak;
  {
    WorkerRun run;
    // The load's own timeout stays at 60 s; only the converter's attempts are short.
    run.helper->setLoadTimings(50, 60000, 400);
    run.helper->converter_path = fakeConverter(work.path(), work.filePath("calls.log"), "exec sleep 1000\n");
    auto job = makeJob(work.path(), "out.dng", {input});
    weak = job;
    run.helper->startJobs({job});
    ASSERT_EQ(run.waitFor(1), QStringList{"progress 0 1 0 10"});
    EXPECT_TRUE(run.helper->stopAndWait(10000));
    EXPECT_TRUE(run.thread.isFinished());
  }
  QThreadPool::globalInstance()->waitForDone();
  EXPECT_TRUE(weak.isNull());
}
