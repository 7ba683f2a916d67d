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

// End of the JSON string that starts with the quote at `from` (index after the closing
// quote), or -1 when it is not closed.
int stringEnd(const QString& text, int from) {
  for (int i = from + 1; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('\\')) ++i;
    else if (text[i] == QLatin1Char('"')) return i + 1;
  }
  return -1;
}

// End of the value that starts at `from`: a string, a whole object or array, or a bare
// word. An object or array that never closes runs to the end of the text.
int valueEnd(const QString& text, int from) {
  const int n = text.size();
  if (from >= n) return n;
  const QChar first = text[from];
  if (first == QLatin1Char('"')) {
    const int end = stringEnd(text, from);
    return end < 0 ? n : end;
  }
  if (first == QLatin1Char('{') || first == QLatin1Char('[')) {
    int depth = 0;
    for (int i = from; i < n; ++i) {
      const QChar c = text[i];
      if (c == QLatin1Char('"')) {
        const int end = stringEnd(text, i);
        if (end < 0) return n;
        i = end - 1;
      } else if (c == QLatin1Char('{') || c == QLatin1Char('[')) {
        ++depth;
      } else if ((c == QLatin1Char('}') || c == QLatin1Char(']')) && --depth == 0) {
        return i + 1;
      }
    }
    return n;
  }
  int i = from;
  while (i < n && !text[i].isSpace() && text[i] != QLatin1Char(',') && text[i] != QLatin1Char('}') &&
         text[i] != QLatin1Char(']'))
    ++i;
  return i;
}

// The text a JSON string literal (quotes included) stands for.
QString decodeString(const QString& literal) {
  QString out;
  out.reserve(literal.size());
  for (int i = 1; i + 1 < literal.size(); ++i) {
    QChar c = literal[i];
    if (c != QLatin1Char('\\') || i + 2 >= literal.size()) {
      out += c;
      continue;
    }
    c = literal[++i];
    switch (c.unicode()) {
      case 'n': out += QLatin1Char('\n'); break;
      case 't': out += QLatin1Char('\t'); break;
      case 'r': out += QLatin1Char('\r'); break;
      case 'b': out += QLatin1Char('\b'); break;
      case 'f': out += QLatin1Char('\f'); break;
      case 'u': {
        bool ok = false;
        const ushort code = literal.mid(i + 1, 4).toUShort(&ok, 16);
        if (ok && i + 4 < literal.size() - 1) {
          out += QChar(code);
          i += 4;
        } else {
          out += c;
        }
        break;
      }
      default: out += c;
    }
  }
  return out;
}

QString encodeString(const QString& text) {
  QString out = QStringLiteral("\"");
  for (const QChar c : text) {
    if (c == QLatin1Char('"') || c == QLatin1Char('\\')) out += QLatin1Char('\\') + QString(c);
    else if (c == QLatin1Char('\n')) out += QStringLiteral("\\n");
    else if (c == QLatin1Char('\r')) out += QStringLiteral("\\r");
    else if (c == QLatin1Char('\t')) out += QStringLiteral("\\t");
    else if (c.unicode() < 0x20) out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    else out += c;
  }
  return out + QLatin1Char('"');
}

// Masks by the JSON structure: keys are read as the parser reads them ("\u0074oken" is
// "token"), and a credential's whole value goes, whatever its kind (string, number, array,
// object). A string that itself holds JSON is masked inside. Linear in the text at each level.
QString maskJson(const QString& text, const QRegularExpression& credentialKey, int depth = 0) {
  if (!text.contains(QLatin1Char('"')) || depth > 8) return text;
  const QString masked = QString::fromLatin1(kvr::kMaskedValue);
  const int n = text.size();
  QString out;
  out.reserve(n);
  int i = 0;
  while (i < n) {
    const int quote = text.indexOf(QLatin1Char('"'), i);
    if (quote < 0) {
      out += QStringView(text).mid(i);
      break;
    }
    out += QStringView(text).mid(i, quote - i);
    const int end = stringEnd(text, quote);
    if (end < 0) {
      out += QStringView(text).mid(quote);
      break;
    }
    const QString literal = text.mid(quote, end - quote);
    int colon = end;
    while (colon < n && text[colon].isSpace()) ++colon;
    if (colon < n && text[colon] == QLatin1Char(':')) {
      if (credentialKey.match(decodeString(literal)).hasMatch()) {
        int from = colon + 1;
        while (from < n && text[from].isSpace()) ++from;
        const int to = valueEnd(text, from);
        if (to > from && QStringView(text).mid(from, to - from) != QLatin1String("null")) {
          out += QStringView(text).mid(quote, from - quote);
          out += text[from] == QLatin1Char('"') ? QLatin1Char('"') + masked + QLatin1Char('"') : masked;
          i = to;
          continue;
        }
      }
      out += literal;
      i = end;
      continue;
    }
    const QString inner = decodeString(literal);
    const QString innerMasked = maskJson(inner, credentialKey, depth + 1);
    out += innerMasked == inner ? literal : encodeString(innerMasked);
    i = end;
  }
  return out;
}

QString maskWith(const QString& text, const QString& keys) {
  if (text.isEmpty()) return text;
  const auto opts = QRegularExpression::CaseInsensitiveOption;
  const QString masked = QString::fromLatin1(kvr::kMaskedValue);
  static thread_local QHash<QString, QRegularExpression> wholeKeys;
  auto whole = wholeKeys.find(keys);
  if (whole == wholeKeys.end())
    whole = wholeKeys.insert(keys, QRegularExpression(QStringLiteral("^") + keys + QStringLiteral("$"), opts));
  QString out = maskJson(text, whole.value());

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

bool kvr::mayHoldCredentials(const QString& text) {
  // Every key name ends in one of these words; "\\u" may spell one in JSON.
  static const QRegularExpression hint(QStringLiteral("token|sig|pwd|passw|\\\\u"),
                                       QRegularExpression::CaseInsensitiveOption);
  return hint.match(text).hasMatch();
}

QString kvr::maskCredentials(const QString& text) {
  if (!mayHoldCredentials(text)) return text;
  static const QString keys = keyAlternation({});
  return maskWith(text, keys);
}

QString kvr::maskCredentials(const QString& text, const QStringList& extraKeys) {
  const QString keys = keyAlternation(extraKeys);
  if (!mayHoldCredentials(text)) {
    // The extra names matched as the masking matches them.
    static thread_local QHash<QString, QRegularExpression> extraHints;
    auto extra = extraHints.find(keys);
    if (extra == extraHints.end())
      extra = extraHints.insert(keys, QRegularExpression(keys, QRegularExpression::CaseInsensitiveOption));
    if (!extra.value().match(text).hasMatch()) return text;
  }
  return maskWith(text, keys);
}

QString kvr::clipForLog(const QString& text, int maxChars) {
  if (text.size() <= maxChars) return text;
  int cut = maxChars;
  if (cut > 0 && text.at(cut - 1).isHighSurrogate()) --cut;
  return text.left(cut) + QStringLiteral("... (%1 characters)").arg(text.size());
}
