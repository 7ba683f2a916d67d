// A whole class through the real client under Xvfb: the page signs in, joins a one-to-one class
// and the room of a provider; the test peer joins that room as the teacher; the teacher tile
// shows the peer's picture; the page gets the delay report; quitting hides the window and the
// peer sees the student leave. With the camera stored on, the class runs once on a computer
// without a camera and once with the test camera.
#include <climits>
#include <csignal>
#include <ostream>

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QUrl>
#include <QUrlQuery>

#include "ClassUserSettings.h"
#include "JanusServer.h"
#include "LocalHttpServer.h"
#include "TestEnv.h"
#include "TileCheck.h"

using kvr::test::JanusServer;
using kvr::test::LocalHttpServer;
using kvr::test::RtcPeerProcess;

namespace {
QString dataRoot() { return kvr::test::home() + "/.config/tessarin/kelvorin"; }
QString todaysLog() { return dataRoot() + "/log/KVRApp_" + QDate::currentDate().toString("yyyyMMdd") + ".log"; }

// The class page: every answer and every page function it receives is reported back as
// "/event?<text>"; "/command" tells it when to quit the class.
const char* const kPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8">
<script src="/kvrqml.js"></script>
<script>
function report(text) { var x = new XMLHttpRequest(); x.open("GET", "/event?" + encodeURIComponent(text)); x.send(); }
window.jsVideoHeight = function (h, w) { report("jsVideoHeight:" + h + "," + w); };
window.jsFunPingTcp = function (a, b, c) { report("jsFunPingTcp:" + a + "," + b + "," + c); };
window.jsQuitRoomNotify = function () { report("jsQuitRoomNotify"); };
window.jsDeviceStatusNotify = function (s, d) { report("device:" + d + ":" + s); };
window.jsFunCtrl = function () {};
function ask(request, tag, next) {
  qtQuery({ request: request,
            onSuccess: function () { report(tag + ":success"); if (next) next(); },
            onFailure: function (v, m) { report(tag + ":failure:" + m); } });
}
var classInfo = { token: "lesson-e2e", classname: "Maths", cls_user_type: "student", cls_category: 1,
  users: [ { id: 1, name: "Teacher", role: "teacher", online: "ON", @IDKEY@: "@T@" },
           { id: 2, name: "Student", role: "student", online: "ON", @IDKEY@: "@S@" } ] };
function login() {
  // iLive signs in to its service first; its requests go by the name "qcloud".
  if ("@KIT@" === "ilive")
    ask("qcloud://VoiceInit:@S@:sig-@S@", "init", function () {
      ask("qcloud://VoiceRoomLogin:" + JSON.stringify({ courseId: "@ROOM@", uid: "@S@" }), "login");
    });
  else
    ask("@KIT@://VoiceRoomLogin:" + JSON.stringify({ courseId: "@ROOM@", uid: "@S@", sig: "sig-@S@" }), "login");
}
var quitting = false;
window.addEventListener("load", function () {
  ask("user://" + JSON.stringify({ userType: "student", userID: "2", userName: "Student", token: "tok", H5version: "1" }),
      "signin", function () {
    ask("joinclassroom://" + JSON.stringify(classInfo), "join", login);
  });
  setInterval(function () {
    var x = new XMLHttpRequest();
    x.onload = function () {
      if (x.responseText === "quit" && !quitting) { quitting = true; ask("quitclassroom://", "quit"); }
    };
    x.open("GET", "/command");
    x.send();
  }, 300);
});
</script></head><body style="margin:0;background:#2050d0"></body></html>)";

struct Kit {
  const char* name;            // request prefix and the peer's kit
  const char* deployment;      // the kit's settings in deployment.ini
  const char* idKey;           // the class users' id field of this kit
  const char* teacher;         // the peer's id
  const char* student;         // the client's id
  const char* room;            // the course id (numeric where the kit takes numbers)
};
void PrintTo(const Kit& kit, std::ostream* os) { *os << kit.name; }

// Serves the class page of the kit and writes the deployment and a returning user's settings.
bool prepareClass(LocalHttpServer& page, const Kit& kit, const QUrl& roomServer) {
  if (!page.routePageScript()) return false;
  const QByteArray classPage = QByteArray(kPage)
                                   .replace("@KIT@", kit.name)
                                   .replace("@IDKEY@", kit.idKey)
                                   .replace("@T@", kit.teacher)
                                   .replace("@S@", kit.student)
                                   .replace("@ROOM@", kit.room);
  page.route("GET", "/class/", LocalHttpServer::content(classPage, "text/html; charset=utf-8"));
  page.route("GET", "/event", LocalHttpServer::content("", "text/plain"));
  page.route("GET", "/command", LocalHttpServer::content("wait", "text/plain"));

  const QString base = page.baseUrl();
  writeLocalDeployment(dataRoot(), base,
                       QStringLiteral("[Rtc]\nServerUrl=%1\n").arg(roomServer.toString()).toUtf8() + kit.deployment);
  writeClassUserSettings(dataRoot(), base + "class/");
  return true;
}

