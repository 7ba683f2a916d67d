// The provider contract over the ZEGO façade, with the kit's callbacks driven directly.
#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QSignalSpy>

#include "BCQmlRenderView.h"
#include "CustomVideoRenderer.h"
#include "DirHelper.h"
#include "KVRZgRtc.h"
#include "MyAudioDataHandler.h"
#include "RtcTestUtil.h"
#include "TestEnv.h"
#include "XImageView.h"

using namespace rtctest;
using namespace ZEGO::EXPRESS;
using kvr::test::waitFor;

namespace {
// A sign in the form the provider accepts: 64 lowercase hex digits. The malformed case below uses
// six capital letters.
const char* kSign = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The deployment's kit settings; a closed local port stands in for the room server.
void writeDeployment(const QString& appId, const QString& sign) {
  // An empty argument leaves its key out of the file altogether, which is how a deployment without
  // kit settings is made.
  QByteArray ini = "[Rtc]\nServerUrl=ws://127.0.0.1:9\n[Zego]\n";
  if (!appId.isEmpty()) ini += "AppId=" + appId.toUtf8() + "\n";
  if (!sign.isEmpty()) ini += "AppSign=" + sign.toUtf8() + "\n";
  ASSERT_TRUE(kvr::test::writeFile(DirHelper::getInstance()->getAppData() + "/deployment.ini", ini));
}

// Hands a picture to the provider the way the kit's render handler does.
void sendVideo(KVRZgRtc& provider, const I420Picture& pic, const char* streamId) {
  CustomVideoRenderer renderer(&provider);
  // The kit's interface takes writable pointers, hence the casts. I420 has three planes, so the
  // fourth entry is null with length 0.
  unsigned char* data[4] = {const_cast<uint8_t*>(pic.plane[0].data()), const_cast<uint8_t*>(pic.plane[1].data()),
                            const_cast<uint8_t*>(pic.plane[2].data()), nullptr};
  // Lengths include the row padding: a 320x240 picture has 336 * 240 = 80640 bytes of luma and 168
  // * 120 = 20160 in each chroma plane.
  unsigned int length[4] = {unsigned(pic.plane[0].size()), unsigned(pic.plane[1].size()),
                            unsigned(pic.plane[2].size()), 0};
  ZegoVideoFrameParam param;
  param.width = pic.width;
  param.height = pic.height;
  // Strides are wider than the picture, 336 for a width of 320, so the receiver has to step
  // through rows by stride and not by width.
  for (int i = 0; i < 3; ++i) param.strides[i] = pic.stride[i];
  // A stream id makes it a remote picture; null makes it one from the local camera.
  if (streamId)
    renderer.onRemoteVideoFrameRawData(data, length, param, streamId);
  else
    renderer.onCapturedVideoFrameRawData(data, length, param, ZEGO_VIDEO_FLIP_MODE_NONE, ZEGO_PUBLISH_CHANNEL_MAIN);
}

// Grey value of the centre pixel. A null image gives -1, so a check such as "greater than 180"
// fails when no picture came.
int brightness(const QImage& image) { return image.isNull() ? -1 : qGray(image.pixel(image.width() / 2, image.height() / 2)); }

// Takes its own handle because map() is not const; the pixels are shared, not copied. A frame that
// cannot be mapped gives 0, which fails the comparison with 40.
uint8_t centreLuma(QVideoFrame frame) {
  if (!frame.map(QAbstractVideoBuffer::ReadOnly)) return 0;
  // Luma comes first in this format. The index counts rows of exactly the picture's width: for
  // 320x240 it is 120 * 320 + 160 = 38560.
  const uint8_t y = frame.bits()[frame.height() / 2 * frame.width() + frame.width() / 2];
  frame.unmap();
  return y;
}

// 20 ms of 8 kHz stereo, as the provider asks the kit for.
void sendAudio(KVRZgRtc& provider, bool captured, double freq, long at, int channels = 2) {
  // The samples are stereo whatever is passed: 160 per channel, 640 bytes in all. The channels
  // argument changes only what the format claims, so that a test can send a chunk with a bad
  // description.
  MyAudioDataHandler handler(&provider);
  const std::vector<int16_t> pcm = tone(freq, 8000, 2, 160, at);
  ZegoAudioFrameParam param;
  param.sampleRate = 8000;
  param.channel = channels;
  const auto* bytes = reinterpret_cast<const unsigned char*>(pcm.data());
  // Captured sound is the microphone's side, playback is what the others say.
  if (captured)
    handler.onCapturedAudioData(bytes, unsigned(pcm.size() * 2), param);
  else
    handler.onPlaybackAudioData(bytes, unsigned(pcm.size() * 2), param);
}
}  // namespace

