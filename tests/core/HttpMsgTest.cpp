#include <gtest/gtest.h>

#include <QTcpServer>

#include "HttpMsg.h"
#include "LocalHttpServer.h"

using kvr::test::LocalHttpServer;

namespace {
LocalHttpServer::Reply reply(int status, QByteArray body) {
  LocalHttpServer::Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}
}  // namespace

TEST(HttpMsg, GetAndPostFormOnSelectedOrGivenBase) {
  LocalHttpServer main, secondary;
  main.route("GET", "/api/libs/guid.txt", reply(200, "guid-1"));
  main.route("POST", "/api/doc/upload/sound", reply(200, R"({"retcode":1})"));
  secondary.route("GET", "/libs/guid.txt", reply(200, "其它"));
  HttpMsg http(false, main.baseUrl() + "api/", secondary.baseUrl(), "http://127.0.0.1:1/", 5000);

  EXPECT_EQ(http.RequestGet("libs/guid.txt", QString()), "guid-1");
  EXPECT_EQ(http.RequestGet("libs/guid.txt", secondary.baseUrl()), "其它");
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
  const QString refused = QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort());
  closed.close();

  LocalHttpServer tls(LocalHttpServer::Mode::SelfSignedTls);
  tls.route("GET", "/secret", reply(200, "must not arrive"));

  HttpMsg http(false, server.baseUrl(), server.baseUrl(), server.baseUrl(), 800);
  EXPECT_EQ(http.RequestGet("missing", QString()), "custom not found page");
  EXPECT_EQ(http.RequestGet("hang", QString()), "");
  EXPECT_EQ(http.RequestGet("cut", QString()), "");
  EXPECT_EQ(http.RequestGet("drop", QString()), "");
  EXPECT_EQ(http.RequestGet("x", refused), "");
  EXPECT_EQ(http.RequestGet("secret", tls.baseUrl()), "");
  EXPECT_EQ(http.RequestGet("x", "not a url "), "");
}
