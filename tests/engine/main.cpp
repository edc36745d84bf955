// Test entry: a QCoreApplication, and private per-user locations so that the conversion folder
// of the tests never meets the user's own. Started as "--second-quorvel ..." it is instead a
// second Quorvel of the same user (secondQuorvel in conversion_test.cpp), and as "--render-as ..."
// one render job as another user (renderAs in write_test.cpp).

#include "enginetest.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
  const bool second = argc > 1 && std::strcmp(argv[1], "--second-quorvel") == 0;
  const bool render_as = argc > 1 && std::strcmp(argv[1], "--render-as") == 0;
  QTemporaryDir tmp;
  if (!second && !render_as) {
    // Inherited by the second Quorvel, which must share the conversion folder.
    QDir(tmp.path()).mkdir("tmp");
    setenv("TMPDIR", tmp.filePath("tmp").toUtf8().constData(), 1);
    QDir(tmp.path()).mkdir("runtime");
    QDir(tmp.path()).mkdir("cache");
    QFile::setPermissions(tmp.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setenv("XDG_RUNTIME_DIR", tmp.filePath("runtime").toUtf8().constData(), 1);
    setenv("XDG_CACHE_HOME", tmp.filePath("cache").toUtf8().constData(), 1);
  }
  QCoreApplication app(argc, argv);
  QCoreApplication::setOrganizationName("Brenik");
  QCoreApplication::setApplicationName("Quorvel");
  if (second) return secondQuorvel(QCoreApplication::arguments().mid(2));
  if (render_as) return renderAs(QCoreApplication::arguments().mid(2));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
