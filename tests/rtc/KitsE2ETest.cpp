// Two real clients, each with its own HOME and PulseAudio devices, meet in one Agora room and in
// one TRTC room on a local room server through the page's "<kit>://VoiceRoomLogin".
#include <csignal>
#include <memory>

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
// The class page: signs in, joins a training class and the kit's room (numeric course id and
// uid, as these kits take them), and reports each answered step to /report.
const QByteArray kPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8">
<script src="/kvrqml.js"></script>
<script>
var args = new URLSearchParams(location.search);
var uid = args.get("uid"), kit = args.get("kit");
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
  ask("joinclassroom://" + JSON.stringify({ token: "lesson-e2e", classname: "E2E", cls_user_type: "student",
                                            cls_category: 6, users: [] }), "join");
  ask(kit + "://VoiceRoomLogin:" + JSON.stringify({ courseId: "424242", uid: uid, sig: "sig-" + uid }), "login");
});
</script></head><body>class page</body></html>)";

class Client : public kvr::test::ClientProcess {
 public:
  Client(const QString& uid, const QString& kit, int toneHz) : ClientProcess(uid, toneHz), uid(uid), kit(kit) {}
  bool start(const LocalHttpServer& server, const QUrl& roomServer) {
    return ClientProcess::start(server, roomServer,
                                "[Agora]\nAppId=0123456789abcdef0123456789abcdef\n[Trtc]\nSdkAppId=1400000001\n",
                                "uid=" + uid + "&kit=" + kit);
  }
  QString uid;
  QString kit;
};

int reports(const LocalHttpServer& server, const QString& uid, const QString& step) {
  int n = 0;
  const QByteArray want = "uid=" + uid.toUtf8() + "&step=" + step.toUtf8();
  for (const auto& r : server.requests())
    if (r.path == "/report" && r.query == want) ++n;
  return n;
}

struct Kit {
  const char* name;
  const char* joinedLine;  // the provider's line once the kit confirms the room
  const char* room;        // the room server's room of course 424242
};

void PrintTo(const Kit& kit, std::ostream* os) { *os << kit.name; }

class KitClients : public ::testing::TestWithParam<Kit> {};

}  // namespace

TEST_P(KitClients, TwoClientsMeetInOneRoom) {
  const Kit kit = GetParam();
  kvr::test::JanusServer janus;
  ASSERT_TRUE(janus.start()) << janus.logText().toStdString();
  LocalHttpServer server;
  ASSERT_TRUE(server.routePageScript());
  server.route("GET", "/page/", LocalHttpServer::content(kPage, "text/html; charset=utf-8"));

  // Agora ids are numbers; the second one lies above the signed 32-bit range.
  Client alice("1001", kit.name, 1000), bob("3000000002", kit.name, 440);
  ASSERT_TRUE(alice.start(server, janus.url()));
  ASSERT_TRUE(bob.start(server, janus.url()));
  for (Client* c : {&alice, &bob})
    ASSERT_TRUE(waitFor([&] { return reports(server, c->uid, "login") == 1; }, 90000))
        << c->uid.toStdString() << "\n" << c->log().toStdString();
  for (Client* c : {&alice, &bob}) {
    ASSERT_TRUE(waitFor([&] { return c->log().contains(kit.joinedLine); }, 60000)) << c->log().toStdString();
    EXPECT_TRUE(c->log().contains(QStringLiteral("joined room %1 as %2").arg(kit.room, c->uid)))
        << c->log().toStdString();
  }
  // Each one's engine sees the other publish in the same room.
  ASSERT_TRUE(waitFor([&] { return alice.log().contains("remote user 3000000002 published"); }, 60000))
      << alice.log().toStdString();
  ASSERT_TRUE(waitFor([&] { return bob.log().contains("remote user 1001 published"); }, 60000))
      << bob.log().toStdString();
  alice.stop();
  bob.stop();
}

INSTANTIATE_TEST_SUITE_P(AgoraAndTrtc, KitClients,
                         ::testing::Values(Kit{"agora", "Agora 进入房间成功", "agora:424242"},
                                           Kit{"trtc", "TRtc 进入房间成功", "trtc:424242"}),
                         [](const ::testing::TestParamInfo<Kit>& info) { return std::string(info.param.name); });
