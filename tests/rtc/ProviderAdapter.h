#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include "AudioHandOff.h"

class QQuickItem;
class QQuickPaintedItem;

namespace rtctest {

// What the provider scenario needs of one provider; each kit gives a small adapter over its own
// names, and the scenario runs unchanged for every kit. Signals are read by name from
// provider(): joined(), leavingChannel(), userVideoAvailable(QString,bool).
class ProviderAdapter {
 public:
  virtual ~ProviderAdapter() = default;

  // The kit's name in the room server's room ids ("zego" -> room "zego:<room id>").
  virtual QString kit() const = 0;
  // The kit's lines of deployment.ini (application id, sign); the room server is added.
  virtual QByteArray deploymentSettings() const = 0;
  // Creates the provider (engine settings: generated local sources).
  virtual void create() = 0;
  virtual QObject* provider() = 0;
  // The id under which a participant who joined as `user` reaches this kit's provider.
  virtual QString remoteId(const QString& user) const { return user; }
  // The room id under which the test peer meets a provider that entered `room` (kits with
  // numeric room ids turn the scenario's names into numbers).
  virtual QString peerRoom(const QString& room) const { return room; }

  virtual void setReceivers(AudioReceiver mic, AudioReceiver speaker) = 0;
  virtual void init() = 0;
  virtual bool isInit() = 0;
  virtual void release() = 0;
  virtual void enter(const QString& room, const QString& user) = 0;
  virtual void leave() = 0;
  virtual void setRemoteVideo(const QString& id, QQuickItem* gpu) = 0;
  virtual void setRemoteVideo(const QString& id, QQuickPaintedItem* painted) = 0;
  virtual void enableLocalAudio(bool on) = 0;
};

}  // namespace rtctest
