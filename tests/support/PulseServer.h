#pragma once

// PulseAudio as a child of the test (no system daemon): paced virtual devices. By default a
// null sink "speaker" (its "speaker.monitor" records what was played) and a microphone "mic"
// playing a tone (micModules). Clients of this process find it through PULSE_SERVER, set by
// start(). Stopped by process id.
#include <QStringList>
#include <QTemporaryDir>

namespace kvr::test {

class PulseServer {
 public:
  explicit PulseServer(QStringList modules = QStringList{"module-null-sink sink_name=speaker"} + micModules(1000));
  // A microphone "mic" that delivers a tone at the pace of real time from the moment it is
  // opened: a sine played into a null sink whose monitor is the source, the sink held at a low
  // latency by a loopback into a second null sink "micdrain". (The sine source module hands its
  // samples over in rare bursts, so a capture of it starves.)
  static QStringList micModules(int toneHz);
  ~PulseServer();
  bool start(int timeoutMs = 15000);
  void stop();
  QString serverAddress() const;  // "unix:<runtime dir>/pulse/native"

 private:
  bool micFeedSettled(int timeoutMs);
  QStringList m_modules;
  QTemporaryDir m_dir;
  qint64 m_pid = 0;
};

}  // namespace kvr::test
