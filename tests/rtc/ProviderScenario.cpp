/*
 * Drives a provider through classes with a second participant: a local room server and a separate
 * peer process that sends a 440 Hz tone and stamped pictures. Room comes first in each scenario,
 * because it starts the server and writes deployment.ini before the kit is created. Signals are
 * collected by SignalProbe, pictures by tiles and audio by process-wide sinks or, for the
 * recording, by an MP3 file that is decoded and measured. The steps poll these results with
 * waitFor, so a step that reuses a result has to clear it or count from a new start.
 */
#include "ProviderScenario.h"

#include <cmath>

#include <gtest/gtest.h>

#include <QAbstractVideoBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSet>
#include <QSignalSpy>
#include <QThread>

#include "AudioDataDispatcher.h"
#include "AudioDataDispatcherController.h"
#include "AudioRecordState.h"
#include "BCQmlRenderView.h"
#include "DirHelper.h"
#include "JanusServer.h"
#include "RecordTestUtil.h"
#include "RtcTestUtil.h"
#include "TestEnv.h"
#include "TestSources.h"
#include "XImageView.h"
#include "rtcpeer/Goertzel.h"

using kvr::test::JanusServer;
using kvr::test::RtcPeerProcess;
using kvr::test::waitFor;

namespace rtctest {
namespace {

// The peer stamps this into its pictures and presentedTag() reads it back. It must differ from -1,
// the answer for a frame that cannot be read.
constexpr int kPeerTag = 7;

// Names of the process's threads that did not exist before the first engine, apart from
// GStreamer's system clock, which lives as long as the process.
std::string engineThreads(const QSet<QString>& before) {
  // Linux keeps at most 15 characters of a thread name; GstSystemClock has 14, so the comparison
  // below sees it whole. An empty result means that no engine thread is left.
  std::string out;
  for (const QString& t : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    if (before.contains(t)) continue;
    const QString name = QString::fromUtf8(kvr::test::readFile("/proc/self/task/" + t + "/comm").trimmed());
    if (name != QLatin1String("GstSystemClock")) out += name.toStdString() + " ";
  }
  return out;
}

QSet<QString> threadIds() {
  const QStringList ids = QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  return QSet<QString>(ids.begin(), ids.end());
}

// Signals of the provider by name, each noting whether it came on the main thread.
class SignalProbe : public QObject {
  Q_OBJECT
 public:
  // Direct connections run the slots in the thread that emits. A queued delivery would move them
  // to the main thread and hide a signal sent from elsewhere.
  explicit SignalProbe(QObject* provider) {
    connect(provider, SIGNAL(joined()), this, SLOT(onJoined()), Qt::DirectConnection);
    connect(provider, SIGNAL(leavingChannel()), this, SLOT(onLeft()), Qt::DirectConnection);
    connect(provider, SIGNAL(userVideoAvailable(QString, bool)), this, SLOT(onVideo(QString, bool)),
            Qt::DirectConnection);
  }
  int joined = 0;
  int left = 0;
  QList<QPair<QString, bool>> video;
  bool offMainThread = false;

  // Searches the whole history, not the current state: an "on" still matches after the video went
  // off. Clear the list before waiting for the same event again.
  bool sawVideo(const QString& id, bool on) const { return video.contains(qMakePair(id, on)); }

 public slots:
  void onJoined() { note(); ++joined; }
  void onLeft() { note(); ++left; }
  void onVideo(QString id, bool on) { note(); video << qMakePair(id, on); }

