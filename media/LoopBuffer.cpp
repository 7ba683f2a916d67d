/*
 * Keeps a ring of bytes described by a write position, a read position and a free count; the count
 * tells full from empty, since the positions are equal in both. QIODevice's read and write end up
 * in readData and writeData, which move these values under mMutex. With blocking reads, a write
 * releases one semaphore permit per stored byte and a read acquires its length first, sleeping
 * without the mutex so the writer can get in. After finishWriting a reader may take a last,
 * shorter piece.
 */
#include "LoopBuffer.h"

#include <cstring>

#include <QDebug>
#include <QMutexLocker>

namespace {
constexpr int kReadWaitMs = 100;
constexpr int kMaxFailedReads = 3;
}  // namespace

LoopBuffer::LoopBuffer(qint64 capacity, bool blockingRead)
    : mBlockingRead(blockingRead),
      mStorage(static_cast<int>(capacity), '\0'),
      mCapacity(static_cast<int>(capacity)),
      mFree(static_cast<int>(capacity)) {}

LoopBuffer::~LoopBuffer() = default;

int LoopBuffer::getAudioSuggestSize(int sampleRate, int channels, int sampleBits) {
  // Four seconds times bits / 8 is bits / 2: 48000 Hz, 2 channels and 16 bits give 768000 + 1024
  // bytes.
  return sampleRate * channels * sampleBits / 2 + 1024;
}

// Unbuffered keeps QIODevice from reading ahead into a buffer of its own, which would empty the
// ring before the reader has asked for the bytes.
bool LoopBuffer::open(OpenMode mode) { return QIODevice::open(mode | QIODevice::Unbuffered); }

qint64 LoopBuffer::size() const { return mCapacity; }

qint64 LoopBuffer::bytesAvailable() const { return usedSize() + QIODevice::bytesAvailable(); }

bool LoopBuffer::atEnd() const {
  QMutexLocker lock(&mMutex);
  return mWritingDone && mFree == mCapacity;
}

void LoopBuffer::finishWriting() {
  QMutexLocker lock(&mMutex);
  mWritingDone = true;
}

qint64 LoopBuffer::usedSize() const {
  QMutexLocker lock(&mMutex);
  return mCapacity - mFree;
}

qint64 LoopBuffer::unusedSize() const {
  QMutexLocker lock(&mMutex);
  return mFree;
}

void LoopBuffer::clear() {
  QMutexLocker lock(&mMutex);
  mWritePos = 0;
  mReadPos = 0;
  mFree = mCapacity;
  mWritingDone = false;
  // Emptied in place rather than replaced: a reader may be waiting on it.
  if (mBlockingRead) mSemaphore.tryAcquire(mSemaphore.available());
}

void LoopBuffer::setWriteMode(WriteMode mode) {
  QMutexLocker lock(&mMutex);
  mWriteMode = mode;
}

void LoopBuffer::setAudioParam(int sampleBits, int channels) {
  QMutexLocker lock(&mMutex);
  mLevelBits = sampleBits;
  mLevelChannels = channels;
}

QByteArray LoopBuffer::readData(qint64 length) {
  QByteArray out(static_cast<int>(qMax<qint64>(length, 0)), '\0');
  read(out.data(), out.size());
  return out;
}

qint64 LoopBuffer::readData(char* data, qint64 maxlen) {
  if (maxlen <= 0 || mCapacity <= 0) return 0;
  int length = static_cast<int>(qMin<qint64>(maxlen, INT_MAX));
  if (mBlockingRead) {
    for (;;) {
      const bool got = mSemaphore.tryAcquire(length, kReadWaitMs);
      QMutexLocker lock(&mMutex);
      const int left = mCapacity - mFree;
      // If 4096 bytes are asked for and the finished writer left 1000, the wait times out and the
      // read shrinks to 1000.
      if (!got && mWritingDone && left > 0 && left < length && mSemaphore.tryAcquire(left)) {
        length = left;  // the writer's last bytes, fewer than asked
        break;
      }
      const int before = mFailedReads++;
      // Counting from zero, a starved read passes here with 0, 1, 2 and 3 and gives up at 4, after
      // five waits or about half a second. Once the stream is spent the count stays high, so later
      // reads end after one wait.
      if (before > kMaxFailedReads) {
        // No bytes leave the ring on this path, so the permits go back.
        if (got) mSemaphore.release(length);
        // A writer still at work, or bytes of it still unread, is only late: this read gives
        // up, the next one waits again. Spent once the writer is done and all is read.
        if (!mWritingDone || left > 0) mFailedReads = 0;
        return 0;
      }
      if (got) break;
    }
  }
  QMutexLocker lock(&mMutex);
  const int used = mCapacity - mFree;
  // A short ring yields zeros for the whole request, not a partial copy: with 512 bytes stored and
  // 1024 asked, the reader gets 1024 zeros and the 512 stay for later.
  if (mCapacity < length || used == 0 || used < length) {
    std::memset(data, 0, static_cast<size_t>(length));
    return length;
  }
  const char* storage = mStorage.constData();
  // With capacity 10, read position 8 and length 5, two bytes come from the end, three from the
  // start, and the position becomes 3.
  if (mReadPos + length > mCapacity) {
    const int first = mCapacity - mReadPos;
    std::memcpy(data, storage + mReadPos, static_cast<size_t>(first));
    std::memcpy(data + first, storage, static_cast<size_t>(length - first));
    mReadPos = length - first;
  } else {
    std::memcpy(data, storage + mReadPos, static_cast<size_t>(length));
    mReadPos = (mReadPos + length) % mCapacity;
  }
  mFree += length;
  mFailedReads = 0;
  return length;
}