// init() is not called in either video test: handing pictures to their targets needs no engine.
TEST(KVRZgRtcVideo, FramesReachOnlyTheirTargetsAndTheGpuTargetWins) {
  KVRZgRtc provider;
  const I420Picture bright(320, 240, 200, 128, 128), dark(320, 240, 40, 128, 128);

  sendVideo(provider, bright, "peer");  // no target yet: dropped
  sendVideo(provider, bright, nullptr);

  XImageView painted;
  provider.setupRemoteVideo(QStringLiteral("peer"), &painted, 0);
  sendVideo(provider, bright, "peer");
  const QImage first = painted.getImage();
  ASSERT_EQ(first.size(), QSize(320, 240));
  // Luma 200 with neutral chroma is a light grey, about 214 after limited-range conversion, while
  // luma 40 stays at 40 or below. A limit of 180 therefore tells the two pictures apart either
  // way.
  EXPECT_GT(brightness(first), 180);

  CountingSurface surface;
  BCQmlRenderView gpu;
  gpu.setSize(QSizeF(320, 240));
  gpu.setVideoSurface(&surface);
  // The painted target stays registered for the same id, so from here on both exist and the GPU
  // one must take the frame.
  provider.setupRemoteVideo(QStringLiteral("peer"), &gpu, QStringLiteral("GPU"));
  sendVideo(provider, dark, "peer");
  // The surface may get its frame later than the call, so it is waited for, whereas the painted
  // image is read at once above.
  ASSERT_TRUE(waitFor([&] { return surface.count == 1; }));
  EXPECT_NEAR(centreLuma(surface.last), 40, 3);
  EXPECT_GT(brightness(painted.getImage()), 180) << "the painted target must not get the frame";

  sendVideo(provider, dark, "someone-else");
  sendVideo(provider, dark, nullptr);  // no local target
  // To show that nothing arrives, a stray frame needs time to do so before the count is checked.
  waitFor([] { return false; }, 100);
  EXPECT_EQ(surface.count, 1);

  // Local: the same rule, and a 16:9 camera picture arrives cropped to 4:3.
  XImageView localPainted;
  CountingSurface localSurface;
  BCQmlRenderView localGpu;
  localGpu.setSize(QSizeF(320, 240));
  localGpu.setVideoSurface(&localSurface);
  provider.setupLocalVideo(&localPainted, 0);
  sendVideo(provider, I420Picture(320, 180, 200, 128, 128), nullptr);
  // At a height of 180 a 4:3 picture is 180 * 4 / 3 = 240 wide, so 80 of the 320 columns are cut
  // off.
  EXPECT_EQ(localPainted.getImage().size(), QSize(240, 180));
  provider.setupLocalVideo(&localGpu, QStringLiteral("GPU"));
  sendVideo(provider, dark, nullptr);
  ASSERT_TRUE(waitFor([&] { return localSurface.count == 1; }));
  EXPECT_GT(brightness(localPainted.getImage()), 180);
}

