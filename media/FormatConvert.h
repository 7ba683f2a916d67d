#pragma once

#include <cstdint>

#include <QList>
#include <QMutex>
#include <QObject>
#include <QImage>
#include <QVideoFrame>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include "KVRFrame.h"

struct AVFilterContext;
struct AVFilterGraph;

// One cached crop filter graph; width, height and pix_fmt are the lookup key.
struct crop_param {
  AVFilterContext* src_ctx = nullptr;
  AVFilterContext* sink_ctx = nullptr;
  AVFilterGraph* graph = nullptr;
  int width = 0;
  int height = 0;
  int pix_fmt = -1;
};

// Conversions of kit and camera frames into 4:3 YUV420P frames and RGB pictures. Every AVFrame
// result is new and owned by the caller (av_frame_free). Callable from any thread.
class FormatConvert : public QObject {
  Q_OBJECT
 public:
  // Null when the record does not describe a picture its buffers can hold.
  static AVFrame* convertToFrame(const KVRAgoraFrame* frame);
  static AVFrame* convertToFrame(const KVRZeGoFrame* frame);
  // An unsupported colour format ends the process ("Fatal:error not support").
  static AVFrame* convertToFrame(const KVRFrame* frame);
  // The frame must be mapped for reading; target must be Format_YUV420P.
  static AVFrame* convertToFrame(const QVideoFrame& frame, QVideoFrame::PixelFormat target);
  static AVFrame* convertToFrame(const QImage& image);

  // The centre 4:3 crop (consumes in), or in itself when it cannot be cropped.
  static AVFrame* CropAVFrame(AVFrame* in);
  static bool create_avfilter(crop_param* p);

  // RGB888 picture cropped to 4:3; a null picture for an unusable frame.
  static QImage convertToImage(AVFrame* frame);

  // Resamples one audio frame into dst, which holds dstCapacity bytes. 0 on success, -1 else.
  static int audio_rescale(AVFrame* in, int dstRate, int dstChannels, AVSampleFormat dstFormat, uint8_t* dst,
                           int dstCapacity, int* outBytes, int* outSamples);
  // Rate, channels, format and buffer (with its capacity) come from out; sets its sample count
  // and first line size.
  static int audio_rescale(AVFrame* in, AVFrame* out);

  // Number of cached crop graphs (one per frame shape).
  static int cropCacheSize();
  // Frees every cached graph; runs at process exit.
  static void releaseCropCache();

 private:
  static QList<crop_param*> cropParamList;
  static QMutex crop_lock;
};
