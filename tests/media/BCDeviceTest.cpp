#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include <QAudioOutput>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include "AudioOutputThread.h"
#include "BCDevice.h"
#include "DeviceCallThread_p.h"
#include "KVRConfig.h"
#include "LoopBuffer.h"
#include "MediaDevice.h"
#include "MicVolumeView.h"
#include "PulseAudioServer.h"
#include "PulseModules.h"
#include "TestEnv.h"

using kvr::test::PulseAudioServer;
using kvr::test::waitFor;

namespace {
constexpr int kRate = 48000;        // capture rate of the monitors
constexpr int kWindow = kRate / 10;  // 100 ms analysis windows
constexpr double kToneFloor = 0.005;

// How many 100-ms windows of the capture hold the frequency.
int windowsWithTone(const QByteArray& pcm, double frequency) {
  int count = 0;
  for (int at = 0; at + kWindow * 2 <= pcm.size(); at += kWindow * 2)
    if (kvr::test::goertzelPower(pcm.mid(at, kWindow * 2), kRate, frequency) > kToneFloor) ++count;
  return count;
}

// Spins the event loop while the monitor records, until done(pcm) holds or the time runs out.
QByteArray captureUntil(PulseAudioServer::Recording& rec, const std::function<bool(const QByteArray&)>& done,
                        int timeoutMs) {
  QByteArray pcm;
  waitFor(
      [&] {
        pcm = rec.take();
        return done(pcm);
      },
      timeoutMs);
  return pcm;
}

// An MP3 file of `seconds` at `rate`: the first half a 500 Hz tone, the second half 1500 Hz.
QString makeMp3(const QString& dir, int rate, int seconds) {
  const QString path = QStringLiteral("%1/tone_%2.mp3").arg(dir).arg(rate);
  const QString expr = QStringLiteral("aevalsrc=0.5*sin(2*PI*if(lt(t\\,%1)\\,500\\,1500)*t):s=%2:d=%3")
                           .arg(seconds / 2.0)
                           .arg(rate)
                           .arg(seconds);
  QProcess ffmpeg;
  ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                          QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), expr,
                                          QStringLiteral("-ar"), QString::number(rate), QStringLiteral("-ac"),
                                          QStringLiteral("1"), QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                                          path});
  if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) return {};
  return path;
}

class BCDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pulse.addSink(QStringLiteral("speakerA"), QStringLiteral("Speaker A"));
    pulse.addSink(QStringLiteral("speakerB"), QStringLiteral("Speaker B"));
    pulse.addSineSource(QStringLiteral("micA"), 440, QStringLiteral("Mic A"));
    pulse.addSineSource(QStringLiteral("micB"), 880, QStringLiteral("Mic B"));
    QString error;
    ASSERT_TRUE(pulse.start(&error)) << error.toStdString();
    ASSERT_TRUE(waitForDevices({QStringLiteral("micA"), QStringLiteral("micB")},
                               {QStringLiteral("speakerA"), QStringLiteral("speakerB")}));
  }
  void TearDown() override { device->stopAll(); }

  // Qt learns of device changes from the server asynchronously.
  bool waitForDevices(const QStringList& mics, const QStringList& speakers) {
    return waitFor(
        [&] {
          return MediaDevice::getDeviceList(MediaDevice::InputDevice).second == mics &&
                 MediaDevice::getDeviceList(MediaDevice::OutputDevice).second == speakers;
        },
        20000);
  }
  int moduleOf(const QString& name) { return kvr::test::moduleOf(pulse, name); }

  PulseAudioServer pulse;
  BCDevice* device = BCDevice::getInstance();
  KVRConfig* config = KVRConfig::getInstance();
};
}  // namespace

