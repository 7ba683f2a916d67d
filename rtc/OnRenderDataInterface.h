/*
 * Hands video to an implementer in three forms: raw local frames, raw remote frames and remote
 * frames that are still encoded. Remote calls name their stream; the local one carries a flip mode
 * instead.
 */
#pragma once

#include <string>

#include "zego/ZegoExpressEngine.h"

// Raw video of the ZEGO kit as the provider receives it (kit threads).
class OnRenderDataInterface {
 public:
  // Virtual, so deleting an implementer through this interface runs its own destructor.
  virtual ~OnRenderDataInterface() = default;
  virtual void onCapturedVideoFrameRawData(unsigned char** data, unsigned int* dataLength,
                                           ZEGO::EXPRESS::ZegoVideoFrameParam param,
                                           ZEGO::EXPRESS::ZegoVideoFlipMode flipMode) = 0;
  virtual void onRemoteVideoFrameRawData(unsigned char** data, unsigned int* dataLength,
                                         ZEGO::EXPRESS::ZegoVideoFrameParam param, const std::string& streamID) = 0;
  virtual void onRemoteVideoFrameEncodedData(const unsigned char* data, unsigned int dataLength,
                                             ZEGO::EXPRESS::ZegoVideoEncodedFrameParam param,
                                             unsigned long long referenceTimeMillisecond,
                                             const std::string& streamID) = 0;
};
