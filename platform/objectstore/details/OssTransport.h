#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QByteArray>
#include <QMap>
#include <QString>

#include "OssClient.h"

class QNetworkAccessManager;

namespace kvr::oss::details {

struct Endpoint {
  QString scheme = QStringLiteral("http");
  QString host;
  int port = -1;
  bool pathStyle = false;  // IP literals and localhost cannot take a bucket sub-domain
  static Endpoint parse(const std::string& text);
};

struct HttpRequest {
  QByteArray verb;
  std::string bucket, key;
  std::map<std::string, std::string> query;  // signed sub-resources and plain parameters
  std::map<std::string, std::string> headers;
  QByteArray body;
  QByteArray contentType;
  bool withMd5 = false;
  bool idempotent = true;
};

struct HttpResponse {
  int status = 0;  // 0: no answer (network failure or time-out)
  QByteArray body;
  QMap<QByteArray, QByteArray> headers;  // names lower-case
  std::string errorCode;
  std::string errorMessage;
  bool ok() const { return status >= 200 && status < 300; }
  OssError error() const;
};

// Byte counts of a transfer made of several requests; reports a total that never goes down.
class ProgressSink {
 public:
  ProgressSink(const TransferProgress& progress, int64_t total) : m_progress(progress), m_total(total) {}
  // The transfer begins: reports 0 of the total once.
  void begin();
  void slotBytes(int slot, int64_t bytes);
  void slotDone(int slot, int64_t bytes);
  void report();

 private:
  TransferProgress m_progress;
  int64_t m_total;
  int64_t m_done = 0;
  std::map<int, int64_t> m_inFlight;
  int64_t m_reported = 0;
};

class Transport {
 public:
  Transport(Endpoint endpoint, QByteArray id, QByteArray secret, ClientConfiguration config);
  ~Transport();

  // Fills request i just before it starts (a part's body is read only then); false fails the
  // run with `error`.
  using Prepare = std::function<bool(size_t, HttpRequest&, OssError* error)>;

  // Runs the requests with at most `parallel` in flight on the calling thread, starting the next
  // as soon as one ends; after the first failure no further request is started. `onDone` sees
  // each finished response; a request's body is dropped once it is done.
  std::vector<HttpResponse> run(std::vector<HttpRequest> requests, int parallel, ProgressSink* sink,
                                const std::function<void(size_t, HttpResponse&)>& onDone = {},
                                const Prepare& prepare = {}) const;
  HttpResponse run(const HttpRequest& request, ProgressSink* sink = nullptr) const;

 private:
  QNetworkAccessManager* manager() const;

  Endpoint m_endpoint;
  QByteArray m_id, m_secret;
  ClientConfiguration m_config;
  // One manager per transport and thread keeps connections open between requests.
  mutable std::unique_ptr<QNetworkAccessManager> m_manager;
};

QString xmlText(const QByteArray& xml, const QString& element);
std::vector<QString> xmlTexts(const QByteArray& xml, const QString& element);

}  // namespace kvr::oss::details
