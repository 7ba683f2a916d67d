#pragma once

// PulseAudio as a child of the test (no system daemon): paced virtual devices. By default a
// null sink "speaker" (its "speaker.monitor" records what was played) and a sine source "mic".
// Clients of this process find it through PULSE_SERVER, set by start(). Stopped by process id.
#include <QStringList>
#include <QTemporaryDir>

namespace kvr::test {

class PulseServer {
 public:
  explicit PulseServer(QStringList modules = {"module-null-sink sink_name=speaker",
                                              "module-sine-source source_name=mic rate=48000 frequency=1000"});
  ~PulseServer();
  bool start(int timeoutMs = 15000);
  void stop();
  QString serverAddress() const;  // "unix:<runtime dir>/pulse/native"

 private:
  QStringList m_modules;
  QTemporaryDir m_dir;
  qint64 m_pid = 0;
};

}  // namespace kvr::test
