// A teacher in a ZEGO class through the real client under Xvfb chooses an MP3 file with the
// media button of the title bar and plays it with the player bar: the student peer in the room
// hears the file's tone. Clicks and typing by xdotool; screenshots go to tests/artifacts.

#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QUrl>

#include "ClassUserSettings.h"
#include "JanusServer.h"
#include "LocalHttpServer.h"
#include "TestEnv.h"
#include "ToneFiles.h"

using kvr::test::JanusServer;
using kvr::test::LocalHttpServer;
using kvr::test::RtcPeerProcess;

namespace {
QString dataRoot() { return kvr::test::home() + "/.config/tessarin/kelvorin"; }

// The class page: signs in as the teacher, joins a one-to-one class and the ZEGO room, and
// reports each answer as "/event?<text>".
const char* const kPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8">
<script src="/kvrqml.js"></script>
<script>
function report(text) { var x = new XMLHttpRequest(); x.open("GET", "/event?" + encodeURIComponent(text)); x.send(); }
window.jsVideoHeight = function () {};
window.jsFunPingTcp = function () {};
window.jsQuitRoomNotify = function () {};
window.jsDeviceStatusNotify = function () {};
window.jsFunCtrl = function () {};
function ask(request, tag, next) {
  qtQuery({ request: request,
            onSuccess: function () { report(tag + ":success"); if (next) next(); },
            onFailure: function (v, m) { report(tag + ":failure:" + m); } });
}
var classInfo = { token: "lesson-player", classname: "Music", cls_user_type: "teacher", cls_category: 1,
  users: [ { id: 1, name: "Teacher", role: "teacher", online: "ON", zego_id: "T1" },
           { id: 2, name: "Student", role: "student", online: "ON", zego_id: "S2" } ] };
window.addEventListener("load", function () {
  ask("user://" + JSON.stringify({ userType: "teacher", userID: "1", userName: "Teacher", token: "tok", H5version: "1" }),
      "signin", function () {
    ask("joinclassroom://" + JSON.stringify(classInfo), "join", function () {
      ask("zego://VoiceRoomLogin:" + JSON.stringify({ courseId: "R1", uid: "T1" }), "login");
    });
  });
});
</script></head><body style="margin:0;background:#2050d0"></body></html>)";

QImage screenShot() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }
QString artefactPath(const QString& name) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/artifacts");
  QDir().mkpath(dir);
  return dir + QLatin1Char('/') + name;
}
bool xdo(const QStringList& args) { return QProcess::execute(QStringLiteral("xdotool"), args) == 0; }
bool click(int x, int y) { return xdo({"mousemove", QString::number(x), QString::number(y), "click", "1"}); }
bool windowNamed(const QString& name) {
  QProcess p;
  p.start(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", name});
  return p.waitForFinished(10000) && p.exitCode() == 0 && !p.readAllStandardOutput().trimmed().isEmpty();
}

// The share of the region in the player bar's grey.
double greyShare(const QImage& shot, const QRect& region) {
  int grey = 0, all = 0;
  for (int y = region.top(); y <= region.bottom(); y += 2)
    for (int x = region.left(); x <= region.right(); x += 2, ++all) {
      const QRgb p = shot.pixel(x, y);
      if (qAbs(qRed(p) - 0x80) < 12 && qAbs(qGreen(p) - 0x80) < 12 && qAbs(qBlue(p) - 0x80) < 12) ++grey;
    }
  return all ? double(grey) / all : 0;
}

// The left edge of the play control: the first column of the player's row that is not the
// bar's grey.
int playControlX(const QImage& shot, const QRect& row) {
  for (int x = row.left(); x <= row.right(); ++x)
    for (int y = row.top(); y <= row.bottom(); ++y) {
      const QRgb p = shot.pixel(x, y);
      if (qAbs(qRed(p) - 0x80) > 40 || qAbs(qGreen(p) - 0x80) > 40 || qAbs(qBlue(p) - 0x80) > 40) return x;
    }
  return -1;
}
}  // namespace

