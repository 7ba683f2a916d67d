/*
 * Sends blocking HTTP requests and returns the reply as text. GET and form POST share request(),
 * which joins base and path, starts the transfer and waits in a local event loop. The wait ends
 * when the reply finishes, the timer fires or the body collector calls its quit callback.
 * Afterwards the outcome is sorted into too large, timed out, failed or answered, and the
 * unsuccessful ones are logged without the base or query.
 */
#include "HttpMsg.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QTimer>
#include <QUrl>

#include "Deployment.h"
#include "DirHelper.h"
#include "KVRConfig.h"
#include "ReplyBody.h"
#include "TSpdlog.h"

HttpMsg* HttpMsg::getInstance() {
  // The debug switch and limits are read once, on first use, so later edits to either settings
  // file count from the next start. An absent switch reads as empty text, hence false, and selects
  // the main base.
  static HttpMsg* instance = [] {
    QSettings config(DirHelper::getInstance()->configPath() + QStringLiteral("/config.ini"), QSettings::IniFormat);
    const bool debug = KVRConfig::textToBool(config.value(QStringLiteral("Browser/MainDebugUrlSwitch")).toString());
    const Deployment& d = Deployment::instance();
    return new HttpMsg(debug, d.value(Deployment::kApiMainBase), d.value(Deployment::kApiSecondaryBase),
                       d.value(Deployment::kApiTestBase), d.intValue(Deployment::kHttpTimeoutMs, 15000),
                       d.intValue(Deployment::kHttpMaxReplyBytes, int(kDefaultMaxReplyBytes)));
  }();
  return instance;
}

// m_base is initialised from the members, since the parameters have been moved from by then. This
// needs the three bases declared before m_base in the class.
HttpMsg::HttpMsg(bool debug, QString mainBase, QString secondaryBase, QString testBase, int timeoutMs,
                 qint64 maxReplyBytes)
    : debugSwitch(debug),
      m_mainBase(std::move(mainBase)),
      m_secondaryBase(std::move(secondaryBase)),
      m_testBase(std::move(testBase)),
      m_base(debug ? m_testBase : m_mainBase),
      m_timeoutMs(timeoutMs),
      m_maxReplyBytes(maxReplyBytes > 0 ? maxReplyBytes : kDefaultMaxReplyBytes) {}

void HttpMsg::setUrl(int type) {
  switch (type) {
    case UrlType_Main: m_base = m_mainBase; break;
    case UrlType_Secondary: m_base = m_secondaryBase; break;
    case UrlType_Test: m_base = m_testBase; break;
    // An unknown type keeps the base already selected.
    default: break;
  }
}

QString HttpMsg::RequestGet(const QString& path, const QString& base, int timeoutMs, qint64 maxReplyBytes,
                            bool* tooLarge) {
  // A null body is what selects GET; a POST with an empty body still passes a pointer.
  return request(path, base, nullptr, timeoutMs, maxReplyBytes, tooLarge);
}

QString HttpMsg::RequestPostForm(const QString& path, const QByteArray& body, const QString& base) {
  // The body must already be URL-encoded, because it is sent unchanged under the form content
  // type.
  return request(path, base, &body);
}

QString HttpMsg::request(const QString& path, const QString& base, const QByteArray* body, int timeoutMs,
                         qint64 maxReplyBytes, bool* tooLarge) {
  if (tooLarge) *tooLarge = false;
  // Captured before waiting: a setUrl made during the wait affects later requests only.
  const QString address = (base.isEmpty() ? m_base : base) + path;
  const QUrl url(address);
  // Only the path goes to the log: bases and queries belong to the deployment.
  const QString what = (body ? QStringLiteral("POST ") : QStringLiteral("GET ")) + url.path();
  // Also catches an unset base: an empty base with the path /api/x has no scheme, so the call ends
  // here with empty text.
  if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
    TSpdlog::getInstance()->netError(QStringLiteral("HTTP请求地址无效: ") + what);
    return QString();
  }

  // A manager per call belongs to the calling thread, and carries no cookies or connections over
  // to the next request.
  QNetworkAccessManager manager;
  QNetworkRequest request(url);
  // Redirects are followed, except from https down to http.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  QNetworkReply* reply;
  if (body) {
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setHeader(QNetworkRequest::ContentLengthHeader, body->size());
    reply = manager.post(request, *body);
  } else {
    reply = manager.get(request);
  }

  const qint64 limit = maxReplyBytes > 0 ? maxReplyBytes : m_maxReplyBytes;
  // Declared before the body collector, whose callback refers to it and so must not outlive it.
  QEventLoop loop;
  kvr::ReplyBody replyBody(reply, limit, [&loop] { loop.quit(); });
  QTimer timer;
  timer.setSingleShot(true);
  bool timedOut = false;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // The flag tells a timeout from the other ways the loop can end. The timer is not restarted by
  // arriving data, so it limits the whole request.
  QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
    timedOut = true;
    loop.quit();
  });
  timer.start(timeoutMs > 0 ? timeoutMs : m_timeoutMs);
  // A reply that has already finished will not signal again, and waiting for it would last until
  // the timeout. Mouse and key events are held back during the wait, but timers and queued slots
  // still run, so callers can be re-entered.
  if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  if (!timedOut) replyBody.take();

  QString result;
  // Tested before the timeout, so a reply refused for its size is reported as such even if the
  // timer fired as well.
  if (replyBody.tooLarge()) {
    if (tooLarge) *tooLarge = true;
    TSpdlog::getInstance()->netError(QStringLiteral("HTTP回复过大: %1 limit:%2").arg(what).arg(limit));
  } else if (timedOut) {
    reply->abort();
    TSpdlog::getInstance()->netError(QStringLiteral("HTTP请求超时: ") + what);
  } else {
    result = QString::fromUtf8(replyBody.bytes());
    if (reply->error() != QNetworkReply::NoError) {
      // Stays 0 when no HTTP answer arrived. For example, a 404 is Qt error 203, above
      // ContentAccessDenied at 201, and keeps its body; a refused connection is error 1 and clears
      // it.
      const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      TSpdlog::getInstance()->netError(QStringLiteral("HTTP请求失败: %1 status:%2 error:%3")
                                           .arg(what)
                                           .arg(status)
                                           .arg(static_cast<int>(reply->error())));
      // An error status with a complete body is still the caller's to read (codes from 200 on
      // are answered HTTP errors); a transport failure or a cut body gives "".
      if (reply->error() < QNetworkReply::ContentAccessDenied) result.clear();
    }
  }
  reply->deleteLater();
  return result;
}
