// Test main: every test process gets a fresh temporary HOME, so the data root, config.ini and
// logs never touch the real ones.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#if defined(KVR_TEST_APP_WIDGETS)
#include <QApplication>
using TestApp = QApplication;
#elif defined(KVR_TEST_APP_GUI)
#include <QGuiApplication>
using TestApp = QGuiApplication;
#else
using TestApp = QCoreApplication;
#endif

#include "TestEnv.h"
#include "XvfbServer.h"

namespace {
QString g_home;
}

namespace kvr::test {
QString home() { return g_home; }
QString resourcesDir() { return QStringLiteral(KVR_RESOURCES_DIR); }
QString clientBinary() { return QStringLiteral(KVR_BINARY_PATH); }
QString sourceDir() { return QStringLiteral(KVR_SOURCE_DIR); }
}  // namespace kvr::test

int main(int argc, char** argv) {
  // A death-test child runs this main again and ends without cleaning up: its HOME lies inside
  // the parent's, which the parent removes.
  const QString parentHome = qEnvironmentVariable("KVR_TEST_PARENT_HOME");
  const QString base = parentHome.isEmpty() || !QFileInfo(parentHome).isDir() ? QDir::tempPath() : parentHome;
  QTemporaryDir home(base + QStringLiteral("/kvr-test-XXXXXX"));
  if (!home.isValid()) return 2;
  if (parentHome.isEmpty()) qputenv("KVR_TEST_PARENT_HOME", home.path().toLocal8Bit());
  g_home = home.path();
  const QByteArray h = g_home.toLocal8Bit();
  qputenv("HOME", h);
  qputenv("XDG_CONFIG_HOME", h + "/.config");
  qputenv("XDG_DATA_HOME", h + "/.local/share");
  qputenv("XDG_CACHE_HOME", h + "/.cache");
  QDir().mkpath(g_home + QStringLiteral("/runtime"));
  QFile::setPermissions(g_home + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  qputenv("XDG_RUNTIME_DIR", h + "/runtime");
  // Off-screen tests draw with the software scene graph; display tests keep the default.
  if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
    qputenv("QT_QUICK_BACKEND", "software");
  // Chromium's sandbox cannot run as root (CI).
  if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");

  ::testing::InitGoogleTest(&argc, argv);
  // Test discovery runs at build time, where there may be no display.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  // A death-test child keeps its parent's display.
  kvr::test::XvfbServer screen;
  if (qgetenv("KVR_TEST_OWN_DISPLAY") == "1" && parentHome.isEmpty()) {
    QString why;
    if (!screen.start(&why)) {
      fprintf(stderr, "no display of our own: %s\n", qPrintable(why));
      return 2;
    }
    qputenv("DISPLAY", screen.display().toLocal8Bit());
    qunsetenv("XAUTHORITY");
  }
  TestApp app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("tessarin"));
  QCoreApplication::setApplicationName(QStringLiteral("kelvorin"));
  const int rc = RUN_ALL_TESTS();
  return rc;
}
