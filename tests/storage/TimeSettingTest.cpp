// Network time against a fake NTP server on loopback.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QTimeZone>
#include <QUdpSocket>

#include "LocalNtpServer.h"
#include "TimeSetting.h"

using kvr::test::LocalNtpServer;

namespace {
// One server and defaults for the rest, so a failure cannot be covered up by another server's
// answer.
TimeSetting::Options against(const QString& server) {
  TimeSetting::Options o;
  o.servers = QStringList{server};
  return o;
}
}  // namespace

TEST(NetworkTime, ServerAheadGivesOffsetAndSummary) {
  LocalNtpServer server;
  server.setOffsetSeconds(30);
  TimeSetting t(against(server.address()));
  // The constructor does the whole exchange, so the result can be read as soon as the object
  // exists.
  ASSERT_TRUE(t.isSynchronised());
  // Times are whole seconds and the clock may tick between request and reply, so 30 may come out
  // one off.
  EXPECT_NEAR(static_cast<double>(t.offset()), 30.0, 1.0);
  EXPECT_TRUE(t.GetInitInfo().startsWith("windows: localtime is ")) << t.GetInitInfo().toStdString();
  EXPECT_TRUE(t.GetInitInfo().contains(" , net time is "));
  // The zone affects only how the time is shown; the comparison in epoch seconds below does not
  // depend on it.
  EXPECT_EQ(t.GetActualTime().timeZone().id(), QByteArray("Asia/Shanghai"));
  EXPECT_NEAR(static_cast<double>(t.GetActualTime().toSecsSinceEpoch() - QDateTime::currentSecsSinceEpoch()), 30.0,
              2.0);
}

TEST(NetworkTime, LaterOfTwoRepliesWins) {
  LocalNtpServer server;
  // The two times are ten minutes apart, so the exact comparison leaves no doubt about which reply
  // was used.
  const qint64 first = 1797000000, second = 1797000600;
  server.setReplies({first, second});
  TimeSetting::Options o = against(server.address());
  // Both datagrams are waiting before the client looks for an answer.
  o.afterRequestSent = [&server] { ASSERT_TRUE(server.waitAnswered(1, 10000)); };
  o.replyTimeoutMs = 10000;
  TimeSetting t(o);
  ASSERT_TRUE(t.isSynchronised());
  EXPECT_EQ(t.netSeconds(), second);
}

TEST(NetworkTime, NoAnswerFailsWithinTheLimitAndFallsBackToLocalClock) {
  LocalNtpServer server;
  server.setSilent(true);
  QElapsedTimer clock;
  clock.start();
  TimeSetting t(against(server.address()));
  // Bounded by the two 1000 ms waits; the margin only keeps a loaded machine from failing it.
  EXPECT_LT(clock.elapsed(), 10000);
  EXPECT_FALSE(t.isSynchronised());
  EXPECT_EQ(t.GetInitInfo(), "get net time failed!!");
  EXPECT_NEAR(static_cast<double>(t.GetActualTime().toSecsSinceEpoch() - QDateTime::currentSecsSinceEpoch()), 0.0, 2.0);
  // A silent server is asked once and the request is not repeated.
  EXPECT_EQ(server.requests(), 1);

  // With no servers there is nothing to wait for, and the outcome is the same as for a failed
  // query.
  TimeSetting none(TimeSetting::Options{});
  EXPECT_EQ(none.GetInitInfo(), "get net time failed!!");
}

TEST(NetworkTime, CorrectedDateIsTheShanghaiDate) {
  LocalNtpServer server;
  // 20:00 UTC is 04:00 on the next day in Shanghai, so a date taken in UTC would be the 17th and
  // fail.
  const qint64 utc2000 = QDateTime(QDate(2026, 12, 17), QTime(20, 0), Qt::UTC).toSecsSinceEpoch();
  server.setReplies({utc2000});
  TimeSetting::Options o = against(server.address());
  // The local clock is fixed to the server's time, which makes the offset exactly 0 and the date
  // independent of the day the test runs.
  o.nowSecs = [utc2000] { return utc2000; };
  TimeSetting t(o);
  ASSERT_TRUE(t.isSynchronised());
  EXPECT_EQ(t.offset(), 0);
  EXPECT_EQ(t.GetActualTime().toString("yyyy-MM-dd"), "2026-12-18");
}

TEST(NetworkTime, NtpSecondsUseTheEra) {
  struct Case {
    quint32 ntp;
    qint64 epoch;
  } cases[] = {
      {2208988800u, 0},          {0xEE1E1F00u, 0xEE1E1F00LL - 2208988800LL},
      {0xFFFFFFFFu, 2085978495}, {0u, 2085978496},  // 2036-02-07 06:28:16 UTC, the first second of era 1
      {100u, 2085978596},
  };
  // NTP counts from 1900, which is 2208988800 seconds before 1970. After 0xFFFFFFFF the 32-bit
  // counter starts again at 0, so small values get 2^32 added: 100 + 4294967296 - 2208988800 =
  // 2085978596.
  for (const Case& c : cases) EXPECT_EQ(TimeSetting::ntpToUnix(c.ntp), c.epoch) << c.ntp;
}

