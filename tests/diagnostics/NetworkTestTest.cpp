/*
 * Tests the parsing of ping output and the repeating cycle of NetworkTestController. Seams replace
 * the gateway and DNS lookups, the ping command and the log, while HTTP pings go to a local server
 * or an unused port. After startPing the controller works in the background, and the tests poll
 * the collected log lines or getHttpingms until the expected state appears. What the callbacks
 * share is held by shared pointers or guarded by mutexes, because it is used while cycles are
 * still running.
 */
#include "NetworkTest.h"

#include <gtest/gtest.h>

#include <QMutex>
#include <QThread>

#include "LocalHttpServer.h"
#include "TestEnv.h"

using kvr::test::LocalHttpServer;
using kvr::test::waitFor;

namespace {
// Debian's iputils ping, as it prints.
const QByteArray kReply =
    "PING 192.168.1.1 (192.168.1.1) 56(84) bytes of data.\n"
    "64 bytes from 192.168.1.1: icmp_seq=1 ttl=64 time=3.456 ms\n\n"
    "--- 192.168.1.1 ping statistics ---\n"
    "1 packets transmitted, 1 received, 0% packet loss, time 0ms\n"
    "rtt min/avg/max/mdev = 3.456/3.456/3.456/0.000 ms\n";
// The summary's "time 0ms" is the run time of ping and not a reply time, so parsing this has to
// give a negative value.
const QByteArray kTimeout =
    "PING 10.9.9.9 (10.9.9.9) 56(84) bytes of data.\n\n"
    "--- 10.9.9.9 ping statistics ---\n"
    "1 packets transmitted, 0 received, 100% packet loss, time 0ms\n\n";

// Collects log lines from the controller while the test reads them, so each method takes the
// mutex. Code that touches the list directly has to lock it too.
struct Lines {
  QMutex mutex;
  QList<QPair<bool, QString>> lines;
  void add(bool error, const QString& text) {
    QMutexLocker l(&mutex);
    lines.append({error, text});
  }
  // Matches the whole text and the error flag, unlike count(), which looks for a part and ignores
  // the flag.
  bool has(bool error, const QString& text) {
    QMutexLocker l(&mutex);
    for (const auto& line : lines)
      if (line.first == error && line.second == text) return true;
    return false;
  }
  // Adds 1 for each line containing the part. "httping:" does not match "httpingFailed:", so the
  // two kinds of HTTP line are counted apart.
  int count(const QString& part) {
    QMutexLocker l(&mutex);
    int n = 0;
    for (const auto& line : lines) n += line.second.contains(part);
    return n;
  }
};
}  // namespace

TEST(NetworkTest, PingTimeFromDebianOutput) {
  // The reply has both "time=3.456 ms" and "time 0ms"; the value after the equals sign is the one
  // wanted.
  EXPECT_DOUBLE_EQ(NetworkTest::parsePingTime(kReply), 3.456);
  EXPECT_DOUBLE_EQ(NetworkTest::parsePingTime("64 bytes from 1.1.1.1: icmp_seq=1 ttl=57 time=12 ms\n"), 12.0);
  EXPECT_LT(NetworkTest::parsePingTime(kTimeout), 0);
  EXPECT_LT(NetworkTest::parsePingTime(""), 0);  // unknown host: nothing on standard output
}

