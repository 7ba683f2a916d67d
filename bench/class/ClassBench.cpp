// A small class on one machine: a local room server, six test peers publishing 320x240 pictures
// and a tone, and the real client as the seventh member of a small class (seven tiles). Prints the
// client's CPU and memory as the remote feeds come one by one, then the same six feeds received by
// a bare webrtcbin program, with the load average. Run it on a 1920x1080 screen:
//   xvfb-run -a -s "-screen 0 1920x1080x24" build-bench/bench/bench_class
// (built on the test harness for its servers and temporary HOME; it is one "test" that measures.)
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QUrl>

#include "../common/BenchRounds.h"
#include "../page/PageServer.h"
#include "ClientProcess.h"
#include "JanusServer.h"
#include "LocalHttpServer.h"
#include "TestEnv.h"

using kvr::test::ClientProcess;
using kvr::test::JanusServer;
using kvr::test::LocalHttpServer;
using kvr::test::RtcPeerProcess;

namespace {
constexpr int kSettleMs = 6000;
constexpr int kWindowMs = 10000;
const char* const kRoom = "R1";
const char* const kPeers[] = {"T1", "S1", "S2", "S3", "S4", "S5"};

// The class page: signs in as the sixth student, joins the small class and the ZEGO room.
const char* const kPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8">
<script src="/kvrqml.js"></script>
<script>
function report(text) { var x = new XMLHttpRequest(); x.open("GET", "/event?" + encodeURIComponent(text)); x.send(); }
window.jsVideoHeight = function () {};
window.jsFunPingTcp = function () {};
window.jsDeviceStatusNotify = function () {};
window.jsFunCtrl = function () {};
function ask(request, tag, next) {
  qtQuery({ request: request,
            onSuccess: function () { report(tag + ":success"); if (next) next(); },
            onFailure: function (v, m) { report(tag + ":failure:" + m); } });
}
function person(id, role, zid) { return { id: id, name: zid, role: role, online: "ON", zego_id: zid }; }
var classInfo = { token: "lesson-bench", classname: "Small class", cls_user_type: "student", cls_category: 5,
  users: [ person(1, "teacher", "T1"), person(2, "student", "S1"), person(3, "student", "S2"),
           person(4, "student", "S3"), person(5, "student", "S4"), person(6, "student", "S5"),
           person(7, "student", "S6") ] };
window.addEventListener("load", function () {
  ask("user://" + JSON.stringify({ userType: "student", userID: "7", userName: "S6", token: "tok", H5version: "1" }),
      "signin", function () {
    ask("joinclassroom://" + JSON.stringify(classInfo), "join", function () {
      ask("zego://VoiceRoomLogin:" + JSON.stringify({ courseId: "R1", uid: "S6", sig: "sig-S6" }), "login");
    });
  });
});
</script></head><body style="margin:0;background:#2050d0"></body></html>)";

// CPU time (user + system) of a process, and of a process tree, in ms.
double cpuMs(int pid) {
  QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QByteArray s = f.readAll();
  const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
  return fields.size() > 12 ? (fields[11].toDouble() + fields[12].toDouble()) * 1000.0 / sysconf(_SC_CLK_TCK) : 0;
}
double treeCpuMs(int root) {
  double total = 0;
  for (int pid : kvr::bench::processTree(root)) total += cpuMs(pid);
  return total;
}

double pssMiB(int pid) {
  QFile f(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("Pss:")) return line.mid(4).trimmed().split(' ').value(0).toDouble() / 1024.0;
  return 0;
}

struct Sample {
  double mainCores = 0, treeCores = 0, mainPss = 0, treePss = 0;
};

// CPU over a window (in cores) of the process and of its tree, and PSS at its end. The line on
// stderr tells a profiler when to attach.
Sample sample(int pid, const char* what) {
  kvr::test::waitFor([] { return false; }, kSettleMs);
  std::fprintf(stderr, "measuring %s, pid %d, for %d ms\n", what, pid, kWindowMs);
  QElapsedTimer wall;
  wall.start();
  const double main0 = cpuMs(pid), tree0 = treeCpuMs(pid);
  kvr::test::waitFor([] { return false; }, kWindowMs);
  const double ms = double(wall.elapsed());
  Sample s;
  s.mainCores = (cpuMs(pid) - main0) / ms;
  s.treeCores = (treeCpuMs(pid) - tree0) / ms;
  s.mainPss = pssMiB(pid);
  s.treePss = kvr::bench::treePssKiB(pid) / 1024.0;
  return s;
}
}  // namespace