// The user is shown each device's description; the server's device name is the stored id.
TEST_F(BCDeviceTest, ListsMatchStoredChoicesByNameAndClearRemovedOnes) {
  EXPECT_EQ(device->getMicrophones(), (QStringList{"Mic A", "Mic B"}));
  EXPECT_EQ(device->getMicrophoneIdList(), (QStringList{"micA", "micB"}));
  EXPECT_EQ(device->getLoudspeakers(), (QStringList{"Speaker A", "Speaker B"}));
  EXPECT_EQ(device->getLoudspeakerIdList(), (QStringList{"speakerA", "speakerB"}));

  // The user chose the second microphone; then micA comes back after micB in the system's order.
  config->setMicIndex(1);
  config->setMicName(QStringLiteral("Mic B"));
  config->setMicId(QStringLiteral("micB"));
  ASSERT_TRUE(pulse.unloadModule(moduleOf(QStringLiteral("micA"))));
  ASSERT_GE(pulse.loadModule(QStringLiteral("module-sine-source"),
                             QStringLiteral("source_name=micA rate=48000 frequency=440 "
                                            "source_properties=device.description=MicA2")),
            0);
  ASSERT_TRUE(waitForDevices({"micB", "micA"}, {"speakerA", "speakerB"}));
  EXPECT_EQ(device->getMicrophones(), (QStringList{"MicA2", "Mic B"}));
  EXPECT_EQ(device->getMicrophoneIdList(), (QStringList{"micA", "micB"}));
  EXPECT_EQ(config->getMicIndex(), 1);
  EXPECT_EQ(config->getMicName(), QStringLiteral("Mic B"));

  // A choice stored under the raw name of an older version is found again by its id.
  config->setMicIndex(0);
  config->setMicName(QStringLiteral("micB"));
  EXPECT_EQ(device->getMicrophones(), (QStringList{"Mic B", "MicA2"}));
  EXPECT_EQ(device->getMicrophoneIdList()[0], QStringLiteral("micB"));
  EXPECT_EQ(config->getMicIndex(), 0);

  // The chosen speaker and microphone are unplugged: the choices are cleared.
  config->setSpeakerIndex(0);
  config->setSpeakerName(QStringLiteral("Speaker A"));
  config->setSpeakerId(QStringLiteral("speakerA"));
  ASSERT_TRUE(pulse.unloadModule(moduleOf(QStringLiteral("speakerA"))));
  ASSERT_TRUE(pulse.unloadModule(moduleOf(QStringLiteral("micB"))));
  ASSERT_TRUE(waitForDevices({"micA"}, {"speakerB"}));
  device->updateDevice();
  EXPECT_EQ(device->getLoudspeakerIdList(), QStringList{"speakerB"});
  EXPECT_EQ(device->getLoudspeakers(), QStringList{"Speaker B"});
  EXPECT_EQ(config->getSpeakerIndex(), -1);
  EXPECT_EQ(config->getSpeakerName(), QString());
  EXPECT_EQ(config->getSpeakerId(), QString());
  EXPECT_EQ(config->getMicIndex(), -1);
  EXPECT_EQ(config->getMicId(), QString());

  // Out-of-range starts change nothing.
  EXPECT_FALSE(device->startMicrophone(1));
  EXPECT_FALSE(device->startLoudspeaker(-1));
  EXPECT_FALSE(device->startCamera(0));
}

// Choosing the defaults at start reads the lists many times; one reading serves that pass, and
// only that pass: afterwards the lists follow the sound server again.
TEST_F(BCDeviceTest, OneReadingServesAPassAndEndsWithIt) {
  auto qtSees = [](const QString& name) {
    for (const QAudioDeviceInfo& d : QAudioDeviceInfo::availableDevices(QAudio::AudioInput))
      if (d.deviceName() == name) return true;
    return false;
  };
  {
    const MediaDevice::Snapshot oneReading;
    EXPECT_EQ(MediaDevice::getDeviceList(MediaDevice::InputDevice).second, (QStringList{"micA", "micB"}));
    ASSERT_TRUE(pulse.unloadModule(moduleOf(QStringLiteral("micA"))));
    ASSERT_TRUE(waitFor([&] { return !qtSees(QStringLiteral("micA")); }, 20000));
    EXPECT_EQ(device->getMicrophones(), (QStringList{"Mic A", "Mic B"}));
  }
  EXPECT_EQ(MediaDevice::getDeviceList(MediaDevice::InputDevice).second, QStringList{"micB"});
  EXPECT_EQ(device->getMicrophones(), QStringList{"Mic B"});
}

// Start-up reads the lists on a worker; the pass that chooses the defaults answers from them,
// descriptions included.
TEST_F(BCDeviceTest, ListsReadOnAWorkerServeALaterPass) {
  MediaDevice::SystemLists lists;
  std::thread worker([&] { lists = MediaDevice::readSystemLists(); });
  worker.join();
  ASSERT_TRUE(pulse.unloadModule(moduleOf(QStringLiteral("micB"))));
  ASSERT_TRUE(waitForDevices({"micA"}, {"speakerA", "speakerB"}));
  {
    const MediaDevice::Snapshot fromWorker(lists);
    EXPECT_EQ(device->getMicrophones(), (QStringList{"Mic A", "Mic B"}));
    EXPECT_EQ(device->getLoudspeakers(), (QStringList{"Speaker A", "Speaker B"}));
  }
  EXPECT_EQ(device->getMicrophones(), QStringList{"Mic A"});
}