// One thread keeps sending pictures while the main thread registers items and destroys them. The
// test passes if no picture is written to an item that is already gone.
TEST(KVRZgRtcVideo, ItemsGoneWhileFramesFlowAreNeverWritten) {
  KVRZgRtc provider;
  // Both values are shared by the two threads, so they are atomic.
  std::atomic<bool> stop{false};
  std::atomic<long> sent{0};
  std::thread kit([&] {
    const I420Picture pic(160, 120, 120, 128, 128);
    while (!stop) {
      sendVideo(provider, pic, "peer");
      sendVideo(provider, pic, nullptr);
      ++sent;
    }
  });
  // Thirty rounds go through the three ways of deletion below ten times each.
  for (int round = 0; round < 30; ++round) {
    auto* tile = new QQuickItem;
    auto* gpu = new BCQmlRenderView(tile);
    // The item tree alone does not own its children. The QObject parent does, and it makes
    // deleting the tile delete both views.
    gpu->setParent(tile);
    auto* painted = new XImageView(tile);
    painted->setParent(tile);
    provider.setupRemoteVideo(QStringLiteral("peer"), gpu, QStringLiteral("GPU"));
    // Together with the next line, one tile now holds all three targets: GPU and painted for the
    // peer, painted for the local picture.
    provider.setupRemoteVideo(QStringLiteral("peer"), painted, 0);
    provider.setupLocalVideo(painted, 0);
    const long before = sent;
    // Waits until three more passes are counted. The first may have begun before the targets were
    // set, but the later ones ran with them in place, so frames are flowing when the items go.
    ASSERT_TRUE(waitFor([&] { return sent > before + 2; }, 10000));
    switch (round % 3) {
      case 0: tile->deleteLater(); break;     // a tile removed by QML
      // The children go before their tile here. A deleted QObject takes itself off its parent's
      // list, so the tile does not delete them again.
      case 1: gpu->deleteLater(); painted->deleteLater(); tile->deleteLater(); break;
      case 2: delete tile; break;             // the parent goes first, children with it
    }
    waitFor([] { return false; }, 5);
  }
  // The thread uses the provider and both atomics, which are locals of this test, so it has to be
  // joined before they go out of scope.
  stop = true;
  kit.join();
  // Frames for an id whose items are gone are simply dropped.
  sendVideo(provider, I420Picture(160, 120, 1, 2, 3), "peer");
}

TEST(KVRZgRtcLife, WithoutKitSettingsNothingStarts) {
  writeDeployment(QString(), QString());
  KVRZgRtc provider;
  QSignalSpy joined(&provider, &KVRZgRtc::joined);
  QSignalSpy left(&provider, &KVRZgRtc::leavingChannel);
  provider.init();
  EXPECT_FALSE(provider.isInit());
  EXPECT_TRUE(provider.getCurrentPos().isEmpty());
  EXPECT_EQ(provider.playMedia(QStringLiteral("/nonexistent.mp3")), 0);
  EXPECT_FALSE(provider.pauseMedia());
  EXPECT_FALSE(provider.resumeMedia());
  provider.loginRoom(QStringLiteral("r1"), QStringLiteral("u1"), QStringLiteral("U"));
  EXPECT_EQ(joined.count(), 0) << "no engine: nothing was joined";
  // Leaving is signalled even though nothing was joined, so whoever waits for the leave is not
  // left hanging.
  provider.logoutRoom();
  EXPECT_EQ(left.count(), 1);
  provider.release();
  EXPECT_FALSE(provider.isInit());
}

TEST(KVRZgRtcLife, MalformedSignLeavesTheProviderOff) {
  // The id is the same as in the working tests, so only the sign can be what keeps the engine from
  // starting.
  writeDeployment(QStringLiteral("12345"), QStringLiteral("ABCDEF"));
  KVRZgRtc provider;
  provider.init();
  EXPECT_FALSE(provider.isInit());
  // The engine is global to the SDK, so this also shows that a refused init leaves none behind.
  EXPECT_EQ(ZegoExpressSDK::getEngine(), nullptr);
}

TEST(KVRZgRtcLife, InitAndReleaseAreIdempotentAndRepeatable) {
  writeDeployment(QStringLiteral("12345"), QLatin1String(kSign));
  KVRZgRtc provider;
  provider.release();  // before init: nothing
  EXPECT_TRUE(provider.getCurrentPos().isEmpty());
  provider.init();
  ASSERT_TRUE(provider.isInit());
  // The pointer is kept to show that a second init() goes on with the same engine and does not
  // build another.
  IZegoExpressEngine* engine = ZegoExpressSDK::getEngine();
  ASSERT_NE(engine, nullptr);
  provider.init();
  EXPECT_EQ(ZegoExpressSDK::getEngine(), engine);
  EXPECT_EQ(provider.getCurrentPos(), QStringList({"0", "0"}));

  QSignalSpy joined(&provider, &KVRZgRtc::joined);
  QSignalSpy left(&provider, &KVRZgRtc::leavingChannel);
  // Without a user id the login is refused and gives no signal, so the count of one after the next
  // login belongs to that one alone.
  provider.loginRoom(QStringLiteral("r1"), QString(), QStringLiteral("nobody"));
  EXPECT_EQ(joined.count(), 0);
  // joined at once, whatever the room server says later (here: none answers).
  provider.loginRoom(QStringLiteral("r1"), QStringLiteral("u1"), QStringLiteral("U"));
  EXPECT_EQ(joined.count(), 1);
  provider.logoutRoom();
  EXPECT_EQ(left.count(), 1);

  provider.release();
  EXPECT_FALSE(provider.isInit());
  EXPECT_EQ(ZegoExpressSDK::getEngine(), nullptr);
  EXPECT_TRUE(provider.getCurrentPos().isEmpty());
  provider.release();
  // A released provider can be started again. Only the presence of an engine is checked, since a
  // new one may get the old one's address.
  provider.init();
  EXPECT_TRUE(provider.isInit());
  EXPECT_NE(ZegoExpressSDK::getEngine(), nullptr);
}

