/*
 * Sends signed HTTP requests to an object store and waits for them on the calling thread, inside a
 * local event loop. The batch form of `run` keeps a window of requests open: `start` builds URL,
 * headers and signature and connects the reply, while `finish` turns an ended reply into a
 * response and either starts the request again or frees its place. Freeing a place quits the event
 * loop, so the outer loop can fill the window again. Both feed the progress sink, with the request
 * index as slot number. The single-request form takes the same path.
 */
#include "details/OssTransport.h"

#include <memory>

#include <QDateTime>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QXmlStreamReader>

#include "OssSigning.h"

namespace kvr::oss::details {

Endpoint Endpoint::parse(const std::string& text) {
  QString t = QString::fromStdString(text).trimmed();
  if (!t.contains(QLatin1String("://"))) t = QStringLiteral("http://") + t;
  const QUrl url(t);
  Endpoint e;
  e.scheme = url.scheme().toLower();
  e.host = url.host();
  e.port = url.port();
  e.pathStyle = !QHostAddress(e.host).isNull() || e.host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0;
  return e;
}

// A code set by the transport wins. Otherwise the XML body is searched, and a body without a code
// still yields one: an empty 503 answer becomes "HttpStatus503".
OssError HttpResponse::error() const {
  OssError e;
  e.status = status;
  e.code = errorCode;
  e.message = errorMessage;
  if (status > 0 && e.code.empty()) {
    e.code = xmlText(body, QStringLiteral("Code")).toStdString();
    e.message = xmlText(body, QStringLiteral("Message")).toStdString();
    if (e.code.empty()) e.code = "HttpStatus" + std::to_string(status);
  }
  return e;
}

void ProgressSink::begin() {
  if (m_progress.Handler && m_total > 0) m_progress.Handler(0, 0, m_total, m_progress.UserData);
}

// `bytes` is the slot's whole count for the current attempt, not an increment, so passing 0 resets
// the slot before a retry.
void ProgressSink::slotBytes(int slot, int64_t bytes) {
  m_inFlight[slot] = bytes;
  report();
}

void ProgressSink::slotDone(int slot, int64_t bytes) {
  m_inFlight.erase(slot);
  m_done += bytes;
  report();
}

// With 100 bytes done and slots at 30 and 20, 150 is reported. If the second slot restarts at 0
// the sum drops to 130, and the handler stays silent until the sum passes 150 again.
void ProgressSink::report() {
  int64_t now = m_done;
  for (const auto& s : m_inFlight) now += s.second;
  if (now > m_total) now = m_total;
  if (now <= m_reported) return;  // retries and restarts never move it back
  const int64_t increment = now - m_reported;
  m_reported = now;
  if (m_progress.Handler) m_progress.Handler(static_cast<size_t>(increment), now, m_total, m_progress.UserData);
}

Transport::Transport(Endpoint endpoint, QByteArray id, QByteArray secret, ClientConfiguration config)
    : m_endpoint(std::move(endpoint)), m_id(std::move(id)), m_secret(std::move(secret)), m_config(config) {}

Transport::~Transport() {
  // A manager belongs to the thread that made it.
  if (m_manager && m_manager->thread() != QThread::currentThread()) m_manager.release()->deleteLater();
}

// A call from another thread replaces the manager. The old one is released to `deleteLater`, so
// its own thread's event loop destroys it.
QNetworkAccessManager* Transport::manager() const {
  if (m_manager && m_manager->thread() != QThread::currentThread()) m_manager.release()->deleteLater();
  if (!m_manager) m_manager = std::make_unique<QNetworkAccessManager>();
  return m_manager.get();
}

namespace {
// An empty value leaves the bare name: partNumber=2 with an empty uploads gives
// "?partNumber=2&uploads".
QByteArray encodeQuery(const std::map<std::string, std::string>& query) {
  QByteArray q;
  for (const auto& p : query) {
    q += q.isEmpty() ? '?' : '&';
    q += QUrl::toPercentEncoding(QString::fromStdString(p.first));
    if (!p.second.empty()) q += '=' + QUrl::toPercentEncoding(QString::fromStdString(p.second));
  }
  return q;
}

// One request's state across all its attempts. The lambdas hold raw pointers to it, so it lives on
// the heap, where growth of the `flights` vector does not move it.
struct Flight {
  size_t index = 0;
  int attempt = 0;
  QPointer<QNetworkReply> reply;
  std::unique_ptr<QTimer> timer;
  bool timedOut = false;
};
}  // namespace

HttpResponse Transport::run(const HttpRequest& request, ProgressSink* sink) const {
  return run(std::vector<HttpRequest>{request}, 1, sink).front();
}

std::vector<HttpResponse> Transport::run(std::vector<HttpRequest> requests, int parallel, ProgressSink* sink,
                                         const std::function<void(size_t, HttpResponse&)>& onDone,
                                         const Prepare& prepare) const {
  std::vector<HttpResponse> out(requests.size());
  for (auto& r : out) {
    r.errorCode = "NotStarted";
    r.errorMessage = "an earlier request failed";
  }
  if (requests.empty()) return out;
  std::vector<std::unique_ptr<Flight>> flights;
  QNetworkAccessManager& nam = *manager();
  QEventLoop loop;
  size_t next = 0;
  bool failed = false;
  int inFlight = 0;

  // Declared ahead of its body because `finish` calls it for a retry and it connects replies to
  // `finish`.
  std::function<void(Flight*)> start;
  auto finish = [&](Flight* f) {
    QNetworkReply* reply = f->reply;
    f->timer->stop();
    HttpResponse resp;
    resp.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    resp.body = reply->readAll();
    for (const auto& h : reply->rawHeaderPairs()) resp.headers.insert(h.first.toLower(), h.second);
    if (resp.ok() && reply->error() != QNetworkReply::NoError) resp.status = 0;  // cut off mid-body
    if (resp.status == 0) {
      resp.errorCode = f->timedOut ? "Timeout" : "Network";
      resp.errorMessage = f->timedOut ? "no answer within the time limit" : reply->errorString().toStdString();
    }
    reply->deleteLater();
    const HttpRequest& req = requests[f->index];
    // No answer and 5xx may pass with time; a 4xx is final. With maxRetries 2 a request is sent at
    // most three times, and once another request has failed there are no more retries.
    const bool retryable = resp.status == 0 || resp.status >= 500;
    if (!resp.ok() && retryable && req.idempotent && f->attempt < m_config.maxRetries && !failed) {
      ++f->attempt;
      if (sink) sink->slotBytes(static_cast<int>(f->index), 0);
      // A retry keeps its place in the window: `inFlight` is unchanged and the event loop goes on.
      start(f);
      return;
    }
    --inFlight;
    if (sink) {
      // Must come before the request body is cleared below, since uploads are counted by its size.
      if (resp.ok())
        sink->slotDone(static_cast<int>(f->index), req.verb == "GET" ? resp.body.size() : req.body.size());
      else
        sink->slotBytes(static_cast<int>(f->index), 0);
    }
    if (!resp.ok()) failed = true;
    requests[f->index].body.clear();  // parts in flight only: memory stays at the window
    if (onDone) onDone(f->index, resp);  // may take the body, so large downloads are not kept
    out[f->index] = std::move(resp);
    loop.quit();
  };

  // Serves first sends and retries alike, so each attempt gets a fresh date and signature.
  start = [&](Flight* f) {
    const HttpRequest& req = requests[f->index];
    QByteArray path = "/";
    QString host = m_endpoint.host;
    const QByteArray key = QUrl::toPercentEncoding(QString::fromStdString(req.key), "/");
    // Bucket "b" and key "a/x y" give the path "/b/a/x%20y" in path style; otherwise the host gets
    // the prefix "b." and the path is "/a/x%20y". Slashes in the key stay unescaped.
    if (!req.bucket.empty()) {
      if (m_endpoint.pathStyle)
        path += QUrl::toPercentEncoding(QString::fromStdString(req.bucket)) + '/' + key;
      else {
        host = QString::fromStdString(req.bucket) + QLatin1Char('.') + host;
        path += key;
      }
    }
    QByteArray urlText = m_endpoint.scheme.toLatin1() + "://" + host.toLatin1();
    if (m_endpoint.port > 0) urlText += ':' + QByteArray::number(m_endpoint.port);
    urlText += path + encodeQuery(req.query);
    QNetworkRequest nr(QUrl::fromEncoded(urlText, QUrl::StrictMode));
    nr.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    nr.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Keeps Qt from requesting and unpacking gzip, so body sizes and progress count the bytes as
    // transferred.
    nr.setRawHeader("Accept-Encoding", "identity");

    // Date, MD5 and content type are sent from this same structure, because the signature holds
    // only if the signed values equal the sent ones.
    SignInput sign;
    sign.verb = req.verb;
    sign.date = httpDate(QDateTime::currentDateTimeUtc());
    sign.bucket = QString::fromStdString(req.bucket);
    sign.key = QString::fromStdString(req.key);
    sign.subresources = req.query;
    sign.headers = req.headers;
    if (req.withMd5) sign.contentMd5 = contentMd5(req.body);
    const bool hasBody = req.verb == "PUT" || req.verb == "POST";
    if (hasBody)
      sign.contentType = req.contentType.isEmpty() ? QByteArray("application/octet-stream") : req.contentType;
    nr.setRawHeader("Date", sign.date);
    if (!sign.contentMd5.isEmpty()) nr.setRawHeader("Content-MD5", sign.contentMd5);
    if (hasBody) nr.setRawHeader("Content-Type", sign.contentType);
    for (const auto& h : req.headers)
      nr.setRawHeader(QByteArray::fromStdString(h.first), QByteArray::fromStdString(h.second));
    nr.setRawHeader("Authorization", authorization(m_id, m_secret, sign));

    QNetworkReply* reply = nullptr;
    if (req.verb == "GET")
      reply = nam.get(nr);
    else if (req.verb == "HEAD")
      reply = nam.head(nr);
    else if (req.verb == "DELETE")
      reply = nam.deleteResource(nr);
    else
      reply = nam.sendCustomRequest(nr, req.verb, req.body);
    f->reply = reply;
    f->timedOut = false;
    if (!f->timer) {
      f->timer = std::make_unique<QTimer>();
      f->timer->setSingleShot(true);
      QObject::connect(f->timer.get(), &QTimer::timeout, [f] {
        // Set before the abort, because the abort ends the reply and leads to `finish`, which
        // reads the flag.
        f->timedOut = true;
        if (f->reply) f->reply->abort();
      });
    }
    // The first wait is bounded by the connect limit. Each later sign of life restarts the timer
    // with the request limit, so it bounds silence and not the total duration.
    f->timer->start(m_config.connectTimeoutMs);
    auto alive = [this, f] { f->timer->start(m_config.requestTimeoutMs); };
    const int slot = static_cast<int>(f->index);
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [alive, sink, slot, hasBody](qint64 sent, qint64) {
      alive();
      if (sink && hasBody) sink->slotBytes(slot, sent);
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [alive, sink, slot, &req](qint64 received, qint64) {
                       alive();
                       if (sink && req.verb == "GET") sink->slotBytes(slot, received);
                     });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, alive);
    QObject::connect(reply, &QNetworkReply::finished, reply, [&finish, f] { finish(f); });
  };

