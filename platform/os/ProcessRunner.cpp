/*
 * Runs a child process synchronously, blocking the calling thread until it ends or is killed.
 */
#include "ProcessRunner.h"

#include <QProcess>

namespace kvr::os {
QByteArray runProgram(const QString& program, const QStringList& args, int timeoutMs) {
  QProcess process;
  process.start(program, args, QIODevice::ReadWrite);
  if (!process.waitForStarted(timeoutMs)) return QByteArray();
  // The limit starts afresh here, after the wait for the start.
  if (!process.waitForFinished(timeoutMs)) {
    process.kill();
    process.waitForFinished(1000);
  }
  QByteArray out = process.readAllStandardOutput();
  const int zero = out.indexOf('\0');
  if (zero >= 0) out.truncate(zero);
  return out;
}
}  // namespace kvr::os
