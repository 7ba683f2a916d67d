/*
 * Runs two kinds of child process for tests: a room server configured from templates, and a peer
 * program driven through its standard input and output. The process ids of both go into one shared
 * set, and an exit handler kills whatever is still in it. The server's ports are chosen once, the
 * templates are filled in, and its WebSocket port is probed until a connection succeeds. The
 * peer's output is cut into lines, which waitForLine() searches from a position that moves
 * forward. Both destructors stop the child before they print the end of its log.
 */
#include "JanusServer.h"

#include <csignal>
#include <mutex>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <gtest/gtest.h>
#include <iostream>

#include "ChildProcess.h"
#include "TestEnv.h"

namespace kvr::test {

namespace {

std::mutex g_pidsMutex;
// A pid has to leave this set when its child is reaped: the system may then give the number to
// another process, which killAllAtExit() would hit.
std::set<pid_t> g_pids;

void killAllAtExit() {
  std::lock_guard<std::mutex> lock(g_pidsMutex);
  for (pid_t p : g_pids) {
    ::kill(p, SIGKILL);
    ::waitpid(p, nullptr, 0);
  }
  g_pids.clear();
}

void track(pid_t pid) {
  // The handler is registered once, with the first child. By then g_pids has been constructed, so
  // the handler runs before the set is destroyed.
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(killAllAtExit); });
  std::lock_guard<std::mutex> lock(g_pidsMutex);
  g_pids.insert(pid);
}

void untrack(pid_t pid) {
  std::lock_guard<std::mutex> lock(g_pidsMutex);
  g_pids.erase(pid);
}

// Listening on port 0 lets the system choose. The listener closes on return, which frees the
// number for the room server to bind. Gives 0 if listening fails.
int freeTcpPort() {
  QTcpServer s;
  if (!s.listen(QHostAddress::LocalHost, 0)) return 0;
  return s.serverPort();
}

QString janusLibDir() {
  for (const QString& d : {QStringLiteral("/usr/lib/x86_64-linux-gnu/janus"), QStringLiteral("/usr/lib/aarch64-linux-gnu/janus"),
                           QStringLiteral("/usr/lib/janus")})
    if (QDir(d + "/plugins").exists()) return d;
  return QStringLiteral("/usr/lib/x86_64-linux-gnu/janus");
}

// Comma-separated names of the libraries to switch off, so that the server loads just the one
// named by keep.
QString othersThan(const QString& folder, const QString& keep) {
  QStringList out;
  for (const QString& f : QDir(folder).entryList({"*.so"}, QDir::Files))
    if (f != keep) out << f;
  return out.join(',');
}

}  // namespace

QString rtcPeerProgram() { return QStringLiteral(KVR_RTCPEER_PATH); }

JanusServer::JanusServer() = default;

namespace {
// The end of a log, shown when the test failed.
void showTail(const char* what, const QString& text, int lines = 40) {
  // HasFailure() asks about the running test, so the object has to be destroyed within its test
  // for the log to appear.
  if (!::testing::Test::HasFailure() || text.isEmpty()) return;
  const QStringList all = text.split('\n');
  std::cerr << "---- last lines of " << what << " ----\n"
            << all.mid(qMax(0, all.size() - lines)).join('\n').toStdString() << "\n----\n";
}
}  // namespace

JanusServer::~JanusServer() {
  stop();
  showTail("the room server's log", logText(), 20);
}

QUrl JanusServer::url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_wsPort)); }

QString JanusServer::logText() const { return QString::fromUtf8(readFile(m_dir.path() + "/janus.log")); }

bool JanusServer::writeConfig() {
  // Ports are chosen only while they are still 0, so a restart keeps them and url() stays valid
  // for clients that reconnect. Process id 1234 gives 1234 % 390 = 64, hence RTP ports 26400 to
  // 26499.
  if (!m_wsPort) m_wsPort = freeTcpPort();
  // Each test program gets its own RTP range (the ranges of parallel programs rarely meet, and
  // the server tries another port of its range when one is taken).
  if (!m_rtpMin) m_rtpMin = 20000 + int(::getpid() % 390) * 100;
  const QString lib = janusLibDir();
  const QString templates = QStringLiteral(KVR_SOURCE_DIR) + "/tools/janus/";
  const QList<QPair<QString, QString>> values = {
      {"@CONFIG_DIR@", m_dir.path()},
      {"@LIB_DIR@", lib},
      {"@DEBUG_LEVEL@", "4"},
      {"@RTP_MIN@", QString::number(m_rtpMin)},
      {"@RTP_MAX@", QString::number(m_rtpMin + 99)},
      {"@WS_PORT@", QString::number(m_wsPort)},
      {"@WS_IP@", "127.0.0.1"},
      {"@DISABLED_PLUGINS@", othersThan(lib + "/plugins", "libjanus_videoroom.so")},
      {"@DISABLED_TRANSPORTS@", othersThan(lib + "/transports", "libjanus_websockets.so")},
  };
  for (const char* name : {"janus.jcfg", "janus.transport.websockets.jcfg", "janus.plugin.videoroom.jcfg"}) {
    QString text = QString::fromUtf8(readFile(templates + name + ".in"));
    // A missing template and an empty one both read as empty text, and either makes start() fail
    // before a process exists.
    if (text.isEmpty()) return false;
    for (const auto& [key, value] : values) text.replace(key, value);
    if (!writeFile(m_dir.path() + "/" + name, text.toUtf8())) return false;
  }
  return true;
}

