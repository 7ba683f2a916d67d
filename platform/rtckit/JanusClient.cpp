/*
 * Keeps one gateway session alive over a WebSocket and matches JSON answers to requests by
 * transaction number. open leads to the connected handler, which sends create; only its successful
 * answer sets session_, starts the keep-alive and emits sessionReady. Requests pass through send,
 * which files the callback in pending_; onText takes it out and runs it, or emits handleEvent for
 * plugin traffic nobody waits for. Socket errors, overdue answers and a lost session meet in fail,
 * where closing_ ensures that lost is emitted once per open.
 */
#include "JanusClient.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QNetworkRequest>

#include "LogMask.h"

namespace rtckit {

namespace {
constexpr int kKeepAliveMs = 20000;
constexpr int kReplyTimeoutMs = 15000;
// The largest message the room server sends is a room's publisher list (some KB for 64
// publishers); anything far beyond is refused before it is read into memory.
constexpr quint64 kMaxMessageBytes = 1 << 20;

// Ids can exceed 32 bits, where toInt would give 0. A missing id becomes 0, which the code treats
// as no session or no sender.
qint64 idOf(const QJsonValue& v) { return v.toVariant().toLongLong(); }
}  // namespace

JanusClient::JanusClient(QObject* parent) : QObject(parent) {
  connect(&socket_, &QWebSocket::connected, this, [this] {
    // The open timer covers only the connecting; from here the create request has its own reply
    // deadline.
    openTimer_.stop();
    send(QJsonObject{{"janus", "create"}}, [this](const Reply& r) {
      if (!r.ok) {
        fail(QStringLiteral("session refused: %1").arg(kvr::clipForLog(r.reason)));
        return;
      }
      session_ = idOf(r.data.value("id"));
      keepAlive_.start();
      emit sessionReady();
    });
  });
  socket_.setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
  socket_.setMaxAllowedIncomingFrameSize(kMaxMessageBytes);
  connect(&socket_, &QWebSocket::disconnected, this, [this] {
    if (socket_.closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
      fail(QStringLiteral("message from the room server over %1 bytes: connection dropped").arg(kMaxMessageBytes));
    else
      fail(QStringLiteral("connection closed"));
  });
  // An error and a disconnect can both report the same breakdown; fail passes on only the first.
  connect(&socket_, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
          [this](QAbstractSocket::SocketError) { fail(socket_.errorString()); });
  connect(&socket_, &QWebSocket::textMessageReceived, this, &JanusClient::onText);
  keepAlive_.setInterval(kKeepAliveMs);
  connect(&keepAlive_, &QTimer::timeout, this, [this] {
    if (session_) send(QJsonObject{{"janus", "keepalive"}}, nullptr);
  });
  openTimer_.setSingleShot(true);
  connect(&openTimer_, &QTimer::timeout, this, [this] { fail(QStringLiteral("no answer from the room server")); });
  replyTimer_.setInterval(1000);
  connect(&replyTimer_, &QTimer::timeout, this, [this] {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (const auto& p : qAsConst(pending_)) {
      // Checked once a second, so a request sent at 0 ms with its deadline at 15000 fails at the
      // first tick after that. One overdue answer ends the whole session.
      if (p.deadlineMs < now) {
        fail(QStringLiteral("request timed out"));
        // fail has emptied the hash being iterated, so the loop must not go on.
        return;
      }
    }
  });
}

JanusClient::~JanusClient() {
  close();
}

void JanusClient::open(const QUrl& url, int openTimeoutMs) {
  // Stays true after close or fail; clearing it lets the same client be opened again.
  closing_ = false;
  session_ = 0;
  QNetworkRequest request(url);
  // Qt 5 has no subprotocol API; the gateway drops clients that do not ask for it.
  request.setRawHeader("Sec-WebSocket-Protocol", "janus-protocol");
  openTimer_.start(openTimeoutMs);
  replyTimer_.start();
  socket_.open(request);
}

void JanusClient::close() {
  if (closing_) return;
  closing_ = true;
  keepAlive_.stop();
  openTimer_.stop();
  replyTimer_.stop();
  if (session_ && socket_.state() == QAbstractSocket::ConnectedState) {
    QJsonObject msg{{"janus", "destroy"}, {"session_id", session_}, {"transaction", QStringLiteral("bye")}};
    socket_.sendTextMessage(QString::fromUtf8(QJsonDocument(msg).toJson(QJsonDocument::Compact)));
    // Pushes the destroy message out before abort, which discards what is still unsent.
    socket_.flush();
  }
  session_ = 0;
  auto pending = std::move(pending_);
  pending_.clear();
  socket_.abort();
  Q_UNUSED(pending);  // callbacks are dropped: the owner asked for the close
}

void JanusClient::attach(Callback done) {
  send(QJsonObject{{"janus", "attach"}, {"plugin", "janus.plugin.videoroom"}}, std::move(done));
}

void JanusClient::ping(Callback done) {
  // Without a session nothing is sent and done is not called.
  if (!session_) return;
  send(QJsonObject{{"janus", "keepalive"}}, std::move(done), true);
}

void JanusClient::detach(qint64 handle) {
  if (!session_) return;
  send(QJsonObject{{"janus", "detach"}, {"handle_id", handle}}, nullptr);
}

void JanusClient::message(qint64 handle, const QJsonObject& body, const QJsonObject& jsep, Callback done) {
  QJsonObject msg{{"janus", "message"}, {"handle_id", handle}, {"body", body}};
  if (!jsep.isEmpty()) msg.insert("jsep", jsep);
  send(msg, std::move(done));
}

void JanusClient::send(QJsonObject msg, Callback done, bool ackIsAnswer) {
  if (socket_.state() != QAbstractSocket::ConnectedState) {
    if (done) {
      Reply r;
      r.reason = QStringLiteral("not connected");
      // Queued, so the callback does not run inside the caller's own request.
      QMetaObject::invokeMethod(this, [done, r] { done(r); }, Qt::QueuedConnection);
    }
    return;
  }
  // The counter is not reset by open, so an old number cannot match a request of a later
  // connection.
  const QString tx = QString::number(nextTransaction_++);
  msg.insert("transaction", tx);
  if (session_) msg.insert("session_id", session_);
  // Requests without a callback are not filed: they have no deadline and their answers are
  // ignored.
  if (done) pending_.insert(tx, Pending{std::move(done), QDateTime::currentMSecsSinceEpoch() + kReplyTimeoutMs, ackIsAnswer});
  socket_.sendTextMessage(QString::fromUtf8(QJsonDocument(msg).toJson(QJsonDocument::Compact)));
}

void JanusClient::onText(const QString& text) {
  const QJsonObject msg = QJsonDocument::fromJson(text.toUtf8()).object();
  const QString kind = msg.value("janus").toString();
  const QString tx = msg.value("transaction").toString();
  if (kind == QLatin1String("ack")) {
    // The real answer of a plugin request follows as an event; a keep-alive ends here.
    auto it = pending_.find(tx);
    if (it != pending_.end() && it->ackIsAnswer) {
      // Taken out before it runs, so the callback may send new requests or close the client.
      Callback done = pending_.take(tx).done;
      Reply r;
      r.ok = true;
      r.message = msg;
      done(r);
    }
    return;
  }
  const QJsonObject plugindata = msg.value("plugindata").toObject();
  // Plugin answers nest their data in plugindata; gateway answers such as create and attach carry
  // it at the top level.
  const QJsonObject data = plugindata.isEmpty() ? msg.value("data").toObject() : plugindata.value("data").toObject();
  if (!tx.isEmpty() && pending_.contains(tx)) {
    Callback done = pending_.take(tx).done;
    Reply r;
    r.message = msg;
    r.data = data;
    r.jsep = msg.value("jsep").toObject();
    if (kind == QLatin1String("error")) {
      const QJsonObject err = msg.value("error").toObject();
      r.code = err.value("code").toInt();
      r.reason = err.value("reason").toString();
    } else if (data.contains("error_code")) {
      r.code = data.value("error_code").toInt();
      r.reason = data.value("error").toString();
    } else {
      r.ok = true;
    }
    done(r);
    return;
  }
  // An error without a transaction is fatal only before a session exists; later ones are ignored.
  if (kind == QLatin1String("timeout") || (kind == QLatin1String("error") && tx.isEmpty() && session_ == 0)) {
    fail(QStringLiteral("session timed out"));
    return;
  }
  const qint64 sender = idOf(msg.value("sender"));
  if (sender && (kind == QLatin1String("event") || kind == QLatin1String("hangup") || kind == QLatin1String("detached") ||
                 kind == QLatin1String("webrtcup")))
    emit handleEvent(sender, data, msg);
}

void JanusClient::fail(const QString& why) {
  // abort below can signal a disconnect and so re-enter here; the flag is set first to stop that.
  if (closing_) return;
  closing_ = true;
  keepAlive_.stop();
  openTimer_.stop();
  replyTimer_.stop();
  session_ = 0;
  pending_.clear();
  socket_.abort();
  // Emitted last, with all state reset, so a slot may call open again. Pending callbacks were
  // dropped uncalled; this signal stands in for their answers.
  emit lost(why);
}

}  // namespace rtckit
