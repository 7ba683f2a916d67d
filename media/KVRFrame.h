#pragma once

#include <cstdint>

// Plain frame records in which the kit adapters hand over a frame. They are C blocks: create
// them with the *Alloc functions (zeroed, so unset fields are null) and release them with the
// matching *Free function, which frees only the copies that were set.

// Audio and video of the iLive and TRTC adapters, audio of the Agora and ZEGO adapters.
struct KVRFrame {
  int32_t width;
  int32_t height;
  int32_t colorFormat;  // 0 YUV420P, 1 and 3 NV12, 8 BGR24, 10 ARGB
  int32_t sampleRate;
  int32_t channels;
  int32_t samplesPerChannel;
  int32_t dataLength;
  uint8_t* data;  // malloc'ed copy of tightly packed pixels or interleaved s16 PCM
  char* userId;   // malloc'ed NUL-terminated id of a remote sender, or null
};

// Video of the Agora adapter; the planes are lent by the kit for the callback only.
struct KVRAgoraFrame {
  int32_t width;
  int32_t height;
  int32_t yStride;
  int32_t uStride;
  int32_t vStride;
  const uint8_t* yBuffer;
  const uint8_t* uBuffer;
  const uint8_t* vBuffer;
  int32_t uid;
};

// Video of the ZEGO adapter; the planes are lent by the kit for the callback only.
struct KVRZeGoFrame {
  int32_t width;
  int32_t height;
  int32_t yLength;
  int32_t uLength;
  int32_t vLength;
  const uint8_t* yData;
  const uint8_t* uData;
  const uint8_t* vData;
};

KVRFrame* kvrFrameAlloc();
// Frees data and userId when set, then the record; null is ignored.
void kvrFrameFree(KVRFrame* frame);
KVRAgoraFrame* kvrAgoraFrameAlloc();
void kvrAgoraFrameFree(KVRAgoraFrame* frame);
KVRZeGoFrame* kvrZeGoFrameAlloc();
void kvrZeGoFrameFree(KVRZeGoFrame* frame);
