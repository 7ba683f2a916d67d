// The iLive provider over its kit layer: early requests and their retries, login failures, the
// account taken over by a newer login, re-entering an existing room, member updates.
#include <gtest/gtest.h>

#include <QImage>
#include <QSignalSpy>

#include "DirHelper.h"
#include "JanusServer.h"
#include "KVRILive.h"
#include "KVRUserInfo.h"
#include "RecordTestUtil.h"
#include "RtcTestUtil.h"
#include "TestEnv.h"
#include "XImageView.h"

using kvr::test::waitFor;
using namespace ilive;

namespace {

void writeDeployment(const QByteArray& server, bool withAppId = true) {
  QByteArray ini = "[Rtc]\nServerUrl=" + server + "\n";
  if (withAppId) ini += "[ILive]\nSdkAppId=1400012345\nAccountType=36862\n";
  ASSERT_TRUE(kvr::test::writeFile(DirHelper::getInstance()->getAppData() + "/deployment.ini", ini));
}

KVRILive::PlatformSeam testSources() {
  return [](ILivePlatformConfig& c) { c.testSources = true; };
}

class ILiveProvider : public ::testing::Test {
 protected:
  void SetUp() override { m_log = rectest::registerAppLog(); }
  int lines(const QString& text) const { return rectest::logLines(m_log, text).size(); }
  // Waits until `text` was logged `count` times more than `from`.
  bool logged(const QString& text, int count, int timeoutMs = 20000) {
    return waitFor([&] { return lines(text) >= count; }, timeoutMs);
  }
  QString m_log;
};

}  // namespace

TEST_F(ILiveProvider, EarlyRequestsWaitForTheKitAndTheLogin) {
  kvr::test::JanusServer janus;
  ASSERT_TRUE(janus.start()) << janus.logText().toStdString();
  writeDeployment(janus.url().toString().toUtf8());
  KVRILive provider(nullptr, testSources());
  QSignalSpy joined(&provider, &KVRILive::joined);
  QSignalSpy left(&provider, &KVRILive::leavingChannel);
  EXPECT_EQ(provider.getILiveQualityData(), 0);

  // The kit reports its initialisation later: the login waits for it.
  provider.login(QStringLiteral("老师-alice"), QStringLiteral("sig"));
  EXPECT_EQ(lines("腾讯互动直播:初始化未完成尚不可登录"), 1);
  KVRUserInfo::getInstance()->setILiveRoomId(424242);
  EXPECT_FALSE(provider.createRoomAndJoin());
  EXPECT_EQ(lines("腾讯互动直播:未登录尚不可加入房间"), 1);
  ASSERT_TRUE(waitFor([&] { return joined.count() == 1; }, 30000));
  EXPECT_TRUE(provider.isInitOK());
  EXPECT_EQ(lines("腾讯互动直播:登录成功"), 1);
  EXPECT_EQ(lines("腾讯互动直播:创建并加入房间成功"), 1);
  EXPECT_EQ(ILiveLoginManager::getInstance()->getLoginId(), "老师-alice");  // UTF-8 through the kit

  // In the room: the room's round-trip time.
  EXPECT_TRUE(waitFor([&] { return ILiveRoomManager::getInstance()->getQualityData().rtt > 0; }, 15000));
  EXPECT_EQ(provider.getILiveQualityData(), ILiveRoomManager::getInstance()->getQualityData().rtt);

  // Closing the microphone before any was opened acts on no device.
  provider.closeMic();
  EXPECT_EQ(lines("腾讯互动直播:启动麦克风失败"), 1);
  EXPECT_EQ(lines("不在教室"), 0);

  provider.quitRoom();
  ASSERT_TRUE(waitFor([&] { return left.count() == 1; }, 20000));
  EXPECT_EQ(lines("腾讯互动直播:退出成功"), 1);
  // Not in the room any more: device switches are refused, the answer to QML stays true.
  EXPECT_TRUE(provider.setCamera(QStringLiteral("test")));
  EXPECT_EQ(lines("腾讯互动直播:设置摄像头失败 未登录房间"), 1);

  // The room exists now: creating it again joins it.
  EXPECT_TRUE(provider.createRoomAndJoin());
  ASSERT_TRUE(waitFor([&] { return joined.count() == 2; }, 30000));
  EXPECT_EQ(lines("腾讯互动直播:加入房间成功"), 1);
  provider.quitRoom();
  ASSERT_TRUE(waitFor([&] { return left.count() == 2; }, 20000));

  EXPECT_TRUE(provider.logout());
  ASSERT_TRUE(logged("腾讯互动直播:退出房间成功", 1));
  EXPECT_EQ(provider.getILiveQualityData(), 0);
  EXPECT_TRUE(ILiveLoginManager::getInstance()->getLoginId().empty());
  EXPECT_EQ(joined.count(), 2);
}

