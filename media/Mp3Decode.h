#pragma once

#include <atomic>

#include <QByteArray>
#include <QObject>
#include <QString>

class LoopBuffer;

// Decodes an MP3 file into 16-bit stereo PCM at the target rate and writes it into a LoopBuffer;
// run() belongs on a worker thread. A full buffer makes it wait, and a queued stop() ends it.
class Mp3Decode : public QObject {
  Q_OBJECT
 public:
  explicit Mp3Decode(const QString& file, QObject* parent = nullptr);
  ~Mp3Decode() override;

  void setParam(int sampleRate, LoopBuffer* buffer);
  int getSrcChannels() const { return mSrcChannels; }
  int getSrcFormat() const { return mSrcFormat; }
  int getSrcSampleRate() const { return mSrcSampleRate; }
  int getDuration() const { return mDuration; }

 public slots:
  void run();
  void stop();

 signals:
  void sgPCMData(QByteArray array);

 private:
  void parseMp3MetaInfo();
  // Offers the bytes until the buffer takes them or a stop arrives.
  void offer(const QByteArray& pcm);

  LoopBuffer* mBuffer = nullptr;
  int mSampleRate = 0;
  int mSrcSampleRate = 0;
  int mSrcChannels = 0;
  int mSrcFormat = -1;
  int mDuration = 0;
  QString mFile;
  std::atomic<bool> mStop{false};
};