TEST(NetworkTest, CyclesLogHttpGatewayAndDnsPings) {
  LocalHttpServer server;
  server.route("GET", "/ping", {200, "pong"});
  auto lines = std::make_shared<Lines>();
  auto pinged = std::make_shared<QStringList>();
  auto mutex = std::make_shared<QMutex>();
  NetworkTestSeams seams;
  seams.intervalMs = 100;
  seams.pingUrl = server.baseUrl() + QStringLiteral("ping");
  seams.gateway = [] { return QStringLiteral("192.168.1.1"); };
  seams.dnsServer = [] { return QStringLiteral("10.9.9.9"); };
  seams.ping = [pinged, mutex](const QStringList& args) {
    QMutexLocker l(mutex.get());
    pinged->append(args.join(QLatin1Char(' ')));
    return args.last() == QLatin1String("10.9.9.9") ? kTimeout : kReply;
  };
  seams.log = [lines](bool e, const QString& t) { lines->add(e, t); };
  NetworkTestController controller(seams);
  controller.startPing();

  // Waiting for a second DNS line shows that the cycle repeats.
  ASSERT_TRUE(waitFor([&] { return lines->count(QStringLiteral("DNSPing")) >= 2; }, 10000));
  EXPECT_TRUE(lines->has(false, QStringLiteral("192.168.1.1 gatewayPing:3.456ms")));
  EXPECT_TRUE(lines->has(true, QStringLiteral("10.9.9.9 DNSPing: Failed")));
  // A local reply may take 0 ms.
  EXPECT_TRUE(waitFor([&] { return lines->count(QStringLiteral("httping:")) > 0; }));
  EXPECT_EQ(controller.getDNS(), QStringList{QStringLiteral("10.9.9.9")});
  {
    // Cycles go on until stopPing, so the list may still grow while it is read.
    QMutexLocker l(mutex.get());
    ASSERT_FALSE(pinged->isEmpty());
    // An argument list, never a shell line.
    EXPECT_EQ(pinged->first(), QStringLiteral("-c 1 -W 2 192.168.1.1"));
  }
  controller.stopPing();
}

// A gateway that ignores ICMP makes its ping wait; the server's delay must not include it.
TEST(NetworkTest, HttpPingIsTimedAloneAndLoggedBeforeTheOtherPings) {
  // Far longer than a local HTTP reply takes, so a measurement that included a ping's wait would
  // stand out. Being constexpr, it can be used in the lambda below without a capture.
  constexpr int kPingWaitMs = 2500;
  LocalHttpServer server;
  server.route("GET", "/ping", {200, "pong"});
  auto lines = std::make_shared<Lines>();
  NetworkTestSeams seams;
  seams.intervalMs = 100;
  seams.pingUrl = server.baseUrl() + QStringLiteral("ping");
  seams.gateway = [] { return QStringLiteral("192.168.1.1"); };
  seams.dnsServer = [] { return QStringLiteral("10.9.9.9"); };
  seams.ping = [](const QStringList&) {
    QThread::msleep(kPingWaitMs);  // the ping's own wait for a reply that never comes
    return kTimeout;
  };
  seams.log = [lines](bool e, const QString& t) { lines->add(e, t); };
  NetworkTestController controller(seams);
  controller.startPing();
  // The DNS line is expected last in a cycle, so once it is there the first three lines can be
  // checked. It comes after the pings' waits of 2.5 s, hence the long limit.
  ASSERT_TRUE(waitFor([&] { return lines->count(QStringLiteral("DNSPing")) >= 1; }, 30000));
  {
    QMutexLocker l(&lines->mutex);
    // Later cycles may already have added lines, so the size is a minimum; it also guards the
    // indexing below.
    ASSERT_GE(lines->lines.size(), 3);
    EXPECT_TRUE(lines->lines[0].second.contains(QStringLiteral(" httping:"))) << lines->lines[0].second.toStdString();
    EXPECT_TRUE(lines->lines[1].second.startsWith(QStringLiteral("192.168.1.1 gatewayPing:")));
    EXPECT_TRUE(lines->lines[2].second.startsWith(QStringLiteral("10.9.9.9 DNSPing:")));
  }
  int ms = -1;
  {
    QMutexLocker l(&lines->mutex);
    const QString& http = lines->lines[0].second;
    // Skips the 8 characters of "httping:" and drops the "ms" at the end: "httping:7ms" leaves
    // "7".
    ms = http.mid(http.indexOf(QStringLiteral("httping:")) + 8).chopped(2).toInt();
  }
  EXPECT_GE(ms, 0);
  EXPECT_LT(ms, kPingWaitMs);
  // The value the page is given as the server's delay.
  EXPECT_TRUE(waitFor([&] { return controller.getHttpingms() == ms; }));
  controller.stopPing();
}