TEST_F(ILiveProvider, RoomEntryRetriesStopAtQuitLogoutAndRelease) {
  writeDeployment("ws://127.0.0.1:9");
  const char* const stops[] = {"quitRoom", "logout", "release"};
  for (const char* stop : stops) {
    SCOPED_TRACE(stop);
    KVRILive provider(nullptr, testSources());
    const int before = lines("腾讯互动直播:未登录尚不可加入房间");
    EXPECT_FALSE(provider.createRoomAndJoin());
    ASSERT_TRUE(logged("腾讯互动直播:未登录尚不可加入房间", before + 3));  // once a second
    QMetaObject::invokeMethod(&provider, stop);
    const int after = lines("腾讯互动直播:未登录尚不可加入房间");
    waitFor([] { return false; }, 2500);
    EXPECT_EQ(lines("腾讯互动直播:未登录尚不可加入房间"), after);
  }
}

TEST_F(ILiveProvider, LoginBeforeAKitThatNeverStartsStopsAtLogoutAndRelease) {
  writeDeployment("ws://127.0.0.1:9", false);  // no application id: the kit stays off
  const char* const stops[] = {"logout", "release"};
  for (const char* stop : stops) {
    SCOPED_TRACE(stop);
    KVRILive provider(nullptr, testSources());
    EXPECT_FALSE(provider.initialised());
    const int before = lines("腾讯互动直播:初始化未完成尚不可登录");
    provider.login(QStringLiteral("alice"), QStringLiteral("sig"));
    ASSERT_TRUE(logged("腾讯互动直播:初始化未完成尚不可登录", before + 3));
    QMetaObject::invokeMethod(&provider, stop);
    const int after = lines("腾讯互动直播:初始化未完成尚不可登录");
    waitFor([] { return false; }, 2500);
    EXPECT_EQ(lines("腾讯互动直播:初始化未完成尚不可登录"), after);
  }
}

TEST_F(ILiveProvider, FailedLoginIsTriedFiveTimesMore) {
  writeDeployment("ws://127.0.0.1:9");  // nothing listens there
  KVRILive provider(nullptr, testSources());
  provider.login(QStringLiteral("alice"), QStringLiteral("sig"));
  ASSERT_TRUE(logged("腾讯互动直播:登录重试5次仍失败", 1, 90000));
  EXPECT_EQ(lines("腾讯互动直播:登录失败 IMSDK 1004"), 6);
  waitFor([] { return false; }, 2500);
  EXPECT_EQ(lines("腾讯互动直播:登录失败 "), 6);
  EXPECT_EQ(provider.getILiveQualityData(), 0);
}

