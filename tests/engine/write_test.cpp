// The write step's file handling that needs other processes: an output this user may not write,
// written by a user who is not root, and the temporaries that a killed write leaves behind.

#include "burst.h"
#include "enginetest.h"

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

TEST(WriteStep, TemporariesOfAKilledWriteAreRemovedByTheNextWrite) {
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
  // Its name shows the output and the writing process.
  EXPECT_TRUE(left[0].startsWith(QStringLiteral("out.dng.%1-").arg(writer))) << left[0].toStdString();
  EXPECT_TRUE(left[0].endsWith(".tmp"));

  // What a clean-up must leave: a temporary of a writer that still runs (this process), names of
  // other patterns, a link, and (as root) another user's file.
  const QString dead = QString::number(writer);
  const QStringList kept{
      QStringLiteral("other.dng.%1-3-0badf00d.tmp").arg(::getpid()),
      "notes.tmp",
      "out.dng." + dead + "-1-zzzzzzzz.tmp",
      "out.dng." + dead + "-1-0badf00d.tmp.keep",
      dead + "-1-0badf00d.tmp",
  };
  for (const QString &name : kept) {
    QFile f(folder.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  const QString link = "link.dng." + dead + "-2-0000abcd.tmp";
  ASSERT_EQ(::symlink("notes.tmp", QFile::encodeName(folder.filePath(link)).constData()), 0);
  QString foreign;
  if (::getuid() == 0) {
    foreign = "foreign.dng." + dead + "-4-0000abcd.tmp";
    QFile f(folder.filePath(foreign));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(::chown(QFile::encodeName(folder.filePath(foreign)).constData(), 12345, 12345), 0);
  }

  // A later write to another file of that folder.
  dng::AtomicFileOutputStream later(work.filePath("next.dng").toStdWString());
  later.Put("x", 1);
  later.Commit();
  QStringList expected = kept;
  expected << link << "next.dng";
  if (!foreign.isEmpty()) expected << foreign;
  expected.sort();
  EXPECT_EQ(folder.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name), expected);
}
