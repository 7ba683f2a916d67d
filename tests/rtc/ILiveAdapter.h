/*
 * Drives a KVRILive through the ProviderAdapter calls and hands its signals on through a relay
 * with the names and arguments the scenario listens for. create() makes the provider and wires it
 * to the relay, so it comes before init(), enter() and the other calls that use m_provider.
 * enter() passes the room number through the KVRUserInfo singleton.
 */
#pragma once

#include <memory>

#include <QObject>

#include "KVRILive.h"
#include "KVRUserInfo.h"
#include "ProviderAdapter.h"

namespace rtctest {

// The scenario's signals under the iLive names: a member's camera state stands for his video.
class ILiveRelay : public QObject {
  Q_OBJECT
 signals:
  void joined();
  void leavingChannel();
  void userVideoAvailable(QString id, bool available);
};

class ILiveAdapter : public ProviderAdapter {
 public:
  QString kit() const override { return QStringLiteral("ilive"); }
  QByteArray deploymentSettings() const override { return "[ILive]\nSdkAppId=1400012345\nAccountType=36862\n"; }
  // iLive rooms are numbers.
  QString room(const QString& name) const override { return QString::number(100000 + qHash(name) % 800000); }
  void create() override {
    m_provider = std::make_unique<KVRILive>(
        nullptr, [on = kitTestSources](ilive::ILivePlatformConfig& c) { c.testSources = on; });
    KVRILive* p = m_provider.get();
    // The devices are asked for before joined() is passed on, so a listener on the relay finds
    // those requests made.
    QObject::connect(p, &KVRILive::joined, &m_relay, [p, this] {
      // What the page's device requests do once the class is entered.
      p->setMic(QString());
      p->setSpeaker(QString());
      p->setCamera(QString());
      emit m_relay.joined();
    });
    QObject::connect(p, &KVRILive::leavingChannel, &m_relay, &ILiveRelay::leavingChannel);
    QObject::connect(p, &KVRILive::mediaStatus, &m_relay, [this](QString id, KVRILive::MediaType type, bool on) {
      // Other media types are dropped, so only a camera change counts as video.
      if (type == KVRILive::MediaType_Camera) emit m_relay.userVideoAvailable(id, on);
    });
  }
  QObject* provider() override { return &m_relay; }
  KVRILive* ilive() { return m_provider.get(); }
  void setReceivers(AudioReceiver mic, AudioReceiver speaker) override {
    m_provider->SetMicCallback(mic);
    m_provider->SetSpeakerCallback(speaker);
  }
  void init() override { m_provider->init(); }
  bool isInit() override { return m_provider->initialised(); }
  void release() override { m_provider->release(); }
  void enter(const QString& name, const QString& user) override {
    // Set first, as createRoomAndJoin() takes no room; a name hashing to 1234567 gives 434567 +
    // 100000 = 534567.
    KVRUserInfo::getInstance()->setILiveRoomId(room(name).toInt());
    m_provider->login(user, QStringLiteral("sig-") + user);
    m_provider->createRoomAndJoin();  // retried every second until the login is through
  }
  void leave() override { m_provider->quitRoom(); }
  void setRemoteVideo(const QString& id, QQuickItem* gpu) override {
    m_provider->setRemoteVideo(id, gpu, QStringLiteral("GPU"));
  }
  void setRemoteVideo(const QString& id, QQuickPaintedItem* painted) override {
    m_provider->setRemoteVideo(id, painted, 0);
  }
  // The cast makes both branches void, as closeMic() returns nothing.
  void enableLocalAudio(bool on) override { on ? (void)m_provider->setMic(QString()) : m_provider->closeMic(); }

 private:
  // Declared before m_provider, so it is destroyed after it and outlives signals the provider
  // sends while going.
  ILiveRelay m_relay;
  std::unique_ptr<KVRILive> m_provider;
};

}  // namespace rtctest
