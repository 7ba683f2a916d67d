/*
 * Starts Xvfb as a child and learns its display number through a pipe. The write end goes to the
 * child, and start() reads the other end until a newline arrives. Failures after that go through
 * stop(), so a child that gave no display does not linger.
 */
#include "XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QByteArray>
#include <QStandardPaths>

#include "ChildProcess.h"

namespace kvr::test {
namespace {
constexpr int kStartTimeoutMs = 20000;
}

XvfbServer::~XvfbServer() { stop(); }

bool XvfbServer::start(QString* error) {
  auto fail = [&](const QString& why) {
    if (error) *error = why;
    stop();
    return false;
  };
  if (m_pid) return true;
  const QByteArray program = QStandardPaths::findExecutable(QStringLiteral("Xvfb")).toLocal8Bit();
  if (program.isEmpty()) return fail(QStringLiteral("Xvfb not installed"));
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(QStringLiteral("no pipe"));
  // The server picks a free display number itself and writes it to the pipe once it takes
  // connections (-displayfd), so parallel tests never race for one.
  ChildSpec xvfb;
  xvfb.program = program;
  xvfb.args = {"-displayfd", QByteArray::number(fds[1]), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"};
  xvfb.inheritFd = fds[1];
  m_pid = startChild(xvfb);
  ::close(fds[1]);
  if (!m_pid) {
    ::close(fds[0]);
    return fail(QStringLiteral("cannot fork"));
  }
  QByteArray number;
  pollfd p{fds[0], POLLIN, 0};
  // The number may arrive in pieces, hence the loop; the timeout applies to each wait, not to
  // their sum.
  while (::poll(&p, 1, kStartTimeoutMs) > 0) {
    char buf[16];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    // Zero means end of file: the parent closed its write end, so an Xvfb that exits early ends
    // the wait at once.
    if (n <= 0) break;
    number.append(buf, int(n));
    if (number.endsWith('\n')) break;
  }
  ::close(fds[0]);
  // Empty or partial text that is no number leaves ok false.
  bool ok = false;
  const int display = number.trimmed().toInt(&ok);
  if (!ok) return fail(QStringLiteral("Xvfb gave no display"));
  m_display = QStringLiteral(":%1").arg(display);
  return true;
}

void XvfbServer::stop() {
  stopChild(m_pid);
  m_display.clear();
}
}  // namespace kvr::test
