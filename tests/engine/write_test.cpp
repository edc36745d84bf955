// The write step's file handling that needs other processes: an output this user may not write,
// written by a user who is not root, and the temporaries that a killed write leaves behind.

#include "burst.h"
#include "enginetest.h"

#include "dng/machine.h"
#include "dng/write.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
// Exit status of renderAs when it cannot become the user it was given.
constexpr int kCannotSwitchUser = 77;
}  // namespace

// Arguments: uid, gid, output folder, output name, inputs. Becomes that user, runs one render
// job and prints what the worker signalled, one event a line.
int renderAs(const QStringList &a) {
  if (a.size() < 5) return 2;
  const uid_t uid = a[0].toUInt();
  const gid_t gid = a[1].toUInt();
  if (::getuid() != uid && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
    return kCannotSwitchUser;
  // The parent's private folders are not this user's.
  qunsetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_CACHE_HOME", QFile::encodeName(a[2] + "/cache"));
  WorkerRun run;
  run.helper->setLoadTimings(20, 60000);
  run.helper->startJobs({makeJob(a[2], a[3], a.mid(4))});
  const QStringList events = run.waitFor(5);
  std::printf("%s\n", events.join('\n').toUtf8().constData());
  return 0;
}

TEST(WriteStep, AnOutputThisUserMayNotWriteIsNotReplaced) {
  // Root may write any file, so the write runs as another user when the tests run as root.
  uid_t uid = ::getuid();
  gid_t gid = ::getgid();
  if (uid == 0) {
    const passwd *nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "runs as root and there is no user 'nobody' to write as";
    uid = nobody->pw_uid;
    gid = nobody->pw_gid;
  }
  // A folder that user may enter and write in: renaming over the output is allowed there.
  QTemporaryDir shared(QStringLiteral("/tmp/quorvel-write-XXXXXX"));
  ASSERT_TRUE(shared.isValid());
  ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 0777), 0);
  const QStringList frames = makeBurst(shared.path(), 2);
  const QString out = shared.filePath("out.dng");
  {
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("an older file");
  }
  ASSERT_EQ(::chmod(QFile::encodeName(out).constData(), 0444), 0);

  QProcess child;
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(QCoreApplication::applicationFilePath(),
              QStringList{"--render-as", QString::number(uid), QString::number(gid), shared.path(), "out.dng"} + frames);
  ASSERT_TRUE(child.waitForFinished(120000));
  if (child.exitCode() == kCannotSwitchUser) GTEST_SKIP() << "cannot switch to user " << uid << " to write as";
  ASSERT_EQ(child.exitCode(), 0);
  const QStringList events = QString::fromUtf8(child.readAllStandardOutput()).trimmed().split('\n');
  ASSERT_FALSE(events.isEmpty());
  EXPECT_TRUE(events.contains("progress 0 1 90 99")) << events.join(" | ").toStdString();
  EXPECT_TRUE(events.contains("canceled 0 write dng failed")) << events.join(" | ").toStdString();
  EXPECT_FALSE(events.contains("progress 0 1 100 100"));
  QFile f(out);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("an older file"));
  EXPECT_EQ(QDir(shared.path()).entryList({"*.tmp"}, QDir::Files | QDir::Hidden), QStringList());
}