TEST_F(BCDeviceTest, DefaultsFollowTheSystemDefaults) {
  ASSERT_TRUE(pulse.pactl({QStringLiteral("set-default-source"), QStringLiteral("micB")}));
  ASSERT_TRUE(pulse.pactl({QStringLiteral("set-default-sink"), QStringLiteral("speakerB")}));
  ASSERT_TRUE(waitFor(
      [] {
        return MediaDevice::getDeviceList(MediaDevice::InputDevice).second.value(0) == QLatin1String("micB") &&
               MediaDevice::getDeviceList(MediaDevice::OutputDevice).second.value(0) == QLatin1String("speakerB");
      },
      20000));
  // No camera on this machine: bit 4 only.
  EXPECT_EQ(device->resetDefaultDevice(), 4);
  EXPECT_EQ(config->getMicName(), QStringLiteral("Mic B"));
  EXPECT_EQ(config->getMicId(), device->getMicrophoneIdList()[config->getMicIndex()]);
  EXPECT_EQ(config->getMicId(), QStringLiteral("micB"));
  EXPECT_EQ(config->getSpeakerId(), QStringLiteral("speakerB"));
  EXPECT_EQ(config->getSpeakerName(), QStringLiteral("Speaker B"));
  EXPECT_EQ(config->getCameraIndex(), -1);
  EXPECT_EQ(config->getCameraId(), QString());
}

TEST_F(BCDeviceTest, MicrophoneIsHeardOnTheChosenSpeaker) {
  device->updateDevice();
  const int mic = device->getMicrophoneIdList().indexOf(QStringLiteral("micA"));
  const int speaker = device->getLoudspeakerIdList().indexOf(QStringLiteral("speakerB"));
  auto other = pulse.record(QStringLiteral("speakerA.monitor"));
  auto rec = pulse.record(QStringLiteral("speakerB.monitor"));
  double top = 0;
  QObject::connect(device, &BCDevice::micWaveStrength, [&top](double v) { top = qMax(top, v); });
  ASSERT_TRUE(device->startMicrophone(mic));
  ASSERT_TRUE(device->startLoudspeaker(speaker));
  const QByteArray pcm = captureUntil(*rec, [](const QByteArray& p) { return windowsWithTone(p, 440) >= 5; }, 30000);
  EXPECT_GE(windowsWithTone(pcm, 440), 5);
  EXPECT_EQ(windowsWithTone(pcm, 880), 0);
  EXPECT_GT(top, 0.05);
  EXPECT_LE(top, 1.0);
  EXPECT_EQ(windowsWithTone(other->take(), 440), 0);  // only the chosen speaker plays

  // Stopped: the speaker falls silent.
  device->stopMicrophone();
  device->stopLoudspeaker();
  waitFor([] { return false; }, 500);  // let the last queued chunk drain
  const int before = rec->take().size();
  const QByteArray after =
      captureUntil(*rec, [before](const QByteArray& p) { return p.size() >= before + kRate * 2; }, 20000).mid(before);
  EXPECT_EQ(windowsWithTone(after, 440), 0);
}

class Mp3PlaybackTest : public BCDeviceTest, public ::testing::WithParamInterface<int> {};

TEST_P(Mp3PlaybackTest, PlaysTheFileToTheEndOnTheChosenSpeaker) {
  QTemporaryDir dir;
  const QString file = makeMp3(dir.path(), GetParam(), 2);
  ASSERT_FALSE(file.isEmpty());
  device->updateDevice();
  const int speaker = device->getLoudspeakerIdList().indexOf(QStringLiteral("speakerB"));
  auto rec = pulse.record(QStringLiteral("speakerB.monitor"));
  ASSERT_TRUE(device->playMp3(file, speaker));
  EXPECT_FALSE(device->playMp3(file, speaker));  // one playback at a time
  const QByteArray pcm = captureUntil(
      *rec, [](const QByteArray& p) { return windowsWithTone(p, 500) >= 5 && windowsWithTone(p, 1500) >= 5; }, 30000);
  EXPECT_GE(windowsWithTone(pcm, 500), 5);
  EXPECT_GE(windowsWithTone(pcm, 1500), 5);  // the second half: played to the end
  EXPECT_TRUE(device->stopAll());
  EXPECT_TRUE(device->playMp3(file, speaker));  // after a stop it plays again
  EXPECT_TRUE(device->stopMp3());
}

INSTANTIATE_TEST_SUITE_P(Rates, Mp3PlaybackTest, ::testing::Values(8000, 16000, 44100, 48000));

