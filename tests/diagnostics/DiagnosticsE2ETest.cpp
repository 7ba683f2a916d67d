// The real client under Xvfb: the page asks for the system report, and the network test
// writes its lines while the client runs.
#include <csignal>

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>

#include "LocalHttpServer.h"
#include "TestEnv.h"

using kvr::test::LocalHttpServer;

namespace {
// The client looks for its settings below this directory, so the files written there have to be
// complete before it starts.
QString dataRoot() { return kvr::test::home() + "/.config/tessarin/kelvorin"; }

// The page hands what it was answered back to the test server.
const QByteArray kPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8">
<script src="/kvrqml.js"></script>
<script>
window.addEventListener("load", function () {
  qtQuery({ request: "system_info://",
            onSuccess: function (m) { fetch("/report", { method: "POST", body: m }); },
            onFailure: function (v, m) { fetch("/report", { method: "POST", body: "failure" }); } });
});
</script></head><body>page</body></html>)";
}  // namespace

// The client opens the page from the local server, the page asks for the report through qtQuery
// and posts the answer to /report, and the test picks it out of the server's recorded requests.
// Network test lines are taken from the client's standard error instead.
TEST(DiagnosticsClient, AnswersTheSystemReportAndRunsTheNetworkTest) {
  LocalHttpServer server;
  server.route("GET", "/", LocalHttpServer::content(kPage, "text/html"));
  ASSERT_TRUE(server.routePageScript());
  server.route("POST", "/report", LocalHttpServer::content("ok", "text/plain"));
  server.route("GET", "/ping", LocalHttpServer::content("pong", "text/plain"));
  const QString base = server.baseUrl();
  // One arg() call replaces each %1, and the base ends in a slash, so PingUrl becomes the base
  // plus "ping". Gateway and DNS get different loopback addresses so that their lines can be told
  // apart.
  kvr::test::writeFile(dataRoot() + "/deployment.ini",
                       QStringLiteral("[Api]\nMainBase=%1\nSecondaryBase=%1\nTestBase=%1\n[Upload]\nHost=%1\n"
                                      "[Network]\nPingUrl=%1ping\nTestIntervalMs=500\nGateway=127.0.0.1\nDnsServer=127.0.0.2\n")
                           .arg(base)
                           .toUtf8());
  {
    // The inner block matters: QSettings writes its pending values when it is destroyed, which has
    // to happen before the client starts.
    QSettings s(dataRoot() + "/config/config.ini", QSettings::IniFormat);
    s.setValue("Init/IsInit", "true");
    s.setValue("Init/Version", "5.1.5");
    s.setValue("Browser/ClearData", "false");
    s.setValue("Browser/MainUrl", base);
    s.setValue("Browser/MainUrlMode", "1");
  }

  QProcess client;
  client.start(kvr::test::clientBinary(), QStringList());
  ASSERT_TRUE(client.waitForStarted(10000));
  QByteArray console;
  auto reports = [&] {
    QList<QByteArray> bodies;
    for (const auto& r : server.requests())
      if (r.path == "/report") bodies << r.body;
    return bodies;
  };
  // Both results are kept and asserted after the client has ended, so a failed wait still goes
  // through the normal stop and collects the remaining output.
  const bool answered = kvr::test::waitFor([&] { return !reports().isEmpty(); }, 90000);
  const bool pinged = kvr::test::waitFor(
      [&] {
        // Each read returns just the new output, so it is appended. Two matches are needed to show
        // that the test repeats.
        console += client.readAllStandardError();
        return console.count("httping:") >= 2;
      },
      30000);
  ::kill(static_cast<pid_t>(client.processId()), SIGTERM);
  client.waitForFinished(30000);
  // Picks up what was written between the last poll and the exit.
  console += client.readAllStandardError();

  ASSERT_TRUE(answered);
  const QJsonObject report = QJsonDocument::fromJson(reports().first()).object();
  // The page's "failure" body is not JSON and parses to an empty object, so it stops here with the
  // body printed.
  ASSERT_FALSE(report.isEmpty()) << reports().first().toStdString();
  const QJsonObject system = report.value("system").toObject();
  EXPECT_NE(system.value("run_memory").toString(), "0.00G");
  EXPECT_FALSE(system.value("processor").toString().isEmpty());
  EXPECT_EQ(report.value("os").toObject().value("kelvorin_version").toString(), "5.1.5");
  EXPECT_FALSE(system.value("local_ip").toString().contains("127.0.0.1"));

  // The network test's lines, every interval, in the "systemStatus" log (the console).
  EXPECT_TRUE(pinged) << console.right(3000).toStdString();
  EXPECT_TRUE(console.contains(base.toUtf8() + "ping httping:"));
  EXPECT_TRUE(console.contains("127.0.0.1 gatewayPing:"));
  EXPECT_TRUE(console.contains("127.0.0.2 DNSPing:"));
  // Expects SIGTERM to lead to an orderly exit, not to end the process by the signal's default
  // action.
  EXPECT_EQ(client.exitCode(), 0);
}
