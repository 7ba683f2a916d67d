#pragma once

#include "agora/AgoraRtcEngineKit.h"

class KVRAgoraProxy;

// Raw pictures from the kit's media threads: the capture and the per-user render callbacks.
class KVRAgoraVideoCallback : public agora::media::IVideoFrameObserver {
 public:
  explicit KVRAgoraVideoCallback(KVRAgoraProxy* proxy) : m_proxy(proxy) {}
  bool onCaptureVideoFrame(agora::media::VideoFrame& videoFrame) override;
  bool onRenderVideoFrame(unsigned int uid, agora::media::VideoFrame& videoFrame) override;

 private:
  KVRAgoraProxy* m_proxy;  // not owned
};
