#pragma once

#include <memory>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class QProcess;
class QTemporaryDir;

namespace kvr::test {
// A PulseAudio server run by the test as a child process (no system daemon), with paced virtual
// devices: null sinks as speakers (record "<sink>.monitor" to hear what was played), microphones
// with a known tone. start() points this process's clients at it (PULSE_SERVER); the child is
// stopped by its process id when the object goes, and dies with the test process.
class PulseAudioServer {
 public:
  PulseAudioServer();
  ~PulseAudioServer();
  PulseAudioServer(const PulseAudioServer&) = delete;
  PulseAudioServer& operator=(const PulseAudioServer&) = delete;

  // Devices loaded at start, in the order added.
  void addSink(const QString& name, const QString& description = {});
  // A microphone that delivers its tone at the pace of real time from the moment it is opened: a
  // sine played into a null sink "<name>feed" whose monitor is the source, that sink held at a
  // low latency by a loopback into a second null sink "<name>drain". (The sine source module
  // hands its samples over in rare bursts, so a capture of it starves.)
  void addMicrophone(const QString& name, int frequency);
  // A sine source module: bursty, but with a description; for device lists and switching.
  void addSineSource(const QString& name, int frequency, const QString& description = {});

  bool start(QString* error = nullptr);
  void stop();
  bool running() const;
  QString serverAddress() const;  // "unix:<runtime>/pulse/native"
  QByteArray readLog() const;     // what the server wrote

  // pactl against this server; the exit status is the result, its output goes to out.
  bool pactl(const QStringList& args, QString* out = nullptr) const;
  // Loads a module while running; its index, or -1.
  int loadModule(const QString& module, const QString& arguments);
  bool unloadModule(int index);
  // Names of the sinks or sources the server lists now (monitors included for sources).
  QStringList sinkNames() const;
  QStringList sourceNames() const;

  // Records a source as signed 16-bit little-endian mono PCM at `rate`, in real time.
  class Recording {
   public:
    ~Recording();
    // Waits until at least `bytes` were captured (or the time runs out); false on timeout.
    bool waitBytes(qint64 bytes, int timeoutMs);
    QByteArray take();  // everything captured so far
    void stop();

   private:
    friend class PulseAudioServer;
    Recording() = default;
    std::unique_ptr<QProcess> process;
    QByteArray data;
  };
  std::unique_ptr<Recording> record(const QString& source, int rate = 48000) const;

 private:
  bool feedSettled(const QString& sink, int timeoutMs) const;

  std::unique_ptr<QTemporaryDir> m_dir;
  qint64 m_pid = 0;
  QStringList m_modules;
  QStringList m_feeds;  // sinks of addMicrophone, settled at start
  QByteArray m_oldServer;
  bool m_hadOldServer = false;
};

// Strength of one frequency in mono 16-bit PCM (Goertzel), normalised so that a full-scale sine
// of that frequency gives about 0.5; noise and other tones give close to 0.
double goertzelPower(const QByteArray& pcm, int rate, double frequency);
// Root mean square of mono 16-bit PCM, 0..1.
double pcmRms(const QByteArray& pcm);
}  // namespace kvr::test
