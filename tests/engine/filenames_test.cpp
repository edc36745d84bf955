// File names that are not valid UTF-8: they reach the file system as the very bytes they were
// read as, through the load (with a conversion) and the write.

#include "burst.h"
#include "enginetest.h"

#include "engine/filenames.h"
#include "engine/framerecord.h"

#include <QDir>
#include <QFile>
#include <QTextCodec>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Installs the exact codec for one test and puts the one before it back.
struct ExactFileNames {
  ExactFileNames() : previous(QTextCodec::codecForLocale()) { useExactFileNames(); }
  ~ExactFileNames() { QTextCodec::setCodecForLocale(previous); }
  QTextCodec *previous;
};

bool isFile(const QByteArray &native) {
  struct stat st;
  return ::stat(native.constData(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

TEST(FileNames, EveryByteStringComesBackAsItWasRead) {
  ExactFileNames exact;
  QByteArray every;
  for (int b = 1; b < 256; ++b) every += char(b);
  const QByteArray cases[] = {
      "caf\xe9.dng",             // Latin-1
      "caf\xc3\xa9.dng",         // UTF-8
      "\xc3",                    // cut off
      "\xe0\x80\x80",            // overlong
      "\xed\xa0\x80",            // a surrogate
      "\xf4\x90\x80\x80",        // beyond U+10FFFF
      "\xf4\x8f\xba\x80",        // the UTF-8 of a code point that stands for a byte
      "\xff\xfe\xc3\xa9\xe9",    // mixed
      "\xf0\x9f\x93\xb7 photo",  // outside the basic plane
      every,
  };
  for (const QByteArray &bytes : cases) {
    SCOPED_TRACE(bytes.toHex().toStdString());
    const QString name = QFile::decodeName(bytes);
    EXPECT_EQ(QFile::encodeName(name), bytes);
    // Also through the wide strings that frame records and the DNG layer keep.
    EXPECT_EQ(QFile::encodeName(QString::fromStdWString(name.toStdWString())), bytes);
  }
  EXPECT_EQ(QFile::decodeName("caf\xc3\xa9"), QStringLiteral("caf\u00e9"));  // valid UTF-8 reads as ever
  EXPECT_EQ(QFile::encodeName(QStringLiteral("caf\u00e9")), QByteArray("caf\xc3\xa9"));
}

TEST(FileNames, FramesAndOutputsWithLatin1NamesAreReadAndWritten) {
  ExactFileNames exact;
  QTemporaryDir work;
  const QByteArray base = QFile::encodeName(work.path());
  // Two DNG frames and a raw file to convert, in a folder whose name is Latin-1 too.
  const QByteArray folder = base + "/d\xe9j\xe0";
  ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
  const QStringList made = makeBurst(work.path(), 2);
  const QByteArray frames[] = {folder + "/caf\xe9.dng", folder + "/caf\xe9 2.dng"};
  for (int i = 0; i < 2; ++i) ASSERT_EQ(::rename(QFile::encodeName(made[i]).constData(), frames[i].constData()), 0);
  const QByteArray raw = folder + "/\xe9t\xe9.NEF";
  ASSERT_EQ(::link(frames[1].constData(), raw.constData()), 0);
  // A converter that copies its input: it must be given the input's exact bytes.
  const QString converter = work.filePath("convert.sh");
  {
    QFile f(converter);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n[ \"$1\" = -d ] || exit 2\nbase=$(basename \"$3\"); base=${base%%.*}\n"
            "cp \"$3\" \"$2/$base.dng\"\n");
  }
  QFile::setPermissions(converter, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

  WorkerRun run;
  run.helper->setLoadTimings(20, 60000);
  run.helper->converter_path = converter;
  auto job = makeJob(QFile::decodeName(folder + "/r\xe9sultats"), QFile::decodeName("fus\xe9.dng"),
                     {QFile::decodeName(frames[0]), QFile::decodeName(frames[1]), QFile::decodeName(raw)});
  run.helper->startJobs({job});
  const QStringList events = run.waitFor(7);
  EXPECT_EQ(events.mid(events.size() - 3), (QStringList{"progress 0 1 100 100", "progress -1 0 100 100", "ended"}))
      << events.join(" | ").toStdString();
  EXPECT_EQ(job->state, JobState::Done);
  EXPECT_TRUE(isFile(folder + "/r\xe9sultats/fus\xe9.dng"));
  // The converted frame kept the raw file's name, byte for byte.
  EXPECT_TRUE(QFile::encodeName(QString::fromStdWString(job->dngs[2]->path)).endsWith("/\xe9t\xe9.dng"));
}