TEST(WriteStep, TemporariesOfAKilledWriteAreRemovedByTheNextWriteOfThatOutput) {
  QTemporaryDir work;
  const QString target = work.filePath("out.dng");
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    // Killed in the middle of its write, as kill -9 does: no destructor, no clean-up.
    dng::AtomicFileOutputStream stream(target.toStdWString());
    static const char block[65536] = {};
    for (int i = 0; i < 16; ++i) stream.Put(block, sizeof block);
    ::kill(::getpid(), SIGKILL);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFSIGNALED(status));
  QDir folder(work.path());
  const QStringList left = folder.entryList(QDir::Files | QDir::Hidden);
  ASSERT_EQ(left.size(), 1);
  // Its name shows the output, the machine and the writing process.
  const QString tag = QString::fromStdString(dng::machineTag());
  EXPECT_TRUE(left[0].startsWith(QStringLiteral("out.dng.%1-%2-").arg(tag).arg(writer))) << left[0].toStdString();
  EXPECT_TRUE(left[0].endsWith(".tmp"));

  // What a clean-up must leave: a temporary of a writer that still runs (this process), the
  // temporaries of other outputs and the user's files that merely look like them, those of
  // another machine (whose process ids say nothing here), names of other patterns, a link, and
  // (as root) another user's file.
  const QString dead = QString::number(writer), ours = "out.dng." + tag + "-";
  const QString other_tag = tag == "0badf00d" ? "1badf00d" : "0badf00d";
  const QStringList kept{
      ours + QStringLiteral("%1-3-0badf00d.tmp").arg(::getpid()),
      "notes." + tag + "-" + dead + "-4-deadbeef.tmp",
      "notes." + dead + "-4-deadbeef.tmp",
      "out.dng.x." + tag + "-" + dead + "-4-deadbeef.tmp",
      "out.dng." + other_tag + "-" + dead + "-1-0badf00d.tmp",
      "out.dng." + dead + "-1-0badf00d.tmp",
      "notes.tmp",
      ours + dead + "-1-zzzzzzzz.tmp",
      ours + dead + "-1-0badf00d.tmp.keep",
      tag + "-" + dead + "-1-0badf00d.tmp",
  };
  for (const QString &name : kept) {
    QFile f(folder.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  const QString link = ours + dead + "-2-0000abcd.tmp";
  ASSERT_EQ(::symlink("notes.tmp", QFile::encodeName(folder.filePath(link)).constData()), 0);
  QString foreign;
  if (::getuid() == 0) {
    foreign = ours + dead + "-4-0000abcd.tmp";
    QFile f(folder.filePath(foreign));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(::chown(QFile::encodeName(folder.filePath(foreign)).constData(), 12345, 12345), 0);
  }

  // A write to another file of that folder leaves the killed write's temporary alone.
  {
    dng::AtomicFileOutputStream other(work.filePath("next.dng").toStdWString());
    other.Put("x", 1);
    other.Commit();
  }
  EXPECT_TRUE(folder.exists(left[0]));
  // The next write of that output removes it.
  dng::AtomicFileOutputStream later(target.toStdWString());
  later.Put("x", 1);
  later.Commit();
  QStringList expected = kept;
  expected << link << "next.dng" << "out.dng";
  if (!foreign.isEmpty()) expected << foreign;
  expected.sort();
  EXPECT_EQ(folder.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name), expected);
}