// A 404 is still an answer, so its elapsed time is logged before the failure line, but the delay
// handed out becomes 10000.
TEST(NetworkTest, FailedHttpPingGives10000AndErrorReplyLogsBoth) {
  LocalHttpServer server;
  server.route("GET", "/ping", {404, "no"});
  auto lines = std::make_shared<Lines>();
  NetworkTestSeams seams;
  seams.intervalMs = 100;
  seams.pingUrl = server.baseUrl() + QStringLiteral("ping");
  // An empty gateway means that none was found, which has to give the error line checked below.
  seams.gateway = [] { return QString(); };
  seams.dnsServer = [] { return QString(); };
  seams.ping = [](const QStringList&) { return QByteArray(); };
  seams.log = [lines](bool e, const QString& t) { lines->add(e, t); };
  NetworkTestController controller(seams);
  controller.startPing();
  // The failure line is the later of the two, so once it appears the elapsed time has been logged
  // as well.
  ASSERT_TRUE(waitFor([&] { return lines->count(QStringLiteral("httpingFailed:")) > 0; }, 10000));
  EXPECT_TRUE(waitFor([&] { return controller.getHttpingms() == 10000; }));
  EXPECT_GT(lines->count(QStringLiteral("httping:")), 0);  // the status code came back: elapsed time first
  EXPECT_TRUE(lines->has(true, QStringLiteral("无可用网关")));
  controller.stopPing();
}

TEST(NetworkTest, HangingServerTimesOutWithOneRequestInFlight) {
  LocalHttpServer server;
  LocalHttpServer::Reply hang;
  hang.hang = true;
  server.route("GET", "/ping", hang);
  auto lines = std::make_shared<Lines>();
  NetworkTestSeams seams;
  seams.intervalMs = 50;
  // Twelve times the interval, so many cycles come due while the first request is still waiting.
  seams.httpTimeoutMs = 600;
  seams.pingUrl = server.baseUrl() + QStringLiteral("ping");
  seams.gateway = [] { return QString(); };
  seams.dnsServer = [] { return QString(); };
  seams.ping = [](const QStringList&) { return QByteArray(); };
  seams.log = [lines](bool e, const QString& t) { lines->add(e, t); };
  NetworkTestController controller(seams);
  controller.startPing();
  // The first 10000 is the delay that stands for a failed ping; the second is how many
  // milliseconds the test waits for it.
  ASSERT_TRUE(waitFor([&] { return controller.getHttpingms() == 10000; }, 10000));
  // About twelve cycles passed while the first request hung: still one request.
  EXPECT_LE(server.requestCount("/ping"), 2);
  controller.stopPing();
}

TEST(NetworkTest, GatewayIsLookedUpAgainAfterFiveFailures) {
  auto lookups = std::make_shared<QAtomicInt>(0);
  auto lines = std::make_shared<Lines>();
  NetworkTestSeams seams;
  seams.intervalMs = 30;
  // The outcome of the HTTP ping plays no part in this test; the gateway lines drive it.
  seams.pingUrl = QStringLiteral("http://127.0.0.1:1/ping");
  seams.gateway = [lookups] {
    lookups->fetchAndAddOrdered(1);
    return QStringLiteral("192.168.1.1");
  };
  seams.dnsServer = [] { return QString(); };
  seams.ping = [](const QStringList&) { return kTimeout; };
  seams.log = [lines](bool e, const QString& t) { lines->add(e, t); };
  NetworkTestController controller(seams);
  controller.startPing();
  // Each gateway ping times out, so six lines mean six failures, enough to pass the fifth, which
  // triggers a new lookup.
  ASSERT_TRUE(waitFor([&] { return lines->count(QStringLiteral("gatewayPing:")) >= 6; }, 10000));
  controller.stopPing();
  // Counted after the stop, since the bounds below compare failures with lookups. The text has to
  // match the logged spelling exactly, and the DNS line's wording differs.
  const int fails = lines->count(QStringLiteral("gatewayPing: Falied"));
  EXPECT_GE(fails, 6);
  // One lookup at the start and one after every fifth failure.
  EXPECT_GE(lookups->loadAcquire(), 2);
  // Rounds up, which leaves one lookup of slack when the failures are not a multiple of five: 6
  // failures allow 1 + 10 / 5 = 3, and 10 failures allow 1 + 14 / 5 = 3.
  EXPECT_LE(lookups->loadAcquire(), 1 + (fails + 4) / 5);
}