TEST_F(BCDeviceTest, StopDuringPlaybackReturnsWithinTheBoundAndSilences) {
  QTemporaryDir dir;
  const QString file = makeMp3(dir.path(), 44100, 30);
  ASSERT_FALSE(file.isEmpty());
  device->updateDevice();
  const int speaker = device->getLoudspeakerIdList().indexOf(QStringLiteral("speakerA"));
  auto rec = pulse.record(QStringLiteral("speakerA.monitor"));
  ASSERT_TRUE(device->playMp3(file, speaker));
  ASSERT_GE(windowsWithTone(captureUntil(*rec, [](const QByteArray& p) { return windowsWithTone(p, 500) >= 3; }, 30000),
                            500),
            3);
  QElapsedTimer clock;
  clock.start();
  EXPECT_TRUE(device->stopMp3());
  EXPECT_LT(clock.elapsed(), BCDevice::kMp3StopWaitMs + 1000);
  waitFor([] { return false; }, 500);
  const int before = rec->take().size();
  const QByteArray after =
      captureUntil(*rec, [before](const QByteArray& p) { return p.size() >= before + kRate * 2; }, 20000).mid(before);
  EXPECT_EQ(windowsWithTone(after, 500), 0);

  // A speaker outside the list: false, and the playback stays marked until stopped.
  EXPECT_FALSE(device->playMp3(file, 7));
  EXPECT_FALSE(device->playMp3(file, speaker));
  device->stopMp3();
  EXPECT_TRUE(device->playMp3(file, speaker));
}

// The music's decoder starved on a busy machine: the player's reads find nothing for longer
// than they wait. The music plays once the decoder catches up, and ends when it is done.
TEST_F(BCDeviceTest, MusicWhoseDecoderIsLatePlaysWhenItCatchesUp) {
  QAudioDeviceInfo speaker;
  for (const QAudioDeviceInfo& d : QAudioDeviceInfo::availableDevices(QAudio::AudioOutput))
    if (d.deviceName() == QLatin1String("speakerB")) speaker = d;
  ASSERT_FALSE(speaker.isNull());
  QAudioFormat format;
  format.setSampleRate(kRate);
  format.setChannelCount(2);
  format.setSampleSize(16);
  format.setCodec(QStringLiteral("audio/pcm"));
  format.setByteOrder(QAudioFormat::LittleEndian);
  format.setSampleType(QAudioFormat::SignedInt);
  LoopBuffer buffer(LoopBuffer::getAudioSuggestSize(kRate, 2, 16), true);
  buffer.open(QIODevice::ReadWrite);
  buffer.setWriteMode(LoopBuffer::RefuseOverFree);
  auto rec = pulse.record(QStringLiteral("speakerB.monitor"));
  QThread thread;
  auto* player = new AudioOutputThread(speaker, format);
  player->setBuffer(&buffer);
  player->moveToThread(&thread);
  QObject::connect(&thread, &QThread::finished, player, &QObject::deleteLater);
  thread.start();
  QMetaObject::invokeMethod(player, &AudioOutputThread::run, Qt::QueuedConnection);

  // Late by more than a read waits (5 x 100 ms): the decoder's first seconds come now.
  waitFor([] { return false; }, 1500);
  QByteArray tone;
  for (int i = 0; i < kRate * 2; ++i) {
    const auto s = static_cast<qint16>(12000 * std::sin(2 * M_PI * 500 * i / kRate));
    for (int c = 0; c < 2; ++c) {
      tone.append(static_cast<char>(s & 0xff));
      tone.append(static_cast<char>((s >> 8) & 0xff));
    }
  }
  ASSERT_EQ(buffer.write(tone), tone.size());
  buffer.finishWriting();
  const QByteArray pcm = captureUntil(*rec, [](const QByteArray& p) { return windowsWithTone(p, 500) >= 5; }, 30000);
  EXPECT_GE(windowsWithTone(pcm, 500), 5) << "the music never started";
  EXPECT_TRUE(waitFor([&] { return buffer.atEnd(); }, 30000));

  QMetaObject::invokeMethod(player, &AudioOutputThread::stop, Qt::QueuedConnection);
  thread.quit();
  ASSERT_TRUE(thread.wait(10000));
}

// Ends the test process when a call it guards has not come back in time: a device call that
// waits for ever in the sound system must fail the test, not hang it.
class Watchdog {
 public:
  explicit Watchdog(int seconds) {
    m_thread = std::thread([this, seconds] {
      std::unique_lock<std::mutex> lock(m_mutex);
      if (!m_done.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_cancelled; })) {
        std::fprintf(stderr, "a device call did not return within %d s\n", seconds);
        std::_Exit(3);
      }
    });
  }
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_cancelled = true;
    }
    m_done.notify_all();
    m_thread.join();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_done;
  bool m_cancelled = false;
  std::thread m_thread;
};