bool JanusServer::start(int timeoutMs) {
  // While a pid is held this reports success without starting anything, so a restart needs stop()
  // first.
  if (m_pid) return true;
  if (!m_dir.isValid() || !writeConfig()) return false;
  ChildSpec janus;
  janus.program = "janus";
  janus.args = {"-C", (m_dir.path() + "/janus.jcfg").toLocal8Bit(), "-F", m_dir.path().toLocal8Bit(), "-o"};
  janus.outputPath = (m_dir.path() + "/janus.log").toLocal8Bit();
  m_pid = startChild(janus);
  if (!m_pid) return false;
  ++m_starts;
  track(pid_t(m_pid));
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < timeoutMs) {
    // Noticing a child that ended early avoids waiting out the whole timeout. The pid is copied
    // first, so that untrack() has the number whatever childEnded() does to the member.
    if (const qint64 pid = m_pid; childEnded(m_pid)) {
      untrack(pid_t(pid));
      return false;
    }
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, quint16(m_wsPort));
    if (probe.waitForConnected(200)) return true;
    QThread::msleep(50);
  }
  // A server that runs but does not accept connections in time is stopped, not left behind half
  // started.
  stop();
  return false;
}

void JanusServer::stop() {
  if (!m_pid) return;
  untrack(pid_t(m_pid));
  stopChild(m_pid);
}

// ---- the test peer ----

RtcPeerProcess::RtcPeerProcess(const Options& options) : m_options(options) {}

// The peer is stopped first, so its error log no longer grows when the tail is read.
RtcPeerProcess::~RtcPeerProcess() {
  kill();
  showTail(qPrintable("test peer " + m_options.user + " (stderr)"), QString::fromUtf8(readFile(m_errorLog)));
  showTail(qPrintable("test peer " + m_options.user + " (stdout)"), m_lines.join('\n'), 15);
}

qint64 RtcPeerProcess::pid() const { return m_process ? m_process->processId() : 0; }

bool RtcPeerProcess::start() {
  m_process = std::make_unique<QProcess>();
  m_process->setProcessChannelMode(QProcess::SeparateChannels);
  m_errorLog = QDir(home()).filePath(QStringLiteral("rtcpeer-%1.log").arg(m_options.user));
  m_process->setStandardErrorFile(m_errorLog);
  QStringList args{"--server", m_options.server.toString(), "--kit", m_options.kit, "--room", m_options.room,
                   "--user", m_options.user, "--tone", QString::number(m_options.toneHz), "--tag",
                   QString::number(m_options.tag)};
  if (!m_options.picture) args << "--no-picture";
  args << m_options.extraArgs;
  // A read can end inside a line: "joi" stays in m_partial until "ned\n" arrives, and then
  // "joined" is appended. This runs only while the thread processes events or waits on the
  // process.
  QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, [this] {
    m_partial += QString::fromUtf8(m_process->readAllStandardOutput());
    int nl;
    while ((nl = m_partial.indexOf('\n')) >= 0) {
      m_lines << m_partial.left(nl).trimmed();
      m_partial.remove(0, nl + 1);
    }
  });
  m_process->start(rtcPeerProgram(), args);
  if (!m_process->waitForStarted(10000)) return false;
  track(pid_t(m_process->processId()));
  return true;
}

void RtcPeerProcess::command(const QString& line) {
  if (m_process) m_process->write((line + "\n").toUtf8());
}

// The pid is read before the wait, because processId() is 0 once the process has finished. A
// second call finds no process and does nothing.
void RtcPeerProcess::kill() {
  if (!m_process) return;
  const pid_t pid = pid_t(m_process->processId());
  // A pid of 0 must not reach the system call, which would then signal the test program's whole
  // process group.
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    m_process->waitForFinished(5000);
    untrack(pid);
  }
  m_process.reset();
}

QRegularExpressionMatch RtcPeerProcess::waitForLine(const QRegularExpression& re, int timeoutMs, bool fromNow) {
  if (fromNow) m_searchFrom = m_lines.size();
  QRegularExpressionMatch found;
  waitFor(
      [&] {
        for (int i = m_searchFrom; i < m_lines.size(); ++i) {
          auto m = re.match(m_lines.at(i));
          if (m.hasMatch()) {
            found = m;
            m_searchFrom = i + 1;
            return true;
          }
        }
        return false;
      },
      timeoutMs);
  return found;
}

}  // namespace kvr::test
