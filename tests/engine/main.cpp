// Test entry: a QCoreApplication, and a private temporary location so that the conversion
// folder of the tests never meets the user's own.

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv) {
  QTemporaryDir tmp;
  setenv("TMPDIR", tmp.path().toUtf8().constData(), 1);
  QCoreApplication app(argc, argv);
  QCoreApplication::setOrganizationName("Brenik");
  QCoreApplication::setApplicationName("Quorvel");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
