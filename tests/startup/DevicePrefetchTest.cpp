#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSurfaceFormat>
#include <QThread>
#include <QTimer>

#include "DevicePrefetch.h"
#include "KVRConfig.h"
#include "MediaDevice.h"
#include "PulseAudioServer.h"
#include "StartupSteps.h"
#include "TestEnv.h"

using kvr::test::PulseAudioServer;
using kvr::test::waitFor;

namespace {
bool defaultsAre(const QString& mic, const QString& speaker) {
  return MediaDevice::getDeviceList(MediaDevice::InputDevice).second.value(0) == mic &&
         MediaDevice::getDeviceList(MediaDevice::OutputDevice).second.value(0) == speaker;
}
// The id of the first device a reading offers (the system default).
QString firstOf(const MediaDevice::SystemLists& lists, MediaDevice::MediaDeviceType type) {
  const MediaDevice::Snapshot reading(lists);
  return MediaDevice::getDeviceList(type).second.value(0);
}
}  // namespace

// The device lists are read on a worker while start-up goes on; the device step chooses from that
// reading, with the same choices a reading of its own gives.
TEST(DevicePrefetch, DeviceStepChoosesFromTheWorkersReading) {
  PulseAudioServer pulse;
  pulse.addSink(QStringLiteral("speakerA"), QStringLiteral("Speaker A"));
  pulse.addSink(QStringLiteral("speakerB"), QStringLiteral("Speaker B"));
  pulse.addSineSource(QStringLiteral("micA"), 440, QStringLiteral("Mic A"));
  pulse.addSineSource(QStringLiteral("micB"), 880, QStringLiteral("Mic B"));
  QString error;
  ASSERT_TRUE(pulse.start(&error)) << error.toStdString();
  ASSERT_TRUE(pulse.pactl({QStringLiteral("set-default-source"), QStringLiteral("micB")}));
  ASSERT_TRUE(pulse.pactl({QStringLiteral("set-default-sink"), QStringLiteral("speakerB")}));

  KVRConfig* config = KVRConfig::getInstance();
  {
    // Each try reads on a worker of its own (the server tells Qt of new defaults a little later).
    std::unique_ptr<DevicePrefetch> prefetch;
    MediaDevice::SystemLists lists;
    ASSERT_TRUE(waitFor(
        [&] {
          prefetch = std::make_unique<DevicePrefetch>();
          prefetch->start();
          lists = prefetch->take();
          return firstOf(lists, MediaDevice::InputDevice) == QLatin1String("micB") &&
                 firstOf(lists, MediaDevice::OutputDevice) == QLatin1String("speakerB");
        },
        20000));
    EXPECT_TRUE(prefetch->take().input.isEmpty());  // handed over once
    EXPECT_TRUE(prefetch->isRunning());             // serving what the sound system made on it

    // What changes after the reading does not reach the step that took it.
    ASSERT_TRUE(pulse.pactl({QStringLiteral("set-default-source"), QStringLiteral("micA")}));
    ASSERT_TRUE(pulse.pactl({QStringLiteral("set-default-sink"), QStringLiteral("speakerA")}));
    ASSERT_TRUE(waitFor([] { return defaultsAre(QStringLiteral("micA"), QStringLiteral("speakerA")); }, 20000));
    initDevices(&lists);
    EXPECT_EQ(config->getMicName(), QStringLiteral("Mic B"));
    EXPECT_EQ(config->getMicId(), QStringLiteral("micB"));
    EXPECT_EQ(config->getSpeakerName(), QStringLiteral("Speaker B"));
    EXPECT_EQ(config->getSpeakerId(), QStringLiteral("speakerB"));
  }
  // Without a reading the step reads for itself.
  config->setMicIndex(-1);
  config->setSpeakerIndex(-1);
  initDevices();
  EXPECT_EQ(config->getMicName(), QStringLiteral("Mic A"));
  EXPECT_EQ(config->getSpeakerName(), QStringLiteral("Speaker A"));
}