TEST_F(ILiveProvider, NewerLoginOfTheSameAccountTakesItOver) {
  kvr::test::JanusServer janus;
  ASSERT_TRUE(janus.start()) << janus.logText().toStdString();
  writeDeployment(janus.url().toString().toUtf8());
  KVRILive provider(nullptr, testSources());
  QSignalSpy joined(&provider, &KVRILive::joined);
  QSignalSpy offline(&provider, &KVRILive::offline);
  provider.login(QStringLiteral("alice"), QStringLiteral("sig"));
  KVRUserInfo::getInstance()->setILiveRoomId(5150);
  provider.createRoomAndJoin();
  ASSERT_TRUE(waitFor([&] { return joined.count() == 1; }, 30000));

  // The same account on another device.
  ILiveLoginManager other;
  bool otherIn = false;
  other.iLiveLogin(
      "alice", "sig", [&] { otherIn = true; }, [](const std::string&, int, const std::string&) {});
  ASSERT_TRUE(waitFor([&] { return offline.count() == 1; }, 20000));
  EXPECT_EQ(offline.at(0).at(0).toString(), QString());
  EXPECT_TRUE(waitFor([&] { return otherIn; }, 20000));
  EXPECT_EQ(other.getLoginId(), "alice");
  EXPECT_TRUE(ILiveLoginManager::getInstance()->getLoginId().empty());
  EXPECT_EQ(ILiveRoomManager::getInstance()->getQualityData().rtt, 0);  // our room went with the login

  // A different account beside it is left alone.
  ILiveLoginManager bob;
  bool bobIn = false;
  bob.iLiveLogin(
      "bob", "sig", [&] { bobIn = true; }, [](const std::string&, int, const std::string&) {});
  ASSERT_TRUE(waitFor([&] { return bobIn; }, 20000));
  waitFor([] { return false; }, 500);
  EXPECT_EQ(other.getLoginId(), "alice");
  EXPECT_EQ(offline.count(), 1);
}

TEST_F(ILiveProvider, MemberUpdatesAndListenerReplacement) {
  writeDeployment("ws://127.0.0.1:9");
  KVRILive provider(nullptr, testSources());
  ASSERT_TRUE(waitFor([&] { return provider.isInitOK(); }));
  KVRILiveEventListerner* first = KVRILive::listener();
  ASSERT_NE(first, nullptr);
  QSignalSpy media(&provider, &KVRILive::mediaStatus);

  EXPECT_FALSE(first->onEndpointsUpdateInfo(QAV_EVENT_ID_ENDPOINT_HAS_CAMERA_VIDEO, {}));
  // A member without an identifier is skipped; the others are reported and the process lives.
  EXPECT_TRUE(
      first->onEndpointsUpdateInfo(QAV_EVENT_ID_ENDPOINT_HAS_CAMERA_VIDEO, {QAVEndpoint{""}, QAVEndpoint{"bob"}}));
  EXPECT_TRUE(first->onEndpointsUpdateInfo(QAV_EVENT_ID_ENDPOINT_NO_AUDIO, {QAVEndpoint{"bob"}}));
  EXPECT_TRUE(first->onEndpointsUpdateInfo(QAV_EVENT_ID_ENDPOINT_ENTER, {QAVEndpoint{"carol"}}));
  ASSERT_EQ(media.count(), 2);
  EXPECT_EQ(media.at(0).at(0).toString(), "bob");
  EXPECT_EQ(media.at(0).at(1).value<KVRILive::MediaType>(), KVRILive::MediaType_Camera);
  EXPECT_TRUE(media.at(0).at(2).toBool());
  EXPECT_EQ(media.at(1).at(1).value<KVRILive::MediaType>(), KVRILive::MediaType_Audio);
  EXPECT_FALSE(media.at(1).at(2).toBool());
  EXPECT_EQ(lines("腾讯互动直播:成员标识为空 3"), 1);

  // release then init: the kit starts again and a new listener replaces the old one.
  provider.init();
  EXPECT_EQ(lines("腾讯互动直播:已经初始化"), 1);
  provider.release();
  provider.init();
  EXPECT_EQ(lines("腾讯互动直播:初始化 "), 2);
  ASSERT_TRUE(waitFor([&] { return lines("腾讯互动直播:初始化成功") == 2; }));
  EXPECT_NE(KVRILive::listener(), nullptr);
  EXPECT_EQ(lines("1400012345"), 0);  // the application id stays out of the log
}

