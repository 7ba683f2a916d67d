// Real clients, each with its own HOME and PulseAudio devices, meet in one iLive room on a local
// room server through the page's "qcloud://" requests; a third one signing in with the first
// one's account takes the account, and its place in the room, over.
#include <csignal>

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>

#include "ClientProcess.h"
#include "JanusServer.h"
#include "LocalHttpServer.h"
#include "TestEnv.h"

using kvr::test::LocalHttpServer;
using kvr::test::waitFor;

namespace {
// The class page: signs in, starts the kit with the iLive account ("acc", else the user id) and
// enters room 4242; each answered step is reported to /report.
const QByteArray kPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8">
<script src="/kvrqml.js"></script>
<script>
var params = new URLSearchParams(location.search);
var uid = params.get("uid"), acc = params.get("acc") || uid;
function report(text) {
  var x = new XMLHttpRequest();
  x.open("GET", "/report?uid=" + uid + "&step=" + encodeURIComponent(text));
  x.send();
}
function ask(request, tag) {
  qtQuery({ request: request, onSuccess: function () { report(tag); },
            onFailure: function () { report(tag + "-failed"); } });
}
window.addEventListener("load", function () {
  ask("user://" + JSON.stringify({ userType: "student", userID: uid, userName: uid, token: "t-" + uid, H5version: "1" }), "user");
  ask("joinclassroom://" + JSON.stringify({ token: "lesson-ilive", classname: "E2E", cls_user_type: "student",
                                            cls_category: 6, users: [] }), "join");
  ask("qcloud://VoiceInit:" + acc + ":sig-" + acc, "init");
  ask("qcloud://VoiceRoomLogin:" + JSON.stringify({ courseId: "4242", uid: uid }), "login");
});
</script></head><body>class page</body></html>)";

class Client : public kvr::test::ClientProcess {
 public:
  Client(const QString& uid, const QString& account, int toneHz)
      : ClientProcess(uid, toneHz), uid(uid), account(account) {}
  int count(const QString& text) const { return log().count(text); }
  bool start(const LocalHttpServer& server, const QUrl& roomServer) {
    return ClientProcess::start(server, roomServer, "[ILive]\nSdkAppId=1400012345\nAccountType=36862\n",
                                "uid=" + uid + "&acc=" + account);
  }
  QString uid;
  QString account;
};

int reports(const LocalHttpServer& server, const QString& uid, const QString& step) {
  int n = 0;
  const QByteArray want = "uid=" + uid.toUtf8() + "&step=" + step.toUtf8();
  for (const auto& r : server.requests())
    if (r.path == "/report" && r.query == want) ++n;
  return n;
}
}  // namespace

TEST(ILiveClients, TwoClientsMeetInOneRoomAndANewerLoginTakesTheAccountOver) {
  kvr::test::JanusServer janus;
  ASSERT_TRUE(janus.start()) << janus.logText().toStdString();
  LocalHttpServer server;
  ASSERT_TRUE(server.routePageScript());
  server.route("GET", "/page/", LocalHttpServer::content(kPage, "text/html; charset=utf-8"));

  Client alice("alice", "alice", 1000), bob("bob", "bob", 440);
  ASSERT_TRUE(alice.start(server, janus.url()));
  ASSERT_TRUE(bob.start(server, janus.url()));
  for (Client* c : {&alice, &bob})
    ASSERT_TRUE(waitFor([&] { return reports(server, c->uid, "login") == 1; }, 90000)) << c->uid.toStdString() << "\n"
                                                                                       << c->log().toStdString();

  // Each is logged in, one created room 4242, the other found it and joined; each sees the other.
  for (Client* c : {&alice, &bob})
    ASSERT_TRUE(waitFor([&] { return c->count("腾讯互动直播:登录成功") == 1; }, 60000)) << c->log().toStdString();
  ASSERT_TRUE(waitFor([&] { return alice.count("iLive remote user bob published") == 1; }, 60000))
      << alice.log().toStdString();
  ASSERT_TRUE(waitFor([&] { return bob.count("iLive remote user alice published") == 1; }, 60000))
      << bob.log().toStdString();
  EXPECT_EQ(alice.count("腾讯互动直播:创建并加入房间成功") + bob.count("腾讯互动直播:创建并加入房间成功"), 1);
  EXPECT_EQ(alice.count("腾讯互动直播:加入房间成功") + bob.count("腾讯互动直播:加入房间成功"), 1);
  EXPECT_TRUE(waitFor([&] { return alice.log().contains("iLive joined room ilive:4242 as alice"); }, 30000));

  // Alice's account signs in on another machine: the older session goes offline and leaves the
  // room; the newer one takes its place there.
  Client carol("carol", "alice", 660);
  ASSERT_TRUE(carol.start(server, janus.url()));
  ASSERT_TRUE(
      waitFor([&] { return alice.log().contains("alice logged in elsewhere; this session goes offline"); }, 90000))
      << alice.log().toStdString();
  ASSERT_TRUE(waitFor([&] { return bob.count("iLive remote user alice left") == 1; }, 60000))
      << bob.log().toStdString();
  ASSERT_TRUE(waitFor([&] { return bob.count("iLive remote user alice published") == 2; }, 60000))
      << bob.log().toStdString();
  // Logs reach their files within seconds.
  EXPECT_TRUE(waitFor([&] { return carol.log().contains("iLive joined room ilive:4242 as alice"); }, 30000))
      << carol.log().toStdString();
  EXPECT_FALSE(carol.log().contains("logged in elsewhere"));

  // Quitting in the middle of the class ends the kit's media threads cleanly.
  for (Client* c : {&bob, &carol}) {
    c->stop();
    EXPECT_EQ(c->process.exitStatus(), QProcess::NormalExit) << c->uid.toStdString();
    EXPECT_EQ(c->process.exitCode(), 0) << c->uid.toStdString();
  }
  alice.stop();
}
