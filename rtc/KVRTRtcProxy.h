#pragma once

#include <atomic>
#include <string>

#include "trtc/TRTCCloud.h"

// Event kinds the adapter sends to the TRTC provider.
enum KVRTRtcCallBackType {
  KVRTRtcEntered = 0,
  KVRTRtcExited = 1,
  KVRTRtcVolume = 2,
  KVRTRtcStats = 3,
  KVRTRtcVideoOn = 4,
  KVRTRtcVideoOff = 5
};

// The kit side of the TRTC provider: the shared cloud's delegate in all four roles, passing
// events and frames back through five plain functions. Texts handed to callBackFun are
// allocated for the receiver (convertNSStringToChar) and freed by it.
class KVRTRtcProxy : public trtc::TRTCCloudDelegate,
                     public trtc::TRTCVideoRenderDelegate,
                     public trtc::TRTCAudioFrameDelegate,
                     public trtc::TRTCLogDelegate {
 public:
  using CallBackFun = void (*)(unsigned long kind, unsigned long text1, unsigned long text2);
  using FrameFun = void (*)(void* record);

  KVRTRtcProxy();
  ~KVRTRtcProxy() override;

  void setCallBackFun(CallBackFun f) { m_callBackFun = f; }
  void setLocalFun(FrameFun f) { m_localFun = f; }
  void setRemoteFun(FrameFun f) { m_remoteFun = f; }
  void setMicFun(FrameFun f) { m_micFun = f; }
  void setSpkFun(FrameFun f) { m_spkFun = f; }
  long getProgressMS() const { return m_progressMS; }
  long getDurationMS() const { return m_durationMS; }

  static char* convertNSStringToChar(const std::string& text);

  trtc::TRTCCloud* cloud() const;
  void trtcInit(const std::string& logDir);
  void trtcDestroy();
  void enterRoom(const std::string& uid, const std::string& sig, int roomid, uint32_t sdkAppId);
  void setupLocalRender();
  void playBGM(const std::string& path);

  // TRTCCloudDelegate (main thread)
  void onEnterRoom(long result) override;
  void onExitRoom(int reason) override;
  void onError(int errCode, const std::string& errMsg, void* extInfo) override;
  void onUserVideoAvailable(const std::string& userId, bool available) override;
  void onUserVoiceVolume(const std::vector<trtc::TRTCVolumeInfo>& userVolumes, uint32_t totalVolume) override;
  void onStatistics(const trtc::TRTCStatistics& statistics) override;
  // TRTCVideoRenderDelegate (kit video thread)
  void onRenderVideoFrame(const trtc::TRTCVideoFrame& frame, const std::string& userId,
                          trtc::TRTCVideoStreamType streamType) override;
  // TRTCAudioFrameDelegate (kit audio thread)
  void onCapturedAudioFrame(const trtc::TRTCAudioFrame& frame) override;
  void onMixedPlayAudioFrame(const trtc::TRTCAudioFrame& frame) override;
  // TRTCLogDelegate
  void onLog(const std::string& log, trtc::TRTCLogLevel level, const std::string& module) override;

  trtc::TRTCParams rtcParam;
  trtc::TRTCVideoEncParam rtcVideoEncParam;
  trtc::TRTCNetworkQosParam rtcNetworkQosParam;

 private:
  void send(unsigned long kind, char* text1, char* text2);

  std::atomic<CallBackFun> m_callBackFun{nullptr};
  std::atomic<FrameFun> m_localFun{nullptr};
  std::atomic<FrameFun> m_remoteFun{nullptr};
  std::atomic<FrameFun> m_micFun{nullptr};
  std::atomic<FrameFun> m_spkFun{nullptr};
  long m_progressMS = 0;
  long m_durationMS = 0;
};
