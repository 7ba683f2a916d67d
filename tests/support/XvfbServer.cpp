#include "XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QStandardPaths>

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
  const QByteArray fdText = QByteArray::number(fds[1]);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return fail(QStringLiteral("cannot fork"));
  }
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    ::fcntl(fds[1], F_SETFD, 0);  // the write end stays open across exec
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execl(program.constData(), "Xvfb", "-displayfd", fdText.constData(), "-screen", "0", "1920x1080x24",
            "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  m_pid = pid;
  QByteArray number;
  pollfd p{fds[0], POLLIN, 0};
  while (::poll(&p, 1, kStartTimeoutMs) > 0) {
    char buf[16];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, int(n));
    if (number.endsWith('\n')) break;
  }
  ::close(fds[0]);
  bool ok = false;
  const int display = number.trimmed().toInt(&ok);
  if (!ok) return fail(QStringLiteral("Xvfb gave no display"));
  m_display = QStringLiteral(":%1").arg(display);
  return true;
}

void XvfbServer::stop() {
  if (m_pid) {
    ::kill(pid_t(m_pid), SIGKILL);  // by its process id
    ::waitpid(pid_t(m_pid), nullptr, 0);
    m_pid = 0;
  }
  m_display.clear();
}
}  // namespace kvr::test