class ClassPage {
 protected:
  QStringList events() const { return pageEvents(page); }
  bool hasEvent(const QString& prefix) const {
    for (const QString& e : events())
      if (e.startsWith(prefix)) return true;
    return false;
  }
  QString eventsText() const { return events().join(QLatin1Char('\n')); }

  LocalHttpServer page;
};

class ClassE2E : public ::testing::TestWithParam<Kit>, public ClassPage {};

struct CameraCase {
  Kit kit;
  bool camera;  // the test camera is there for Qt Multimedia and GStreamer
};
void PrintTo(const CameraCase& c, std::ostream* os) { *os << c.kit.name << (c.camera ? " with a camera" : " without"); }

class ClassCameraE2E : public ::testing::TestWithParam<CameraCase>, public ClassPage {};

// The share of the region's pixels that are neither the tile's grey nor the page's blue, and
// dark: the ball picture is a black field with a moving ball.
double pictureShare(const QImage& shot, const QRect& region) {
  int dark = 0, all = 0;
  for (int y = region.top(); y <= region.bottom(); y += 2)
    for (int x = region.left(); x <= region.right(); x += 2) {
      const QRgb p = shot.pixel(x, y);
      ++all;
      if (qRed(p) < 40 && qGreen(p) < 40 && qBlue(p) < 40) ++dark;
    }
  return all ? double(dark) / all : 0;
}
double pageShare(const QImage& shot, const QRect& region) {
  int blue = 0, all = 0;
  for (int y = region.top(); y <= region.bottom(); y += 2)
    for (int x = region.left(); x <= region.right(); x += 2) {
      const QRgb p = shot.pixel(x, y);
      ++all;
      if (qAbs(qRed(p) - 0x20) < 24 && qAbs(qGreen(p) - 0x50) < 24 && qAbs(qBlue(p) - 0xd0) < 24) ++blue;
    }
  return all ? double(blue) / all : 0;
}
QImage screenShot() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }
QString artefactPath(const QString& name) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/artifacts");
  QDir().mkpath(dir);
  return dir + QLatin1Char('/') + name;
}
}  // namespace