TEST(DevicePrefetch, EndsWhetherOrNotItsReadingWasTaken) {
  { DevicePrefetch neverStarted; EXPECT_TRUE(neverStarted.take().input.isEmpty()); }
  { DevicePrefetch notTaken; notTaken.start(); }
  DevicePrefetch taken;
  taken.start();
  taken.take();
  // Destroying each of them returns: the test ends.
}

// The shell view draws nothing of its own: it keeps the alpha of its transparent colour and asks
// for no depth or stencil buffers.
TEST(ShellView, SurfaceKeepsAlphaWithoutDepthOrStencil) {
  QSurfaceFormat requested;
  requested.setAlphaBufferSize(8);
  requested.setDepthBufferSize(24);
  requested.setStencilBufferSize(8);
  const QSurfaceFormat f = shellViewFormat(requested);
  EXPECT_EQ(f.alphaBufferSize(), 8);
  EXPECT_EQ(f.depthBufferSize(), 0);
  EXPECT_EQ(f.stencilBufferSize(), 0);
}

// While the device step waits for the reading, the main thread's events run, so what hands its
// work over through them (the shell's QML compiling on Qt's loader thread) is not held up.
TEST(DevicePrefetch, EventsRunWhileTheDeviceStepWaits) {
  std::atomic<bool> eventRan{false};
  std::atomic<bool> sawEvent{false};
  DevicePrefetch prefetch([&] {
    // The reading ends once an event of the waiting thread has run (or, without that, after a
    // bound the test fails on).
    QElapsedTimer clock;
    clock.start();
    while (!eventRan && clock.elapsed() < 20000) QThread::msleep(5);
    sawEvent = eventRan.load();
    MediaDevice::SystemLists lists;
    lists.pulse.defaultSink = QStringLiteral("read");
    return lists;
  });
  QTimer::singleShot(0, [&] { eventRan = true; });
  prefetch.start();
  const MediaDevice::SystemLists lists = prefetch.take();
  EXPECT_TRUE(sawEvent);
  EXPECT_EQ(lists.pulse.defaultSink, QStringLiteral("read"));
  EXPECT_TRUE(prefetch.take().pulse.defaultSink.isEmpty());  // handed over once
}

// A reading that is done before the step asks is handed over without waiting for any event.
TEST(DevicePrefetch, ReadingDoneBeforeTheStepIsTakenAtOnce) {
  std::atomic<bool> done{false};
  DevicePrefetch prefetch([&] {
    MediaDevice::SystemLists lists;
    lists.pulse.defaultSource = QStringLiteral("early");
    done = true;
    return lists;
  });
  prefetch.start();
  ASSERT_TRUE(waitFor([&] { return done.load(); }, 20000));
  EXPECT_EQ(prefetch.take().pulse.defaultSource, QStringLiteral("early"));
}

// The application quitting while the step waits ends the event loop early; the step still gets
// the reading, not empty lists.
TEST(DevicePrefetch, QuittingWhileTheStepWaitsStillHandsOverTheReading) {
  std::atomic<bool> quitAsked{false};
  std::atomic<bool> takeReturned{false};
  DevicePrefetch prefetch([&] {
    QElapsedTimer clock;
    clock.start();
    while (!quitAsked && clock.elapsed() < 20000) QThread::msleep(5);
    // Done only once the step has given up on it, or after a bound: a step that waits gets it.
    while (!takeReturned && clock.elapsed() < 3000) QThread::msleep(5);
    MediaDevice::SystemLists lists;
    lists.pulse.defaultSink = QStringLiteral("read");
    return lists;
  });
  QTimer::singleShot(0, [&] {
    QCoreApplication::exit(0);
    quitAsked = true;
  });
  prefetch.start();
  const MediaDevice::SystemLists lists = prefetch.take();
  takeReturned = true;
  EXPECT_TRUE(quitAsked);
  EXPECT_EQ(lists.pulse.defaultSink, QStringLiteral("read"));
}