namespace {
// A tightly packed I420 picture of one brightness, as the kit lends it to the listener.
struct Picture {
  Picture(int w, int h, uint8_t luma, const std::string& from) : pixels(size_t(w * h * 3 / 2), 128) {
    std::fill(pixels.begin(), pixels.begin() + w * h, luma);
    frame.frameDesc.width = w;
    frame.frameDesc.height = h;
    frame.identifier = from;
    frame.dataSize = unsigned(pixels.size());
    frame.data = pixels.data();
  }
  QAVVideoFrame* get() { return &frame; }
  std::vector<unsigned char> pixels;
  QAVVideoFrame frame;
};

int brightness(const QImage& image) {
  return image.isNull() ? -1 : qGray(image.pixel(image.width() / 2, image.height() / 2));
}

// 10 ms of 48 kHz mono, as the kit hands it.
void sendAudio(KVRILiveEventListerner* l, QAVAudioDataSourceType type, int channels = 1) {
  const std::vector<int16_t> pcm = rtctest::tone(1000, 48000, 1, 480);
  QAVAudioFrame f;
  f.desc.sampleRate = 48000;
  f.desc.channelNum = channels;
  f.buffer.bytes = reinterpret_cast<const unsigned char*>(pcm.data());
  f.buffer.length = unsigned(pcm.size() * 2);
  for (int i = 0; i < 5; ++i) l->audioDataComes(&f, type);
}
}  // namespace

TEST_F(ILiveProvider, FramesAndAudioThroughTheListener) {
  writeDeployment("ws://127.0.0.1:9");
  KVRILive provider(nullptr, testSources());
  provider.SetMicCallback(rtctest::micReceiver);
  provider.SetSpeakerCallback(rtctest::speakerReceiver);
  ASSERT_TRUE(waitFor([&] { return provider.isInitOK(); }));
  KVRILiveEventListerner* l = KVRILive::listener();

  XImageView local, remote;
  provider.setLocalVideo(&local, 0);
  provider.setRemoteVideo(QStringLiteral("bob"), &remote, 0);
  l->OnLocalVideoPreview(Picture(320, 240, 200, "me").get());
  l->OnVideoPreview(Picture(320, 240, 200, "bob").get());
  l->OnVideoPreview(Picture(320, 240, 40, "carol").get());  // nobody's tile: dropped
  EXPECT_GT(brightness(local.getImage()), 180);
  EXPECT_GT(brightness(remote.getImage()), 180);
  l->OnLocalVideoPreview(Picture(10001, 8, 40, "me").get());  // beyond any camera: dropped
  EXPECT_EQ(local.getImage().size(), QSize(320, 240));

  // Assistant mode: no local picture, remote ones still.
  provider.setAssistantMode(QVariant(true));
  l->OnLocalVideoPreview(Picture(320, 240, 40, "me").get());
  l->OnVideoPreview(Picture(320, 240, 40, "bob").get());
  EXPECT_GT(brightness(local.getImage()), 180);
  EXPECT_LT(brightness(remote.getImage()), 60);

  // Audio flows once the login opened it, the microphone's until it is closed.
  rtctest::micSink().clear();
  rtctest::speakerSink().clear();
  sendAudio(l, QAVAudioDataSource_Mic);
  EXPECT_EQ(rtctest::micSink().frameCount(), 0);
  provider.login(QStringLiteral("alice"), QStringLiteral("sig"));
  sendAudio(l, QAVAudioDataSource_Mic);
  sendAudio(l, QAVAudioDataSource_Play);
  sendAudio(l, QAVAudioDataSource_Play, 0);  // no channels: not handed over
  const int mic = rtctest::micSink().frameCount(), speaker = rtctest::speakerSink().frameCount();
  EXPECT_GT(mic, 0);
  EXPECT_GT(speaker, 0);
  EXPECT_TRUE(rtctest::micSink().formatOk);
  provider.closeMic();
  sendAudio(l, QAVAudioDataSource_Mic);
  sendAudio(l, QAVAudioDataSource_Play);
  EXPECT_EQ(rtctest::micSink().frameCount(), mic);
  EXPECT_GT(rtctest::speakerSink().frameCount(), speaker);
  provider.quitRoom();
  const int speakerAfter = rtctest::speakerSink().frameCount();
  sendAudio(l, QAVAudioDataSource_Play);
  EXPECT_EQ(rtctest::speakerSink().frameCount(), speakerAfter);
  provider.logout();
}
