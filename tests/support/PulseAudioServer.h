#pragma once

#include <memory>
#include <vector>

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
  // The rate the server gives its devices (null sinks among them) and keeps them at, before
  // start(); 0 leaves the system's default (44.1 kHz, switching to 48 kHz for streams of that
  // family).
  void setSampleRate(int rate) { m_sampleRate = rate; }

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
  // Makes a sink the one new playback streams go to.
  bool setDefaultSink(const QString& name) const;

  // A sample format as the server reports it ("s16le 2ch 48000Hz").
  struct SampleSpec {
    QString format;
    int channels = 0;
    int rate = 0;
    bool valid() const { return rate > 0 && channels > 0; }
  };
  // A playback stream as the server has it now.
  struct SinkInput {
    int index = -1;
    QString sink;         // the sink's name
    SampleSpec spec;      // what the client opened the stream with
    QString application;  // application.name
    qint64 processId = 0; // application.process.id
    bool corked = false;
  };
  QList<SinkInput> sinkInputs() const;
  SampleSpec sinkSpec(const QString& sink) const;  // invalid when there is no such sink

  // Records a source as signed 16-bit little-endian mono PCM at `rate`, in real time (a sink's
  // monitor: what was played on it, channels mixed down).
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
  bool writeDaemonConfig() const;

  std::unique_ptr<QTemporaryDir> m_dir;
  qint64 m_pid = 0;
  QStringList m_modules;
  QStringList m_feeds;  // sinks of addMicrophone, settled at start
  QByteArray m_oldServer;
  bool m_hadOldServer = false;
  int m_sampleRate = 0;
};

// Strength of one frequency in mono 16-bit PCM (Goertzel), normalised so that a full-scale sine
// of that frequency gives about 0.5; noise and other tones give close to 0.
double goertzelPower(const QByteArray& pcm, int rate, double frequency);
// Root mean square of mono 16-bit PCM, 0..1.
double pcmRms(const QByteArray& pcm);

// Where a tone sounds in mono 16-bit PCM, frame by frame: a frame holds the tone when it is
// louder than a whisper and the tone carries most of its power.
struct ToneTrack {
  int frameMs = 10;
  std::vector<bool> present;

  int frames() const { return int(present.size()); }
  int firstSound() const;  // index of the first frame with the tone, -1 when none
  // Share of the frames from the first sound on (to the end) that hold the tone; 0 without sound.
  double shareAfterFirstSound() const;
  int soundMs() const;       // time with the tone
  int longestGapMs() const;  // longest run without it after the first sound
  // Runs from the first sound on, "1200 on, 90 off, 30 on, ..." (ms), cut after `runs` runs.
  QString runs(int maxRuns = 24) const;
};
ToneTrack toneTrack(const QByteArray& pcm, int rate, double frequency, int frameMs = 10, double minRms = 0.005);
}  // namespace kvr::test