// A symbolic link at the output is followed only where the kernel's protected-symlinks rule would
// follow it: in a sticky folder that anyone may write, only a link of this user or of the
// folder's owner, at every link of a chain. Another user's link planted there must not redirect
// the write into a file of ours.
TEST(WriteStep, LinksInAStickyWorldWritableFolderAreFollowedOnlyWhereTheKernelWould) {
  QTemporaryDir work;
  ASSERT_TRUE(work.isValid());
  const QStringList frames{work.filePath("f0.dng"), work.filePath("f1.dng")};
  for (const QString &frame : frames) writeMosaicDng(frame, 64, 48);
  const uid_t me = ::geteuid(), other = 12345;
  struct Case {
    const char *name;
    mode_t folder_mode;
    uid_t folder_owner, link_owner;
    bool chain;  // the output is our own link, in a private folder, to the link in the shared one
    bool written;
  } cases[] = {
      {"our own link in a sticky world-writable folder", 01777, me, me, false, true},
      {"another user's link in a sticky world-writable folder", 01777, me, other, false, false},
      {"the link of that folder's owner", 01777, other, other, false, true},
      {"another user's link as the second link of a chain", 01777, me, other, true, false},
      {"another user's link in a world-writable folder that is not sticky", 0777, me, other, false, true},
      {"another user's link in a sticky folder only its owner may write", 01755, me, other, false, true},
  };
  std::string skipped;
  int index = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString base = work.filePath(QString::number(index++));
    const QString shared = base + "/shared", mine = base + "/mine", out = base + "/out";
    ASSERT_TRUE(QDir().mkpath(shared) && QDir().mkpath(mine) && QDir().mkpath(out));
    const QString target = mine + "/precious.dng", link = shared + "/out.dng";
    {
      QFile f(target);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("a file of ours");
    }
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
    if (c.folder_owner != me || c.link_owner != me) {
      if (me != 0) {
        skipped = "only root can give a link or a folder to another user";
        continue;
      }
      if (::lchown(QFile::encodeName(link).constData(), c.link_owner, c.link_owner) != 0 ||
          ::chown(QFile::encodeName(shared).constData(), c.folder_owner, c.folder_owner) != 0) {
        skipped = std::string("cannot give a link or a folder to another user: ") + std::strerror(errno);
        continue;
      }
    }
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), c.folder_mode), 0);
    QString out_fn = "out.dng", out_dir = shared;
    if (c.chain) {
      out_dir = out;
      ASSERT_EQ(::symlink(QFile::encodeName(link).constData(), QFile::encodeName(out + "/out.dng").constData()), 0);
    }

    LogCapture log;
    WorkerRun run;
    run.helper->setLoadTimings(20, 60000);
    auto job = makeJob(out_dir, out_fn, frames);
    run.helper->startJobs({job});
    QStringList expected{"progress 0 1 0 10", "resolution 0 [64x48,64x48]", "progress 0 1 10 90", "progress 0 1 90 99"};
    expected << (c.written ? QStringLiteral("progress 0 1 100 100")
                           : QStringLiteral("canceled %1 write dng failed").arg(job->id));
    EXPECT_EQ(run.waitFor(expected.size()).mid(0, expected.size()), expected);
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll() == QByteArray("a file of ours"), !c.written);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(log.matching({"[ERROR] write", "Will not follow link " + link, "sticky world-writable folder " + shared})
                  .size(),
              c.written ? 0 : 1)
        << log.all().join('\n').toStdString();
    EXPECT_EQ(QDir(mine).entryList({"*.tmp"}, QDir::Files | QDir::Hidden), QStringList());
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// A replaced output keeps its permission bits, and as root its owner and group; a new one gets
// what any new file gets (0666 less the umask), and so does one that another user planted in a
// sticky world-writable folder.
TEST(WriteStep, AReplacedOutputKeepsItsModeAndOwner) {
  QTemporaryDir work;
  const QString sticky = work.filePath("sticky");
  ASSERT_TRUE(QDir().mkpath(sticky));
  ASSERT_EQ(::chmod(QFile::encodeName(sticky).constData(), 01777), 0);
  const mode_t mask = ::umask(022);
  ::umask(mask);
  const bool root = ::geteuid() == 0;
  struct Case {
    const char *name;
    int old_mode;  // -1: no earlier file
    bool other_owner, in_sticky_folder;
    mode_t expected;
    bool owner_kept;
  } cases[] = {
      {"a new output", -1, false, false, mode_t(0666 & ~mask), true},
      {"a private output", 0600, false, false, 0600, true},
      {"an output others may read but not its group", 0604, false, false, 0604, true},
      {"an executable output", 0750, false, false, 0750, true},
      {"a read-only output, which only root may replace", 0444, false, false, 0444, true},
      {"another user's output, replaced by root", 0640, true, false, 0640, true},
      {"our own output in a sticky world-writable folder", 0640, false, true, 0640, true},
      {"another user's file planted in a sticky world-writable folder", 0666, true, true, mode_t(0666 & ~mask), false},
  };
  std::string skipped;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if ((c.old_mode == 0444 || c.other_owner) && !root) {
      skipped = "only root may replace a read-only file or another user's file";
      continue;
    }
    const QString path = (c.in_sticky_folder ? sticky + "/" : work.path() + "/") + QString::fromUtf8(c.name) + ".dng";
    const QByteArray native = QFile::encodeName(path);
    if (c.old_mode >= 0) {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.close();
      ASSERT_EQ(::chmod(native.constData(), mode_t(c.old_mode)), 0);
      if (c.other_owner) ASSERT_EQ(::chown(native.constData(), 12345, 23456), 0);
    }
    {
      auto stream = dng::AtomicFileOutputStream::forNativePath(native.toStdString());
      stream->Put("new", 3);
      stream->Commit();
    }
    struct stat st;
    ASSERT_EQ(::stat(native.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expected);
    EXPECT_EQ(st.st_uid, c.other_owner && c.owner_kept ? uid_t(12345) : ::geteuid());
    EXPECT_EQ(st.st_gid, c.other_owner && c.owner_kept ? gid_t(23456) : ::getegid());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("new"));
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}
