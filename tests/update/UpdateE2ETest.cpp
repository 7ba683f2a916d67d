// The real client: the first start downloads the announced package in the background, the
// second start offers it in the update dialog before anything else is shown, and "立即升级"
// hands it to the system's opener and ends the program. The package is the one this build made.
#include <csignal>

#include <gtest/gtest.h>

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QSettings>
#include <QUrl>

#include "LocalHttpServer.h"
#include "LocalStorageServer.h"
#include "TestEnv.h"

using kvr::test::LocalHttpServer;
using kvr::test::LocalStorageServer;

namespace {
const char* const kId = "LTAI5tUpdateE2eId";
const char* const kSecret = "updateE2eSecret0123456789abcdef";
const QString kDeb = QStringLiteral(KVR_DEB_PATH);

QString dataRoot() { return kvr::test::home() + "/.config/tessarin/kelvorin"; }
QString logText() {
  return QString::fromUtf8(
      kvr::test::readFile(dataRoot() + "/log/KVRApp_" + QDate::currentDate().toString("yyyyMMdd") + ".log"));
}

// Pixels of the dialog's red (badge and "立即升级") in the middle of the screen; the centre of
// those below the middle is the button.
QRect grabbed() {
  const QRect g = QGuiApplication::primaryScreen()->geometry();
  return QRect(g.center().x() - 300, g.center().y() - 250, 600, 500);
}
int redPixels(QImage* shot, QPoint* button = nullptr) {
  const QRect area = grabbed();
  *shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
  int n = 0, below = 0;
  qint64 sx = 0, sy = 0;
  for (int y = 0; y < shot->height(); ++y)
    for (int x = 0; x < shot->width(); ++x)
      if (shot->pixelColor(x, y) == QColor(0xF2, 0x63, 0x55)) {
        ++n;
        if (y > shot->height() / 2) ++below, sx += x, sy += y;
      }
  if (button && below) *button = area.topLeft() + QPoint(int(sx / below), int(sy / below));
  return n;
}

// The system's opener as the client finds it (xdg-open on PATH): it notes what it was handed.
QString fakeOpenerDir() {
  const QString dir = kvr::test::home() + "/opener";
  kvr::test::writeFile(dir + "/xdg-open",
                       "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/handed.part\" && "
                       "mv \"$(dirname \"$0\")/handed.part\" \"$(dirname \"$0\")/handed\"\n");
  QFile::setPermissions(dir + "/xdg-open", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return dir;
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
  // This build's package stands for the newer release.
  const QByteArray package = kvr::test::readFile(kDeb);
  ASSERT_GT(package.size(), 100000) << kDeb.toStdString();
  const QString fileName = QFileInfo(kDeb).fileName();
  const QByteArray key = "client/" + fileName.toUtf8();
  storage.putObject("kelvorin-files", key, package);
  const QByteArray reply =
      R"({"retcode":1,"data":{"verson_name":"5.1.6","content":"新版本：更稳定的课堂",)"
      R"("download_url":"https://files.kelvorin.com/)" + key + R"("}})";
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
  const QString packagePath = dataRoot() + "/download/" + fileName;
  const QString opener = fakeOpenerDir();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("PATH", opener + ":" + env.value("PATH"));

  {
    QProcess first;
    first.setProcessEnvironment(env);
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
  const int gets = storage.count("GET", key);

  QProcess second;
  second.setProcessEnvironment(env);
  second.start(kvr::test::clientBinary(), QStringList());
  ASSERT_TRUE(second.waitForStarted(10000));
  QImage shot;
  QPoint install;
  const bool shown = kvr::test::waitFor([&] { return redPixels(&shot, &install) > 2000; }, 60000);
  // The log is flushed every few seconds.
  const bool logged = kvr::test::waitFor([] { return logText().count("启动：检查软件更新") == 2; }, 30000);
  const QString log = logText();
  if (!qEnvironmentVariableIsEmpty("KVR_SCREENSHOT_DIR"))
    shot.save(qEnvironmentVariable("KVR_SCREENSHOT_DIR") + "/update-dialog.png");
  EXPECT_TRUE(shown);
  EXPECT_TRUE(logged);
  // The dialog comes before the loading dialog: start-up waits for the user.
  EXPECT_EQ(log.count("启动：显示启动中动画"), 1);
  EXPECT_EQ(storage.count("GET", key), gets);
  if (!shown) {
    stop(second);
    return;
  }

  // "立即升级": the package goes to the opener and the program ends with code 1.
  ASSERT_EQ(QProcess::execute("xdotool", {"mousemove", QString::number(install.x()), QString::number(install.y()),
                                          "click", "1"}),
            0);
  const bool ended = second.waitForFinished(60000);
  if (!ended) stop(second);
  ASSERT_TRUE(ended);
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 1);
  ASSERT_TRUE(kvr::test::waitFor([&] { return QFileInfo::exists(opener + "/handed"); }, 30000));
  const QUrl handed(QString::fromUtf8(kvr::test::readFile(opener + "/handed")));
  EXPECT_EQ(handed.toLocalFile().toStdString(), packagePath.toStdString());
  EXPECT_TRUE(kvr::test::readFile(handed.toLocalFile()) == package);
}