// The sinks are static objects and are not cleared here, so the counts hold only if nothing else
// in the process has fed them before. Frame counts add up from step to step through the test.
TEST(KVRZgRtcAudio, HandOffFollowsTheRoomAndTheMicrophoneSwitch) {
  writeDeployment(QStringLiteral("12345"), QLatin1String(kSign));
  KVRZgRtc provider;
  provider.SetMicCallback(micReceiver);
  provider.SetSpeakerCallback(speakerReceiver);
  provider.init();
  ASSERT_TRUE(provider.isInit());
  // Runs on across all calls of both(), so each tone continues in phase. A jump between chunks
  // would spread its power to other frequencies.
  long at = 0;
  auto both = [&](int chunks) {
    for (int i = 0; i < chunks; ++i, at += 160) {
      sendAudio(provider, true, 1000, at);
      sendAudio(provider, false, 440, at);
    }
  };

  both(5);  // not in the room yet
  EXPECT_EQ(micSink().frameCount(), 0);
  EXPECT_EQ(speakerSink().frameCount(), 0);

  provider.loginRoom(QStringLiteral("r1"), QStringLiteral("u1"), QStringLiteral("U"));
  // 50 chunks of 20 ms make one second.
  both(50);  // one second
  EXPECT_EQ(micSink().frameCount(), 50);
  EXPECT_EQ(speakerSink().frameCount(), 50);
  EXPECT_TRUE(micSink().formatOk);
  EXPECT_TRUE(speakerSink().formatOk);
  // 50 * 160 = 8000 samples per channel at 8 kHz become about 16000 at 16 kHz. The margin of 400,
  // or 25 ms, allows for samples still held back by the resampling.
  EXPECT_NEAR(double(micSink().sampleCount()), 16000, 400);
  // The last half second leaves out the start of the stream. It holds 500 whole periods of 1000 Hz
  // and 220 of 440 Hz, so neither tone leaks into the other's measurement.
  const auto mic = micSink().tail(8000), spk = speakerSink().tail(8000);
  EXPECT_GT(tonePower(mic, 1000, 16000), 50 * tonePower(mic, 440, 16000));
  EXPECT_GT(tonePower(spk, 440, 16000), 50 * tonePower(spk, 1000, 16000));

  // The switch concerns only the microphone: its count stays at 50 while the speaker's goes on to
  // 60.
  provider.enableLocalAudio(false);
  both(10);
  EXPECT_EQ(micSink().frameCount(), 50);
  EXPECT_EQ(speakerSink().frameCount(), 60);
  provider.enableLocalAudio(true);
  both(10);
  EXPECT_EQ(micSink().frameCount(), 60);

  sendAudio(provider, true, 1000, at, 0);  // a chunk without channels is ignored
  EXPECT_EQ(micSink().frameCount(), 60);

  provider.logoutRoom();
  both(10);
  EXPECT_EQ(micSink().frameCount(), 60);
  // 50 + 10 + 10 from the time in the room; the chunks before the login and after the logout add
  // nothing.
  EXPECT_EQ(speakerSink().frameCount(), 70);
}

