// The write step's file handling: what stands at the output, the links on its path, an output this
// user may not write (written by a user who is not root), and the temporaries that a killed write
// leaves behind.

#include "burst.h"
#include "enginetest.h"

#include "dng/exception.h"
#include "dng/machine.h"
#include "dng/write.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

namespace {
// Exit status of renderAs when it cannot become the user it was given.
constexpr int kCannotSwitchUser = 77;

// Writes a megabyte to `target` in a child process that is killed in the middle, as kill -9
// kills it: no destructor, no clean-up. Returns the child's process id, or -1.
pid_t killedWrite(const QString &target) {
  const pid_t writer = ::fork();
  if (writer < 0) return -1;
  if (writer == 0) {  // never returns into the tests
    try {
      auto stream = dng::AtomicFileOutputStream::forNativePath(QFile::encodeName(target).toStdString());
      static const char block[65536] = {};
      for (int i = 0; i < 16; ++i) stream->Put(block, sizeof block);
      ::kill(::getpid(), SIGKILL);
    } catch (...) {
    }
    ::_exit(1);
  }
  int status = 0;
  if (::waitpid(writer, &status, 0) != writer || !WIFSIGNALED(status)) return -1;
  return writer;
}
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
  // A write of that output that still runs: its temporary stays, whatever its name says.
  auto running = dng::AtomicFileOutputStream::forNativePath(QFile::encodeName(target).toStdString());
  running->Put("running", 7);
  const pid_t writer = killedWrite(target);
  ASSERT_GT(writer, 0);
  QDir folder(work.path());
  // Its name shows the output, the machine and the writing process.
  const QString tag = QString::fromStdString(dng::machineTag());
  const QStringList left = folder.entryList({QStringLiteral("out.dng.%1-%2-*").arg(tag).arg(writer)}, QDir::Files | QDir::Hidden);
  ASSERT_EQ(left.size(), 1);
  EXPECT_TRUE(left[0].endsWith(".tmp"));
  const QString running_temp = QFileInfo(QString::fromStdString(running->temporaryPath())).fileName();

