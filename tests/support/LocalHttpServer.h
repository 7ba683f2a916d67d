#pragma once

#include <functional>
#include <memory>

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPair>
#include <QString>

namespace kvr::test {
class ServerThread;

// An HTTP/1.1 server on 127.0.0.1, port 0, running on its own thread, with scripted replies
// and faults and a log of the requests it received.
class LocalHttpServer {
 public:
  struct Request {
    QByteArray method;
    QByteArray target;  // path with query, as sent
    QByteArray path;    // without query
    QByteArray query;
    QMap<QByteArray, QByteArray> headers;  // names lower-cased
    QByteArray body;
  };
  struct Reply {
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    int delayMs = 0;     // wait before answering
    bool hang = false;   // never answer, keep the connection open
    int cutAfter = -1;   // send this many body bytes of the announced length, then close
    bool drop = false;   // close the connection without answering
  };
  using Handler = std::function<Reply(const Request&)>;
  // An answer the browser does not keep.
  static Reply content(const QByteArray& body, const QByteArray& type);

  enum class Mode { Plain, SelfSignedTls };
  explicit LocalHttpServer(Mode mode = Mode::Plain);
  ~LocalHttpServer();

  quint16 port() const { return m_port; }
  QString baseUrl() const;  // "http://127.0.0.1:<port>/" (https for TLS)

  // Exact path (without query); method "*" matches any. Later routes win over earlier ones.
  void route(const QByteArray& method, const QByteArray& path, const Reply& reply);
  // Serves the client's built page-side script at "/kvrqml.js"; false when it is missing.
  bool routePageScript();
  // Called for requests that no route matches (404 otherwise).
  void setFallback(Handler handler);

  QList<Request> requests() const;
  int requestCount(const QByteArray& path) const;

  // Internal: used by the server thread.
  Reply handle(const Request& request);

 private:
  mutable QMutex m_mutex;
  QList<QPair<QPair<QByteArray, QByteArray>, Reply>> m_routes;
  Handler m_fallback;
  QList<Request> m_log;
  quint16 m_port = 0;
  Mode m_mode;
  std::unique_ptr<ServerThread> m_thread;  // last: stops before the state it uses goes
};
}  // namespace kvr::test
