// The real client under Xvfb with a sound server that refuses it: the permission window shows
// the microphone refused (and the camera, of which there is none, allowed), its button says
// what to do, and Close closes it for good.
#include <csignal>

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTcpServer>

#include "ClientScreen.h"
#include "LocalHttpServer.h"
#include "PulseAudioServer.h"
#include "TestEnv.h"

using namespace kvr::test::screen;
using kvr::test::LocalHttpServer;
using kvr::test::PulseAudioServer;

namespace {
const QRgb kWindow = qRgb(0xEC, 0xEC, 0xEC);
const QRgb kRefusedDot = qRgb(0xFD, 0x49, 0x43);
const QRgb kAllowedDot = qRgb(0x2B, 0xCA, 0x42);

// Rows of the area with something red in them (the refused dot, the advice text).
int redRows(const QImage& image, const QRect& area) {
  int rows = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    bool red = false;
    for (int x = area.left(); x <= area.right() && !red; ++x) {
      const QRgb c = image.pixel(x, y);
      red = qRed(c) > qGreen(c) + 80 && qRed(c) > qBlue(c) + 80;
    }
    rows += red;
  }
  return rows;
}

QByteArray randomCookie() {
  QByteArray cookie(256, '\0');
  for (char& c : cookie) c = static_cast<char>(QRandomGenerator::global()->bounded(256));
  return cookie;
}

int freePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// The window's area: the first row of its grey at least 600 wide, below its 22-pixel strip.
QRect windowArea(const QImage& image) {
  const QPoint p = firstRun(image, kWindow, 600);
  if (p.x() < 0) return {};
  return QRect(p.x(), p.y() - 22, 640, 510);
}

// A white button of the window (200 x 20): the first row with a long white run inside it.
QPoint whiteButton(const QImage& image, const QRect& area) {
  const QPoint p = firstRun(image, qRgb(255, 255, 255), 150, area.adjusted(0, 60, 0, -60));
  return p.x() < 0 ? p : QPoint(p.x() + 100, p.y() + 9);
}
}  // namespace

TEST(PermissionWindowClient, RefusedMicrophoneIsExplainedAndTheWindowCloses) {
  PulseAudioServer pulse;
  pulse.addSink(QStringLiteral("speakerA"), QStringLiteral("Speaker A"));
  QString error;
  ASSERT_TRUE(pulse.start(&error)) << error.toStdString();
  // A second way in, over TCP, that only takes clients with the server's cookie: the client
  // gets another one, so the server refuses it.
  const QString serverCookie = kvr::test::home() + "/server-cookie";
  const QString clientCookie = kvr::test::home() + "/client-cookie";
  ASSERT_TRUE(kvr::test::writeFile(serverCookie, randomCookie()));
  ASSERT_TRUE(kvr::test::writeFile(clientCookie, randomCookie()));
  const int port = freePort();
  ASSERT_GE(pulse.loadModule(QStringLiteral("module-native-protocol-tcp"),
                             QStringLiteral("port=%1 listen=127.0.0.1 auth-anonymous=0 auth-cookie-enabled=1 "
                                            "auth-cookie=%2")
                                 .arg(port)
                                 .arg(serverCookie)),
            0);

  LocalHttpServer server;
  prepareReturningUser(server, "<!DOCTYPE html><html><body>home</body></html>");
  QProcess client;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("tcp:127.0.0.1:%1").arg(port));
  env.insert(QStringLiteral("PULSE_COOKIE"), clientCookie);
  client.setProcessEnvironment(env);
  client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  client.start(kvr::test::clientBinary(), QStringList());
  ASSERT_TRUE(client.waitForStarted(10000));
  kvr::test::StopOnExit stopper{client};

  QImage shot;
  QRect area;
  ASSERT_TRUE(kvr::test::waitFor(
      [&] {
        shot = grab();
        area = windowArea(shot);
        // Drawn through: its three status dots are there.
        return area.isValid() && count(shot, area, kRefusedDot) + count(shot, area, kAllowedDot) > 150;
      },
      90000))
      << "no permission window";
  keep(shot, QStringLiteral("permission_window"));
  // Microphone refused; screen recording and the camera (there is none) allowed.
  const int refused = count(shot, area, kRefusedDot);
  const int allowed = count(shot, area, kAllowedDot);
  EXPECT_GT(refused, 40);
  EXPECT_GT(allowed, refused * 3 / 2);

  // The refused right's button (the only one) tells what to do.
  const QPoint button = whiteButton(shot, area);
  ASSERT_GE(button.x(), 0);
  const int redBefore = redRows(shot, area);
  ASSERT_TRUE(clickUntil(button, "MacAuthority: microphone", "advice"));
  EXPECT_TRUE(logHas("声音服务拒绝了本程序的连接")) << "advice not in Chinese";
  EXPECT_TRUE(kvr::test::waitFor(
      [&] {
        shot = grab();
        return redRows(shot, area) > redBefore + 12;
      },
      30000))  // drawn after the click is logged: on a busy machine, seconds later
      << "the advice is not shown";
  keep(shot, QStringLiteral("permission_window_advice"));

  // Close, at the bottom right, whatever is refused; it stays closed.
  click(QPoint(area.right() - 20 - 32, area.bottom() - 20 - 12));
  EXPECT_TRUE(kvr::test::waitFor([&] { return !windowArea(grab()).isValid(); }, 10000)) << "the window stays";
  kvr::test::waitFor([] { return false; }, 5000);  // more than two rereading ticks
  shot = grab();
  keep(shot, QStringLiteral("permission_window_closed"));
  EXPECT_FALSE(windowArea(shot).isValid()) << "the window came back";

  ::kill(static_cast<pid_t>(client.processId()), SIGTERM);
  ASSERT_TRUE(client.waitForFinished(30000));
  EXPECT_EQ(client.exitCode(), 0);
}
