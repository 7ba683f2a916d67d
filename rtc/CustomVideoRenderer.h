/*
 * Passes the kit's captured, remote and encoded video callbacks straight to one target object, on
 * the calling thread and without keeping any frame.
 */
#pragma once

#include "OnRenderDataInterface.h"
#include "zego/ZegoExpressEngine.h"

// The kit's custom render handler: hands each raw frame on unchanged.
class CustomVideoRenderer : public ZEGO::EXPRESS::IZegoCustomVideoRenderHandler {
 public:
  // The target is borrowed: it is neither checked for null nor deleted here, so it must be valid
  // and outlive this handler.
  explicit CustomVideoRenderer(OnRenderDataInterface* target) : m_target(target) {}

  // The publish channel is not passed on, so the target cannot tell captured frames of different
  // channels apart.
  void onCapturedVideoFrameRawData(unsigned char** data, unsigned int* dataLength,
                                   ZEGO::EXPRESS::ZegoVideoFrameParam param, ZEGO::EXPRESS::ZegoVideoFlipMode flipMode,
                                   ZEGO::EXPRESS::ZegoPublishChannel) override {
    // The kit's own pointers are forwarded without a copy of the pixels.
    m_target->onCapturedVideoFrameRawData(data, dataLength, param, flipMode);
  }
  void onRemoteVideoFrameRawData(unsigned char** data, unsigned int* dataLength,
                                 ZEGO::EXPRESS::ZegoVideoFrameParam param, const std::string& streamID) override {
    const std::string id = streamID;
    m_target->onRemoteVideoFrameRawData(data, dataLength, param, id);
  }
  void onRemoteVideoFrameEncodedData(const unsigned char* data, unsigned int dataLength,
                                     ZEGO::EXPRESS::ZegoVideoEncodedFrameParam param,
                                     unsigned long long referenceTimeMillisecond, const std::string& streamID) override {
    m_target->onRemoteVideoFrameEncodedData(data, dataLength, param, referenceTimeMillisecond, streamID);
  }

 private:
  OnRenderDataInterface* m_target;
};
