/*
 * Reduces page addresses to comparable forms and decides from them which pages the client listens
 * to. The trust check derives the error page and the set of allowed origins from the settings, and
 * rebuilds both when the settings' change count moves. These and the last answer sit in one static
 * cache, read and written under its mutex.
 */
#include "PageAddress.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QUrl>

#include "KVRConfig.h"

namespace PageAddress {

QString normalized(const QString& url) {
  QUrl u = QUrl(url.trimmed()).adjusted(QUrl::NormalizePathSegments | QUrl::RemoveFragment);
  // An address that does not parse comes back as given, not even trimmed.
  if (!u.isValid()) return url;
  u.setHost(u.host().toLower());
  const QString scheme = u.scheme().toLower();
  if ((scheme == QLatin1String("http") && u.port() == 80) || (scheme == QLatin1String("https") && u.port() == 443))
    u.setPort(-1);
  if (u.path().isEmpty() && !u.host().isEmpty()) u.setPath(QStringLiteral("/"));
  return u.toString(QUrl::FullyEncoded);
}

QString origin(const QString& url) {
  const QUrl u(url.trimmed());
  const QString scheme = u.scheme().toLower();
  if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || u.host().isEmpty()) return QString();
  const int port = u.port(scheme == QLatin1String("https") ? 443 : 80);
  return scheme + QStringLiteral("://") + u.host().toLower() + QLatin1Char(':') + QString::number(port);
}

QStringList trustedPageAddresses() { return KVRConfig::getInstance()->pageAddresses(); }

namespace {
// What the trust rule derived from the settings, and the last address asked about.
struct TrustCache {
  QMutex mutex;
  bool filled = false;
  quint64 changes = 0;
  QString errorPage;
  QSet<QString> origins;
  QString lastUrl;
  bool lastTrusted = false;
};

bool judge(const TrustCache& cache, const QString& url) {
  // Matched as a whole address, since an error page without an http(s) origin could not pass the
  // set test below.
  if (normalized(url) == cache.errorPage) return true;
  const QString from = origin(url);
  return !from.isEmpty() && cache.origins.contains(from);
}
}  // namespace

bool isTrustedPage(const QString& url) {
  static TrustCache cache;
  KVRConfig* config = KVRConfig::getInstance();
  QMutexLocker lock(&cache.mutex);
  // Read before the settings are: a change made meanwhile makes the next call read again.
  const quint64 changes = config->changeCount();
  if (!cache.filled || cache.changes != changes) {
    cache.errorPage = normalized(config->get404Url());
    cache.origins.clear();
    for (const QString& address : trustedPageAddresses()) {
      const QString from = origin(address);
      if (!from.isEmpty()) cache.origins.insert(from);
    }
    cache.changes = changes;
    cache.filled = true;
    // Judged again even for an unchanged address, because the kept answer came from the old
    // settings.
    cache.lastUrl = url;
    cache.lastTrusted = judge(cache, url);
  } else if (url != cache.lastUrl) {
    cache.lastUrl = url;
    cache.lastTrusted = judge(cache, url);
  }
  return cache.lastTrusted;
}

}  // namespace PageAddress
