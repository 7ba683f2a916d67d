/*
 * Runs KVRZgRtc behind the ProviderAdapter interface for the shared scenarios, and offers a ready
 * classroom to tests that need a teacher and a student. In the adapter, create() builds the
 * provider that the forwarding calls use, so it comes first. The classroom's start() goes from
 * room server to settings file to provider to peer, since each step uses what the one before has
 * set up.
 */
#pragma once

#include <memory>

#include <QRegularExpression>

#include "DirHelper.h"
#include "JanusServer.h"
#include "KVRZgRtc.h"
#include "ProviderAdapter.h"
#include "TestEnv.h"

namespace rtctest {

class ZegoAdapter : public ProviderAdapter {
 public:
  QString kit() const override { return QStringLiteral("zego"); }
  QByteArray deploymentSettings() const override {
    return "[Zego]\nAppId=3141592653\nAppSign=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\n";
  }
  void create() override {
    m_provider = std::make_unique<KVRZgRtc>(
        nullptr, [on = kitTestSources](ZEGO::EXPRESS::ZegoEngineConfig& c) { c.testSources = on; });
  }
  QObject* provider() override { return m_provider.get(); }
  void setReceivers(AudioReceiver mic, AudioReceiver speaker) override {
    m_provider->SetMicCallback(mic);
    m_provider->SetSpeakerCallback(speaker);
  }
  void init() override { m_provider->init(); }
  bool isInit() override { return m_provider->isInit(); }
  void release() override { m_provider->release(); }
  // The user id serves as the display name too. Unlike the TRTC adapter, entering does not switch
  // the microphone on here.
  void enter(const QString& room, const QString& user) override { m_provider->loginRoom(room, user, user); }
  void leave() override { m_provider->logoutRoom(); }
  void setRemoteVideo(const QString& id, QQuickItem* gpu) override {
    m_provider->setupRemoteVideo(id, gpu, QStringLiteral("GPU"));
  }
  void setRemoteVideo(const QString& id, QQuickPaintedItem* painted) override {
    m_provider->setupRemoteVideo(id, painted, 0);
  }
  void enableLocalAudio(bool on) override { m_provider->enableLocalAudio(on); }

 private:
  std::unique_ptr<KVRZgRtc> m_provider;
};

// A ZEGO teacher without microphone (what the student hears is what the test plays) and a
// student peer, in one room of a local room server; start() returns once the peer sees the
// teacher's picture.
struct ZegoTeacherAndStudent {
  // Members are destroyed in reverse order: the peer goes first, then the provider, and the room
  // server last, so neither client outlives its server.
  kvr::test::JanusServer janus;
  std::unique_ptr<KVRZgRtc> provider;
  std::unique_ptr<kvr::test::RtcPeerProcess> peer;

  ::testing::AssertionResult start(const QString& room) {
    if (!janus.start()) return ::testing::AssertionFailure() << janus.logText().toStdString();
    if (!kvr::test::writeFile(DirHelper::getInstance()->getAppData() + "/deployment.ini",
                              "[Rtc]\nServerUrl=" + janus.url().toString().toUtf8() + "\n" +
                                  ZegoAdapter().deploymentSettings()))
      return ::testing::AssertionFailure() << "deployment.ini not written";
    provider = std::make_unique<KVRZgRtc>(nullptr, [](ZEGO::EXPRESS::ZegoEngineConfig& c) {
      // Test sources supply the picture the peer waits for, while a tone of 0 Hz keeps the teacher
      // silent.
      c.testSources = true;
      c.testToneHz = 0;
    });
    provider->init();
    if (!provider->isInit()) return ::testing::AssertionFailure() << "no engine";
    // The login has no result to check here. If it does not get through, the wait for the
    // teacher's frames runs out and reports it.
    provider->loginRoom(room, "teacher", "Teacher");
    kvr::test::RtcPeerProcess::Options o;
    o.server = janus.url();
    o.room = room;
    o.user = "student";
    peer = std::make_unique<kvr::test::RtcPeerProcess>(o);
    if (!peer->start()) return ::testing::AssertionFailure() << "peer did not start";
    // The peer prints such a line once the teacher's picture arrives. After 60 s without one,
    // everything the peer printed becomes the failure text.
    if (!peer->waitForLine(QRegularExpression("^frames teacher"), 60000).hasMatch())
      return ::testing::AssertionFailure() << peer->lines().join('\n').toStdString();
    return ::testing::AssertionSuccess();
  }
};

}  // namespace rtctest
