#include <atomic>
#include <cmath>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include "LoopBuffer.h"

namespace {
QByteArray bytes(std::initializer_list<int> values) {
  QByteArray out;
  for (int v : values) out.append(static_cast<char>(v));
  return out;
}

QByteArray pcm16(std::initializer_list<int> samples) {
  QByteArray out;
  for (int s : samples) {
    out.append(static_cast<char>(s & 0xff));
    out.append(static_cast<char>((s >> 8) & 0xff));
  }
  return out;
}

struct Levels {
  explicit Levels(LoopBuffer& buffer) {
    QObject::connect(&buffer, &LoopBuffer::volume, [this](double v) { values << v; });
  }
  QList<double> values;
};
}  // namespace

TEST(LoopBufferTest, WriteModesAndReadsKeepTheRingInOrder) {
  {
    LoopBuffer ring(8, false);
    ASSERT_TRUE(ring.open(QIODevice::ReadWrite));
    EXPECT_TRUE(ring.isSequential());
    EXPECT_EQ(ring.size(), 8);
    EXPECT_EQ(ring.read(4), QByteArray(4, '\0'));  // empty: silence of the asked length
    EXPECT_EQ(ring.write(bytes({1, 2, 3, 4, 5})), 5);
    EXPECT_EQ(ring.bytesAvailable(), 5);
    EXPECT_EQ(ring.write(bytes({6, 7, 8, 9, 10})), 5);
    EXPECT_EQ(ring.usedSize(), 8);
    EXPECT_EQ(ring.unusedSize(), 0);
    EXPECT_EQ(ring.readData(8), bytes({3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(ring.usedSize(), 0);
  }
  {
    LoopBuffer ring(8, false);
    ring.open(QIODevice::ReadWrite);
    ring.write(bytes({1, 2, 3, 4, 5}));
    ring.setWriteMode(LoopBuffer::RefuseOverFree);
    EXPECT_EQ(ring.write(bytes({6, 7, 8, 9})), 0);  // 3 free
    EXPECT_EQ(ring.usedSize(), 5);
    EXPECT_EQ(ring.readData(5), bytes({1, 2, 3, 4, 5}));
  }
  {
    LoopBuffer ring(8, false);
    ring.open(QIODevice::ReadWrite);
    ring.setWriteMode(LoopBuffer::RefuseOverCapacity);
    EXPECT_EQ(ring.write(bytes({1, 2, 3, 4, 5, 6, 7, 8, 9})), 0);
    EXPECT_EQ(ring.usedSize(), 0);
    ring.setWriteMode(LoopBuffer::Overwrite);
    EXPECT_EQ(ring.write(bytes({1, 2, 3, 4, 5, 6, 7, 8, 9})), 9);
    EXPECT_EQ(ring.readData(8), bytes({2, 3, 4, 5, 6, 7, 8, 9}));
    // A short buffer reads as silence and keeps its bytes.
    ring.write(bytes({1, 2}));
    EXPECT_EQ(ring.readData(4), QByteArray(4, '\0'));
    EXPECT_EQ(ring.usedSize(), 2);
    ring.clear();
    EXPECT_EQ(ring.usedSize(), 0);
  }
  EXPECT_EQ(LoopBuffer::getAudioSuggestSize(48000, 2, 16), 769024);
}

TEST(LoopBufferTest, LevelOfToneAndSilence) {
  LoopBuffer ring(1 << 20, false);
  ring.open(QIODevice::ReadWrite);
  Levels levels(ring);
  ring.write(pcm16({0, 0, 0, 0, 0, 0, 0, 0}));  // no level parameters: nothing
  EXPECT_TRUE(levels.values.isEmpty());

  ring.setAudioParam(16, 2);  // one value per 16 bytes (8 samples)
  ring.write(pcm16({16384, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_EQ(levels.values.size(), 1);
  EXPECT_DOUBLE_EQ(levels.values[0], 0.5);

  levels.values.clear();
  ring.write(QByteArray(4096, '\0'));  // silence emits nothing
  EXPECT_TRUE(levels.values.isEmpty());

  // One second of a full-scale 1 kHz stereo tone at 48 kHz.
  QByteArray tone;
  for (int i = 0; i < 48000; ++i) {
    const auto s = static_cast<qint16>(std::lround(32767 * std::sin(2 * M_PI * 1000 * i / 48000.0)));
    for (int ch = 0; ch < 2; ++ch) {
      tone.append(static_cast<char>(s & 0xff));
      tone.append(static_cast<char>((s >> 8) & 0xff));
    }
  }
  ring.write(tone);
  ASSERT_FALSE(levels.values.isEmpty());
  double top = 0;
  for (double v : levels.values) {
    EXPECT_GT(v, 0.0);
    EXPECT_LE(v, 1.0);
    top = qMax(top, v);
  }
  EXPECT_GT(top, 0.95);
  // One sample every fourth frame (16 bytes), only where the wave is above 0: 5 of 12 per period.
  EXPECT_EQ(levels.values.size(), 5000);

  levels.values.clear();
  ring.setAudioParam(8, 1);  // unsigned 8-bit, (b - 128) / 128, every fourth byte
  ring.write(bytes({192, 255, 255, 255, 64, 255, 255, 255, 128}));
  EXPECT_EQ(levels.values, QList<double>{0.5});
}

// A read that finds nothing gives up after five slices of 100 ms. While the writer is at work it
// is only late: the next read takes what came. Once the writer is done and the buffer drained,
// it is at its end and spent.
TEST(LoopBufferTest, BlockingReadGivesUpAndStaysSpentOnlyOnceTheWriterIsDone) {
  LoopBuffer ring(1024, true);
  ring.open(QIODevice::ReadWrite);
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(ring.read(64).size(), 0);
  EXPECT_GE(clock.elapsed(), 400);
  EXPECT_FALSE(ring.atEnd());
  ring.write(QByteArray(128, 'x'));
  EXPECT_EQ(ring.read(64), QByteArray(64, 'x'));  // the late writer's bytes

  // The writer ends while a read is giving up: its bytes are still read, the last ones shorter.
  EXPECT_EQ(ring.read(128).size(), 0);
  ring.write(QByteArray(36, 'z'));
  ring.finishWriting();
  EXPECT_FALSE(ring.atEnd());  // 100 bytes left
  EXPECT_EQ(ring.read(64), QByteArray(64, 'x'));
  QByteArray last(64, '\0');
  EXPECT_EQ(ring.read(last.data(), last.size()), 36);
  EXPECT_EQ(last.left(36), QByteArray(36, 'z'));
  EXPECT_TRUE(ring.atEnd());
  EXPECT_EQ(ring.read(64).size(), 0);
  EXPECT_EQ(ring.read(64).size(), 0);  // spent: a new playback needs a new buffer
  ring.clear();
  EXPECT_FALSE(ring.atEnd());
}

TEST(LoopBufferTest, BlockingReadWaitsForTheWriter) {
  LoopBuffer ring(1024, true);
  ring.open(QIODevice::ReadWrite);
  std::atomic<bool> reading{false};
  QByteArray got;
  QThread* reader = QThread::create([&] {
    reading = true;
    got = ring.read(64);
  });
  reader->start();
  while (!reading) QThread::yieldCurrentThread();
  QThread::msleep(20);  // the reader is waiting by now
  ring.write(QByteArray(64, 'a'));
  ASSERT_TRUE(reader->wait(30000));
  delete reader;
  EXPECT_EQ(got, QByteArray(64, 'a'));
}

// Ten seconds of 48 kHz stereo PCM through the ring from a writer thread to a reader thread.
TEST(LoopBufferTest, WriterAndReaderThreadsMovePcmByteExact) {
  const int total = 48000 * 2 * 2 * 10;
  const int chunk = 4608;  // one decoded MP3 frame at 48 kHz stereo
  const int readChunk = 3840;
  ASSERT_EQ(total % readChunk, 0);
  QByteArray source(total, '\0');
  quint32 seed = 12345;
  for (int i = 0; i < total; ++i) {
    seed = seed * 1103515245u + 12345u;
    source[i] = static_cast<char>(seed >> 24);
  }
  LoopBuffer ring(LoopBuffer::getAudioSuggestSize(48000, 2, 16), true);
  ring.open(QIODevice::ReadWrite);
  ring.setWriteMode(LoopBuffer::RefuseOverFree);
  std::atomic<bool> writerOk{true};
  QThread* writer = QThread::create([&] {
    for (int at = 0; at < total;) {
      const int n = qMin(chunk, total - at);
      const qint64 taken = ring.write(source.constData() + at, n);
      if (taken == 0) {
        QThread::usleep(200);  // full: the reader makes room
        continue;
      }
      if (taken != n) writerOk = false;
      at += n;
    }
  });
  QByteArray received;
  QThread* reader = QThread::create([&] {
    while (received.size() < total) {
      const QByteArray got = ring.read(readChunk);
      if (got.isEmpty()) break;
      received += got;
    }
  });
  reader->start();
  writer->start();
  ASSERT_TRUE(writer->wait(120000));
  ASSERT_TRUE(reader->wait(120000));
  delete writer;
  delete reader;
  EXPECT_TRUE(writerOk);
  ASSERT_EQ(received.size(), total);
  EXPECT_TRUE(received == source);
}