TEST_P(ClassE2E, StudentSeesTheTeacherGetsTheDelayReportAndLeaves) {
  const Kit kit = GetParam();
  JanusServer janus;
  ASSERT_TRUE(janus.start()) << janus.logText().toStdString();

  ASSERT_TRUE(prepareClass(page, kit, janus.url()));

  QProcess client;
  client.setProcessChannelMode(QProcess::ForwardedOutputChannel);
  client.start(kvr::test::clientBinary(), QStringList());
  ASSERT_TRUE(client.waitForStarted(10000));
  kvr::test::StopOnExit stop{client};

  ASSERT_TRUE(kvr::test::waitFor([&] { return hasEvent("login:"); }, 90000)) << eventsText().toStdString();
  EXPECT_TRUE(hasEvent("signin:success")) << eventsText().toStdString();
  EXPECT_TRUE(hasEvent("join:success")) << eventsText().toStdString();
  EXPECT_TRUE(hasEvent("login:success")) << eventsText().toStdString();
  EXPECT_TRUE(hasEvent("jsVideoHeight:360,240")) << eventsText().toStdString();
  EXPECT_TRUE(hasEvent("device:camera:OFF")) << eventsText().toStdString();

  RtcPeerProcess::Options peerOptions;
  peerOptions.server = janus.url();
  peerOptions.kit = kit.name;
  peerOptions.room = kit.room;
  peerOptions.user = kit.teacher;
  RtcPeerProcess peer(peerOptions);
  ASSERT_TRUE(peer.start());
  ASSERT_TRUE(peer.waitForLine(QRegularExpression("^joined "), 30000).hasMatch()) << peer.lines().join('\n').toStdString();
  ASSERT_TRUE(peer.waitForLine(QRegularExpression(QStringLiteral("^user-joined %1$").arg(kit.student)), 30000).hasMatch())
      << peer.lines().join('\n').toStdString();

  // The video window sits at the right edge under the title bar; its upper tile is the teacher's.
  QElapsedTimer shown;
  shown.start();
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const QRect teacherTile(screen.right() - 10 - 240 + 20, 70 + 20, 240 - 40, 180 - 40);
  QImage shot;
  const bool pictured = kvr::test::waitFor(
      [&] {
        shot = screenShot();
        return pictureShare(shot, teacherTile) > 0.5;
      },
      60000);
  const qint64 ms = shown.elapsed();
  shot.save(artefactPath(QStringLiteral("class_%1_teacher_tile.png").arg(kit.name)));
  EXPECT_TRUE(pictured) << "dark share " << pictureShare(shot, teacherTile) << "; see "
                        << artefactPath(QStringLiteral("class_%1_teacher_tile.png").arg(kit.name)).toStdString();
  RecordProperty("teacher_picture_ms", static_cast<int>(ms));
  std::printf("teacher picture after %lld ms; screenshot %s\n", static_cast<long long>(ms),
              qPrintable(artefactPath(QStringLiteral("class_%1_teacher_tile.png").arg(kit.name))));

  // The delay report comes every 30 s after the join.
  EXPECT_TRUE(kvr::test::waitFor([&] { return hasEvent("jsFunPingTcp:"); }, 60000)) << eventsText().toStdString();

  peer.mark();
  page.route("GET", "/command", LocalHttpServer::content("quit", "text/plain"));
  EXPECT_TRUE(kvr::test::waitFor([&] { return hasEvent("quit:success"); }, 30000)) << eventsText().toStdString();
  EXPECT_TRUE(peer.waitForLine(QRegularExpression(QStringLiteral("^user-left %1$").arg(kit.student)), 30000).hasMatch())
      << peer.lines().join('\n').toStdString();
  // The window is gone: the page shows where the tile was.
  EXPECT_TRUE(kvr::test::waitFor([&] { return pageShare(screenShot(), teacherTile) > 0.9; }, 20000));
  screenShot().save(artefactPath(QStringLiteral("class_%1_after_quit.png").arg(kit.name)));
  peer.command("quit");

  ::kill(static_cast<pid_t>(client.processId()), SIGTERM);
  ASSERT_TRUE(client.waitForFinished(30000));
  const QString errors = QString::fromUtf8(client.readAllStandardError());
  for (const char* fault : {"qrc:/", "TypeError", "ReferenceError", "is not a function", "Unable to assign"})
    EXPECT_FALSE(errors.contains(QLatin1String(fault))) << fault << "\n" << errors.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Kits, ClassE2E,
                         ::testing::Values(Kit{"zego",
                                               "[Zego]\nAppId=3141592653\n"
                                               "AppSign=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\n",
                                               "zego_id", "T1", "S2", "R1"},
                                           Kit{"agora", "[Agora]\nAppId=0123456789abcdef0123456789abcdef\n", "agora_id",
                                               "1001", "1002", "424242"},
                                           Kit{"trtc", "[Trtc]\nSdkAppId=1400000001\n", "trtc_id", "1001", "1002",
                                               "424242"},
                                           Kit{"ilive", "[ILive]\nSdkAppId=1400012345\nAccountType=36862\n",
                                               "qlive_id", "teacher1", "student2", "4242"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The camera stored on. Without a camera the own tile keeps the student's avatar and the page
// hears "off"; with the test camera the own tile shows its green picture, the page hears "on"
// and the teacher receives it. The teacher has no camera: with every kit the teacher's tile
// keeps the avatar, with no flip or turn buttons over a first view.
TEST_P(ClassCameraE2E, StoredCameraOnFollowsTheComputersCamera) {
  const CameraCase c = GetParam();
  const Kit& kit = c.kit;
  JanusServer janus;
  ASSERT_TRUE(janus.start()) << janus.logText().toStdString();
  ASSERT_TRUE(prepareClass(page, kit, janus.url()));
  {
    QSettings s(dataRoot() + "/config/config.ini", QSettings::IniFormat);
    s.setValue("UserSetting/CameraStatus", "ON");
    if (c.camera) {
      // Start-up gives this computer's own sound devices to a user who has the test camera.
      s.setValue("DeviceTest/MicIndex", "-1");
      s.setValue("DeviceTest/SpeakerIndex", "-1");
      s.setValue("DeviceTest/CameraIndex", "0");
      s.setValue("DeviceTest/CameraTagId", "kvr-test-camera");
      s.setValue("DeviceTest/CameraName", "KVR Test Camera");
    }
  }

  QProcess client;
  client.setProcessChannelMode(QProcess::ForwardedOutputChannel);
  if (c.camera) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(KVR_TEST_PLUGIN_DIR));
    env.insert(QStringLiteral("GST_PLUGIN_PATH"), QStringLiteral(KVR_TEST_PLUGIN_DIR "/gstreamer"));
    client.setProcessEnvironment(env);
  }
  client.start(kvr::test::clientBinary(), QStringList());
  ASSERT_TRUE(client.waitForStarted(10000));
  kvr::test::StopOnExit stop{client};

  ASSERT_TRUE(kvr::test::waitFor([&] { return hasEvent("login:"); }, 90000))
      << "client " << (client.state() == QProcess::Running ? "still running" : "ended")
      << " (exit status " << client.exitStatus() << ", code " << client.exitCode() << ")\n"
      << eventsText().toStdString() << "\n"
      << kvr::test::readFile(todaysLog()).right(3000).toStdString();
  ASSERT_TRUE(hasEvent("login:success")) << eventsText().toStdString();
  const QString shown = c.camera ? "device:camera:ON" : "device:camera:OFF";
  const QString wrong = c.camera ? "device:camera:OFF" : "device:camera:ON";
  // The page's reports travel on requests of their own: one may overtake another.
  EXPECT_TRUE(kvr::test::waitFor([&] { return hasEvent(shown); }, 20000)) << eventsText().toStdString();

  RtcPeerProcess::Options peerOptions;
  peerOptions.server = janus.url();
  peerOptions.kit = kit.name;
  peerOptions.room = kit.room;
  peerOptions.user = kit.teacher;
  peerOptions.picture = false;
  RtcPeerProcess peer(peerOptions);
  ASSERT_TRUE(peer.start());
  ASSERT_TRUE(
      peer.waitForLine(QRegularExpression(QStringLiteral("^user-joined %1$").arg(kit.student)), 30000).hasMatch())
      << peer.lines().join('\n').toStdString();

  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const QRect teacherTile(screen.right() - 10 - 240 + 1, 70, 240, 180);
  const QRect ownTile(screen.right() - 10 - 240 + 1, 70 + 181, 240, 179);
  const QString shotName = QStringLiteral("class_%1_camera_%2.png").arg(kit.name, c.camera ? "present" : "absent");
  QImage shot;
  if (c.camera) {
    EXPECT_TRUE(peer.waitForLine(QRegularExpression(QStringLiteral("^frames %1 ").arg(kit.student)), 30000).hasMatch())
        << "the teacher receives no picture of the student\n"
        << peer.lines().join('\n').toStdString();
    const bool green = kvr::test::waitFor(
        [&] {
          shot = screenShot();
          return colourShare(shot, ownTile.adjusted(20, 20, -20, -20), qRgb(0, 255, 0), 60) > 0.8;
        },
        30000);
    shot.save(artefactPath(shotName));
    EXPECT_TRUE(green) << "the own tile shows no camera picture; see " << artefactPath(shotName).toStdString();
  } else {
    const bool avatar = kvr::test::waitFor(
        [&] {
          shot = screenShot();
          return avatarPixels(shot, ownTile) > 1500;
        },
        30000);
    shot.save(artefactPath(shotName));
    EXPECT_TRUE(avatar) << "the own tile shows no avatar; see " << artefactPath(shotName).toStdString();
  }
  // The teacher, in the room without a camera, stays an avatar while the class goes on: watched
  // for 4 s once the client plays the teacher's stream (ZEGO says so in its log).
  if (QByteArray(kit.name) == "zego")
    EXPECT_TRUE(kvr::test::waitFor(
        [&] {
          return kvr::test::readFile(todaysLog())
              .contains(QStringLiteral("zego 拉取远端视频 %1").arg(kit.teacher).toUtf8());
        },
        30000));
  QElapsedTimer watch;
  watch.start();
  int fewest = INT_MAX;
  while (watch.elapsed() < 4000) {
    shot = screenShot();
    fewest = qMin(fewest, avatarPixels(shot, teacherTile));
    kvr::test::waitFor([] { return false; }, 200);
  }
  if (fewest <= 1500) shot.save(artefactPath("teacher_" + shotName));
  EXPECT_GT(fewest, 1500) << "the teacher's tile lost its avatar; see "
                          << artefactPath("teacher_" + shotName).toStdString();
  EXPECT_FALSE(hasEvent(wrong)) << eventsText().toStdString();

  peer.command("quit");
  ::kill(static_cast<pid_t>(client.processId()), SIGTERM);
  ASSERT_TRUE(client.waitForFinished(30000));
}

const Kit kCameraKits[] = {
    Kit{"zego", "[Zego]\nAppId=3141592653\nAppSign=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\n",
        "zego_id", "T1", "S2", "R1"},
    Kit{"agora", "[Agora]\nAppId=0123456789abcdef0123456789abcdef\n", "agora_id", "1001", "1002", "424242"},
    Kit{"trtc", "[Trtc]\nSdkAppId=1400000001\n", "trtc_id", "1001", "1002", "424242"}};

INSTANTIATE_TEST_SUITE_P(Kits, ClassCameraE2E,
                         ::testing::Values(CameraCase{kCameraKits[0], false}, CameraCase{kCameraKits[1], false},
                                           CameraCase{kCameraKits[2], false}, CameraCase{kCameraKits[0], true},
                                           CameraCase{kCameraKits[1], true}, CameraCase{kCameraKits[2], true}),
                         [](const auto& info) {
                           return std::string(info.param.kit.name) + (info.param.camera ? "_camera" : "_no_camera");
                         });
