// Conversion of non-DNG inputs: the converter's command line, one conversion folder per frame,
// the private conversion folder and the load step's timeout.

#include "enginetest.h"

#include "burst.h"

#include "engine/dngreader.h"
#include "engine/framerecord.h"

#include "dng/exception.h"
#include "dng/machine.h"
#include "dng/probe.h"
#include "dng/xmp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QThreadPool>
#include <QWriteLocker>

#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <functional>
#include <string>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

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
  struct stat st;
  ASSERT_EQ(stat(QFile::encodeName(folder.absolutePath()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  writeFile(folder.filePath("keep.txt"), "not ours to delete");
  QuorvelHelper::clearTempDngFolder();
  for (const QString &t : targets) EXPECT_FALSE(QFileInfo::exists(t));
  EXPECT_TRUE(QFileInfo::exists(folder.filePath("keep.txt")));
}

TEST(Conversion, TheConversionFolderIsInThePerUserCacheOnDisk) {
  const QByteArray home = qgetenv("HOME"), cache = qgetenv("XDG_CACHE_HOME");
  QTemporaryDir work;
  const QString input = work.filePath("a.CR2");
  writeFile(input, "raw");
  struct Case {
    const char *name;
    QByteArray cache;  // XDG_CACHE_HOME, empty: unset
    QString expected;
  } cases[] = {
      // Never the runtime folder (set by the tests' main): a small file system in memory.
      {"the cache the session names", cache, QString::fromUtf8(cache) + "/Brenik.Quorvel"},
      {"no cache named: ~/.cache", "", work.filePath("home/.cache/Brenik.Quorvel")},
  };
  qputenv("HOME", QFile::encodeName(work.filePath("home")));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.cache.isEmpty())
      qunsetenv("XDG_CACHE_HOME");
    else
      qputenv("XDG_CACHE_HOME", c.cache);
    const QString folder = QuorvelHelper::tempDngFolder().absolutePath();
    EXPECT_EQ(folder, c.expected);
    {
      WorkerRun run;
      run.helper->setLoadTimings(20, 60000);
      run.helper->converter_path = fakeConverter(work.path(), work.filePath("calls.log"));
      auto job = makeJob(work.path(), "out.dng", {input});
      run.helper->startJobs({job});
      run.waitFor(3);
      EXPECT_TRUE(QString::fromStdWString(job->dngs[0]->path).startsWith(folder + "/"));
    }
    struct stat st;
    ASSERT_EQ(lstat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    QuorvelHelper::clearTempDngFolder();
  }
  qputenv("HOME", home);
  qputenv("XDG_CACHE_HOME", cache);
}

// A conversion folder without a lock file, left by a Quorvel that held none, is judged by the
// process id in its name, and only when the name was made on this machine: on a folder shared
// between machines, a live process of another machine looks dead here.
TEST(Conversion, TheExitCleanUpTakesOnlyThisMachinesLeftovers) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const QString dead = QString::number(child), tag = QString::fromStdString(dng::machineTag());
  const QString other_tag = tag == "0badf00d" ? "1badf00d" : "0badf00d";
  const QDir folder = QuorvelHelper::tempDngFolder();
  QString why;
  ASSERT_TRUE(preparePrivateFolder(folder.absolutePath(), &why)) << why.toStdString();
  struct Case {
    QString name;
    bool removed;
  } cases[] = {
      {tag + "-" + dead + "-3-0", true},
      {tag + "-" + dead + "--1-0", true},  // a frame without a job
      {other_tag + "-" + dead + "-3-0", false},
      {dead + "-3-0", false},  // no machine named: whose process it was cannot be told
  };
  for (const Case &c : cases) writeFile(folder.filePath(c.name + "/IMG_1.dng"), "converted");
  QuorvelHelper::clearTempDngFolder();
  for (const Case &c : cases) {
    EXPECT_EQ(QFileInfo::exists(folder.filePath(c.name)), !c.removed) << c.name.toStdString();
    QDir(folder.filePath(c.name)).removeRecursively();
  }
}

