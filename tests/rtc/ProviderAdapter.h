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
  // The kit's own room id for a scenario's room name (kits with numbered rooms map it).
  virtual QString room(const QString& name) const { return name; }
  // The id under which a participant who joined as `user` reaches this kit's provider.
  virtual QString remoteId(const QString& user) const { return user; }

  virtual void setReceivers(AudioReceiver mic, AudioReceiver speaker) = 0;
  virtual void init() = 0;
  virtual bool isInit() = 0;
  virtual void release() = 0;
  virtual void enter(const QString& room, const QString& user) = 0;
  virtual void leave() = 0;
  virtual void setRemoteVideo(const QString& id, QQuickItem* gpu) = 0;
  virtual void setRemoteVideo(const QString& id, QQuickPaintedItem* painted) = 0;
  virtual void enableLocalAudio(bool on) = 0;

  // Before create(): the kit's own generated picture and tone with a speaker that plays
  // nowhere; false: the engine's devices, or the process-wide rtckit::setTestSources.
  bool kitTestSources = true;
};

}  // namespace rtctest
