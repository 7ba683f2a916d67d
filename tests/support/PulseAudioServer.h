#pragma once

#include <memory>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class QProcess;
class QTemporaryDir;

namespace kvr::test {
// A PulseAudio server run by the test as a child process, with paced virtual devices: null sinks
// as speakers (record "<sink>.monitor" to hear what was played) and sine sources as microphones
// with a known tone. start() points this process's clients at it (PULSE_SERVER); the child is
// stopped by its process id when the object goes.
class PulseAudioServer {
 public:
  PulseAudioServer();
  ~PulseAudioServer();
  PulseAudioServer(const PulseAudioServer&) = delete;
  PulseAudioServer& operator=(const PulseAudioServer&) = delete;

  // Devices loaded at start, in this order (sinks first).
  void addSink(const QString& name, const QString& description = {});
  void addSineSource(const QString& name, int frequency, const QString& description = {});

  bool start(QString* error = nullptr);
  void stop();
  bool running() const;
  QString serverAddress() const;  // "unix:<runtime>/pulse/native"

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
  QStringList moduleArgs() const;

  std::unique_ptr<QTemporaryDir> m_dir;
  std::unique_ptr<QProcess> m_process;
  QStringList m_modules;
  QByteArray m_oldServer;
  bool m_hadOldServer = false;
};

// Strength of one frequency in mono 16-bit PCM (Goertzel), normalised so that a full-scale sine
// of that frequency gives about 0.5; noise and other tones give close to 0.
double goertzelPower(const QByteArray& pcm, int rate, double frequency);
// Root mean square of mono 16-bit PCM, 0..1.
double pcmRms(const QByteArray& pcm);
}  // namespace kvr::test
