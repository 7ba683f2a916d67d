#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QMutex>
#include <QSemaphore>
#include <QVariant>

// A fixed-size PCM ring presented as a QIODevice: an audio input (or the MP3 decoder) writes, an
// audio output reads. Writer and reader may sit on different threads, so the bookkeeping is
// guarded. The device is sequential: positions mean nothing to readers, bytesAvailable does.
class LoopBuffer : public QIODevice {
  Q_OBJECT
 public:
  enum WriteMode {
    RefuseOverCapacity = 0,  // a chunk longer than the capacity is refused
    Overwrite = 1,           // the oldest data gives way
    RefuseOverFree = 2,      // a chunk longer than the free room is refused
  };

  LoopBuffer(qint64 capacity, bool blockingRead);
  ~LoopBuffer() override;

  // Four seconds of PCM plus 1 KiB.
  static int getAudioSuggestSize(int sampleRate, int channels, int sampleBits);

  bool open(OpenMode mode) override;
  qint64 size() const override;
  bool isSequential() const override { return true; }
  qint64 bytesAvailable() const override;
  // True once the writer has said it is done and everything has been read: until then an empty
  // buffer only has a late writer (a busy machine), and readers wait for it again.
  bool atEnd() const override;
  void finishWriting();

  qint64 usedSize() const;
  qint64 unusedSize() const;
  void clear();
  void setWriteMode(WriteMode mode);
  void setAudioParam(int sampleBits, int channels);

  virtual QByteArray readData(qint64 length);
  void boundaryTest() {}
  void dumpInfo(const QString&, QVariant) {}

 signals:
  void volume(double value);

 protected:
  qint64 readData(char* data, qint64 maxlen) override;
  qint64 writeData(const char* data, qint64 len) override;

 private:
  void emitLevel(const char* data, qint64 len);

  const bool mBlockingRead;
  // Counts the bytes written and not yet read; only used when reads block.
  QSemaphore mSemaphore;
  QByteArray mStorage;
  const int mCapacity;
  int mWritePos = 0;
  int mReadPos = 0;
  int mFree = 0;
  int mLevelBits = 0;
  int mLevelChannels = 0;
  int mFailedReads = 0;
  bool mWritingDone = false;
  int mWriteMode = Overwrite;
  mutable QMutex mMutex;
};
