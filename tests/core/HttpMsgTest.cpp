/*
 * Runs HttpMsg against local servers that give canned or broken replies and compares the body each
 * blocking request returns. HttpMsg is built with a debug flag, three base addresses, a time limit
 * and optionally a size limit. An empty base argument means the currently selected base, while a
 * given one serves that single request. Transport failures, refused certificates and oversized
 * bodies come back as an empty reply, whereas an HTTP error status still yields its body.
 */
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>

#include "HttpMsg.h"
#include "LocalHttpServer.h"

using kvr::test::LocalHttpServer;

namespace {
// Leaves the hang, drop and cut settings at their defaults; tests that need a misbehaving server
// set them on the result.
LocalHttpServer::Reply reply(int status, QByteArray body) {
  LocalHttpServer::Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}
}  // namespace

TEST(HttpMsg, GetAndPostFormOnSelectedOrGivenBase) {
  LocalHttpServer main, secondary;
  // The main base ends in "api/", so the relative path "libs/guid.txt" becomes
  // "/api/libs/guid.txt" here and "/libs/guid.txt" on the secondary server. The differing bodies
  // tell which server answered.
  main.route("GET", "/api/libs/guid.txt", reply(200, "guid-1"));
  main.route("POST", "/api/doc/upload/sound", reply(200, R"({"retcode":1})"));
  secondary.route("GET", "/libs/guid.txt", reply(200, "其它"));
  HttpMsg http(false, main.baseUrl() + "api/", secondary.baseUrl(), "http://127.0.0.1:1/", 5000);

  EXPECT_EQ(http.RequestGet("libs/guid.txt", QString()), "guid-1");
  EXPECT_EQ(http.RequestGet("libs/guid.txt", secondary.baseUrl()), "其它");
  // Goes to the main server again, so the base given in the call before did not stick. The %26 has
  // to arrive still encoded: decoded, it would split lesson_token into two fields.
  EXPECT_EQ(http.RequestPostForm("doc/upload/sound", "lesson_token=a%26b&isUpload=1", QString()), R"({"retcode":1})");
  const auto post = main.requests().last();
  EXPECT_EQ(post.headers.value("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(post.body, "lesson_token=a%26b&isUpload=1");

  http.setUrl(3);  // unknown: unchanged
  EXPECT_EQ(http.selectedBase(), main.baseUrl() + "api/");
  http.setUrl(HttpMsg::UrlType_Secondary);
  EXPECT_EQ(http.RequestGet("libs/guid.txt", QString()), "其它");
}

TEST(HttpMsg, DebugSwitchSelectsTestBase) {
  LocalHttpServer test;
  test.route("GET", "/kelvorin/app/app_update", reply(200, "test-base"));
  // The first two bases lead to port 1, where a request would come back empty, so "test-base"
  // shows that the third was used.
  HttpMsg http(true, "https://127.0.0.1:1/", "https://127.0.0.1:1/", test.baseUrl(), 5000);
  EXPECT_TRUE(http.debugSwitch);
  EXPECT_EQ(http.RequestGet("kelvorin/app/app_update?app_id=com.kelvorin.mac", QString()), "test-base");
  EXPECT_EQ(test.requests().last().query, "app_id=com.kelvorin.mac");
}

TEST(HttpMsg, FailuresGiveTheEmptyReply) {
  LocalHttpServer server;
  server.route("GET", "/missing", reply(404, "custom not found page"));
  LocalHttpServer::Reply hang;
  hang.hang = true;
  server.route("GET", "/hang", hang);
  LocalHttpServer::Reply cut = reply(200, QByteArray(5000, 'a'));
  cut.cutAfter = 100;
  server.route("GET", "/cut", cut);
  LocalHttpServer::Reply drop;
  drop.drop = true;
  server.route("GET", "/drop", drop);

  QTcpServer closed;
  closed.listen(QHostAddress::LocalHost, 0);
  // Port 0 let the system pick a free port. It has to be read before close(), because serverPort()
  // returns 0 once the server stops listening.
  const QString refused = QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort());
  closed.close();

  LocalHttpServer tls(LocalHttpServer::Mode::SelfSignedTls);
  tls.route("GET", "/secret", reply(200, "must not arrive"));

  // The short limit of 800 ms lets the hang case end soon.
  HttpMsg http(false, server.baseUrl(), server.baseUrl(), server.baseUrl(), 800);
  EXPECT_EQ(http.RequestGet("missing", QString()), "custom not found page");
  EXPECT_EQ(http.RequestGet("hang", QString()), "");
  EXPECT_EQ(http.RequestGet("cut", QString()), "");
  EXPECT_EQ(http.RequestGet("drop", QString()), "");
  EXPECT_EQ(http.RequestGet("x", refused), "");
  EXPECT_EQ(http.RequestGet("secret", tls.baseUrl()), "");
  EXPECT_EQ(http.RequestGet("x", "not a url "), "");
}

// API answers are held in memory: one beyond the limit is refused, announced or not, and is
// not read to its end.
TEST(HttpMsg, ReplyBeyondTheSizeLimitIsAFailure) {
  // 102400 bytes: a body of exactly that size passes, and 102401 is refused.
  constexpr qint64 kLimit = 100 * 1024;
  LocalHttpServer server;
  server.route("GET", "/exact", reply(200, QByteArray(kLimit, 'a')));
  server.route("GET", "/over", reply(200, QByteArray(kLimit + 1, 'b')));
  server.route("POST", "/over", reply(200, QByteArray(kLimit + 1, 'c')));
  HttpMsg http(false, server.baseUrl(), server.baseUrl(), server.baseUrl(), 30000, kLimit);
  EXPECT_EQ(http.RequestGet("exact", QString()).size(), kLimit);
  bool tooLarge = false;
  EXPECT_EQ(http.RequestGet("over", QString(), -1, -1, &tooLarge), "");
  EXPECT_TRUE(tooLarge);
  EXPECT_EQ(http.RequestPostForm("over", "a=1", QString()), "");
  // A request's own, smaller limit.
  EXPECT_EQ(http.RequestGet("exact", QString(), -1, 64, &tooLarge), "");
  EXPECT_TRUE(tooLarge);
  // The flag is still true from the call before, so this also checks that a successful request
  // resets it.
  EXPECT_EQ(http.RequestGet("exact", QString(), -1, -1, &tooLarge).size(), kLimit);
  EXPECT_FALSE(tooLarge);

  // A server that announces no length and sends until it has sent 64 MiB.
  constexpr qint64 kEndless = 64 * 1024 * 1024;
  QTcpServer endless;
  ASSERT_TRUE(endless.listen(QHostAddress::LocalHost, 0));
  qint64 sent = 0;
  bool closed = false;
  // This server lives in the test's own thread, so its slots run while RequestGet waits in an
  // event loop. The counters therefore need no lock.
  QObject::connect(&endless, &QTcpServer::newConnection, [&] {
    QTcpSocket* socket = endless.nextPendingConnection();
    const QByteArray chunk(64 * 1024, 'x');
    auto more = [socket, chunk, &sent, kEndless] {
      // Keeps a little in flight, as a server writing as fast as the client reads would.
      if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesToWrite() >= 4 * chunk.size()) return;
      if (sent >= kEndless) {
        socket->disconnectFromHost();
        return;
      }
      // Counts what the socket accepted for sending, which can run ahead of what the client has
      // read.
      sent += socket->write(chunk);
    };
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, more] {
      socket->readAll();
      // With no Content-Length the body ends when the connection closes, so the client can detect
      // the excess only by counting as it reads.
      socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n");
      more();
    });
    // Each completed write triggers the next chunk, which keeps the stream going without a loop
    // that would block the thread.
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, &closed] {
      closed = true;
      // Deletion is deferred because the socket is still emitting this signal.
      socket->deleteLater();
    });
  });
  const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(endless.serverPort());
  EXPECT_EQ(http.RequestGet("update", base, -1, -1, &tooLarge), "");
  EXPECT_TRUE(tooLarge);
  // The bound of 32 MiB is far above the 100 KiB limit to leave room for data held in socket
  // buffers.
  EXPECT_LT(sent, kEndless / 2);  // the client stopped reading long before
}
