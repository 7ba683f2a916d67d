/*
 * Drives a KVRAgora through the ProviderAdapter calls, so that a scenario can run on it without
 * naming the Agora types. create() has to come first, as the calls that reach the provider use
 * m_provider unchecked. The kit name, the deployment text and remoteId() work without it.
 */
#pragma once

#include <memory>

#include "KVRAgora.h"
#include "ProviderAdapter.h"

namespace rtctest {

class AgoraAdapter : public ProviderAdapter {
 public:
  QString kit() const override { return QStringLiteral("agora"); }
  QByteArray deploymentSettings() const override { return "[Agora]\nAppId=0123456789abcdef0123456789abcdef\n"; }
  // The lambda holds a copy of kitTestSources taken here, so a change after create() does not
  // reach this provider.
  void create() override {
    m_provider = std::make_unique<KVRAgora>(
        nullptr, [on = kitTestSources](agora::rtc::AgoraEngineConfig& c) { c.testSources = on; });
  }
  QObject* provider() override { return m_provider.get(); }
  // A room member that is not an Agora client is seen under a number made from its id.
  QString remoteId(const QString& user) const override {
    return QString::number(agora::rtc::AgoraRtcEngineKit::uidForUserAccount(user.toStdString()));
  }
  void setReceivers(AudioReceiver mic, AudioReceiver speaker) override {
    m_provider->SetMicCallback(mic);
    m_provider->SetSpeakerCallback(speaker);
  }
  void init() override { m_provider->init(); }
  bool isInit() override { return m_provider->isInit(); }
  void release() override { m_provider->release(); }
  // enterRoom() takes the user first and the room last, all as text, so swapped arguments would
  // still compile.
  void enter(const QString& room, const QString& user) override {
    m_provider->enterRoom(user, QStringLiteral("token"), room);
  }
  void leave() override { m_provider->exitRoom(); }
  void setRemoteVideo(const QString& id, QQuickItem* gpu) override {
    m_provider->setupRemoteVideo(id, gpu, QStringLiteral("GPU"));
  }
  void setRemoteVideo(const QString& id, QQuickPaintedItem* painted) override {
    m_provider->setupRemoteVideo(id, painted, 0);
  }
  void enableLocalAudio(bool on) override { m_provider->enableLocalAudio(on); }

  KVRAgora* agora() { return m_provider.get(); }

 private:
  std::unique_ptr<KVRAgora> m_provider;
};

}  // namespace rtctest
