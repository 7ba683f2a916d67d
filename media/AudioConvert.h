#pragma once

extern "C" {
#include <libavutil/frame.h>
}

#include "KVRFrame.h"

class AVAudioConvert;

// Base of every provider: turns a PCM record into the recorder's 16000 Hz mono s16 frames.
class AudioConvert {
 public:
  static constexpr int kTargetRate = 16000;
  static constexpr int kWorkBufferBytes = 4096;

  // *converter is the provider's slot for one direction; it is created on the first chunk and
  // rebuilt when the chunk's rate or channel count changes. Returns a new frame (caller frees
  // it) or null; the caller keeps the record.
  AVFrame* createFrame(AVAudioConvert** converter, const KVRFrame* pcm);
};