// A headset unplugged after the device test read the lists: starting the microphone, the
// loopback speaker or the music on it fails at once, and nothing is left running (the process
// ends normally: a stream thread stuck in the sound system aborts the exit).
TEST_F(BCDeviceTest, UnpluggedDevicesFailAtOnceAndLeaveNothingRunning) {
  QTemporaryDir dir;
  const QString file = makeMp3(dir.path(), 44100, 4);
  ASSERT_FALSE(file.isEmpty());
  device->updateDevice();
  const int micA = device->getMicrophoneIdList().indexOf(QStringLiteral("micA"));
  const int speakerA = device->getLoudspeakerIdList().indexOf(QStringLiteral("speakerA"));
  const int speakerB = device->getLoudspeakerIdList().indexOf(QStringLiteral("speakerB"));
  ASSERT_TRUE(pulse.unloadModule(moduleOf(QStringLiteral("micA"))));
  ASSERT_TRUE(pulse.unloadModule(moduleOf(QStringLiteral("speakerA"))));
  ASSERT_TRUE(waitForDevices({"micB"}, {"speakerB"}));
  {
    Watchdog watchdog(60);
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(device->startMicrophone(micA));
    EXPECT_FALSE(device->startLoudspeaker(speakerA));
    EXPECT_FALSE(device->playMp3(file, speakerA));
    EXPECT_TRUE(device->stopAll());
    EXPECT_LT(clock.elapsed(), BCDevice::kDeviceCallMs);
  }
  // The speaker still there plays: the failed attempt left no playback marked.
  auto rec = pulse.record(QStringLiteral("speakerB.monitor"));
  ASSERT_TRUE(device->playMp3(file, speakerB));
  EXPECT_GE(windowsWithTone(captureUntil(*rec, [](const QByteArray& p) { return windowsWithTone(p, 500) >= 3; }, 30000),
                            500),
            3);
  QElapsedTimer clock;
  clock.start();
  EXPECT_TRUE(device->stopAll());
  EXPECT_LT(clock.elapsed(), BCDevice::kMp3StopWaitMs);
}

// The race the check before opening cannot close: a speaker unplugged while its stream opens.
// The opening is given up within the bound, and the process still ends with its own status
// (the sound back-end's teardown would abort on the lock the given-up thread waits under).
TEST_F(BCDeviceTest, AStreamGivenUpInTheSoundSystemDoesNotAbortTheExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        QAudioDeviceInfo gone;
        for (const QAudioDeviceInfo& d : QAudioDeviceInfo::availableDevices(QAudio::AudioOutput))
          if (d.deviceName() == QLatin1String("speakerA")) gone = d;
        pulse.unloadModule(moduleOf(QStringLiteral("speakerA")));
        QAudioFormat format;
        format.setSampleRate(48000);
        format.setChannelCount(2);
        format.setSampleSize(16);
        format.setCodec(QStringLiteral("audio/pcm"));
        format.setByteOrder(QAudioFormat::LittleEndian);
        format.setSampleType(QAudioFormat::SignedInt);
        DeviceCallThread calls;
        const bool inTime = calls.call([&] { (new QAudioOutput(gone, format))->start(); }, 2000);
        std::exit(inTime || calls.abandoned() != 1 ? 2 : 7);
      },
      ::testing::ExitedWithCode(7), "");
}

TEST(MicVolumeViewTest, PaintsTheCapsuleFilledToTheLevel) {
  auto paint = [](int position) {
    MicVolumeView view;
    view.setSize(QSizeF(20, 20));
    view.updateUI(position);
    QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    view.paint(&painter);
    return image;
  };
  const QImage half = paint(50);
  // D = 20: capsule x 7, width 5, height 12; fill from y 6 down to the capsule's bottom.
  EXPECT_EQ(qAlpha(half.pixel(9, 3)), 0);  // above the level: empty inside the capsule
  EXPECT_EQ(half.pixel(9, 8), qRgba(255, 255, 255, 255));
  EXPECT_EQ(half.pixel(9, 10), qRgba(255, 255, 255, 255));
  EXPECT_GT(qAlpha(half.pixel(9, 20)), 0);  // the base line at y = D
  const QImage silent = paint(0);
  EXPECT_EQ(qAlpha(silent.pixel(9, 8)), 0);
  EXPECT_GT(qAlpha(silent.pixel(9, 0)), 0);  // the outline stays

  MicVolumeView view;
  view.updateUI(49.9);
  EXPECT_EQ(view.position(), 49);
}
