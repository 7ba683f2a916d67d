// The real client under Xvfb: the loading dialog, the QML window and its quit path.
#include <csignal>

#include <gtest/gtest.h>

#include <QDate>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>

#include "LocalHttpServer.h"
#include "TestEnv.h"

using kvr::test::LocalHttpServer;

namespace {
QString dataRoot() { return kvr::test::home() + "/.config/tessarin/kelvorin"; }
QString todaysLog() {
  return dataRoot() + "/log/KVRApp_" + QDate::currentDate().toString("yyyyMMdd") + ".log";
}
QString logText() { return QString::fromUtf8(kvr::test::readFile(todaysLog())); }

QString run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(10000);
  return QString::fromUtf8(p.readAllStandardOutput());
}

// Index of each line in order; -1 when a line is missing or out of order.
int inOrder(const QString& text, const QStringList& lines) {
  int at = 0;
  for (const QString& line : lines) {
    at = text.indexOf(line, at);
    if (at < 0) return -1;
  }
  return at;
}
}  // namespace

TEST(ShellStart, TitleBarOverBrowserWithoutQmlWarningsAndQmlClosedAtQuit) {
  LocalHttpServer server;
  const QString base = server.baseUrl();
  kvr::test::writeFile(dataRoot() + "/deployment.ini",
                       QStringLiteral("[Api]\nMainBase=%1\nSecondaryBase=%1\nTestBase=%1\n[Upload]\nHost=%1\n"
                                      "[Network]\nPingUrl=%1ping\nGateway=127.0.0.1\nDnsServer=127.0.0.1\n[Web]\nMobileBase=%1\n")
                           .arg(base)
                           .toUtf8());

  QProcess client;
  client.start(kvr::test::clientBinary(), QStringList());
  ASSERT_TRUE(client.waitForStarted(10000));
  ASSERT_TRUE(kvr::test::waitFor([] { return logText().contains("启动：启动完成"); }, 60000));

  EXPECT_GE(inOrder(logText(), {"启动：显示启动中动画", "启动：清理H5缓存", "启动：加载qml", "启动：启动完成"}), 0);

  // The title bar's red strip is on screen at the top of the primary screen's available area.
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QRect area = screen->availableGeometry();
  const QColor red(0xD4, 0x4D, 0x44);
  EXPECT_TRUE(kvr::test::waitFor(
      [&] {
        const QImage shot = screen->grabWindow(0, area.x() + area.width() / 3, area.y() + 10, 4, 4).toImage();
        return !shot.isNull() && shot.pixelColor(1, 1) == red;
      },
      30000));
  // Its content follows the strip: the close button's white cross at the right end.
  EXPECT_TRUE(kvr::test::waitFor(
      [&] {
        const QImage shot = screen->grabWindow(0, area.x() + area.width() - 40, area.y(), 40, 30).toImage();
        for (int y = 0; y < shot.height(); ++y)
          for (int x = 0; x < shot.width(); ++x)
            if (shot.pixelColor(x, y).lightness() > 200) return true;
        return false;
      },
      30000));
  // The title bar and the browser window (which do not overlap) both stack above the shell view:
  // without a compositor the view's transparent surface is drawn black.
  const QString available = QStringLiteral("%1x%2+%3+%4").arg(area.width()).arg(area.height()).arg(area.x()).arg(area.y());
  const QString below = QStringLiteral("%1x%2+%3+%4")
                            .arg(area.width())
                            .arg(area.height() - 30)
                            .arg(area.x())
                            .arg(area.y() + 30);
  QStringList order;
  const bool stacked = kvr::test::waitFor(
      [&] {
        const QString tree = run("xwininfo", {"-root", "-children"});
        order.clear();
        QString viewId;
        for (const QString& line : tree.split('\n')) {
          if (line.contains("\"kelvorin_title\"")) order << "title";
          else if (line.contains("\"Kelvorin\"") && line.contains(below)) order << "browser";
          else if (line.contains("\"Kelvorin\"") && line.contains(available)) {
            order << "view";
            viewId = line.trimmed().section(' ', 0, 0);
          }
        }
        return !viewId.isEmpty() && run("xwininfo", {"-id", viewId}).contains("IsViewable") &&
               order.size() == 3 && order.last() == "view";
      },
      60000);
  EXPECT_TRUE(stacked) << order.join(',').toStdString();

  ::kill(static_cast<pid_t>(client.processId()), SIGTERM);
  ASSERT_TRUE(client.waitForFinished(30000));
  EXPECT_EQ(client.exitCode(), 0);

  EXPECT_GE(inOrder(logText(), {"qpp->qml:receieve signal app quit", "quit app,closeQML!!", "all Engine,releaseMedia!!",
                                "qpp->qml:complete app quit"}),
            0);
  const QString errors = QString::fromUtf8(client.readAllStandardError());
  for (const char* fault : {"qrc:/", "TypeError", "ReferenceError", "is not a function", "Unable to assign"})
    EXPECT_FALSE(errors.contains(QLatin1String(fault))) << fault << "\n" << errors.toStdString();
}