// Whether the Quorvel that made a conversion folder still runs is told by the lock it holds on
// the folder's lock file, not by the machine tag and process id in the folder's name: every
// container (a process-id namespace of its own) makes another tag, and after a reboot a process
// id names another program.
TEST(Conversion, TheExitCleanUpTellsARunningQuorvelByItsLock) {
  const QString tag = QString::fromStdString(dng::machineTag());
  const QString other_tag = tag == "0badf00d" ? "1badf00d" : "0badf00d";
  const QString running = QString::number(::getppid());
  const QDir folder = QuorvelHelper::tempDngFolder();
  QString why;
  ASSERT_TRUE(preparePrivateFolder(folder.absolutePath(), &why)) << why.toStdString();
  struct Case {
    const char *what;
    QString name;
    bool held, removed;
  } cases[] = {
      {"killed in another container", other_tag + "-2-3-0", false, true},
      {"running in another container", other_tag + "-2-3-1", true, false},
      {"its process id now another program's", tag + "-" + running + "-3-0", false, true},
      {"running here", tag + "-" + running + "-3-1", true, false},
  };
  QList<int> locks;
  for (const Case &c : cases) {
    writeFile(folder.filePath(c.name + "/IMG_1.dng"), "converted");
    writeFile(folder.filePath(c.name + "/lock"), "");
    if (!c.held) continue;
    locks << ::open(QFile::encodeName(folder.filePath(c.name + "/lock")).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(dng::tryLock(locks.last(), true), dng::LockResult::Taken);
  }
  QuorvelHelper::clearTempDngFolder();
  for (const Case &c : cases) {
    EXPECT_EQ(QFileInfo::exists(folder.filePath(c.name)), !c.removed) << c.what;
    if (!c.removed) EXPECT_TRUE(QFileInfo::exists(folder.filePath(c.name + "/IMG_1.dng"))) << c.what;
  }
  for (int fd : locks) ::close(fd);
  for (const Case &c : cases) QDir(folder.filePath(c.name)).removeRecursively();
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

// A frame that is not a regular file fails its job at once with the load step's text, and the log
// says what it is; neither the converter nor the reader (nor the resolution probe) ever opens it:
// a named pipe would block them for ever. A link to a regular file is read as that file.
TEST(Conversion, WhatIsNotARegularFileIsRefusedBeforeAnyoneOpensIt) {
  QTemporaryDir work;
  const QString log = work.filePath("calls.log"), good = work.filePath("good.dng");
  writeMosaicDng(good, 64, 48);
  const QString fifo_dng = work.filePath("fifo.dng"), fifo_nef = work.filePath("fifo.NEF");
  const QString folder = work.filePath("x.dng"), device = work.filePath("zero.dng"), link = work.filePath("link.dng");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo_dng).constData(), 0600), 0);
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo_nef).constData(), 0600), 0);
  ASSERT_TRUE(QDir().mkdir(folder));
  ASSERT_TRUE(QFile::link("/dev/zero", device));
  ASSERT_TRUE(QFile::link(good, link));
  struct Case {
    QString path;
    QString reason;  // empty: the frame is read
  } cases[] = {
      {fifo_dng, "it is a named pipe, not a regular file"},
      {fifo_nef, "it is a named pipe, not a regular file"},
      {folder, "it is a folder, not a regular file"},
      {device, "it is a device, not a regular file"},
      {link, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    int32_t w = 0, h = 0;
    EXPECT_EQ(dng::probeDngResolution(c.path.toStdWString(), w, h), c.reason.isEmpty() ? 0 : dng::kErrorBadFormat);
    LogCapture capture;
    WorkerRun run;
    run.helper->setLoadTimings(20, 60000);
    run.helper->converter_path = fakeConverter(work.path(), log);
    auto job = makeJob(work.filePath("out"), "out.dng", {good, c.path});
    run.helper->startJobs({job});
    const QStringList expected =
        c.reason.isEmpty()
            ? QStringList{"progress 0 1 0 10", "resolution 0 [64x48,64x48]", "progress 0 1 10 90",
                          "progress 0 1 90 99", "progress 0 1 100 100", "progress -1 0 100 100", "ended"}
            : QStringList{"progress 0 1 0 10", QStringLiteral("canceled %1 Loading dng failed.").arg(job->id), "ended"};
    EXPECT_EQ(run.waitFor(expected.size(), 20000), expected);
    if (!c.reason.isEmpty()) {
      EXPECT_EQ(capture.matching({"[ERROR] frame 1 not loaded: " + c.path + ": " + c.reason}).size(), 1)
          << capture.all().join('\n').toStdString();
    }
  }
  EXPECT_FALSE(QFileInfo::exists(log));  // no conversion was attempted
}