  while (true) {
    while (!failed && next < requests.size() && inFlight < parallel) {
      OssError error;
      // A refused preparation leaves `next` in place and stops new starts, but requests already in
      // flight are still waited for.
      if (prepare && !prepare(next, requests[next], &error)) {
        out[next].errorCode = error.code;
        out[next].errorMessage = error.message;
        failed = true;
        break;
      }
      auto f = std::make_unique<Flight>();
      f->index = next++;
      ++inFlight;
      Flight* raw = f.get();
      flights.push_back(std::move(f));
      start(raw);
    }
    if (inFlight == 0) break;
    if (loop.exec() < 0) {
      // The thread is being ended and no event will be delivered any more: the requests in
      // flight end here as failures.
      for (auto& f : flights) {
        if (!f->reply || f->reply->isFinished()) continue;
        // Disconnected first, since the abort would otherwise emit `finished` and run `finish`,
        // which could start the request again.
        QObject::disconnect(f->reply, nullptr, nullptr, nullptr);
        f->timer->stop();
        f->reply->abort();
        f->reply->deleteLater();
        out[f->index].errorCode = "Aborted";
        out[f->index].errorMessage = "the worker thread is ending";
      }
      break;
    }
  }
  return out;
}

QString xmlText(const QByteArray& xml, const QString& element) {
  const auto all = xmlTexts(xml, element);
  return all.empty() ? QString() : all.front();
}

// Matches the local name at any depth. The reader also stops at malformed XML, so a body that is
// not XML gives an empty or partial list instead of an error.
std::vector<QString> xmlTexts(const QByteArray& xml, const QString& element) {
  std::vector<QString> out;
  QXmlStreamReader r(xml);
  while (!r.atEnd()) {
    if (r.readNext() == QXmlStreamReader::StartElement && r.name() == element)
      out.push_back(r.readElementText(QXmlStreamReader::IncludeChildElements));
  }
  return out;
}

}  // namespace kvr::oss::details
