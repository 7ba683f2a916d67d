#pragma once
// The real client's screen under Xvfb, its log and the mouse: what the end-to-end tests of the
// device test and the permission window look at and click.
#include <cstdlib>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QSettings>

#include "LocalHttpServer.h"
#include "TestEnv.h"

namespace kvr::test::screen {

inline QString dataRoot() { return kvr::test::home() + "/.config/tessarin/kelvorin"; }
inline QString todaysLog() {
  return dataRoot() + "/log/KVRApp_" + QDate::currentDate().toString("yyyyMMdd") + ".log";
}
inline bool logHas(const QString& text) { return QString::fromUtf8(kvr::test::readFile(todaysLog())).contains(text); }
inline int logCount(const QString& text) { return QString::fromUtf8(kvr::test::readFile(todaysLog())).count(text); }

// A returning user's settings and a local service whose home page has the given body.
inline void prepareReturningUser(kvr::test::LocalHttpServer& server, const QByteArray& pageBody) {
  kvr::test::LocalHttpServer::Reply page;
  page.headers << qMakePair(QByteArray("Content-Type"), QByteArray("text/html; charset=utf-8"));
  page.body = pageBody;
  server.route("GET", "/qt4/", page);
  kvr::test::writeFile(dataRoot() + "/deployment.ini",
                       QStringLiteral("[Api]\nMainBase=%1\nSecondaryBase=%1\nTestBase=%1\n[Upload]\nHost=%1\n"
                                      "[Network]\nPingUrl=%1ping\nGateway=127.0.0.1\nDnsServer=127.0.0.1\n")
                           .arg(server.baseUrl())
                           .toUtf8());
  QSettings s(dataRoot() + "/config/config.ini", QSettings::IniFormat);
  s.setValue("Init/IsInit", "true");
  s.setValue("Init/Version", "5.1.5");
  s.setValue("Browser/ClearData", "false");
  s.setValue("Browser/MainUrl", server.baseUrl() + "qt4/");
  s.setValue("System/MacModel", "Test Machine");
}

inline bool near(QRgb c, QRgb want, int tolerance = 14) {
  return std::abs(qRed(c) - qRed(want)) < tolerance && std::abs(qGreen(c) - qGreen(want)) < tolerance &&
         std::abs(qBlue(c) - qBlue(want)) < tolerance;
}

inline QImage grab() {
  QProcess grab;
  grab.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("png:-")});
  grab.waitForFinished(30000);
  QImage image;
  image.loadFromData(grab.readAllStandardOutput(), "PNG");
  return image;
}

// Kept for a person to look at: in the build folder (tests/screenshots), or in KVR_KEEP_DIR when
// runs side by side must not overwrite each other's.
inline QString keepDir() {
  const QString dir = qEnvironmentVariableIsEmpty("KVR_KEEP_DIR") ? QStringLiteral(KVR_SCREENSHOT_DIR)
                                                                  : qEnvironmentVariable("KVR_KEEP_DIR");
  QDir().mkpath(dir);
  return dir;
}
inline void keep(const QImage& image, const QString& name) { image.save(keepDir() + QStringLiteral("/%1.png").arg(name)); }
// The client's log, kept beside the screenshots (a failed test's home goes away with it).
inline void keepLog(const QString& name) {
  const QString to = keepDir() + QStringLiteral("/%1.log").arg(name);
  QFile::remove(to);
  QFile::copy(todaysLog(), to);
}

// Where every thread of a client that does not answer stands, for a person to read.
inline void keepThreads(const QProcess& client, const QString& name) {
  QProcess gdb;
  gdb.setStandardOutputFile(keepDir() + QStringLiteral("/%1.txt").arg(name));
  gdb.start(QStringLiteral("gdb"), {QStringLiteral("-batch"), QStringLiteral("-p"), QString::number(client.processId()),
                                    QStringLiteral("-ex"), QStringLiteral("thread apply all bt 30")});
  gdb.waitForFinished(120000);
}

inline void click(const QPoint& at) {
  QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(at.x()),
                                                QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
}

// Clicks until the client logs the line once more (a click can land while the window stack is
// still settling); a miss leaves a screenshot behind. Each click is given long enough not to be
// repeated while a busy client is still at it: the log is written out every 5 s.
inline bool clickUntil(const QPoint& at, const QString& line, const QString& name) {
  const int before = logCount(line);
  for (int attempt = 0; attempt < 4; ++attempt) {
    click(at);
    if (kvr::test::waitFor([&] { return logCount(line) > before; }, 20000)) return true;
    keep(grab(), QStringLiteral("missed_%1_%2").arg(name).arg(attempt));
  }
  return false;
}

inline int count(const QImage& image, const QRect& area, QRgb colour, int tolerance = 14) {
  int n = 0;
  const QRect r = area.intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (near(image.pixel(x, y), colour, tolerance)) ++n;
  return n;
}

// The first row holding a run of at least `run` pixels of the colour: its start.
inline QPoint firstRun(const QImage& image, QRgb colour, int run, const QRect& within = {}) {
  const QRect r = within.isNull() ? image.rect() : within.intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y) {
    int n = 0;
    for (int x = r.left(); x <= r.right(); ++x) {
      n = near(image.pixel(x, y), colour, 3) ? n + 1 : 0;
      if (n >= run) return QPoint(x - n + 1, y);
    }
  }
  return QPoint(-1, -1);
}

}  // namespace kvr::test::screen
