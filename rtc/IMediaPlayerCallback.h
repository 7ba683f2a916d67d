#pragma once

#include <cstdint>

#include "zego/ZegoExpressEngine.h"

// The ZEGO media player's events as the provider receives them (main thread).
class IMediaPlayerCallback {
 public:
  virtual ~IMediaPlayerCallback() = default;
  virtual void onMediaPlayerStateUpdate(ZEGO::EXPRESS::IZegoMediaPlayer* mediaPlayer,
                                        ZEGO::EXPRESS::ZegoMediaPlayerState state, int errorCode) = 0;
  virtual void onMediaPlayerPlayingProgress(ZEGO::EXPRESS::IZegoMediaPlayer* mediaPlayer, uint64_t millisecond) = 0;
};
