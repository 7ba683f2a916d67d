/*
 * Declares the observer through which the kit delivers raw sound: the two overrides without a body
 * here forward microphone and playback frames to the adapter's receivers, while the mixed and
 * per-user ones accept their frame and do nothing.
 */
#pragma once

#include "agora/AgoraRtcEngineKit.h"

class KVRAgoraProxy;

// Raw microphone and playback PCM from the kit's audio thread.
class KVRAgoraAudioCallback : public agora::media::IAudioFrameObserver {
 public:
  explicit KVRAgoraAudioCallback(KVRAgoraProxy* proxy) : m_proxy(proxy) {}
  bool onRecordAudioFrame(agora::media::AudioFrame& audioFrame) override;
  bool onPlaybackAudioFrame(agora::media::AudioFrame& audioFrame) override;
  bool onMixedAudioFrame(agora::media::AudioFrame&) override { return true; }
  bool onPlaybackAudioFrameBeforeMixing(unsigned int, agora::media::AudioFrame&) override { return true; }
  bool isMultipleChannelFrameWanted() override { return false; }

 private:
  KVRAgoraProxy* m_proxy;  // not owned
};
