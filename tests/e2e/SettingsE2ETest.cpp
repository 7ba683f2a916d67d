// The real client under Xvfb: the settings button of the title bar opens the settings menu and
// its About item the About dialog; screenshots go to tests/artifacts.

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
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
QString dataRoot() { return kvr::test::home() + "/.config/tessarin/kelvorin"; }
QString todaysLog() {
  return dataRoot() + "/log/KVRApp_" + QDate::currentDate().toString("yyyyMMdd") + ".log";
}
bool logHas(const QString& text) { return QString::fromUtf8(kvr::test::readFile(todaysLog())).contains(text); }

QImage screenShot() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }
QString artefactPath(const QString& name) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/artifacts");
  QDir().mkpath(dir);
  return dir + QLatin1Char('/') + name;
}
bool near(QRgb p, QRgb want) {
  return qAbs(qRed(p) - qRed(want)) < 16 && qAbs(qGreen(p) - qGreen(want)) < 16 && qAbs(qBlue(p) - qBlue(want)) < 16;
}
// The share of the row's pixels in [x0, x1] of the colour.
double rowShare(const QImage& shot, int y, int x0, int x1, QRgb colour) {
  int hit = 0, all = 0;
  for (int x = x0; x <= x1; ++x, ++all)
    if (near(shot.pixel(x, y), colour)) ++hit;
  return all ? double(hit) / all : 0;
}
bool click(int x, int y) {
  return QProcess::execute(QStringLiteral("xdotool"),
                           {"mousemove", QString::number(x), QString::number(y), "click", "1"}) == 0;
}
}  // namespace

TEST(SettingsE2E, SettingsButtonOpensTheMenuAndItsAboutItemTheAboutDialog) {
  LocalHttpServer page;
  LocalHttpServer::Reply blank;
  blank.body = "<!DOCTYPE html><html><body style=\"margin:0;background:#2050d0\"></body></html>";
  blank.headers = {{"Content-Type", "text/html"}};
  page.route("GET", "/class/", blank);
  const QString base = page.baseUrl();
  kvr::test::writeFile(dataRoot() + "/deployment.ini",
                       QStringLiteral("[Api]\nMainBase=%1\nSecondaryBase=%1\nTestBase=%1\n[Upload]\nHost=%1\n"
                                      "[Network]\nPingUrl=%1ping\n[Web]\nHomePage=%1\nMobileBase=%1\n")
                           .arg(base)
                           .toUtf8());
  {
    QSettings s(dataRoot() + "/config/config.ini", QSettings::IniFormat);
    s.setValue("Init/IsInit", "true");
    s.setValue("Init/Version", "5.1.5");
    s.setValue("Browser/MainUrl", base + "class/");
  }

  QProcess client;
  client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  client.start(kvr::test::clientBinary(), QStringList());
  ASSERT_TRUE(client.waitForStarted(10000));
  kvr::test::StopOnExit stop{client};
  ASSERT_TRUE(kvr::test::waitFor([] { return logHas("启动：启动完成"); }, 90000));

  // The view takes the whole screen (no desktop here); title-bar buttons are 40 px from the right:
  // close, minimise, settings.
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const int w = screen.width(), h = screen.height();
  const QRgb titleRed = qRgb(0xD4, 0x4D, 0x44);
  ASSERT_TRUE(kvr::test::waitFor([&] { return rowShare(screenShot(), 5, 0, w / 2, titleRed) > 0.8; }, 30000));

  // The menu (128 px) cannot open at the button: it opens 10 px from the right edge.
  const int menuLeft = w - 128 - 10;
  bool menuShown = false;
  ASSERT_TRUE(kvr::test::waitFor([&] {
    if (!click(w - 100, 15)) return false;
    return (menuShown = kvr::test::waitFor([&] {
      return rowShare(screenShot(), 30 + 10 + 3 * 30 + 28, menuLeft + 4, w - 14, qRgb(0xFF, 0xFF, 0xFF)) > 0.5;
    }, 3000));
  }, 30000));
  screenShot().save(artefactPath(QStringLiteral("settings_menu.png")));
  ASSERT_TRUE(menuShown);

  // Fourth item: About. The dialog (500 x 440) is centred with its 35 px title strip in #F26355.
  // A click right after the pop-up appeared can be lost under Xvfb: click again until it shows.
  const int top = (h - 440) / 2;
  EXPECT_TRUE(kvr::test::waitFor([&] {
    if (!click(menuLeft + 40, 30 + 10 + 3 * 30 + 15)) return false;
    return kvr::test::waitFor([&] {
      return rowShare(screenShot(), top + 17, w / 2 - 200, w / 2 + 150, qRgb(0xF2, 0x63, 0x55)) > 0.8;
    }, 3000);
  }, 30000));
  screenShot().save(artefactPath(QStringLiteral("settings_about.png")));
}
