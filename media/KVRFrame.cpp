/*
 * Every record comes from calloc and goes back through free, never delete; only KVRFrame owns
 * further memory, so kvrFrameFree releases data and userId before the record that points to them.
 */
#include "KVRFrame.h"

#include <cstdlib>

KVRFrame* kvrFrameAlloc() { return static_cast<KVRFrame*>(std::calloc(1, sizeof(KVRFrame))); }

void kvrFrameFree(KVRFrame* frame) {
  if (!frame) return;
  std::free(frame->data);
  std::free(frame->userId);
  std::free(frame);
}

KVRAgoraFrame* kvrAgoraFrameAlloc() { return static_cast<KVRAgoraFrame*>(std::calloc(1, sizeof(KVRAgoraFrame))); }

// The planes are the kit's; only the record is ours.
void kvrAgoraFrameFree(KVRAgoraFrame* frame) { std::free(frame); }

KVRZeGoFrame* kvrZeGoFrameAlloc() { return static_cast<KVRZeGoFrame*>(std::calloc(1, sizeof(KVRZeGoFrame))); }

void kvrZeGoFrameFree(KVRZeGoFrame* frame) { std::free(frame); }
