// Two real clients, each with its own HOME and PulseAudio devices, join one ZEGO room on a local
// room server through the page's "zego://VoiceRoomLogin", hear each other and record the lesson.
#include <csignal>
#include <memory>

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>

#include "ClientProcess.h"
#include "JanusServer.h"
#include "LocalHttpServer.h"
#include "RecordTestUtil.h"
#include "TestEnv.h"

using kvr::test::LocalHttpServer;
using kvr::test::waitFor;

namespace {
// The class page: signs in, joins a training class and its ZEGO room, then records when the
// test says so (it polls /cmd) and reports each answered step to /report.
const QByteArray kPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8">
<script src="/kvrqml.js"></script>
<script>
var uid = new URLSearchParams(location.search).get("uid");
function report(text) {
  var x = new XMLHttpRequest();
  x.open("GET", "/report?uid=" + uid + "&step=" + encodeURIComponent(text));
  x.send();
}
function ask(request, tag) {
  qtQuery({ request: request, onSuccess: function () { report(tag); },
            onFailure: function () { report(tag + "-failed"); } });
}
var done = {};
function poll() {
  var x = new XMLHttpRequest();
  x.open("GET", "/cmd");
  x.onload = function () {
    var cmd = x.responseText;
    if (cmd.indexOf("start") >= 0 && !done.start) {
      done.start = true;
      ask("record://" + JSON.stringify({ oper: "start", token: "lesson-e2e", cls_user_type: "student" }), "record-start");
    }
    if (cmd.indexOf("stop") >= 0 && !done.stop) {
      done.stop = true;
      ask("record://" + JSON.stringify({ oper: "stop", token: "lesson-e2e" }), "record-stop");
    }
    setTimeout(poll, 200);
  };
  x.onerror = function () { setTimeout(poll, 200); };
  x.send();
}
window.addEventListener("load", function () {
  ask("user://" + JSON.stringify({ userType: "student", userID: uid, userName: uid, token: "t-" + uid, H5version: "1" }), "user");
  ask("joinclassroom://" + JSON.stringify({ token: "lesson-e2e", classname: "E2E", cls_user_type: "student",
                                            cls_category: 6, users: [] }), "join");
  ask("zego://VoiceRoomLogin:" + JSON.stringify({ courseId: "e2e-room", uid: uid }), "login");
  poll();
});
</script></head><body>class page</body></html>)";

// One client process known by its uid. The same uid goes into the page's address, comes back in
// each report and names the recording, which is how the tests tell the clients apart.
class Client : public kvr::test::ClientProcess {
 public:
  // The base class gets the constructor's parameter, not the member of the same name, which is not
  // set yet at that point. The tone frequency marks this client's voice in the recordings.
  Client(const QString& uid, int toneHz) : ClientProcess(uid, toneHz), uid(uid) {}
  // The file name holds the lesson token that the page sends, so "lesson-e2e" here and in the
  // page's script must change together.
  QString recording() const { return dataRoot() + "/record/lesson-e2e_" + uid + "_mac.mp3"; }
  bool start(const LocalHttpServer& server, const QUrl& roomServer) {
    // The sign is 64 times the letter a. The first test searches the log for this very string, so
    // the two have to stay the same.
    return ClientProcess::start(server, roomServer,
                                "[Zego]\nAppId=3141592653\nAppSign=" + QString(64, QLatin1Char('a')) + "\n",
                                "uid=" + uid);
  }
  QString uid;
};

// Cuts a client's log down to the lines about the kit, to keep failure messages readable. The
// match is case-sensitive, so both spellings are looked for.
std::string engineLines(const Client& c) {
  QStringList out;
  for (const QString& line : c.log().split('\n'))
    if (line.contains("ZegoExpress") || line.contains("zego")) out << line;
  return out.join('\n').toStdString();
}

// Counts the page's reports of one step. The whole query must match, for example
// "uid=alice&step=login", so a refused step, reported as "login-failed", is not counted.
int reports(const LocalHttpServer& server, const QString& uid, const QString& step) {
  int n = 0;
  const QByteArray want = "uid=" + uid.toUtf8() + "&step=" + step.toUtf8();
  for (const auto& r : server.requests())
    if (r.path == "/report" && r.query == want) ++n;
  return n;
}
}  // namespace

TEST(ZegoClients, PageLoginReachesTheRoomServerThroughTheStartupProvider) {
  kvr::test::JanusServer janus;
  ASSERT_TRUE(janus.start()) << janus.logText().toStdString();
  LocalHttpServer server;
  ASSERT_TRUE(server.routePageScript());
  server.route("GET", "/page/", LocalHttpServer::content(kPage, "text/html; charset=utf-8"));
  // The text holds neither "start" nor "stop", so the page keeps polling and records nothing.
  server.route("GET", "/cmd", LocalHttpServer::content("wait", "text/plain"));

  Client alice("alice", 1000);
  ASSERT_TRUE(alice.start(server, janus.url()));
  ASSERT_TRUE(waitFor([&] { return reports(server, "alice", "login") == 1; }, 90000)) << alice.log().toStdString();
  // The page's login being answered does not yet show that the room was joined, so the kit's own
  // log line is waited for separately.
  ASSERT_TRUE(waitFor([&] { return alice.log().contains("ZegoExpress joined room zego:e2e-room as alice"); }, 30000))
      << alice.log().toStdString();
  // One copy of the log serves all the comparisons below, so the positions refer to the same text.
  const QString log = alice.log();
  // The provider is made before the recorder's receivers are installed into it.
  const int provider = log.indexOf("启动：初始化D声道");
  // indexOf gives -1 for a line that is not there, and -1 would pass the "comes before" check that
  // follows.
  EXPECT_GE(provider, 0);
  EXPECT_LT(provider, log.indexOf("启动：初始化音频录制"));
  EXPECT_LT(log.indexOf("ZegoExpress init ok"), log.indexOf("zego login room"));
  // The kit's sign never reaches the log.
  EXPECT_FALSE(log.contains(QString(64, QLatin1Char('a'))));
  // The process has to end first: the exit code and the kit's release line exist only after
  // shutdown.
  alice.stop();
  EXPECT_EQ(alice.process.exitCode(), 0);
  EXPECT_TRUE(alice.log().contains("ZegoExpress release"));
}

