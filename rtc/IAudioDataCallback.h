#pragma once

#include "zego/ZegoExpressEngine.h"

// Raw audio of the ZEGO kit as the provider receives it (kit threads).
class IAudioDataCallback {
 public:
  virtual ~IAudioDataCallback() = default;
  virtual void onCapturedAudioData(const unsigned char* data, unsigned int dataLength,
                                   ZEGO::EXPRESS::ZegoAudioFrameParam param) = 0;
  virtual void onPlaybackAudioData(const unsigned char* data, unsigned int dataLength,
                                   ZEGO::EXPRESS::ZegoAudioFrameParam param) = 0;
  virtual void onMixedAudioData(const unsigned char* data, unsigned int dataLength,
                                ZEGO::EXPRESS::ZegoAudioFrameParam param) = 0;
};
