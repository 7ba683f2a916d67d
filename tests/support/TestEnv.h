#pragma once

#include <functional>

#include <QString>

class QProcess;

namespace kvr::test {
// The temporary HOME this test process runs in (XDG folders inside it).
QString home();
// build/Resources of the build tree.
QString resourcesDir();
// The client binary and the source tree.
QString clientBinary();
QString sourceDir();
// Writes the text to a file, creating its folder.
bool writeFile(const QString& path, const QByteArray& data);
QByteArray readFile(const QString& path);
// Spins the event loop until pred() holds or the time runs out; returns pred().
bool waitFor(const std::function<bool()>& pred, int timeoutMs = 5000);
// Ends a child as a session end does: SIGTERM, a kill when it is still there after graceMs.
void stopProcess(QProcess& process, int graceMs = 30000);
// Stops the child when the test leaves the scope, failed assertions included.
struct StopOnExit {
  QProcess& process;
  ~StopOnExit() { stopProcess(process); }
};
}  // namespace kvr::test
