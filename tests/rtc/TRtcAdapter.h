/*
 * Lets the shared provider scenarios run on KVRTRtc by putting it behind the ProviderAdapter
 * interface. create() builds the provider, and the calls that forward to it work only after that.
 * Room names are text in the scenarios but numbers in this kit, so enter() and room() both go
 * through one hash and agree on the room.
 */
#pragma once

#include <memory>

#include "KVRTRtc.h"
#include "ProviderAdapter.h"

namespace rtctest {

class TRtcAdapter : public ProviderAdapter {
 public:
  QString kit() const override { return QStringLiteral("trtc"); }
  QByteArray deploymentSettings() const override { return "[Trtc]\nSdkAppId=1400000001\n"; }
  void create() override {
    // The flag is copied into the callback here, so a change to kitTestSources after create() does
    // not reach this provider.
    m_provider =
        std::make_unique<KVRTRtc>(nullptr, [on = kitTestSources](trtc::TRTCCloudConfig& c) { c.testSources = on; });
  }
  QObject* provider() override { return m_provider.get(); }
  // TRTC rooms are numbers: the scenario's room names become stable positive ones.
  static int roomNumber(const QString& room) {
    // FNV-1a over the UTF-16 units, with unsigned wraparound. The hash of "a" is 3826002220, which
    // gives room 826002221; the last step keeps results within 1 to 1000000000, so they fit an int
    // and are never zero.
    uint32_t h = 2166136261u;
    for (const QChar c : room) h = (h ^ c.unicode()) * 16777619u;
    return int(h % 1000000000u) + 1;
  }
  QString room(const QString& room) const override { return QString::number(roomNumber(room)); }
  void setReceivers(AudioReceiver mic, AudioReceiver speaker) override {
    m_provider->SetMicCallback(mic);
    m_provider->SetSpeakerCallback(speaker);
  }
  void init() override { m_provider->init(); }
  bool isInit() override { return m_provider->isInit(); }
  void release() override { m_provider->release(); }
  void enter(const QString& room, const QString& user) override {
    // The argument order turns round here: the provider takes the user first and the room number
    // last.
    m_provider->enterRoom(user, QStringLiteral("sig"), roomNumber(room));
    // QML starts the microphone in the room.
    m_provider->enableLocalAudio(true);
  }
  void leave() override { m_provider->exitRoom(); }
  void setRemoteVideo(const QString& id, QQuickItem* gpu) override {
    m_provider->setupRemoteVideo(id, gpu, QStringLiteral("GPU"));
  }
  void setRemoteVideo(const QString& id, QQuickPaintedItem* painted) override {
    m_provider->setupRemoteVideo(id, painted, 0);
  }
  void enableLocalAudio(bool on) override { m_provider->enableLocalAudio(on); }

  KVRTRtc* trtc() { return m_provider.get(); }

 private:
  std::unique_ptr<KVRTRtc> m_provider;
};

}  // namespace rtctest
