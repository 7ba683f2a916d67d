// What the engine takes from a room server that misbehaves: a scripted WebSocket server speaking
// just enough of the gateway's protocol.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

#include "JanusClient.h"
#include "RtcEngine.h"
#include "TestEnv.h"
#include "TestSources.h"

using namespace kvr::test;
using namespace rtckit;

namespace {

class FakeRoomServer : public QObject {
 public:
  // What it does after a client joined (or asked to join) a room.
  enum class Join { Accept, AcceptThenDrop, RefuseRetryable };
  Join join = Join::Accept;
  QString refusal;             // reason of a refused join
  qint64 sendAfterSession = 0; // bytes of a message sent as soon as a session exists
  int connections = 0;

  FakeRoomServer() : server_(QStringLiteral("fake"), QWebSocketServer::NonSecureMode) {
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QWebSocketServer::newConnection, this, [this] {
      while (QWebSocket* s = server_.nextPendingConnection()) {
        ++connections;
        s->setParent(this);
        connect(s, &QWebSocket::textMessageReceived, this, [this, s](const QString& t) { onText(s, t); });
        connect(s, &QWebSocket::disconnected, s, &QObject::deleteLater);
      }
    });
  }
  QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server_.serverPort())); }

 private:
  static void send(QWebSocket* s, const QJsonObject& o) {
    s->sendTextMessage(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
  }
  void onText(QWebSocket* s, const QString& text) {
    const QJsonObject m = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString kind = m.value("janus").toString();
    const QJsonValue tx = m.value("transaction");
    if (kind == "create") {
      send(s, {{"janus", "success"}, {"transaction", tx}, {"data", QJsonObject{{"id", 11}}}});
      if (sendAfterSession > 0) {
        const QString big(int(sendAfterSession), QLatin1Char('x'));
        send(s, {{"janus", "event"}, {"sender", 12}, {"plugindata", QJsonObject{{"data", QJsonObject{{"pad", big}}}}}});
      }
    } else if (kind == "attach") {
      send(s, {{"janus", "success"}, {"transaction", tx}, {"data", QJsonObject{{"id", 12}}}});
    } else if (kind == "keepalive") {
      send(s, {{"janus", "ack"}, {"transaction", tx}});
    } else if (kind == "message") {
      const QJsonObject body = m.value("body").toObject();
      const QString request = body.value("request").toString();
      if (request == "create") {
        send(s, {{"janus", "success"}, {"transaction", tx}, {"plugindata", QJsonObject{{"data", QJsonObject{{"videoroom", "created"}}}}}});
      } else if (request == "join") {
        send(s, {{"janus", "ack"}, {"transaction", tx}});
        QJsonObject data{{"videoroom", "joined"}, {"id", body.value("id")}, {"private_id", 5}, {"publishers", QJsonArray()}};
        if (join == Join::RefuseRetryable) data = QJsonObject{{"videoroom", "event"}, {"error_code", 436}, {"error", refusal}};
        send(s, {{"janus", "event"}, {"transaction", tx}, {"sender", 12}, {"plugindata", QJsonObject{{"data", data}}}});
        if (join == Join::AcceptThenDrop) s->close();
      } else {
        send(s, {{"janus", "ack"}, {"transaction", tx}});
      }
    }
  }

  QWebSocketServer server_;
};

struct Events : EngineEvents {
  int joins = 0;
  void onJoined(const QString&, const QString&) override { ++joins; }
};

EngineConfig configFor(const QUrl& url, QStringList* lines) {
  EngineConfig c;
  c.kit = "zego";
  c.serverUrl = url;
  c.statsIntervalMs = 0;
  c.reconnectMaxDelayMs = 4000;
  c.logSink = [lines](bool, const QString& line) { lines->append(line); };
  return c;
}

}  // namespace

// A message far beyond anything the room server sends is refused before it is read: the
// connection is dropped with a reason that says so.
TEST(RoomServerInput, OversizeMessageDropsTheConnection) {
  FakeRoomServer server;
  server.sendAfterSession = 4 << 20;
  JanusClient client;
  QString why;
  bool ready = false;
  QObject::connect(&client, &JanusClient::sessionReady, [&] { ready = true; });
  QObject::connect(&client, &JanusClient::lost, [&](const QString& w) { why = w; });
  client.open(server.url());
  ASSERT_TRUE(waitFor([&] { return !why.isEmpty(); }, 20000)) << "the oversize message was taken";
  EXPECT_TRUE(ready);
  EXPECT_TRUE(why.contains("over 1048576 bytes")) << why.toStdString();
}

// A server that refuses every join with a huge reason: each retry's log line holds a cut reason.
TEST(RoomServerInput, RefusalReasonsAreLoggedCut) {
  FakeRoomServer server;
  server.join = FakeRoomServer::Join::RefuseRetryable;
  server.refusal = QString(100000, QLatin1Char('r'));
  QStringList lines;
  Engine engine(configFor(server.url(), &lines));
  engine.joinRoom("lesson-20", "student");
  ASSERT_TRUE(waitFor([&] { return server.connections >= 3; }, 20000));
  int mentioning = 0;
  for (const QString& line : lines) {
    EXPECT_LT(line.size(), 2300) << line.left(200).toStdString();
    if (line.contains("rrrr")) ++mentioning;
  }
  EXPECT_GE(mentioning, 2);
}

// A server that drops every join right after it is made: the rejoins back off as for any other
// loss (250 ms doubling to 4 s) rather than starting at the shortest delay after each join.
TEST(RoomServerInput, BackOffHoldsUntilAJoinedRoomHasLasted) {
  FakeRoomServer server;
  server.join = FakeRoomServer::Join::AcceptThenDrop;
  QStringList lines;
  Events events;
  TestSources quiet;
  setTestSources(quiet);
  Engine engine(configFor(server.url(), &lines));
  engine.setEvents(&events);
  engine.joinRoom("lesson-21", "student");
  ASSERT_TRUE(waitFor([&] { return events.joins == 1; }, 10000));
  waitFor([] { return false; }, 6000);
  setTestSources(quiet, false);
  // 250 + 500 + 1000 + 2000 ms of waiting in 6 s, plus the joins themselves: at most 6.
  EXPECT_LE(server.connections, 6) << lines.join('\n').right(2000).toStdString();
  EXPECT_GE(server.connections, 3);
}
