#pragma once

#include <memory>

#include "KVRZgRtc.h"
#include "ProviderAdapter.h"

namespace rtctest {

class ZegoAdapter : public ProviderAdapter {
 public:
  QString kit() const override { return QStringLiteral("zego"); }
  QByteArray deploymentSettings() const override {
    return "[Zego]\nAppId=3141592653\nAppSign=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\n";
  }
  void create() override {
    m_provider = std::make_unique<KVRZgRtc>(nullptr, [](ZEGO::EXPRESS::ZegoEngineConfig& c) { c.testSources = true; });
  }
  QObject* provider() override { return m_provider.get(); }
  void setReceivers(AudioReceiver mic, AudioReceiver speaker) override {
    m_provider->SetMicCallback(mic);
    m_provider->SetSpeakerCallback(speaker);
  }
  void init() override { m_provider->init(); }
  bool isInit() override { return m_provider->isInit(); }
  void release() override { m_provider->release(); }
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

}  // namespace rtctest
