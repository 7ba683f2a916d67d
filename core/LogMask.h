#pragma once

#include <QString>
#include <QStringList>

namespace kvr {

// Replaces the values of credentials found in a text that is about to be logged.
// Recognised keys (case-insensitive): "token", "sig", "usersig", "password", "pwd",
// "passwd". Values are masked in JSON ("token":"abc" -> "token":"***"), in query or
// form strings (token=abc&x=1 -> token=***&x=1) and in key:value texts (token:abc).
// Text without credentials is returned unchanged.
QString maskCredentials(const QString& text);

// Whether a text may hold a credential that maskCredentials would mask (a key word, or a JSON
// escape that could spell one). Most logged texts hold none and need no masking.
bool mayHoldCredentials(const QString& text);

// Same, with more key names masked (for example "account" of a voice sign-in payload).
QString maskCredentials(const QString& text, const QStringList& extraKeys);

// A text as a log line holds it: at most the first `maxChars` characters, then its length.
QString clipForLog(const QString& text, int maxChars = 2048);

// The placeholder written in place of a masked value.
inline constexpr const char* kMaskedValue = "***";

}  // namespace kvr
