/*
 * Sits between the engine and an IAudioDataCallback, passing each block straight through on the
 * thread that delivers it, without copying or queueing.
 */
#pragma once

#include "IAudioDataCallback.h"
#include "zego/ZegoExpressEngine.h"

// The kit's audio data handler: hands captured, playback and mixed audio on unchanged.
class MyAudioDataHandler : public ZEGO::EXPRESS::IZegoAudioDataHandler {
 public:
  explicit MyAudioDataHandler(IAudioDataCallback* target) : m_target(target) {}

  void onCapturedAudioData(const unsigned char* data, unsigned int dataLength,
                           ZEGO::EXPRESS::ZegoAudioFrameParam param) override {
    m_target->onCapturedAudioData(data, dataLength, param);
  }
  void onPlaybackAudioData(const unsigned char* data, unsigned int dataLength,
                           ZEGO::EXPRESS::ZegoAudioFrameParam param) override {
    m_target->onPlaybackAudioData(data, dataLength, param);
  }
  void onMixedAudioData(const unsigned char* data, unsigned int dataLength,
                        ZEGO::EXPRESS::ZegoAudioFrameParam param) override {
    m_target->onMixedAudioData(data, dataLength, param);
  }

 private:
  // Not owned and not checked for null, so it must be valid and outlive the handler's use by the
  // engine; KVRZgRtc detaches the handler before destroying its engine.
  IAudioDataCallback* m_target;
};