TEST(ClassBench, SixFeedsInASmallClass) {
  kvr::bench::printLoad("start");
  JanusServer janus;
  ASSERT_TRUE(janus.start()) << janus.logText().toStdString();
  LocalHttpServer page;
  ASSERT_TRUE(page.routePageScript());
  page.route("GET", "/page/", LocalHttpServer::content(kPage, "text/html; charset=utf-8"));
  page.route("GET", "/event", LocalHttpServer::content("", "text/plain"));
  auto hasEvent = [&](const QString& prefix) {
    for (const auto& r : page.requests())
      if (r.path == "/event" && QUrl::fromPercentEncoding(r.query).startsWith(prefix)) return true;
    return false;
  };

  ClientProcess client("client", 440);
  // KVR_CLASS_RENDER=GL|SOFT stores that scene-graph choice as a user's settings would.
  const QByteArray render = qgetenv("KVR_CLASS_RENDER");
  if (!render.isEmpty()) {
    QSettings s(client.dataRoot() + "/config/config.ini", QSettings::IniFormat);
    s.setValue("Init/QMLRender", QString::fromLatin1(render));
    s.setValue("System/MacModel", "bench");  // a known machine: the first start's render choice is not made again
  }
  std::printf("render setting: %s\n", render.isEmpty() ? "as the client chooses" : render.constData());
  ASSERT_TRUE(client.start(page, janus.url(),
                           "[Zego]\nAppId=3141592653\n"
                           "AppSign=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\n",
                           QString()));
  ASSERT_TRUE(kvr::test::waitFor([&] { return hasEvent("login:"); }, 120000));
  ASSERT_TRUE(hasEvent("login:success"));
  const int pid = int(client.process.processId());

  std::printf("small class, 320x240 VP8 + Opus feeds from test peers through a local room server\n");
  std::printf("%-6s %12s %12s %12s %12s %10s\n", "feeds", "main cores", "tree cores", "main PSS", "tree PSS", "load 1m");
  std::vector<Sample> rows;
  auto print = [&](int feeds, const Sample& s) {
    std::printf("%-6d %12.3f %12.3f %10.1f M %10.1f M %10s\n", feeds, s.mainCores, s.treeCores, s.mainPss, s.treePss,
                kvr::bench::loadAverage().substr(0, kvr::bench::loadAverage().find(' ')).c_str());
    std::fflush(stdout);
  };
  rows.push_back(sample(pid, "client 0 feeds"));
  print(0, rows.back());

  std::vector<std::unique_ptr<RtcPeerProcess>> peers;
  for (const char* user : kPeers) {
    RtcPeerProcess::Options o;
    o.server = janus.url();
    o.kit = "zego";
    o.room = kRoom;
    o.user = user;
    peers.push_back(std::make_unique<RtcPeerProcess>(o));
    ASSERT_TRUE(peers.back()->start());
    ASSERT_TRUE(peers.back()->waitForLine(QRegularExpression("^joined "), 30000).hasMatch());
    rows.push_back(sample(pid, qPrintable(QStringLiteral("client %1 feeds").arg(peers.size()))));
    print(int(peers.size()), rows.back());
  }

  // The same six feeds into a bare receiver.
  QStringList feeds;
  for (const char* user : kPeers) feeds << user;
  QProcess bare;
  bare.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  bare.start(QStringLiteral(KVR_BARE_RECEIVER), {janus.url().toString(), QStringLiteral("zego:") + kRoom, feeds.join(',')});
  ASSERT_TRUE(bare.waitForStarted());
  kvr::test::StopOnExit stopBare{bare};
  const Sample b = sample(int(bare.processId()), "bare receiver");
  const QByteArray bareOut = bare.readAllStandardOutput();
  const QByteArray lastFrames = bareOut.trimmed().split('\n').last();

  const double clientPerFeed = (rows[6].mainCores - rows[0].mainCores) / 6;
  const double barePerFeed = b.mainCores / 6;
  std::printf("bare webrtcbin receiver, 6 feeds: %.3f cores, %.1f MiB PSS (%s)\n", b.mainCores, b.mainPss,
              lastFrames.constData());
  std::printf("per remote feed: client %.3f cores, bare %.3f cores, ratio %.2f (target <= 1.2)\n", clientPerFeed,
              barePerFeed, barePerFeed > 0 ? clientPerFeed / barePerFeed : 0.0);
  std::printf("client with 6 feeds: main process %.3f cores (target <= 0.5), %.1f MiB PSS (target <= 350); whole tree "
              "%.3f cores, %.1f MiB\n",
              rows[6].mainCores, rows[6].mainPss, rows[6].treeCores, rows[6].treePss);
  std::printf("memory per remote feed: %.1f MiB (main process)\n", (rows[6].mainPss - rows[0].mainPss) / 6);
  kvr::bench::printLoad("end");
  for (auto& p : peers) p->command("quit");
}
