/*
 * Forwards two media player events unchanged to one target chosen at construction, and drops them
 * when that target is null.
 */
#pragma once

#include "IMediaPlayerCallback.h"
#include "zego/ZegoExpressEngine.h"

// The media player's event handler: hands state and progress on when a target is set.
class ZegoExpressMediaPlayerCallbackCenter : public ZEGO::EXPRESS::IZegoMediaPlayerEventHandler {
 public:
  explicit ZegoExpressMediaPlayerCallbackCenter(IMediaPlayerCallback* target) : m_target(target) {}

  void onMediaPlayerStateUpdate(ZEGO::EXPRESS::IZegoMediaPlayer* mediaPlayer, ZEGO::EXPRESS::ZegoMediaPlayerState state,
                                int errorCode) override {
    if (m_target) m_target->onMediaPlayerStateUpdate(mediaPlayer, state, errorCode);
  }
  void onMediaPlayerPlayingProgress(ZEGO::EXPRESS::IZegoMediaPlayer* mediaPlayer,
                                    unsigned long long millisecond) override {
    if (m_target) m_target->onMediaPlayerPlayingProgress(mediaPlayer, millisecond);
  }

 private:
  // Not owned and not changed after construction, so a non-null target must stay alive as long as
  // the player can call this handler.
  IMediaPlayerCallback* m_target;
};
