#include "LogMask.h"

#include <QRegularExpression>

namespace {

// Key names ending in one of these words are credentials ("userSig", "access_token").
const QString kKeyPattern = QStringLiteral("[A-Za-z0-9_]*(?:token|sig|password|passwd|pwd)");

QString keyAlternation(const QStringList& extraKeys) {
  QStringList parts{kKeyPattern};
  for (const QString& key : extraKeys) {
    if (!key.isEmpty()) parts << QRegularExpression::escape(key);
  }
  return QStringLiteral("(?:") + parts.join(QLatin1Char('|')) + QLatin1Char(')');
}

QString maskWith(const QString& text, const QString& keys) {
  if (text.isEmpty()) return text;
  const auto opts = QRegularExpression::CaseInsensitiveOption;
  const QString masked = QString::fromLatin1(kvr::kMaskedValue);
  QString out = text;

  static thread_local QHash<QString, QRegularExpression> cache;
  auto rx = [&](const QString& id, const QString& pattern) -> const QRegularExpression& {
    const QString cacheKey = id + keys;
    auto it = cache.find(cacheKey);
    if (it == cache.end()) it = cache.insert(cacheKey, QRegularExpression(pattern, opts));
    return it.value();
  };
  // JSON carried inside a JSON string: \"token\":\"abc\"
  out.replace(rx(QStringLiteral("e"),
                 QStringLiteral("(\\\\\"") + keys + QStringLiteral("\\\\\"\\s*:\\s*)(\\\\\")(?:(?!\\\\\").)*(\\\\\")")),
              QStringLiteral("\\1\\2") + masked + QStringLiteral("\\3"));
  // Plain JSON string values: "token":"abc"
  out.replace(
      rx(QStringLiteral("j"), QStringLiteral("(\"") + keys + QStringLiteral("\"\\s*:\\s*\")(?:[^\"\\\\]|\\\\.)*(\")")),
      QStringLiteral("\\1") + masked + QStringLiteral("\\2"));
  // Plain JSON non-string values: "token":12345
  out.replace(rx(QStringLiteral("n"),
                 QStringLiteral("(\"") + keys + QStringLiteral("\"\\s*:\\s*)(?![\"\\s\\[{]|null\\b)[^,}\\]\\s]+")),
              QStringLiteral("\\1") + masked);
  // Query, form and key:value texts: token=abc&x=1, sig:abc, pwd='abc'
  out.replace(rx(QStringLiteral("q"), QStringLiteral("((?:^|[?&\\s,;({\\[])") + keys +
                                          QStringLiteral("\\s*[=:]\\s*)(?:\"[^\"]*\"|'[^']*'|[^&\\s,;\"'})\\]]+)")),
              QStringLiteral("\\1") + masked);
  return out;
}

}  // namespace

QString kvr::maskCredentials(const QString& text) {
  static const QString keys = keyAlternation({});
  return maskWith(text, keys);
}

QString kvr::maskCredentials(const QString& text, const QStringList& extraKeys) {
  return maskWith(text, keyAlternation(extraKeys));
}
