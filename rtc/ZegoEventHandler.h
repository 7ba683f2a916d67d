/*
 * Adapts kit callbacks to Qt: each override emits one signal with the same arguments in the same
 * order and does nothing else. With a direct connection the slots have run by the time the
 * callback returns, so a slow slot holds up the kit's caller. No state is kept, and an event with
 * nothing connected is dropped.
 */
#pragma once

#include <string>
#include <vector>

#include <QObject>

#include "zego/ZegoExpressEngine.h"

// The kit's room events as Qt signals. The kit calls it on the main thread, so the signals
// reach the provider's slots directly.
class ZegoEventHandler : public QObject, public ZEGO::EXPRESS::IZegoEventHandler {
  Q_OBJECT
 public:
  using QObject::QObject;

  // One update type covers the whole list, and an empty list is passed on as well.
  void onRoomUserUpdate(const std::string& roomID, ZEGO::EXPRESS::ZegoUpdateType updateType,
                        const std::vector<ZEGO::EXPRESS::ZegoUser>& userList) override {
    emit sigRoomUserUpdate(roomID, updateType, userList);
  }
  void onRoomStreamUpdate(const std::string& roomID, ZEGO::EXPRESS::ZegoUpdateType updateType,
                          const std::vector<ZEGO::EXPRESS::ZegoStream>& streamList) override {
    emit sigRoomStreamUpdate(roomID, updateType, streamList);
  }
  void onRemoteCameraStateUpdate(const std::string& streamID, ZEGO::EXPRESS::ZegoRemoteDeviceState state) override {
    emit sigRemoteCameraStateUpdate(streamID, state);
  }
  void onPublisherQualityUpdate(const std::string& streamID,
                                const ZEGO::EXPRESS::ZegoPublishStreamQuality& quality) override {
    emit sigPublisherQualityUpdate(streamID, quality);
  }
  void onPlayerQualityUpdate(const std::string& streamID, const ZEGO::EXPRESS::ZegoPlayStreamQuality& quality) override {
    emit sigPlayerQualityUpdate(streamID, quality);
  }

 signals:
  // The signals take values where the callbacks receive references, so what a slot gets does not
  // depend on the kit's objects outliving the callback.
  void sigRoomUserUpdate(std::string roomID, ZEGO::EXPRESS::ZegoUpdateType updateType,
                         std::vector<ZEGO::EXPRESS::ZegoUser> userList);
  void sigRoomStreamUpdate(std::string roomID, ZEGO::EXPRESS::ZegoUpdateType updateType,
                           std::vector<ZEGO::EXPRESS::ZegoStream> streamList);
  void sigRemoteCameraStateUpdate(std::string streamID, ZEGO::EXPRESS::ZegoRemoteDeviceState state);
  void sigPublisherQualityUpdate(std::string streamID, ZEGO::EXPRESS::ZegoPublishStreamQuality quality);
  void sigPlayerQualityUpdate(std::string streamID, ZEGO::EXPRESS::ZegoPlayStreamQuality quality);
};