 private:
  // The flag is not reset, so a single signal from another thread is enough to fail the scenario
  // that checks it.
  void note() {
    if (QThread::currentThread() != qApp->thread()) offMainThread = true;
  }
};

// The test stamp of a presented frame (the peer writes its tag into every picture).
int presentedTag(QVideoFrame frame) {
  // The pixel pointers hold only while the frame is mapped, so the stamp is read before unmap().
  if (!frame.map(QAbstractVideoBuffer::ReadOnly)) return -1;
  rtckit::I420Frame f;
  f.width = frame.width();
  f.height = frame.height();
  f.data[0] = frame.bits();
  f.stride[0] = frame.width();
  // The planes are taken to follow each other without padding: for 320x240, Y fills 76800 bytes, U
  // starts there and V at 96000, with chroma rows of 160 bytes.
  f.data[1] = f.data[0] + f.width * f.height;
  f.stride[1] = f.width / 2;
  f.data[2] = f.data[1] + f.width / 2 * (f.height / 2);
  f.stride[2] = f.width / 2;
  rtckit::TestStamp stamp;
  const bool ok = rtckit::readTestStamp(f, &stamp);
  frame.unmap();
  return ok ? stamp.tag : -1;
}

// Normalised power of a tone in the last half second of a receiver's PCM.
double recentTone(PcmSink& sink, double hz) {
  // 8000 samples are half a second at 16 kHz. With fewer the answer is 0, so a waiting caller
  // polls on.
  const std::vector<int16_t> tail = sink.tail(8000);
  if (tail.size() < 8000) return 0;
  return kvr::test::tonePower(tail.data(), int(tail.size()), 1, 0, 16000, hz);
}

class Room {
 public:
  // EXPECT and not ASSERT here and in startPeer(): a fatal assertion returns without a value,
  // which neither a constructor nor a function with a result can do.
  explicit Room(ProviderAdapter& kit) : m_kit(kit) {
    EXPECT_TRUE(janus.start()) << janus.logText().toStdString();
    QByteArray ini = "[Rtc]\nServerUrl=" + janus.url().toString().toUtf8() + "\n" + kit.deploymentSettings();
    EXPECT_TRUE(kvr::test::writeFile(DirHelper::getInstance()->getAppData() + "/deployment.ini", ini));
    // The sinks outlive a scenario; audio left from an earlier one could satisfy recentTone() at
    // once.
    micSink().clear();
    speakerSink().clear();
  }

  std::unique_ptr<RtcPeerProcess> startPeer(const QString& room) {
    RtcPeerProcess::Options o;
    o.server = janus.url();
    o.kit = m_kit.kit();
    o.room = m_kit.peerRoom(room);
    o.user = QStringLiteral("student");
    // Kept apart from the 1000 Hz of the local microphone, so a tone tells which side it came
    // from.
    o.toneHz = 440;
    o.tag = kPeerTag;
    auto peer = std::make_unique<RtcPeerProcess>(o);
    EXPECT_TRUE(peer->start());
    return peer;
  }

  JanusServer janus;

