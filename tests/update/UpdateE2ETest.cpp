// The real client: the first start downloads the announced package in the background, the
// second start offers it in the update dialog before anything else is shown.
#include <csignal>

#include <gtest/gtest.h>

#include <QDate>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSettings>

#include "LocalHttpServer.h"
#include "LocalStorageServer.h"
#include "TestEnv.h"

using kvr::test::LocalHttpServer;
using kvr::test::LocalStorageServer;

namespace {
const char* const kId = "LTAI5tUpdateE2eId";
const char* const kSecret = "updateE2eSecret0123456789abcdef";
const char* const kKey = "client/kelvorin_5.1.6_amd64.deb";

QString dataRoot() { return kvr::test::home() + "/.config/tessarin/kelvorin"; }
QString logText() {
  return QString::fromUtf8(
      kvr::test::readFile(dataRoot() + "/log/KVRApp_" + QDate::currentDate().toString("yyyyMMdd") + ".log"));
}

// Pixels of the dialog's red (badge and "立即升级") in the middle of the screen.
int redPixels(QImage* shot) {
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect g = screen->geometry();
  *shot = screen->grabWindow(0, g.center().x() - 300, g.center().y() - 250, 600, 500).toImage();
  int n = 0;
  for (int y = 0; y < shot->height(); ++y)
    for (int x = 0; x < shot->width(); ++x)
      if (shot->pixelColor(x, y) == QColor(0xF2, 0x63, 0x55)) ++n;
  return n;
}

void stop(QProcess& client) {
  ::kill(static_cast<pid_t>(client.processId()), SIGTERM);
  if (!client.waitForFinished(30000)) {
    ::kill(static_cast<pid_t>(client.processId()), SIGKILL);
    client.waitForFinished(10000);
  }
}
}  // namespace

TEST(ClientUpdate, DownloadsAtFirstStartAndOffersThePackageAtTheNextStart) {
  LocalHttpServer service;
  LocalStorageServer storage(kId, kSecret);
  storage.addBucket("kelvorin-files");
  QByteArray package(512 * 1024, '\0');
  for (int i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 7);
  storage.putObject("kelvorin-files", kKey, package);
  const QByteArray reply =
      R"({"retcode":1,"data":{"verson_name":"5.1.6","content":"新版本：更稳定的课堂",)"
      R"("download_url":"https://files.kelvorin.com/client/kelvorin_5.1.6_amd64.deb"}})";
  service.route("GET", "/kelvorin/app/app_update", {200, reply});
  const QString base = service.baseUrl();
  kvr::test::writeFile(dataRoot() + "/deployment.ini",
                       QStringLiteral("[Api]\nMainBase=%1\nSecondaryBase=%1\nTestBase=%1\n[Upload]\nHost=%1\n"
                                      "[Network]\nPingUrl=%1ping\nGateway=127.0.0.1\nDnsServer=127.0.0.1\n[Web]\nMobileBase=%1\n"
                                      "[Update]\nFileHostPrefix=https://files.kelvorin.com/\n"
                                      "[Storage]\nRegionalEndpoint=%2\nAccelerationEndpoint=%2\nAccessKeyId=%3\n"
                                      "AccessKeySecret=%4\n")
                           .arg(base, storage.endpoint(), kId, kSecret)
                           .toUtf8());
  {
    QSettings s(dataRoot() + "/config/config.ini", QSettings::IniFormat);
    s.setValue("Browser/MainUrl", base + "qt4/");
  }
  const QString packagePath = dataRoot() + "/download/kelvorin_5.1.6_amd64.deb";

  {
    QProcess first;
    first.start(kvr::test::clientBinary(), QStringList());
    ASSERT_TRUE(first.waitForStarted(10000));
    const bool downloaded = kvr::test::waitFor(
        [&] {
          const QString log = logText();
          return log.contains("下载安装包完成且成功") && log.contains("启动：启动完成") &&
                 kvr::test::readFile(packagePath) == package;
        },
        90000);
    stop(first);
    ASSERT_TRUE(downloaded) << logText().toStdString();
    EXPECT_TRUE(logText().contains("开始下载安装包"));
  }
  const int gets = storage.count("GET", kKey);

  QProcess second;
  second.start(kvr::test::clientBinary(), QStringList());
  ASSERT_TRUE(second.waitForStarted(10000));
  QImage shot;
  const bool shown = kvr::test::waitFor([&] { return redPixels(&shot) > 2000; }, 60000);
  // The log is flushed every few seconds.
  const bool logged = kvr::test::waitFor([] { return logText().count("启动：检查软件更新") == 2; }, 30000);
  const QString log = logText();
  stop(second);
  if (!qEnvironmentVariableIsEmpty("KVR_SCREENSHOT_DIR"))
    shot.save(qEnvironmentVariable("KVR_SCREENSHOT_DIR") + "/update-dialog.png");
  EXPECT_TRUE(shown);
  EXPECT_TRUE(logged);
  // The dialog comes before the loading dialog: start-up waits for the user.
  EXPECT_EQ(log.count("启动：显示启动中动画"), 1);
  EXPECT_EQ(storage.count("GET", kKey), gets);
}