TEST(ZegoClients, TwoClientsMeetInOneRoomAndRecordEachOther) {
  kvr::test::JanusServer janus;
  ASSERT_TRUE(janus.start()) << janus.logText().toStdString();
  LocalHttpServer server;
  ASSERT_TRUE(server.routePageScript());
  server.route("GET", "/page/", LocalHttpServer::content(kPage, "text/html; charset=utf-8"));
  server.route("GET", "/cmd", LocalHttpServer::content("wait", "text/plain"));

  // Two different frequencies, so that a recording shows whose sound is on which channel.
  Client alice("alice", 1000), bob("bob", 440);
  ASSERT_TRUE(alice.start(server, janus.url()));
  ASSERT_TRUE(bob.start(server, janus.url()));

  for (Client* c : {&alice, &bob})
    ASSERT_TRUE(waitFor([&] { return reports(server, c->uid, "login") == 1; }, 90000))
        << c->uid.toStdString() << "\n" << c->log().toStdString();
  // Each client's provider plays the other's stream (what QML receives as userVideoAvailable).
  ASSERT_TRUE(waitFor([&] { return alice.log().contains("zego 拉取远端视频 bob,1"); }, 60000)) << alice.log().toStdString();
  ASSERT_TRUE(waitFor([&] { return bob.log().contains("zego 拉取远端视频 alice,1"); }, 60000)) << bob.log().toStdString();
  EXPECT_TRUE(alice.log().contains("zego login room"));
  EXPECT_TRUE(alice.log().contains("ZegoExpress init ok"));
  // Audio needs a moment after the streams appear.
  waitFor([] { return false; }, 3000);

  // From now on the page's next poll, at intervals of about 200 ms, reads the new answer and
  // starts recording. Both clients read the same command.
  server.route("GET", "/cmd", LocalHttpServer::content("start", "text/plain"));
  for (Client* c : {&alice, &bob})
    ASSERT_TRUE(waitFor([&] { return reports(server, c->uid, "record-start") == 1; }, 30000)) << c->uid.toStdString();
  // The condition is never true, so this is a plain pause of 5 s. It sets the length of the
  // lesson, which must come out above the 3 s checked below.
  waitFor([] { return false; }, 5000);
  // "start" is still in the text, but the page's done flags keep it from being sent a second time.
  server.route("GET", "/cmd", LocalHttpServer::content("start stop", "text/plain"));
  // Waits for the log to say that the MP3 is closed, not for the page's stop report, because the
  // file is decoded below and must be complete.
  for (Client* c : {&alice, &bob})
    ASSERT_TRUE(waitFor([&] { return c->log().contains("音频录制: 关闭mp3文件"); }, 60000)) << c->log().toStdString();

  alice.stop();
  bob.stop();
  // Each entry gives a client, its own frequency and the other's: alice sends 1000 Hz and should
  // hear 440 Hz, bob the reverse.
  for (auto [c, own, other] : {std::make_tuple(&alice, 1000, 440), std::make_tuple(&bob, 440, 1000)}) {
    const rectest::Decoded d = rectest::decodeMp3(c->recording());
    ASSERT_TRUE(d.ok) << c->recording().toStdString();
    ASSERT_EQ(d.channels, 2);
    ASSERT_GT(d.seconds(), 3.0);
    // Only the middle half is measured, so a late start or an early end of a tone does not count.
    // Of 200000 samples these would be 50000 to 150000.
    const size_t from = d.left.size() / 4, to = d.left.size() * 3 / 4;
    using rectest::tonePower;
    // A tone is there (silence measures about 1e-18) and it is the right one.
    const double leftOwn = tonePower(d.left, own, d.sampleRate, from, to);
    const double rightOther = tonePower(d.right, other, d.sampleRate, from, to);
    EXPECT_GT(leftOwn, 1e-5) << c->uid.toStdString() << ": its own tone on the left\n" << engineLines(*c);
    // The absolute limit above rules out silence, and this ratio rules out the wrong tone. With
    // 0.001 for its own tone, the other's must stay below 0.00005.
    EXPECT_GT(leftOwn, 20 * tonePower(d.left, other, d.sampleRate, from, to)) << c->uid.toStdString();
    EXPECT_GT(rightOther, 1e-5) << c->uid.toStdString() << ": the other's tone on the right\n" << engineLines(*c);
    EXPECT_GT(rightOther, 20 * tonePower(d.right, own, d.sampleRate, from, to)) << c->uid.toStdString();
  }
}
