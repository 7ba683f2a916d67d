#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QtGlobal>

namespace kvr::test {
// A server a test starts as its child: it dies with the test process however that ends
// (parent-death signal), its output goes to a file, and it is stopped by its process id.
struct ChildSpec {
  QByteArray program;  // a path, or a name looked up on PATH
  QList<QByteArray> args;  // without the program's own name
  QByteArray outputPath;  // stdout and stderr appended here; empty: thrown away
  QList<QPair<QByteArray, QByteArray>> env;  // set over the test's environment
  QList<QByteArray> unsetEnv;
  int inheritFd = -1;  // a descriptor left open across exec
};

// The child's process id, or 0 if it could not be forked.
qint64 startChild(const ChildSpec& spec);
// Kills the child by its process id and reaps it; pid becomes 0. Nothing if pid is 0.
void stopChild(qint64& pid);
// True (and pid becomes 0) if the child has already ended.
bool childEnded(qint64& pid);
}  // namespace kvr::test