 private:
  ProviderAdapter& m_kit;
};

}  // namespace

void runProviderScenario(ProviderAdapter& kit) {
  Room room(kit);
  // Taken after the server's start and before create(), so threads that were there already are not
  // blamed on the engine.
  const QSet<QString> threadsAtStart = threadIds();
  // The lambda hides the function of the same name, so the call inside has to be qualified.
  auto engineThreads = [&] { return rtctest::engineThreads(threadsAtStart); };
  kit.create();
  kit.setReceivers(micReceiver, speakerReceiver);
  SignalProbe signal(kit.provider());

  kit.init();
  ASSERT_TRUE(kit.isInit());
  kit.enter(QStringLiteral("lesson-1"), QStringLiteral("teacher"));
  ASSERT_TRUE(waitFor([&] { return signal.joined == 1; }, 20000));

  const QString peerId = kit.remoteId(QStringLiteral("student"));
  XImageView painted;
  // Set before the peer starts, so its tile is ready when the first picture comes.
  kit.setRemoteVideo(peerId, &painted);
  auto peer = room.startPeer(QStringLiteral("lesson-1"));
  ASSERT_TRUE(waitFor([&] { return signal.sawVideo(peerId, true); }, 30000));

  // The peer's pictures reach the painted item, then the GPU item, which wins once set.
  ASSERT_TRUE(waitFor([&] { return !painted.getImage().isNull(); }, 30000));
  EXPECT_EQ(painted.getImage().size(), QSize(320, 240));  // the peer's picture, already 4:3
  CountingSurface surface;
  BCQmlRenderView gpu;
  gpu.setSize(QSizeF(320, 240));
  gpu.setVideoSurface(&surface);
  kit.setRemoteVideo(peerId, &gpu);
  ASSERT_TRUE(waitFor([&] { return surface.count >= 5; }, 30000));
  EXPECT_EQ(presentedTag(surface.last), kPeerTag);

  // Half a second of 16 kHz mono on each receiver: our tone on the microphone, the peer's on
  // the speaker.
  ASSERT_TRUE(waitFor([&] { return recentTone(micSink(), 1000) > 0.5; }, 30000)) << recentTone(micSink(), 1000);
  ASSERT_TRUE(waitFor([&] { return recentTone(speakerSink(), 440) > 0.5; }, 30000)) << recentTone(speakerSink(), 440);
  EXPECT_TRUE(micSink().formatOk);
  EXPECT_TRUE(speakerSink().formatOk);

  // Microphone off: its frames stop within 100 ms, the speaker's go on.
  kit.enableLocalAudio(false);
  // A condition that never holds turns waitFor into a plain pause. These 100 ms let frames already
  // under way arrive before the counts are taken.
  waitFor([] { return false; }, 100);
  const int micFrames = micSink().frameCount();
  const int speakerFrames = speakerSink().frameCount();
  waitFor([] { return false; }, 700);
  EXPECT_EQ(micSink().frameCount(), micFrames);
  EXPECT_GT(speakerSink().frameCount(), speakerFrames + 10);
  kit.enableLocalAudio(true);

  peer->command(QStringLiteral("leave"));
  ASSERT_TRUE(waitFor([&] { return signal.sawVideo(peerId, false); }, 30000));

  kit.leave();
  // The wait lets leavingChannel() arrive before the engine is taken down.
  ASSERT_TRUE(waitFor([&] { return signal.left == 1; }, 10000));
  kit.release();
  EXPECT_FALSE(kit.isInit());
  // Every engine thread ends with the release; GStreamer's process-wide clock may stay.
  EXPECT_TRUE(waitFor([&] { return engineThreads().empty(); }, 20000)) << "left: " << engineThreads();
  EXPECT_FALSE(signal.offMainThread);

  // A second init builds a new engine that joins again.
  kit.init();
  ASSERT_TRUE(kit.isInit());
  kit.enter(QStringLiteral("lesson-2"), QStringLiteral("teacher"));
  // The probe stays connected to the same provider object, so the count goes on from the first
  // class.
  ASSERT_TRUE(waitFor([&] { return signal.joined == 2; }, 20000));
  // This time release() follows at once, without waiting for leavingChannel(), and the threads
  // must still end.
  kit.leave();
  kit.release();
  EXPECT_TRUE(waitFor([&] { return engineThreads().empty(); }, 20000)) << "left: " << engineThreads();
  peer->command(QStringLiteral("quit"));
}

void runLateJoinScenario(ProviderAdapter& kit) {
  Room room(kit);
  auto peer = room.startPeer(QStringLiteral("lesson-4"));
  // The peer must be in the room before the provider enters; otherwise this could turn into the
  // ordinary case of a peer arriving later.
  ASSERT_TRUE(peer->waitForLine(QRegularExpression("^joined ")).hasMatch());
  kit.create();
  kit.setReceivers(micReceiver, speakerReceiver);
  SignalProbe signal(kit.provider());
  kit.init();
  ASSERT_TRUE(kit.isInit());
  const QString peerId = kit.remoteId(QStringLiteral("student"));
  CountingSurface surface;
  BCQmlRenderView gpu;
  gpu.setSize(QSizeF(320, 240));
  gpu.setVideoSurface(&surface);
  kit.setRemoteVideo(peerId, &gpu);
  kit.enter(QStringLiteral("lesson-4"), QStringLiteral("teacher"));
  ASSERT_TRUE(waitFor([&] { return signal.sawVideo(peerId, true); }, 30000));
  ASSERT_TRUE(waitFor([&] { return surface.count >= 5; }, 30000));
  ASSERT_TRUE(waitFor([&] { return recentTone(speakerSink(), 440) > 0.5; }, 30000)) << recentTone(speakerSink(), 440);
  kit.leave();
  kit.release();
  peer->command(QStringLiteral("quit"));
}

void runServerRestartScenario(ProviderAdapter& kit) {
  Room room(kit);
  kit.create();
  SignalProbe signal(kit.provider());
  kit.init();
  ASSERT_TRUE(kit.isInit());
  const QString peerId = kit.remoteId(QStringLiteral("student"));
  CountingSurface surface;
  BCQmlRenderView gpu;
  gpu.setSize(QSizeF(320, 240));
  gpu.setVideoSurface(&surface);
  kit.setRemoteVideo(peerId, &gpu);
  kit.enter(QStringLiteral("lesson-3"), QStringLiteral("teacher"));
  auto peer = room.startPeer(QStringLiteral("lesson-3"));
  ASSERT_TRUE(waitFor([&] { return signal.sawVideo(peerId, true) && surface.count >= 5; }, 30000));

  room.janus.stop();
  ASSERT_TRUE(waitFor([&] { return signal.sawVideo(peerId, false); }, 30000)) << "the peer's video is gone";
  // The list still holds the "on" of the first arrival, which would end the wait after the restart
  // at once.
  signal.video.clear();
  ASSERT_TRUE(room.janus.restart()) << room.janus.logText().toStdString();
  ASSERT_TRUE(waitFor([&] { return signal.sawVideo(peerId, true); }, 60000));
  // Five pictures were already shown before the stop, so only new ones prove that video flows
  // again.
  const int before = surface.count;
  ASSERT_TRUE(waitFor([&] { return surface.count >= before + 5; }, 30000));
  EXPECT_EQ(presentedTag(surface.last), kPeerTag);
  // The provider comes back without a second joined(): to the page it is still the same class.
  EXPECT_EQ(signal.joined, 1);

  kit.leave();
  kit.release();
  peer->command(QStringLiteral("quit"));
}

void runRecordingScenario(ProviderAdapter& kit) {
  Room room(kit);
  kit.create();
  // Audio goes straight to the recorder here, so the sinks stay empty and the tones are measured
  // in the file.
  kit.setReceivers(AudioDataDispatcherController::SendMicData, AudioDataDispatcherController::SendSpeakerData);
  SignalProbe signal(kit.provider());
  kit.init();
  ASSERT_TRUE(kit.isInit());
  // The class page gives every member a tile.
  XImageView tile;
  kit.setRemoteVideo(kit.remoteId(QStringLiteral("student")), &tile);
  kit.enter(QStringLiteral("lesson-rec"), QStringLiteral("teacher"));
  auto peer = room.startPeer(QStringLiteral("lesson-rec"));
  ASSERT_TRUE(waitFor([&] { return signal.sawVideo(kit.remoteId(QStringLiteral("student")), true); }, 30000));
  // Wait until the peer is heard by the test peer's own report of our tone: both ways flow.
  ASSERT_TRUE(peer->waitForLine(QRegularExpression(R"(^tone (99\d|100\d|101\d) )"), 30000).hasMatch());

  auto* recorder = AudioDataDispatcherController::getInstance();
  // Built from the same lesson and user as startRecord() below; the two must match for the decoder
  // to find the file.
  const QString path = AudioDataDispatcher::recordFilePath(QStringLiteral("lesson-rec"), QStringLiteral("teacher"));
  recorder->startRecord(QStringLiteral("lesson-rec"), QStringLiteral("teacher"), QStringLiteral("teacher"));
  // The three seconds are counted from the moment the file is open, so a slow start does not
  // shorten the recording.
  ASSERT_TRUE(waitFor([] { return AudioRecordState::instance().fileOpen.load(); }, 30000));
  waitFor([] { return false; }, 3000);
  recorder->stopRecord();
  // Leaving and decoding wait until the token is empty, since stopRecord() alone does not show
  // that the recording has ended.
  ASSERT_TRUE(waitFor([] { return AudioRecordState::instance().token().isEmpty(); }, 60000));
  kit.leave();
  kit.release();
  peer->command(QStringLiteral("quit"));

  const rectest::Decoded d = rectest::decodeMp3(path);
  ASSERT_TRUE(d.ok) << path.toStdString();
  ASSERT_EQ(d.channels, 2);
  ASSERT_GT(d.seconds(), 2.0);
  // Skips the first third and the last sixth, where a tone may be starting or ending: of 3
  // seconds, the part from 1.0 to 2.5 is measured.
  const size_t from = d.left.size() / 3, to = d.left.size() * 5 / 6;
  using rectest::tonePower;
  // Left must hold our microphone and right the peer. A factor of 20 in power, about 13 dB, fails
  // when the sides are swapped or mixed.
  EXPECT_GT(tonePower(d.left, 1000, d.sampleRate, from, to), 20 * tonePower(d.left, 440, d.sampleRate, from, to));
  EXPECT_GT(tonePower(d.right, 440, d.sampleRate, from, to), 20 * tonePower(d.right, 1000, d.sampleRate, from, to));
  recorder->shutdown();
}

}  // namespace rtctest

#include "ProviderScenario.moc"
