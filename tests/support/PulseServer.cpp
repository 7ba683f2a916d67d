#include "PulseServer.h"

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

namespace kvr::test {

QStringList PulseServer::micModules(int toneHz) {
  // The loopback keeps the feed at a low latency: a null sink that nobody asks for one renders
  // up to 2 s ahead, and a capture opened on its monitor then waits that long for its first
  // samples (a real microphone starts at once).
  return {QStringLiteral("module-null-sink sink_name=micdrain"),
          QStringLiteral("module-null-sink sink_name=micfeed rate=48000 channels=1"),
          QStringLiteral("module-loopback source=micfeed.monitor sink=micdrain latency_msec=40 "
                         "source_dont_move=true sink_dont_move=true"),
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
    if (info.waitForFinished(3000) && info.exitCode() == 0) {
      if (!m_modules.join(' ').contains("sink_name=micfeed") || micFeedSettled(timeoutMs - int(t.elapsed()))) return true;
      break;
    }
    QThread::msleep(100);
  }
  stop();
  return false;
}

namespace {
QString pactl(const QStringList& args) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("LC_ALL", "C");  // the lines read here are the untranslated ones
  p.setProcessEnvironment(env);
  p.start("pactl", args);
  if (!p.waitForFinished(3000) || p.exitCode() != 0) return QString();
  return QString::fromUtf8(p.readAllStandardOutput());
}

// How far ahead of the clock the sink has rendered (its "Latency:" line), -1 when unknown.
qint64 sinkLatencyUs(const QString& sink) {
  const QString text = pactl({"list", "sinks"});
  const int at = text.indexOf("Name: " + sink + "\n");
  if (at < 0) return -1;
  const QRegularExpressionMatch m = QRegularExpression("\\n\\s*Latency: (\\d+) usec").match(text, at);
  return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}
}  // namespace

// The feed has rendered its start-up latency ahead (up to 2 s) before the loopback lowered it:
// restarted from now, it stays a few milliseconds ahead.
bool PulseServer::micFeedSettled(int timeoutMs) {
  pactl({"suspend-sink", "micfeed", "1"});
  pactl({"suspend-sink", "micfeed", "0"});
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < qMax(timeoutMs, 3000)) {
    const qint64 us = sinkLatencyUs("micfeed");
    if (us >= 0 && us < 100000) return true;
    QThread::msleep(50);
  }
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