namespace {

// Plants a conversion folder that is not ours with `plant`, then loads a raw frame: nothing may
// be converted there, and the frame keeps its own path. `plant` returns why the folder cannot be
// planted on this machine (the test is then skipped), or nothing.
void expectConversionFolderRefused(const QTemporaryDir &work,
                                   const std::function<std::string(const QString &)> &plant) {
  const QString log = work.filePath("calls.log");
  const QString input = work.filePath("a.CR2");
  writeFile(input, "raw");
  const QString folder = QuorvelHelper::tempDngFolder().absolutePath();
  QFile::remove(folder);
  QDir(folder).removeRecursively();
  const std::string cannot = plant(folder);
  if (cannot.empty()) {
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
  QFile::remove(folder);
  QDir(folder).removeRecursively();
  if (!cannot.empty()) GTEST_SKIP() << cannot;
}

}  // namespace

TEST(Conversion, AConversionFolderThatIsNotOursIsRefused) {
  QTemporaryDir work;
  const QString elsewhere = work.filePath("elsewhere");
  expectConversionFolderRefused(work, [&](const QString &folder) {
    QDir().mkpath(elsewhere);
    writeFile(elsewhere + "/planted.dng", "planted");
    return QFile::link(elsewhere, folder) ? std::string() : "no symbolic link can be made here";
  });
  EXPECT_TRUE(QFileInfo::exists(elsewhere + "/planted.dng"));  // clearing never follows a link
}

TEST(Conversion, AConversionFolderOfAnotherUserIsRefused) {
  QTemporaryDir work;
  expectConversionFolderRefused(work, [](const QString &folder) -> std::string {
    if (getuid() != 0) return "only root can give a folder to another user";
    QDir().mkpath(folder);
    if (chown(QFile::encodeName(folder).constData(), 12345, 12345) != 0)
      return std::string("cannot give the folder to another user: ") + std::strerror(errno);
    return {};
  });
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

namespace {

// Waits until `done` holds (at most 30 s).
bool waitUntil(const std::function<bool()> &done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 30000) QThread::msleep(10);
  return done();
}

bool waitForLines(const QString &path, int count) {
  return waitUntil([&] { return lineCount(path) >= count; });
}

// A converter that copies a real frame, so that every job can succeed; it and the frame are
// made in `folder`.
QString copyingConverter(const QString &folder) {
  const QString frame = QDir(folder).filePath("frame.dng");
  writeMosaicDng(frame, 64, 48);
  const QByteArray copy = "[ \"$1\" = -d ] || exit 2\nbase=$(basename \"$3\"); base=${base%%.*}\ncp '" +
                          frame.toUtf8() + "' \"$2/$base.dng\"\n";
  return fakeConverter(folder, QDir(folder).filePath("calls.log"), copy.constData());
}

// A second Quorvel (secondQuorvel) that converts "<name>.NEF" of `folder` with a copying
// converter, run by `wrapper` (a program and its options) when one is given. Its input, log and
// stop file are made in `folder`.
struct SecondQuorvel {
  SecondQuorvel(const QString &folder, const QString &name, const QStringList &wrapper = {})
      : converter(copyingConverter(folder)),
        input(QDir(folder).filePath(name + ".NEF")),
        log(QDir(folder).filePath(name + ".log")),
        stop(QDir(folder).filePath("stop")) {
    writeFile(input, "raw");
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QStringList command = wrapper + QStringList{QCoreApplication::applicationFilePath(), "--second-quorvel",
                                                      converter, input, QDir(folder).filePath(name + "-out"), log, stop};
    process.start(command.first(), command.mid(1));
  }
  const QString converter, input, log, stop;
  QProcess process;
};

}  // namespace

// Arguments: converter, input, output folder, log file (one line per job, then "idle"), stop
// file. Runs jobs until the stop file exists, then waits to be killed; it never clears its
// conversions on the way out, as a Quorvel that was killed. Gives up after 60 s in all.
int secondQuorvel(const QStringList &a) {
  if (a.size() != 5) return 2;
  QElapsedTimer alive;
  alive.start();
  QuorvelHelper helper;
  QThread thread;
  helper.moveToThread(&thread);
  thread.start();
  helper.setLoadTimings(5, 60000);
  helper.converter_path = a[0];
  QFile log(a[3]);
  if (!log.open(QIODevice::Append | QIODevice::Unbuffered)) return 3;
  while (!QFileInfo::exists(a[4]) && alive.elapsed() < 60000) {
    QEventLoop loop;
    QObject::connect(&helper, &QuorvelHelper::runEnded, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    helper.startJobs({makeJob(a[2], "second.dng", {a[1]})});
    loop.exec();
    log.write("job\n");
    QThread::msleep(30);
  }
  log.write("idle\n");
  while (alive.elapsed() < 60000) QThread::msleep(50);
  ::_exit(0);
}

TEST(Conversion, TwoQuorvelsOfOneUserKeepEachOthersConversions) {
  QTemporaryDir work;
  SecondQuorvel second(work.path(), "second");
  const QString converter = second.converter, second_log = second.log;
  ASSERT_TRUE(second.process.waitForStarted());
  ASSERT_TRUE(waitForLines(second_log, 1));

  // Our job of six raw files while the other program starts a job every 30 ms.
  QStringList inputs;
  for (int i = 0; i < 6; ++i) {
    inputs << work.filePath(QStringLiteral("IMG_%1.NEF").arg(i));
    writeFile(inputs.last(), "raw");
  }
  auto job = makeJob(work.filePath("out"), "mine.dng", inputs);
  {
    WorkerRun run;
    run.helper->setLoadTimings(20, 60000);
    run.helper->converter_path = converter;
    run.helper->startJobs({job});
    const QStringList expected{"progress 0 1 0 10", "resolution 0 [64x48,64x48,64x48,64x48,64x48,64x48]",
                               "progress 0 1 10 90", "progress 0 1 90 99", "progress 0 1 100 100",
                               "progress -1 0 100 100", "ended"};
    EXPECT_EQ(run.waitFor(expected.size()), expected);
  }
  EXPECT_EQ(job->state, JobState::Done);
  // The other program's later loads leave our conversions alone too.
  ASSERT_TRUE(waitForLines(second_log, lineCount(second_log) + 2));
  QStringList ours;
  for (const auto &record : job->dngs) ours << QString::fromStdWString(record->path);
  for (const QString &path : ours) EXPECT_TRUE(QFileInfo(path).isFile()) << path.toStdString();

  // Our exit clean-up takes our conversions and leaves those of a program that still runs.
  writeFile(second.stop, "");
  ASSERT_TRUE(waitUntil([&] { return readAll(second_log).contains("idle"); }));
  const QDir folder = QuorvelHelper::tempDngFolder();
  const QString tag = QString::fromStdString(dng::machineTag());
  const QString theirs = QStringLiteral("%1-%2-*").arg(tag).arg(second.process.processId());
  const QStringList their_folders = folder.entryList({theirs}, QDir::Dirs);
  ASSERT_FALSE(their_folders.isEmpty());
  QuorvelHelper::clearTempDngFolder();
  for (const QString &path : ours) EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
  EXPECT_TRUE(folder.entryList({QStringLiteral("%1-%2-*").arg(tag).arg(QCoreApplication::applicationPid())}, QDir::Dirs).isEmpty());
  EXPECT_EQ(folder.entryList({theirs}, QDir::Dirs), their_folders);
  EXPECT_TRUE(QFileInfo::exists(folder.filePath(their_folders[0] + "/second.dng")));

  // Once it no longer runs (killed: it cleared nothing), the next clean-up takes its leftovers.
  second.process.kill();
  second.process.waitForFinished();
  QuorvelHelper::clearTempDngFolder();
  EXPECT_TRUE(folder.entryList({theirs}, QDir::Dirs).isEmpty());
}

// The same with a real container: a Quorvel in a process-id namespace of its own (as Flatpak,
// bwrap and docker run give it) keeps its conversions while it runs, and leaves none behind once
// it has been killed.
TEST(Conversion, AQuorvelKilledInAContainerLeavesNoConversionsBehind) {
  QStringList unshare;
  for (const QStringList &prefix : {QStringList{"--pid", "--fork", "--kill-child"},
                                    QStringList{"--user", "--map-root-user", "--pid", "--fork", "--kill-child"}}) {
    if (QProcess::execute("unshare", prefix + QStringList{"true"}) == 0) {
      unshare = prefix;
      break;
    }
  }
  if (unshare.isEmpty()) GTEST_SKIP() << "no process-id namespace can be made here";
  QTemporaryDir work;
  SecondQuorvel contained(work.path(), "contained", QStringList{"unshare"} + unshare);
  ASSERT_TRUE(contained.process.waitForStarted());
  ASSERT_TRUE(waitForLines(contained.log, 1));
  writeFile(contained.stop, "");  // no further job: it idles until it is killed
  ASSERT_TRUE(waitUntil([&] { return readAll(contained.log).contains("idle"); }));

  const QDir folder = QuorvelHelper::tempDngFolder();
  QStringList theirs;
  for (const QString &sub : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    if (QFileInfo::exists(folder.filePath(sub + "/contained.dng"))) theirs << sub;
  ASSERT_EQ(theirs.size(), 1);
  // Its tag is not ours: by name alone it could never be told from a live one.
  EXPECT_FALSE(theirs[0].startsWith(QString::fromStdString(dng::machineTag()) + "-")) << theirs[0].toStdString();
  QuorvelHelper::clearTempDngFolder();
  EXPECT_TRUE(QFileInfo::exists(folder.filePath(theirs[0] + "/contained.dng")));

  contained.process.kill();
  contained.process.waitForFinished();
  EXPECT_TRUE(waitUntil([&] {
    QuorvelHelper::clearTempDngFolder();
    return !QFileInfo::exists(folder.filePath(theirs[0]));
  }));
}

namespace {

const QString kConverter = QStringLiteral(QUORVEL_BIN_DIR) + "/quorvel-dng-converter";

QString rawSample(const char *name) { return QStringLiteral(QUORVEL_TEST_DATA_DIR) + "/raw/" + name; }

// Tag values as exiftool prints them (-n), one "Group:Name: value" line per tag found.
QStringList exifTags(const QString &file, const QStringList &tags) {
  QStringList arguments{"-n", "-a", "-G1", "-s", "-s"};
  for (const QString &t : tags) arguments << "-" + t;
  QProcess exiftool;
  exiftool.start("exiftool", arguments << file);
  if (!exiftool.waitForFinished(60000)) return {};
  QStringList lines = QString::fromUtf8(exiftool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  lines.sort();
  return lines;
}

}  // namespace

// A failed conversion leaves its reason in the run log: one line per attempt, and the frame's
// last line gives it again in place of what reading the raw file as a DNG says. Before, the log
// kept none of the converter's words and ended with "no DNGVersion tag".
TEST(Conversion, TheConvertersReasonReachesTheLog) {
  if (!QFileInfo(kConverter).isExecutable()) GTEST_SKIP() << "the converter program is not built";
  QTemporaryDir work;
  const QString truncated = work.filePath("short.NEF");
  {
    QFile source(rawSample("nikon-d1.NEF"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    writeFile(truncated, source.readAll().chopped(1024));
  }
  const QString input = work.filePath("a.NEF");
  writeFile(input, "raw");
  // 10 MB of chatter before the last line: only a bounded end of it is kept.
  const QByteArray flood = "yes chatter | head -c 10000000\necho 'the last word'\nexit 1\n";
  struct Case {
    const char *name;
    QString converter;
    QString input;
    QString reason;
    int wait_ms = 30000;  // for one attempt
  } cases[] = {
      {"a truncated raw file", kConverter, truncated,
       "quorvel-dng-converter: Cannot read " + truncated + ": the file ends before its raw data does"},
      {"a converter that says much", fakeConverter(work.filePath("flood"), work.filePath("flood.log"), flood.constData()),
       input, "the last word"},
      {"a converter that says nothing", fakeConverter(work.filePath("silent"), work.filePath("silent.log"), "exit 3\n"),
       input, "the converter ended with status 3 and said nothing"},
      {"no converter", work.filePath("no-such-converter"), input, "the converter could not be started: "},
      {"a converter that never finishes", fakeConverter(work.filePath("slow"), work.filePath("slow.log"), "exec sleep 1000\n"),
       input, "the converter did not finish within 0.3 s", 300},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    WorkerRun run;
    run.helper->setLoadTimings(20, 60000, c.wait_ms);
    run.helper->converter_path = c.converter;
    auto job = makeJob(work.filePath("out"), "out.dng", {c.input});
    run.helper->startJobs({job});
    run.waitFor(3);
    const QStringList attempts = log.matching({"[DngReader] conversion attempt", " of 4 failed: " + c.reason});
    ASSERT_EQ(attempts.size(), 4) << log.all().join('\n').toStdString();
    for (int i = 0; i < 4; ++i) {
      EXPECT_TRUE(attempts[i].startsWith(QStringLiteral("[DngReader] conversion attempt %1 of 4").arg(i + 1)));
      EXPECT_LT(attempts[i].size(), 3000);
    }
    const QStringList last = log.matching({"[ERROR] frame 0 not loaded: " + c.input + ": it could not be converted: " + c.reason});
    EXPECT_EQ(last.size(), 1) << log.all().join('\n').toStdString();
  }
}

// A conversion that worked keeps its warnings in the run log.
TEST(Conversion, AConversionThatWorkedKeepsItsWarningsInTheLog) {
  QTemporaryDir work;
  const QString input = work.filePath("a.NEF");
  writeFile(input, "raw");
  const char *body =
      "base=$(basename \"$3\"); base=${base%%.*}\n"
      "printf '%s' \"$3\" > \"$2/$base.dng\"\n"
      "echo 'quorvel-dng-converter: warning: the as-shot white balance is neutral (1 1 1)' >&2\n";
  LogCapture log;
  WorkerRun run;
  run.helper->setLoadTimings(20, 60000);
  run.helper->converter_path = fakeConverter(work.path(), work.filePath("calls.log"), body);
  auto job = makeJob(work.path(), "out.dng", {input});
  run.helper->startJobs({job});
  run.waitFor(3);
  EXPECT_EQ(lineCount(work.filePath("calls.log")), 1);
  EXPECT_EQ(log.matching({"[DngReader] converter: quorvel-dng-converter: warning: the as-shot white balance is neutral (1 1 1)"}).size(), 1);
}

// Raw files through the real converter into a merged DNG: what LibRaw read of the lens and the
// camera body stays in the merged file, as the converter wrote it. A hidden file (nothing before
// its first ".") converts like any other: to ".dng" in its frame's own folder.
TEST(Conversion, AMergedBurstOfRawFilesKeepsItsLensAndCameraTags) {
  if (!QFileInfo(kConverter).isExecutable()) GTEST_SKIP() << "the converter program is not built";
  if (QStandardPaths::findExecutable("exiftool").isEmpty()) GTEST_SKIP() << "exiftool is missing";
  QTemporaryDir work;
  const QStringList frames{work.filePath(".hidden.CRW"), work.filePath("second.CRW")};
  for (const QString &frame : frames) ASSERT_TRUE(QFile::copy(rawSample("canon-d30.CRW"), frame));
  QDir().mkpath(work.filePath("converted"));
  QProcess convert;
  convert.start(kConverter, {"-d", work.filePath("converted"), frames[1]});
  ASSERT_TRUE(convert.waitForFinished(60000));
  ASSERT_EQ(convert.exitCode(), 0);

  WorkerRun run;
  run.helper->converter_path = kConverter;
  auto job = makeJob(work.filePath("out"), "merged.dng", frames);
  run.helper->startJobs({job});
  const QStringList events = run.waitFor(7, 120000);
  ASSERT_EQ(events.size(), 7) << events.join('\n').toStdString();
  EXPECT_EQ(events.mid(5), (QStringList{"progress -1 0 100 100", "ended"}));
  EXPECT_EQ(QFileInfo(QString::fromStdWString(job->dngs[0]->path)).fileName(), ".dng");

  const QStringList tags{"ExifIFD:LensInfo", "IFD0:DNGLensInfo", "MaxApertureValue", "SerialNumber",
                         "CameraSerialNumber", "OwnerName", "DateTimeOriginal", "FocalLength"};
  const QStringList converted = exifTags(work.filePath("converted/second.dng"), tags);
  // Each tag once where it belongs (besides the XMP copies the DNG writer adds).
  EXPECT_EQ(converted.filter(QRegularExpression("^\\[(IFD0|ExifIFD)\\]")).size(), tags.size())
      << converted.join('\n').toStdString();
  EXPECT_EQ(exifTags(QDir(job->out_dir).filePath(job->out_fn), tags), converted);
}
