#include "PageAddress.h"

#include <QRegularExpression>
#include <QSettings>
#include <QUrl>

#include "DirHelper.h"
#include "KVRConfig.h"

namespace PageAddress {

QString normalized(const QString& url) {
  QUrl u = QUrl(url.trimmed()).adjusted(QUrl::NormalizePathSegments | QUrl::RemoveFragment);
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

QStringList trustedPageAddresses() {
  // Same file and rule as the settings store; QSettings objects on one file share their data
  // within the process, so this sees unsaved changes too.
  QSettings s(DirHelper::getInstance()->configPath() + QStringLiteral("/config.ini"), QSettings::IniFormat);
  s.setIniCodec("UTF-8");
  auto on = [&s](const char* key) { return KVRConfig::textToBool(s.value(QLatin1String(key)).toString()); };
  if (on("Browser/MainDebugUrlSwitch")) return {s.value(QStringLiteral("Browser/MainDebugUrl")).toString()};
  if (on("Browser/MainGlobalAccSwitch"))
    return {
        s.value(QStringLiteral("Browser/MainGlobalAccUrl"), QString::fromUtf8(KVRConfig::kAcceleratedUrl)).toString()};
  const QString main = s.value(QStringLiteral("Browser/MainUrl")).toString();
  const QString cdn = s.value(QStringLiteral("Browser/CDNUrl"), QString::fromUtf8(KVRConfig::kCdnUrl)).toString();
  static const QRegularExpression schemeAndHost(QStringLiteral("(http|https)://(\\w+(\\.)?)+"));
  QString viaCdn = main;
  viaCdn.replace(schemeAndHost, cdn);
  QString plain = main;
  plain.replace(QStringLiteral("https"), QStringLiteral("http"));
  QString viaCdnPlain = viaCdn;
  viaCdnPlain.replace(QStringLiteral("https"), QStringLiteral("http"));
  return {main, viaCdn, plain, viaCdnPlain};
}

bool isTrustedPage(const QString& url) {
  const QString errorPage = normalized(KVRConfig::getInstance()->get404Url());
  if (normalized(url) == errorPage) return true;
  const QString from = origin(url);
  if (from.isEmpty()) return false;
  for (const QString& address : trustedPageAddresses())
    if (origin(address) == from) return true;
  return false;
}

}  // namespace PageAddress
