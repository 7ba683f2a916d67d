#include "PulseServer.h"

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

namespace kvr::test {

QStringList PulseServer::micModules(int toneHz) {
  return {QStringLiteral("module-null-sink sink_name=micfeed rate=48000 channels=1"),
          QStringLiteral("module-sine sink=micfeed frequency=%1").arg(toneHz),
          QStringLiteral("module-remap-source source_name=mic master=micfeed.monitor")};
}

PulseServer::PulseServer(QStringList modules) : m_modules(std::move(modules)) {}

PulseServer::~PulseServer() { stop(); }

QString PulseServer::serverAddress() const { return "unix:" + m_dir.path() + "/runtime/pulse/native"; }

bool PulseServer::start(int timeoutMs) {
  if (m_pid) return true;
  const QString runtime = m_dir.path() + "/runtime";
  QDir().mkpath(runtime);
  QDir().mkpath(m_dir.path() + "/home");
  QList<QByteArray> args{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                         "--use-pid-file=no", "-L", "module-native-protocol-unix auth-anonymous=1"};
  for (const QString& m : m_modules) args << "-L" << m.toUtf8();
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const QByteArray home = (m_dir.path() + "/home").toLocal8Bit();
  const QByteArray rt = runtime.toLocal8Bit();
  const QByteArray logPath = (m_dir.path() + "/pulse.log").toLocal8Bit();
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    ::setenv("HOME", home.constData(), 1);
    ::setenv("XDG_RUNTIME_DIR", rt.constData(), 1);
    ::unsetenv("PULSE_SERVER");
    const int fd = ::open(logPath.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::execvp("pulseaudio", argv.data());
    ::_exit(127);
  }
  m_pid = pid;
  qputenv("PULSE_SERVER", serverAddress().toLocal8Bit());
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < timeoutMs) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      m_pid = 0;
      return false;
    }
    QProcess info;
    info.start("pactl", {"info"});
    if (info.waitForFinished(3000) && info.exitCode() == 0) return true;
    QThread::msleep(100);
  }
  stop();
  return false;
}

void PulseServer::stop() {
  if (!m_pid) return;
  ::kill(pid_t(m_pid), SIGKILL);
  ::waitpid(pid_t(m_pid), nullptr, 0);
  m_pid = 0;
  qunsetenv("PULSE_SERVER");
}

}  // namespace kvr::test