qint64 LoopBuffer::writeData(const char* data, qint64 len) {
  if (len <= 0 || mCapacity <= 0) return 0;
  // The caller is told its whole chunk was taken even if Overwrite keeps only the tail, so it does
  // not offer the rest again.
  const qint64 accepted = len;
  {
    QMutexLocker lock(&mMutex);
    int mode = mWriteMode;
    if (mode != RefuseOverCapacity && mode != Overwrite && mode != RefuseOverFree) {
      qDebug() << "error";
      mode = RefuseOverCapacity;
    }
    if (mode == RefuseOverFree && len > mFree) return 0;
    if (mode == RefuseOverCapacity && len > mCapacity) return 0;
    if (mode == Overwrite && len > mCapacity) {
      // Only the last capacity bytes survive; they are laid down where the whole chunk would end.
      const int pos = static_cast<int>((mWritePos + len % mCapacity) % mCapacity);
      // With capacity 10, write position 3 and 25 bytes, the position becomes 8, the first 15
      // bytes are skipped and the last 10 fill the ring.
      data += len - mCapacity;
      len = mCapacity;
      mWritePos = pos;
      mReadPos = pos;
      mFree = 0;
    }
    const int length = static_cast<int>(len);
    char* storage = mStorage.data();
    if (mWritePos + length > mCapacity) {
      const int first = mCapacity - mWritePos;
      std::memcpy(storage + mWritePos, data, static_cast<size_t>(first));
      std::memcpy(storage, data + first, static_cast<size_t>(length - first));
      mWritePos = length - first;
      mFree = qMax(mFree - length, 0);
      // The write reached unread bytes or filled the ring exactly; either way the oldest byte left
      // is the one at the write position.
      if (mReadPos < mWritePos || mFree == 0) {
        mReadPos = mWritePos;
        mFree = 0;
      }
    } else {
      std::memcpy(storage + mWritePos, data, static_cast<size_t>(length));
      mWritePos = (mWritePos + length) % mCapacity;
      mFree = qMax(mFree - length, 0);
      if (mFree == 0) mReadPos = mWritePos;
    }
  }
  // Called after the lock is released: emitLevel takes mMutex itself, which is not recursive, and
  // slots connected to volume may call back into the buffer.
  emitLevel(data, len);
  if (mBlockingRead) mSemaphore.release(static_cast<int>(len));
  return accepted;
}

void LoopBuffer::emitLevel(const char* data, qint64 len) {
  int bits;
  int channels;
  {
    QMutexLocker lock(&mMutex);
    bits = mLevelBits;
    channels = mLevelChannels;
  }
  // Samples the first channel of every fourth frame: 16-bit stereo steps 16 bytes over frames of
  // 4. Until setAudioParam is called the step is 0 and no level is emitted.
  const qint64 step = (bits / 2) * channels;
  if (step <= 0 || len <= 0) return;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  for (qint64 at = 0; at < len; at += step) {
    double value;
    if (bits == 8) {
      value = (static_cast<int>(bytes[at]) - 128) / 128.0;
    } else {
      if (at + 1 >= len) break;
      const auto sample = static_cast<qint16>(static_cast<quint16>(bytes[at] | (bytes[at + 1] << 8)));
      value = sample / 32768.0;
    }
    if (value > 0) emit volume(value);
  }
}
