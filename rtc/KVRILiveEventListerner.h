/*
 * Connects the iLive kit with plain function pointers: requests go in through the public methods,
 * frames and events come out through the pointers. The pointers belong in place before enterRoom,
 * because joining reports through statusFun and installs the frame delegates only when it is set.
 * Records and texts passed out become the receiver's property. Room state and device choices are
 * kept in members, so that a replacement listener can take them over.
 */
#pragma once

#include <QObject>
#include <QStringList>

#include "ilive/ILiveSDK.h"

// Events the adapter hands to KVRILive::onStatusNotify.
enum KVRILiveNotify {
  KVRILiveNotify_Joined = 0,
  KVRILiveNotify_Left = 2,
  // The four kinds from here to AudioOff carry the member's id as text, with a length that
  // includes the terminating zero. Joined, Left and ForceOffline come with a null text and length
  // 0.
  KVRILiveNotify_CameraOn = 4,
  KVRILiveNotify_CameraOff = 5,
  KVRILiveNotify_AudioOn = 6,
  KVRILiveNotify_AudioOff = 7,
  KVRILiveNotify_ForceOffline = 8,
};

using KVRILiveFrameFun = void (*)(void* record);
using KVRILiveStatusFun = void (*)(KVRILiveNotify kind, char* text, int length);

// The iLive kit's adapter: makes the room and device calls and is the kit's delegate for
// members, first frames, disconnection, user status and raw video and audio. Room events come
// on the main thread; frames on the kit's media threads.
class KVRILiveEventListerner : public QObject,
                               public ilive::QAVLocalVideoDelegate,
                               public ilive::QAVRemoteVideoDelegate,
                               public ilive::QAVAudioDataDelegate,
                               public ilive::TIMMessageListener,
                               public ilive::TIMUserStatusListener,
                               public ilive::ILiveFirstFrameListener,
                               public ilive::ILiveMemStatusListener,
                               public ilive::ILiveRoomDisconnectListener {
  Q_OBJECT
 public:
  explicit KVRILiveEventListerner(QObject* parent = nullptr);
  ~KVRILiveEventListerner() override;

  void enterRoom(int room);
  void quitRoom();
  // The three device switches share one contract: false when not in a room or when no device fits,
  // true once the request went to the kit.
  bool enableCamera(const char* deviceId, bool enable);
  bool enableMic(const char* deviceId, bool enable);
  bool enableSpeaker(const char* deviceId, bool enable);
  void setBeauty(float level);
  long getQualityData();
  void test();
  // A replacement carries on the room state of the listener it replaces.
  void takeOver(const KVRILiveEventListerner& old);

  // Receivers have no context argument, so only free or static functions fit. A null receiver
  // turns its stream off.
  void setLocalFun(KVRILiveFrameFun f) { localFun = f; }
  void setRemoteFun(KVRILiveFrameFun f) { remoteFun = f; }
  void setMicFun(KVRILiveFrameFun f) { micFun = f; }
  void setSpkFun(KVRILiveFrameFun f) { spkFun = f; }
  void setStatusFun(KVRILiveStatusFun f) { statusFun = f; }
  // The flag is borrowed and written when a room answer arrives, so it must outlive the listener
  // or be reset to null first.
  void setStatusFlag(bool* flag) { refIsInRoom = flag; }

  // Kit delegates.
  void OnLocalVideoPreview(ilive::QAVVideoFrame* frame) override;
  void OnVideoPreview(ilive::QAVVideoFrame* frame) override;
  int audioDataComes(ilive::QAVAudioFrame* frame, ilive::QAVAudioDataSourceType type) override;
  int audioDataShouInput(ilive::QAVAudioFrame* frame, ilive::QAVAudioDataSourceType type) override;
  int audioDataDispose(ilive::QAVAudioFrame* frame, ilive::QAVAudioDataSourceType type) override;
  bool onEndpointsUpdateInfo(ilive::QAVUpdateEvent event, const std::vector<ilive::QAVEndpoint>& endpoints) override;
  void onRoomMemberIn(int roomId, const std::string& groupId, const std::string& userId) override;
  void onRoomMemberOut(int roomId, const std::string& groupId, const std::string& userId) override;
  void onForceOffline() override;
  void onUserSigExpired() override;
  void onFirstFrameRecved(int width, int height, const std::string& identifier, int srcType) override;
  bool onRoomDisconnect(int reason) override;

  // Set when entry is requested, so it does not prove that the room was entered.
  int roomId = 0;
  KVRILiveFrameFun localFun = nullptr;
  KVRILiveFrameFun remoteFun = nullptr;
  KVRILiveFrameFun micFun = nullptr;
  KVRILiveFrameFun spkFun = nullptr;
  KVRILiveStatusFun statusFun = nullptr;
  bool* refIsInRoom = nullptr;
  bool m_isInRoom = false;
  // Unique ids as found at the last enterRoom; a device plugged in later is not found until the
  // next entry.
  QStringList micList, spkList, camList;
  // The full list entry opened last, kept after closing; empty until a first device is opened.
  QString lastMic, lastSpk, lastCam;

 private:
  void initDevices();
  void NotifiJoined();
  void entered(const char* line);
  void entryFailed();
  bool privateEnableMic(const QString& device, bool enable);
  bool privateEnableSpk(const QString& device, bool enable);
  void videoRecord(ilive::QAVVideoFrame* frame, KVRILiveFrameFun fun, bool remote);
};