  // The leftovers of writes that no longer run: judged by the lock a writer holds on its
  // temporary, not by the tag and process id in its name, which change with every container
  // (each process-id namespace makes another tag) and come again after a reboot.
  const QString dead = QString::number(writer), ours = "out.dng." + tag + "-";
  const QString other_tag = tag == "0badf00d" ? "1badf00d" : "0badf00d";
  const QStringList removed{
      "out.dng." + other_tag + "-" + dead + "-1-0badf00d.tmp",             // killed in another container
      ours + QStringLiteral("%1-3-0badf00d.tmp").arg(::getpid()),  // its process id is now another program's
  };
  // What a clean-up must leave: the temporary of a write that still runs in another container
  // (its lock held), the temporaries of other outputs and the user's files that merely look like
  // them, names of other patterns, a link, and (as root) another user's file.
  const QString live_elsewhere = "out.dng." + other_tag + "-7-1-0badf00d.tmp";
  const QStringList kept{
      live_elsewhere,
      "notes." + tag + "-" + dead + "-4-deadbeef.tmp",
      "notes." + dead + "-4-deadbeef.tmp",
      "out.dng.x." + tag + "-" + dead + "-4-deadbeef.tmp",
      "out.dng." + dead + "-1-0badf00d.tmp",
      "notes.tmp",
      ours + dead + "-1-zzzzzzzz.tmp",
      ours + dead + "-1-0badf00d.tmp.keep",
      tag + "-" + dead + "-1-0badf00d.tmp",
  };
  for (const QString &name : kept + removed) {
    QFile f(folder.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  const int held = ::open(QFile::encodeName(folder.filePath(live_elsewhere)).constData(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(dng::tryLock(held, true), dng::LockResult::Taken);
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
  // The next write of that output removes it and the other leftovers.
  dng::AtomicFileOutputStream later(target.toStdWString());
  later.Put("x", 1);
  later.Commit();
  QStringList expected = kept;
  expected << link << "next.dng" << "out.dng" << running_temp;
  if (!foreign.isEmpty()) expected << foreign;
  expected.sort();
  EXPECT_EQ(folder.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name), expected);
  ::close(held);
  // The write that ran all along still ends as it should.
  running->Commit();
  QFile f(target);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("running"));
}

// An output's name may have as many bytes as its folder allows (255 on most file systems). The
// temporary written beside it must fit there too: where the output's name leaves no room for the
// temporary's fields, it is cut, and a hash of the whole name ties the temporary to its output.
TEST(WriteStep, OutputNamesUpToTheFoldersLimitAreWritten) {
  QTemporaryDir work;
  const QByteArray folder = QFile::encodeName(work.path());
  const long limit = ::pathconf(folder.constData(), _PC_NAME_MAX);
  ASSERT_GE(limit, 64);
  const QByteArray tag = QByteArray::fromStdString(dng::machineTag());
  // Characters of three bytes after `lead` ASCII ones: one of three such names is cut within a
  // character, wherever the cut falls.
  auto utf8 = [limit](int lead) {
    QByteArray name(lead, 'u');
    while (name.size() + 3 + 4 <= limit) name += "\xe6\x97\xa5";
    return name + ".dng";
  };
  const struct {
    const char *name;
    QByteArray bytes;
    bool cut;  // the temporary's name holds only the beginning of the output's
  } cases[] = {
      {"200 bytes: the temporary's name is the output's and its fields", QByteArray(196, 'a') + ".dng", false},
      {"at the limit", QByteArray(int(limit) - 4, 'b') + ".dng", true},
      {"at the limit, in bytes that are not UTF-8", QByteArray(int(limit) - 4, '\xe9') + ".dng", true},
      {"UTF-8 of three bytes a character", utf8(0), true},
      {"UTF-8 of three bytes a character, after one ASCII byte", utf8(1), true},
      {"UTF-8 of three bytes a character, after two ASCII bytes", utf8(2), true},
  };
  // The folder's names as bytes: not every one of them is UTF-8.
  auto entries = [&folder] {
    QList<QByteArray> names;
    if (DIR *dir = ::opendir(folder.constData())) {
      while (const dirent *e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names << e->d_name;
      ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  QList<QByteArray> written;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.bytes.size(), limit);
    const QByteArray target = folder + "/" + c.bytes;
    auto stream = dng::AtomicFileOutputStream::forNativePath(target.toStdString());
    const QByteArray name = QByteArray::fromStdString(stream->temporaryPath()).mid(folder.size() + 1);
    EXPECT_LE(name.size(), limit);
    EXPECT_TRUE(name.endsWith(".tmp"));
    const int fields = name.indexOf("." + tag + "-");
    ASSERT_GT(fields, 0) << name.toStdString();
    EXPECT_EQ(fields == c.bytes.size(), !c.cut);
    EXPECT_TRUE(c.bytes.startsWith(name.left(fields)));
    if (c.bytes.contains("\xe6")) {
      EXPECT_EQ(QString::fromUtf8(name).toUtf8(), name);  // whole characters
    }
    stream->Put("new", 3);
    stream->Commit();
    written << c.bytes;
  }
  std::sort(written.begin(), written.end());
  EXPECT_EQ(entries(), written);
  // A name longer than the folder allows is refused as the system refuses it.
  try {
    dng::AtomicFileOutputStream::forNativePath((folder + "/" + QByteArray(int(limit) + 1, 'c')).toStdString());
    ADD_FAILURE() << "written";
  } catch (const dng::Exception &e) {
    EXPECT_NE(std::string(e.what()).find(std::strerror(ENAMETOOLONG)), std::string::npos) << e.what();
  }
  EXPECT_EQ(entries(), written);
  for (const QByteArray &name : written) ::unlink((folder + "/" + name).constData());
}

// A temporary whose name was cut is tied to its output by the hash it carries, not by the
// beginning of the output's name that it shows: the next write of an output removes its own
// killed write's temporary, never that of another output whose long name begins alike, nor a
// file that only looks like one.
TEST(WriteStep, ACutTemporaryIsRemovedOnlyByTheNextWriteOfItsOwnOutput) {
  QTemporaryDir work;
  const QByteArray folder = QFile::encodeName(work.path());
  const long limit = ::pathconf(folder.constData(), _PC_NAME_MAX);
  ASSERT_GE(limit, 64);
  const QByteArray common(int(limit) - 8, 'p');
  const QString one = QFile::decodeName(folder + "/" + common + "-1.dng"), two = QFile::decodeName(folder + "/" + common + "-2.dng");
  ASSERT_GT(killedWrite(one), 0);
  const QStringList left_by_one = QDir(work.path()).entryList(QDir::Files | QDir::Hidden);
  ASSERT_EQ(left_by_one.size(), 1);
  const QString temp_of_one = left_by_one[0];
  ASSERT_GT(killedWrite(two), 0);
  QStringList left = QDir(work.path()).entryList(QDir::Files | QDir::Hidden);
  left.removeOne(temp_of_one);
  ASSERT_EQ(left.size(), 1);
  const QString temp_of_two = left[0];
  // The same as the first output's leftover, but for the last digit of its hash.
  QString look_alike = temp_of_one;
  const int last = look_alike.size() - int(sizeof ".tmp");
  look_alike[last] = look_alike[last] == '0' ? '1' : '0';
  {
    QFile f(work.filePath(look_alike));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }

  auto write = [](const QString &target) {
    auto stream = dng::AtomicFileOutputStream::forNativePath(QFile::encodeName(target).toStdString());
    stream->Put("x", 1);
    stream->Commit();
  };
  auto files = [&] { return QDir(work.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); };
  write(one);
  QStringList expected{look_alike, temp_of_two, QFileInfo(one).fileName()};
  expected.sort();
  EXPECT_EQ(files(), expected);
  write(two);
  expected = QStringList{look_alike, QFileInfo(one).fileName(), QFileInfo(two).fileName()};
  expected.sort();
  EXPECT_EQ(files(), expected);
}

// A lock tells whether a leftover's maker still runs only where every program that may hold it
// runs on this kernel: on a local disk. Another machine sharing a folder over the network may
// not see it, so there only this machine's own leftovers are judged by their lock.
TEST(WriteStep, ALockJudgesAnotherMachinesLeftoversOnlyOnALocalFileSystem) {
  const std::string tag = dng::machineTag(), other = tag == "0badf00d" ? "1badf00d" : "0badf00d";
  const struct {
    const char *name;
    long type;
    std::string tag;
    bool judged;
  } cases[] = {
      {"ext4, another tag (another container)", 0xEF53, other, true},
      {"xfs, another tag", 0x58465342, other, true},
      {"tmpfs, another tag", 0x01021994, other, true},
      {"overlayfs (a container's root), another tag", 0x794C7630, other, true},
      {"NFS, this machine's tag", 0x6969, tag, true},
      {"NFS, another tag", 0x6969, other, false},
      {"SMB, another tag", long(0xFE534D42), other, false},
      {"FUSE, another tag", 0x65735546, other, false},
      {"a type that cannot be told, another tag", 0, other, false},
  };
  for (const auto &c : cases) EXPECT_EQ(dng::lockShowsOwner(c.tag, c.type), c.judged) << c.name;
}

// A symbolic link at the output, or on the output folder's path, is followed only where the
// kernel's protected-symlinks rule would follow it: in a sticky folder that anyone may write,
// only a link of this user or of the folder's owner, at every link of a chain. Another user's
// link planted there must not redirect the write into a file or a folder of ours, nor make
// folders there.
TEST(WriteStep, LinksInAStickyWorldWritableFolderAreFollowedOnlyWhereTheKernelWould) {
  QTemporaryDir work;
  ASSERT_TRUE(work.isValid());
  const QStringList frames{work.filePath("f0.dng"), work.filePath("f1.dng")};
  for (const QString &frame : frames) writeMosaicDng(frame, 64, 48);
  const uid_t me = ::geteuid(), other = 12345;
  enum Where {
    kOutput,         // the link is the output
    kSecondOfChain,  // the output is our own link, in a private folder, to the link in the shared one
    kOutputFolder,   // the link is the output folder
    kAboveNewFolder  // the output folder is yet to be made below the link
  };
  struct Case {
    const char *name;
    mode_t folder_mode;
    uid_t folder_owner, link_owner;
    Where where;
    bool written;
  } cases[] = {
      {"our own link in a sticky world-writable folder", 01777, me, me, kOutput, true},
      {"another user's link in a sticky world-writable folder", 01777, me, other, kOutput, false},
      {"the link of that folder's owner", 01777, other, other, kOutput, true},
      {"another user's link as the second link of a chain", 01777, me, other, kSecondOfChain, false},
      {"another user's link in a world-writable folder that is not sticky", 0777, me, other, kOutput, true},
      {"another user's link in a sticky folder only its owner may write", 01755, me, other, kOutput, true},
      {"another user's link as the output folder", 01777, me, other, kOutputFolder, false},
      {"our own link as the output folder", 01777, me, me, kOutputFolder, true},
      {"the folder owner's link as the output folder", 01777, other, other, kOutputFolder, true},
      {"another user's link above an output folder yet to be made", 01777, me, other, kAboveNewFolder, false},
      {"our own link above an output folder yet to be made", 01777, me, me, kAboveNewFolder, true},
  };
  std::string skipped;
  int index = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString base = work.filePath(QString::number(index++));
    const QString shared = base + "/shared", mine = base + "/mine", out = base + "/out";
    ASSERT_TRUE(QDir().mkpath(shared) && QDir().mkpath(mine) && QDir().mkpath(out));
    const bool to_folder = c.where == kOutputFolder || c.where == kAboveNewFolder;
    const QString link = shared + (to_folder ? "/out-dir" : "/out.dng");
    QString target = mine + (to_folder ? "/out.dng" : "/precious.dng");
    {
      QFile f(target);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("a file of ours");
    }
    ASSERT_EQ(::symlink(QFile::encodeName(to_folder ? mine : target).constData(), QFile::encodeName(link).constData()), 0);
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
    if (c.where == kSecondOfChain) {
      out_dir = out;
      ASSERT_EQ(::symlink(QFile::encodeName(link).constData(), QFile::encodeName(out + "/out.dng").constData()), 0);
    } else if (c.where == kOutputFolder) {
      out_dir = link;
    } else if (c.where == kAboveNewFolder) {
      out_dir = link + "/new/sub";
      target = mine + "/new/sub/out.dng";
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
    if (c.where == kAboveNewFolder) {
      EXPECT_EQ(QFileInfo::exists(mine + "/new"), c.written);  // no folder made through a refused link
      EXPECT_EQ(QFileInfo(target).isFile(), c.written);
    } else {
      QFile f(target);
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      EXPECT_EQ(f.readAll() == QByteArray("a file of ours"), !c.written);
    }
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(log.matching({"[ERROR] write", "Will not follow link " + link, "sticky world-writable folder " + shared})
                  .size(),
              c.written ? 0 : 1)
        << log.all().join('\n').toStdString();
    EXPECT_EQ(QDir(QFileInfo(target).absolutePath()).entryList({"*.tmp"}, QDir::Files | QDir::Hidden), QStringList());
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// What stands at the output must be a regular file, or a link that may be followed to one: the
// rename would put the output in the place of a named pipe, a device or a socket alike (as root,
// a task written into /dev would replace /dev/null). Such an output fails its task with
// "write dng failed", the reason in the log, and is left as it was.
TEST(WriteStep, AnOutputThatIsNotARegularFileIsLeftAlone) {
  QTemporaryDir work;
  ASSERT_TRUE(work.isValid());
  const QStringList frames{work.filePath("f0.dng"), work.filePath("f1.dng")};
  for (const QString &frame : frames) writeMosaicDng(frame, 64, 48);
  const bool root = ::geteuid() == 0;
  auto unixSocket = [](const QByteArray &path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
    const int made = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    ::close(fd);
    return made;
  };
  struct Case {
    const char *name, *reason;
    std::function<int(const QByteArray &path)> make;
    bool through_link;  // the output is our own link to it
  } cases[] = {
      {"a named pipe", "it is a named pipe", [](const QByteArray &p) { return ::mkfifo(p.constData(), 0600); }, false},
      {"a character device, made as /dev/null is", "it is a device",
       [](const QByteArray &p) { return ::mknod(p.constData(), S_IFCHR | 0666, makedev(1, 3)); }, false},
      {"a socket", "it is a socket", unixSocket, false},
      {"a folder", "it is a folder", [](const QByteArray &p) { return ::mkdir(p.constData(), 0700); }, false},
      {"a link to a named pipe", "it is a named pipe", [](const QByteArray &p) { return ::mkfifo(p.constData(), 0600); }, true},
  };
  std::string skipped;
  int index = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString dir = work.filePath(QString::number(index++));
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString out = dir + "/out.dng", judged = c.through_link ? dir + "/node" : out;
    const QByteArray native = QFile::encodeName(judged);
    if (c.make(native) != 0) {
      if (root) FAIL() << "cannot make it: " << std::strerror(errno);
      skipped = std::string("cannot make ") + c.name + ": " + std::strerror(errno);
      continue;
    }
    if (c.through_link) ASSERT_EQ(::symlink(native.constData(), QFile::encodeName(out).constData()), 0);
    struct stat before;
    ASSERT_EQ(::lstat(native.constData(), &before), 0);

    LogCapture log;
    WorkerRun run;
    run.helper->setLoadTimings(20, 60000);
    auto job = makeJob(dir, "out.dng", frames);
    run.helper->startJobs({job});
    const QStringList expected{"progress 0 1 0 10", "resolution 0 [64x48,64x48]", "progress 0 1 10 90",
                               "progress 0 1 90 99", QStringLiteral("canceled %1 write dng failed").arg(job->id)};
    EXPECT_EQ(run.waitFor(expected.size()).mid(0, expected.size()), expected);
    struct stat after;
    ASSERT_EQ(::lstat(native.constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(c.through_link, QFileInfo(out).isSymLink());
    EXPECT_EQ(log.matching({"[ERROR] write", "Will not replace " + judged, QString(c.reason) + ", not a regular file"}).size(), 1)
        << log.all().join('\n').toStdString();
    EXPECT_EQ(QDir(dir).entryList({"*.tmp"}, QDir::AllEntries | QDir::Hidden | QDir::System), QStringList());
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// What stands at the output is judged again when the finished file takes its name, without
// following a link: a link put there after the stream was opened lends the output neither its
// target's mode nor its owner and stays a link, and a named pipe put there stays a pipe.
TEST(WriteStep, WhatIsPutAtTheOutputWhileItIsWrittenIsLeftAlone) {
  QTemporaryDir work;
  const QString victim = work.filePath("victim.dng");
  writeFile(victim, "not the output");
  const QByteArray victim_native = QFile::encodeName(victim);
  ASSERT_EQ(::chmod(victim_native.constData(), 0640), 0);
  if (::geteuid() == 0) ASSERT_EQ(::chown(victim_native.constData(), 12345, 23456), 0);
  struct stat victim_before;
  ASSERT_EQ(::stat(victim_native.constData(), &victim_before), 0);
  const struct {
    const char *name;
    bool link;
  } cases[] = {{"a link to another file", true}, {"a named pipe", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const QString target = work.filePath(QString::fromUtf8(c.name) + ".dng");
    const QByteArray native = QFile::encodeName(target);
    writeFile(target, "the earlier output");
    auto stream = dng::AtomicFileOutputStream::forNativePath(native.toStdString());
    stream->Put("new", 3);
    ASSERT_EQ(::unlink(native.constData()), 0);
    ASSERT_EQ(c.link ? ::symlink(victim_native.constData(), native.constData()) : ::mkfifo(native.constData(), 0600), 0);
    try {
      stream->Commit();
      ADD_FAILURE() << "replaced";
    } catch (const dng::Exception &e) {
      EXPECT_NE(std::string(e.what()).find("Will not replace " + native.toStdString()), std::string::npos) << e.what();
    }
    stream.reset();
    struct stat st;
    ASSERT_EQ(::lstat(native.constData(), &st), 0);
    EXPECT_TRUE(c.link ? S_ISLNK(st.st_mode) : S_ISFIFO(st.st_mode));
    ASSERT_EQ(::stat(victim_native.constData(), &st), 0);
    EXPECT_EQ(st.st_mode, victim_before.st_mode);
    EXPECT_EQ(st.st_uid, victim_before.st_uid);
    EXPECT_EQ(st.st_gid, victim_before.st_gid);
    QFile f(victim);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("not the output"));
    EXPECT_EQ(QDir(work.path()).entryList({"*.tmp"}, QDir::Files | QDir::Hidden), QStringList());
  }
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