TEST(KVRZgRtcEvents, RoomEventsBecomeSignalsOnTheMainThread) {
  writeDeployment(QStringLiteral("12345"), QLatin1String(kSign));
  KVRZgRtc provider;
  provider.init();
  // "me" becomes the id of the local stream, which the quality callbacks below are told apart by.
  provider.loginRoom(QStringLiteral("r1"), QStringLiteral("me"), QStringLiteral("Me"));
  QSignalSpy video(&provider, &KVRZgRtc::userVideoAvailable);
  QSignalSpy rtt(&provider, &KVRZgRtc::rtcStats);
  QSignalSpy remoteDelay(&provider, &KVRZgRtc::remoteAudioStats);

  const ZegoUser peer{"peer", "Peer"};
  // The handlers are called directly, as the kit would call them. These five calls have to give
  // exactly three signals.
  provider.onRoomUserUpdate("r1", ZEGO_UPDATE_TYPE_ADD, {peer});
  provider.onRoomStreamUpdate("r1", ZEGO_UPDATE_TYPE_DELETE, {ZegoStream{peer, "peer"}});
  provider.onRemoteCameraStateUpdate("peer", ZEGO_REMOTE_DEVICE_STATE_DISABLE);
  provider.onRemoteCameraStateUpdate("peer", ZegoRemoteDeviceState(5));  // other states: nothing
  provider.onRemoteCameraStateUpdate("peer", ZEGO_REMOTE_DEVICE_STATE_OPEN);
  // A user or stream announced is played but is no picture yet: only the camera state opens it.
  ASSERT_EQ(video.count(), 3);
  // The order matters as much as the values: the picture is reported closed twice before it opens.
  const QList<bool> states{false, false, true};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(video[i][0].toString(), "peer");
    EXPECT_EQ(video[i][1].toBool(), states[i]);
  }

  ZegoPublishStreamQuality pub;
  pub.rtt = 42;
  // Publishing quality counts only for the local stream, so the call for "peer" gives no signal
  // and the count stays at one.
  provider.onPublisherQualityUpdate("peer", pub);
  provider.onPublisherQualityUpdate("me", pub);
  ASSERT_EQ(rtt.count(), 1);
  EXPECT_EQ(rtt[0][0].toInt(), 42);

  ZegoPlayStreamQuality play;
  play.rtt = 77;
  provider.onPlayerQualityUpdate("me", play);  // the local stream is never played
  provider.onPlayerQualityUpdate("peer", play);
  ASSERT_EQ(remoteDelay.count(), 1);
  EXPECT_EQ(remoteDelay[0][0].toInt(), 77);
}

TEST(KVRZgRtcMedia, ProgressIsWholeSecondsAndEndsAtZero) {
  writeDeployment(QStringLiteral("12345"), QLatin1String(kSign));
  KVRZgRtc provider;
  provider.init();
  ASSERT_TRUE(provider.isInit());
  EXPECT_EQ(provider.getCurrentPos(), QStringList({"0", "0"}));
  // Milliseconds are cut to whole seconds, not rounded: 61999 gives 61. The player pointer is null
  // in these calls, so the handlers must do without it.
  provider.onMediaPlayerPlayingProgress(nullptr, 61999);
  EXPECT_EQ(provider.getCurrentPos(), QStringList({"0", "61"}));
  // A change to playing keeps the position reached; only the end of the piece, and stopMedia()
  // below, set it back.
  provider.onMediaPlayerStateUpdate(nullptr, ZEGO_MEDIA_PLAYER_STATE_PLAYING, 0);
  EXPECT_EQ(provider.getCurrentPos(), QStringList({"0", "61"}));
  provider.onMediaPlayerStateUpdate(nullptr, ZEGO_MEDIA_PLAYER_STATE_PLAY_ENDED, 0);
  EXPECT_EQ(provider.getCurrentPos(), QStringList({"0", "0"}));
  provider.onMediaPlayerPlayingProgress(nullptr, 3000);
  provider.stopMedia();
  EXPECT_EQ(provider.getCurrentPos(), QStringList({"0", "0"}));
  provider.setMediaVolume(30);  // no effect on this kit
  // Both succeed with nothing playing, because a player exists. Without one they return false, as
  // the device test shows.
  EXPECT_TRUE(provider.pauseMedia());
  EXPECT_TRUE(provider.resumeMedia());
}

namespace {
// An engine that only lists cameras and notes which one is used.
class CameraListEngine : public IZegoExpressEngine {
 public:
  std::vector<ZegoDeviceInfo> cameras;
  std::vector<std::string> used;

