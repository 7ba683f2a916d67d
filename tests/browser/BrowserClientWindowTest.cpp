// The real client under a display: its first browser shows the configured page.
#include <csignal>

#include <gtest/gtest.h>

#include <QDate>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSettings>

#include "LocalHttpServer.h"
#include "TestEnv.h"

using kvr::test::LocalHttpServer;

namespace {
// The client runs as a separate process, and the test shares this directory with it: settings are
// written here before it starts, and its log is read after it has ended.
QString dataRoot() { return kvr::test::home() + "/.config/tessarin/kelvorin"; }
QString todaysLog() { return dataRoot() + "/log/KVRApp_" + QDate::currentDate().toString("yyyyMMdd") + ".log"; }

// Pixels of the page's colour on the whole screen.
int pagePixels(const QColor& colour) {
  // In this format every pixel has full alpha, as colour.rgb() does, so the two values can be
  // compared directly.
  const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
  int n = 0;
  for (int y = 0; y < shot.height(); y += 4)
    for (int x = 0; x < shot.width(); x += 4)
      if (shot.pixel(x, y) == colour.rgb()) ++n;
  // Sampling every fourth pixel in both directions reads one in 16, so 7500 hits stand for 120000
  // pixels, the 400 x 300 area asked for below.
  return n * 16;
}

TEST(ClientWindow, FirstBrowserShowsTheConfiguredPage) {
  const QColor colour(23, 201, 117);
  LocalHttpServer server;
  LocalHttpServer::Reply page;
  page.body =
      "<html><body style='margin:0;background:rgb(23,201,117)'><div style='height:100vh'></div>"
      "<script>callQML('1', '{}');</script></body></html>";
  page.headers = {{"Content-Type", "text/html"}};
  server.route("GET", "/qt4/", page);
  // A single arg() call replaces every %1, so all five addresses lead to the local server.
  kvr::test::writeFile(dataRoot() + "/deployment.ini",
                       QStringLiteral("[Api]\nMainBase=%1\nSecondaryBase=%1\nTestBase=%1\n[Upload]\nHost=%1\n"
                                      "[Network]\nPingUrl=%1ping\nGateway=127.0.0.1\nDnsServer=127.0.0.1\n")
                           .arg(server.baseUrl())
                           .toUtf8());
  {
    // The inner block destroys the QSettings object and so writes the file before the client
    // process reads it.
    QSettings s(dataRoot() + "/config/config.ini", QSettings::IniFormat);
    s.setValue("Init/IsInit", "true");
    s.setValue("Init/Version", "5.1.5");
    s.setValue("Browser/MainUrl", server.baseUrl() + "qt4/");
    s.setValue("System/MacModel", "Test Machine");
  }
  // The colour must not be on the screen yet, or the wait below would succeed without the client.
  ASSERT_LT(pagePixels(colour), 1000);

  QProcess client;
  client.setProcessChannelMode(QProcess::ForwardedChannels);
  client.start(kvr::test::clientBinary(), QStringList());
  ASSERT_TRUE(client.waitForStarted(10000));
  // At least a 400x300 area of the page colour.
  EXPECT_TRUE(kvr::test::waitFor([&] { return pagePixels(colour) > 400 * 300; }, 90000)) << pagePixels(colour);
  EXPECT_GE(server.requestCount("/qt4/"), 1);

  ::kill(static_cast<pid_t>(client.processId()), SIGTERM);
  ASSERT_TRUE(client.waitForFinished(30000));
  // The signal has to lead to an orderly shutdown. A process that the signal simply killed would
  // be reported as a crash exit.
  EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(client.exitCode(), 0);
  const QString log = QString::fromUtf8(kvr::test::readFile(todaysLog()));
  EXPECT_LT(log.indexOf("启动：初始化cef"), log.indexOf("KelvorinAPP启动,version:"));
  EXPECT_FALSE(log.contains("启动：初始化cef失败"));
}
}  // namespace
