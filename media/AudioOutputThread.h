#pragma once

#include <QAudio>
#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QObject>

class QAudioOutput;
class QIODevice;

// Plays PCM pulled from a QIODevice on one output device. Moved to a worker thread; run() creates
// the output there, and the output stops itself once its source runs dry.
class AudioOutputThread : public QObject {
  Q_OBJECT
 public:
  AudioOutputThread(const QAudioDeviceInfo& device, const QAudioFormat& format, QObject* parent = nullptr);
  ~AudioOutputThread() override;

  void setBuffer(QIODevice* source) { mSource = source; }

 public slots:
  void run();
  void stop();
  void pause(bool pause);

 private:
  void onStateChanged(QAudio::State state);

  QIODevice* mSource = nullptr;
  QAudioOutput* mOutput = nullptr;
  QAudioFormat mFormat;
  QAudioDeviceInfo mDevice;
};