TEST(PlayerE2E, TeacherPlaysAnMp3IntoTheZegoClass) {
  JanusServer janus;
  ASSERT_TRUE(janus.start()) << janus.logText().toStdString();
  LocalHttpServer page;
  ASSERT_TRUE(page.routePageScript());
  page.route("GET", "/class/", LocalHttpServer::content(kPage, "text/html; charset=utf-8"));
  page.route("GET", "/event", LocalHttpServer::content("", "text/plain"));
  auto hasEvent = [&](const QString& prefix) {
    for (const auto& r : page.requests())
      if (r.path == "/event" && QUrl::fromPercentEncoding(r.query).startsWith(prefix)) return true;
    return false;
  };

  const QString file = kvr::test::writeToneMp3(kvr::test::home(), 660, 6000);
  ASSERT_FALSE(file.isEmpty());
  const QString base = page.baseUrl();
  kvr::test::writeFile(dataRoot() + "/deployment.ini",
                       QStringLiteral("[Api]\nMainBase=%1\nSecondaryBase=%1\nTestBase=%1\n[Upload]\nHost=%1\n"
                                      "[Network]\nPingUrl=%1ping\n[Rtc]\nServerUrl=%2\n"
                                      "[Zego]\nAppId=3141592653\n"
                                      "AppSign=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\n")
                           .arg(base, janus.url().toString())
                           .toUtf8());
  writeClassUserSettings(dataRoot(), base + "class/");

  QProcess client;
  client.setProcessChannelMode(QProcess::ForwardedChannels);
  client.start(kvr::test::clientBinary(), QStringList());
  ASSERT_TRUE(client.waitForStarted(10000));
  kvr::test::StopOnExit stop{client};
  auto events = [&] {
    QStringList out;
    for (const auto& r : page.requests())
      if (r.path == "/event") out << QUrl::fromPercentEncoding(r.query);
    return out.join(QLatin1Char('\n')).toStdString();
  };
  ASSERT_TRUE(kvr::test::waitFor([&] { return hasEvent("login:success"); }, 90000)) << events();

  RtcPeerProcess::Options peerOptions;
  peerOptions.server = janus.url();
  peerOptions.kit = "zego";
  peerOptions.room = "R1";
  peerOptions.user = "S2";
  RtcPeerProcess peer(peerOptions);
  ASSERT_TRUE(peer.start());
  ASSERT_TRUE(peer.waitForLine(QRegularExpression("^user-joined T1$"), 30000).hasMatch())
      << peer.lines().join('\n').toStdString();

  // Title-bar buttons from the right, 40 px each: close, minimise, settings, help, video, media.
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const int w = screen.width();
  // The dialog as the user reads it: its title in Chinese.
  const QString dialogTitle = QStringLiteral("请选择音频文件！");
  ASSERT_TRUE(kvr::test::waitFor([&] {
    return click(w - 220, 15) && kvr::test::waitFor([&] { return windowNamed(dialogTitle); }, 3000);
  }, 30000));
  // Without a window manager the dialog opens wherever the stack puts it: raise it, give it the
  // keyboard and type the whole path into its file-name field, then Enter.
  QProcess search;
  search.start(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", dialogTitle});
  ASSERT_TRUE(search.waitForFinished(10000));
  const QString dialog = QString::fromUtf8(search.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts).value(0);
  ASSERT_FALSE(dialog.isEmpty());
  ASSERT_TRUE(xdo({"windowraise", dialog}));
  ASSERT_TRUE(xdo({"mousemove", "--window", dialog, "20", "20"}));
  ASSERT_TRUE(xdo({"windowfocus", "--sync", dialog}));
  screenShot().save(artefactPath(QStringLiteral("player_dialog.png")));
  ASSERT_TRUE(xdo({"type", "--delay", "20", file}));
  ASSERT_TRUE(xdo({"key", "Return"}));
  ASSERT_TRUE(kvr::test::waitFor([&] { return !windowNamed(dialogTitle); }, 15000));

  // The player bar (270 x 50) hangs centred under the title bar; its control row is the lower half.
  const QRect row((w - 270) / 2 + 2, 30 + 26, 120, 18);
  ASSERT_TRUE(kvr::test::waitFor([&] { return greyShare(screenShot(), QRect((w - 270) / 2, 30, 270, 50)) > 0.6; }, 15000));
  const QImage shown = screenShot();
  shown.save(artefactPath(QStringLiteral("player_shown.png")));
  const int playX = playControlX(shown, row);
  ASSERT_GE(playX, 0);
  ASSERT_TRUE(click(playX + 6, row.center().y()));
  EXPECT_TRUE(peer.waitForLine(QRegularExpression("^tone (65\\d|66\\d|670) "), 30000).hasMatch())
      << peer.lines().join('\n').toStdString();
  peer.command("quit");
}
