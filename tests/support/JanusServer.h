#pragma once

// A local room server (Janus VideoRoom, the project's configuration from tools/janus/) for one
// test program, and the test peer program (tests/support/rtcpeer) as a child process. Both are
// stopped by their process id: by stop(), the destructor, or at exit.
#include <functional>
#include <memory>

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

namespace kvr::test {

class JanusServer {
 public:
  JanusServer();
  ~JanusServer();

  // Generates the configuration (free WebSocket port, an RTP range of its own) and starts the
  // server; true once its WebSocket port accepts connections.
  bool start(int timeoutMs = 15000);
  // Kills the server (SIGKILL: a crash or a machine gone, as clients see it) and waits for it.
  void stop();
  // Starts it again on the same ports.
  bool restart(int timeoutMs = 15000) { return start(timeoutMs); }
  bool running() const { return m_pid > 0; }

  QUrl url() const;
  int wsPort() const { return m_wsPort; }
  qint64 pid() const { return m_pid; }
  QString logText() const;

 private:
  bool writeConfig();

  QTemporaryDir m_dir;
  int m_wsPort = 0;
  int m_rtpMin = 0;
  qint64 m_pid = 0;
  int m_starts = 0;
};

// On a failed test, both show the end of their logs when destroyed.
// The test peer: joins a room over the same engine, publishes the test picture and a tone, and
// prints what it receives, one event per line (see rtcpeer/main.cpp).
class RtcPeerProcess {
 public:
  struct Options {
    QUrl server;
    QString kit = "zego";
    QString room;
    QString user;
    int toneHz = 440;
    int tag = 7;
    bool picture = true;
    QStringList extraArgs;
  };
  explicit RtcPeerProcess(const Options& options);
  ~RtcPeerProcess();

  bool start();
  void command(const QString& line);  // "leave", "quit", "mic off", "video off", ...
  void kill();
  // Waits for an output line matching re (searching from the line after the last match of an
  // earlier wait when fromLast is true); returns the match, or an invalid one on timeout.
  QRegularExpressionMatch waitForLine(const QRegularExpression& re, int timeoutMs = 30000, bool fromNow = false);
  QStringList lines() const { return m_lines; }
  // Later waits search only lines printed from now on.
  void mark() { m_searchFrom = m_lines.size(); }
  qint64 pid() const;

 private:
  Options m_options;
  std::unique_ptr<QProcess> m_process;
  QStringList m_lines;
  QString m_partial;
  QString m_errorLog;
  int m_searchFrom = 0;
};

// Path of the test peer program.
QString rtcPeerProgram();

}  // namespace kvr::test