// Extra spaces and a lower-case zone are accepted; an unknown month or a missing zone is refused.
TEST(NetworkTime, HttpDateParsing) {
  struct Case {
    const char* text;
    bool ok;
    qint64 seconds;
  } cases[] = {
      {"Thu, 17 Dec 2026 19:39:30 GMT", true,
       QDateTime(QDate(2026, 12, 17), QTime(19, 39, 30), Qt::UTC).toSecsSinceEpoch()},
      {"Mon,  01   Feb 2027 00:00:01 gmt", true,
       QDateTime(QDate(2027, 2, 1), QTime(0, 0, 1), Qt::UTC).toSecsSinceEpoch()},
      {"Thu, 17 Foo 2026 19:39:30 GMT", false, 0},
      {"Thu, 17 Dec 2026 19:39:30", false, 0},
  };
  TimeSetting t(TimeSetting::Options{});
  for (const Case& c : cases) {
    EXPECT_EQ(t.GMT2Timesnap(c.text), c.ok) << c.text;
    // One object parses all the texts, so the seconds are compared only after a success, which has
    // just set them.
    if (c.ok) EXPECT_EQ(t.netSeconds(), c.seconds) << c.text;
  }
}

TEST(NetworkTime, UnsoundRepliesArePassedOverForTheNextServer) {
  const QByteArray good = kvr::test::ntpDatagram(1797000000);
  // Changes a single byte of a copy, so each such case is refused for that byte alone. The low
  // three bits of byte 0 are the mode, where 4 means a server: 0x1B gives 3 and 0x1D gives 5. Byte
  // 1 is the stratum.
  auto with = [&good](int at, char value) {
    QByteArray d = good;
    d[at] = value;
    return d;
  };
  QByteArray zeroTransmit = good;
  // The transmit time fills the last 8 bytes of the 48-byte packet.
  zeroTransmit.replace(40, 8, QByteArray(8, '\0'));
  struct Case {
    const char* name;
    QList<QByteArray> replies;
  } cases[] = {
      {"empty", {QByteArray()}},
      {"one byte", {QByteArray(1, '\x1C')}},
      {"two bytes", {QByteArray("\x1C\x02", 2)}},
      {"47 bytes", {good.left(47)}},
      {"client mode", {with(0, 0x1B)}},
      {"broadcast mode", {with(0, 0x1D)}},
      {"stratum 0 (kiss of death)", {with(1, 0)}},
      {"stratum 16 (unsynchronised)", {with(1, 16)}},
      {"transmit time zero", {zeroTransmit}},
  };
  for (const Case& c : cases) {
    LocalNtpServer bad;
    bad.setRawReplies(c.replies);
    LocalNtpServer next;
    next.setReplies({1797000600});
    TimeSetting::Options o;
    // The bad server comes first, so the good one is reached only by passing over the bad reply.
    o.servers = QStringList{bad.address(), next.address()};
    o.replyTimeoutMs = 5000;
    TimeSetting t(o);
    ASSERT_TRUE(t.isSynchronised()) << c.name;
    EXPECT_EQ(t.netSeconds(), 1797000600) << c.name;
    // Shows that the bad server really was asked; otherwise the right time would prove nothing.
    EXPECT_EQ(bad.requests(), 1) << c.name;

    // Alone, the bad answer leaves the local clock in charge.
    TimeSetting alone(against(bad.address()));
    EXPECT_FALSE(alone.isSynchronised()) << c.name;
    EXPECT_EQ(alone.GetInitInfo(), "get net time failed!!") << c.name;
  }
}

TEST(NetworkTime, ClosedPortGoesToTheNextServer) {
  QUdpSocket reserved;
  ASSERT_TRUE(reserved.bind(QHostAddress(QHostAddress::LocalHost), 0));
  // The port number has to be read before the socket is closed, since closing forgets it.
  const QString closed = QStringLiteral("127.0.0.1:%1").arg(reserved.localPort());
  reserved.close();  // nothing listens there any more
  LocalNtpServer next;
  next.setReplies({1797000600});
  TimeSetting::Options o;
  o.servers = QStringList{closed, next.address()};
  TimeSetting t(o);
  ASSERT_TRUE(t.isSynchronised());
  EXPECT_EQ(t.netSeconds(), 1797000600);
  // Without a second server the closed port leaves the clock unsynchronised.
  EXPECT_FALSE(TimeSetting(against(closed)).isSynchronised());
}
