#pragma once

#include <string>

#include "KVRAgoraAudioCallback.h"
#include "KVRAgoraVideoCallback.h"
#include "agora/AgoraRtcEngineKit.h"

// Event kinds the adapter sends to the Agora provider.
enum KVRAgoraCallBackType {
  KVRAgoraJoined = 0,
  KVRAgoraLeft = 1,
  KVRAgoraRejoin = 2,
  KVRAgoraVideoOn = 3,
  KVRAgoraVideoOff = 4,
  KVRAgoraVolume = 5,
  KVRAgoraRtcStats = 6,
  KVRAgoraRemoteAudioStats = 7
};

// The kit side of the Agora provider: owns the kit's engine, is its delegate and passes events
// and frames back through five plain functions. Texts handed to callBackFun are allocated for
// the receiver (convertNSStringToChar) and freed by it.
class KVRAgoraProxy : public agora::rtc::AgoraRtcEngineDelegate {
 public:
  using CallBackFun = void (*)(unsigned long kind, unsigned long text1, unsigned long text2);
  using FrameFun = void (*)(void* record);

  KVRAgoraProxy();
  ~KVRAgoraProxy() override;

  agora::rtc::AgoraRtcEngineKit* agoraKit() const { return m_agoraKit; }
  void setAgoraKit(agora::rtc::AgoraRtcEngineKit* kit) { m_agoraKit = kit; }
  CallBackFun callBackFun() const { return m_callBackFun; }
  void setCallBackFun(CallBackFun f) { m_callBackFun = f; }
  FrameFun localFun() const { return m_localFun; }
  void setLocalFun(FrameFun f) { m_localFun = f; }
  FrameFun remoteFun() const { return m_remoteFun; }
  void setRemoteFun(FrameFun f) { m_remoteFun = f; }
  FrameFun micFun() const { return m_micFun; }
  void setMicFun(FrameFun f) { m_micFun = f; }
  FrameFun spkFun() const { return m_spkFun; }
  void setSpkFun(FrameFun f) { m_spkFun = f; }

  // A malloc'ed copy of the UTF-8 text (empty text: an empty C string).
  static char* convertNSStringToChar(const std::string& text);

  // False when the kit gives no engine (no or malformed application id, no room server).
  bool agoraInit(const std::string& appId);
  // Leaves the channel and destroys the kit's engine.
  void agoraDestroy();
  void enterRoom(unsigned int uid, const std::string& sig, const std::string& roomid, const std::string& logpath);
  void exitRoom();

  // AgoraRtcEngineDelegate (main thread)
  void didOccurError(agora::rtc::AgoraRtcEngineKit* engine, int errorCode) override;
  void didOccurWarning(agora::rtc::AgoraRtcEngineKit* engine, int warningCode) override;
  void remoteVideoStateChangedOfUid(agora::rtc::AgoraRtcEngineKit* engine, unsigned int uid, int state, int reason,
                                    int elapsed) override;
  void remoteAudioStats(agora::rtc::AgoraRtcEngineKit* engine,
                        const agora::rtc::AgoraRtcRemoteAudioStats& stats) override;
  void reportRtcStats(agora::rtc::AgoraRtcEngineKit* engine, const agora::rtc::AgoraChannelStats& stats) override;
  void reportAudioVolumeIndicationOfSpeakers(agora::rtc::AgoraRtcEngineKit* engine,
                                             const std::vector<agora::rtc::AgoraRtcAudioVolumeInfo>& speakers,
                                             int totalVolume) override;
  void connectionChangedToState(agora::rtc::AgoraRtcEngineKit* engine, agora::rtc::AgoraConnectionStateType state,
                                agora::rtc::AgoraConnectionChangedReason reason) override;

 private:
  void send(unsigned long kind, char* text1, char* text2);

  agora::rtc::AgoraRtcEngineKit* m_agoraKit = nullptr;
  CallBackFun m_callBackFun = nullptr;
  FrameFun m_localFun = nullptr;
  FrameFun m_remoteFun = nullptr;
  FrameFun m_micFun = nullptr;
  FrameFun m_spkFun = nullptr;
  // One pair for the adapter's life, registered again at every room entry.
  KVRAgoraVideoCallback m_videoCallback;
  KVRAgoraAudioCallback m_audioCallback;
};
