#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kvr::os {
// Runs a program with an argument list (never a shell line) and returns what it wrote to
// standard output, up to the first zero byte. A program that does not start or does not
// finish within the limit yields what it had written (usually nothing).
QByteArray runProgram(const QString& program, const QStringList& args, int timeoutMs);
}  // namespace kvr::os
