#pragma once

// Janus gateway client over one WebSocket (subprotocol "janus-protocol"): a session, its
// keep-alive, plugin handles, and transactions answered through callbacks. Main thread only.
#include <functional>

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

namespace rtckit {

class JanusClient : public QObject {
  Q_OBJECT
 public:
  // Result of a request: ok false with code/reason on a transport, gateway or plugin error.
  struct Reply {
    bool ok = false;
    int code = 0;
    QString reason;
    QJsonObject message;  // the whole answer
    QJsonObject data;     // plugindata.data, or data
    QJsonObject jsep;
  };
  using Callback = std::function<void(const Reply&)>;

  explicit JanusClient(QObject* parent = nullptr);
  ~JanusClient() override;

  // Opens the socket and creates a session; sessionReady or lost follows.
  void open(const QUrl& url, int openTimeoutMs = 5000);
  // Destroys the session (best effort) and closes the socket; no lost() afterwards.
  void close();
  bool hasSession() const { return session_ != 0; }

  void attach(Callback done);  // data.id = the handle id
  void detach(qint64 handle);
  void ping(Callback done);  // a keep-alive whose acknowledgement is the answer
  // A plugin request; the callback gets the final answer (the event after the ack).
  void message(qint64 handle, const QJsonObject& body, const QJsonObject& jsep, Callback done);

 signals:
  void sessionReady();
  void lost(const QString& why);  // socket closed/failed or session gone: every handle is gone
  // Plugin events without a pending transaction (room notifications), connections up, hangups.
  void handleEvent(qint64 handle, const QJsonObject& data, const QJsonObject& message);

 private:
  void send(QJsonObject msg, Callback done, bool ackIsAnswer = false);
  void onText(const QString& text);
  void fail(const QString& why);

  QWebSocket socket_;
  QTimer keepAlive_;
  QTimer openTimer_;
  QTimer replyTimer_;
  qint64 session_ = 0;
  quint64 nextTransaction_ = 1;
  struct Pending {
    Callback done;
    qint64 deadlineMs = 0;
    bool ackIsAnswer = false;
  };
  QHash<QString, Pending> pending_;
  bool closing_ = false;
};

}  // namespace rtckit