  void setEventHandler(std::shared_ptr<IZegoEventHandler>) override {}
  void enableCustomVideoRender(bool, ZegoCustomVideoRenderConfig*) override {}
  void setCustomVideoRenderHandler(std::shared_ptr<IZegoCustomVideoRenderHandler>) override {}
  void setVideoConfig(ZegoVideoConfig, ZegoPublishChannel) override {}
  void enableAudioDataCallback(bool, unsigned int, ZegoAudioFrameParam) override {}
  void setAudioDataHandler(std::shared_ptr<IZegoAudioDataHandler>) override {}
  void enableCustomAudioIO(bool, ZegoCustomAudioConfig*, ZegoPublishChannel) override {}
  // Gives the provider an engine without a media player, a state that the last checks of the test
  // below rely on.
  IZegoMediaPlayer* createMediaPlayer() override { return nullptr; }
  // Clears the caller's own pointer, which is passed by reference.
  void destroyMediaPlayer(IZegoMediaPlayer*& p) override { p = nullptr; }
  void loginRoom(const std::string&, ZegoUser, ZegoRoomConfig*) override {}
  void logoutRoom(const std::string&) override {}
  void startPublishingStream(const std::string&, ZegoPublishChannel) override {}
  void stopPublishingStream(ZegoPublishChannel) override {}
  void startPlayingStream(const std::string&, ZegoCanvas*) override {}
  void stopPlayingStream(const std::string&) override {}
  void startPreview(ZegoCanvas*, ZegoPublishChannel) override {}
  void stopPreview(ZegoPublishChannel) override {}
  std::vector<ZegoDeviceInfo> getVideoDeviceList() override { return cameras; }
  std::vector<ZegoDeviceInfo> getAudioDeviceList(ZegoAudioDeviceType) override { return {}; }
  // Keeps the order of the calls, so the test can compare the whole list at once.
  void useVideoDevice(const std::string& id, ZegoPublishChannel) override { used.push_back(id); }
  void useAudioDevice(ZegoAudioDeviceType, const std::string&) override {}
  void enableCamera(bool, ZegoPublishChannel) override {}
  void mutePublishStreamVideo(bool, ZegoPublishChannel) override {}
  void muteMicrophone(bool) override {}
  void muteSpeaker(bool) override {}
};
}  // namespace

TEST(KVRZgRtcDevices, CameraIsChosenByPartOfItsIdAndAMissingPlayerIsRefused) {
  writeDeployment(QStringLiteral("12345"), QLatin1String(kSign));
  CameraListEngine* engine = nullptr;
  // The factory runs during init() and hands the new engine back through the captured pointer. The
  // test does not delete the engine and reads it only before release().
  ZegoExpressSDK::setEngineFactory([&engine](std::shared_ptr<IZegoEventHandler>) {
    engine = new CameraListEngine;
    engine->cameras = {{"usb-0000:00:14.0-1-video-index0", "Front"}, {"usb-0000:00:14.0-2-video-index0", "Back"}};
    return engine;
  });
  KVRZgRtc provider;
  provider.setCameraDrive(QStringLiteral("14.0-2"));  // before init: no engine, nothing happens
  provider.init();
  ASSERT_TRUE(provider.isInit());
  ASSERT_NE(engine, nullptr);
  // This text is part of the second id only, so the back camera is used.
  provider.setCameraDrive(QStringLiteral("14.0-2"));
  provider.setCameraDrive(QStringLiteral("video-index0"));  // both match: the first listed
  provider.setCameraDrive(QStringLiteral("no-such-camera"));
  provider.setCameraDrive(QStringLiteral("USB-0000"));  // case matters
  // Five calls leave two entries: the one before init(), the unknown name and the one in capitals
  // choose no camera.
  EXPECT_EQ(engine->used, (std::vector<std::string>{"usb-0000:00:14.0-2-video-index0", "usb-0000:00:14.0-1-video-index0"}));

  // This engine has no media player: the provider stays up, the media operations refuse.
  EXPECT_TRUE(provider.getCurrentPos().isEmpty());
  EXPECT_EQ(provider.playMedia(QStringLiteral("/tmp/any.mp3")), 0);
  EXPECT_FALSE(provider.pauseMedia());
  EXPECT_FALSE(provider.resumeMedia());
  provider.release();
  // The factory is set for the whole SDK and refers to a local variable of this test, so it must
  // be taken out before the test returns.
  ZegoExpressSDK::setEngineFactory(nullptr);
}
