/*
 * Turns raw picture records, mapped video frames and still images into new YUV420P frames cropped
 * to 4:3, frames back into RGB pictures, and audio frames into another rate, layout or sample
 * format. A picture passes a shape and size check, is copied or converted at its own size by
 * libyuv or swscale, and then goes through finish(), which sends it to CropAVFrame unless it is
 * already 4:3. Scaling contexts are kept per thread, crop graphs are shared by all threads under
 * crop_lock, and the audio path keeps one global resampler with no lock.
 */
#include "FormatConvert.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <libyuv.h>

#include <QDebug>
#include <QMutexLocker>

#include "ExitHooks.h"

// Guarded by crop_lock, as are the graphs it points to. The list owns its entries.
QList<crop_param*> FormatConvert::cropParamList;
QMutex FormatConvert::crop_lock;

namespace {
// A scaling context costs a noticeable share of a conversion; each thread keeps the few it
// uses (a context must not be shared between threads while it scales).
struct ScalerKey {
  // Formats are AVPixelFormat values held as int, so that AVFrame::format fits without a cast.
  int srcW, srcH, srcFmt, dstW, dstH, dstFmt;
  bool operator==(const ScalerKey& o) const {
    return srcW == o.srcW && srcH == o.srcH && srcFmt == o.srcFmt && dstW == o.dstW && dstH == o.dstH &&
           dstFmt == o.dstFmt;
  }
};
// Lets unique_ptr free a context both when its entry is evicted and when the thread ends.
struct SwsDeleter {
  void operator()(SwsContext* c) const { sws_freeContext(c); }
};
struct ScalerEntry {
  ScalerKey key;
  std::unique_ptr<SwsContext, SwsDeleter> ctx;
};
constexpr size_t kScalersPerThread = 8;

// Returns the calling thread's context for this conversion, making it on first use, or null when
// swscale refuses the combination. The cache keeps ownership: the pointer must not be freed, nor
// kept across another call, which may evict it.
SwsContext* scalerFor(const ScalerKey& key) {
  thread_local std::vector<ScalerEntry> cache;
  for (auto& e : cache)
    if (e.key == key) return e.ctx.get();
  SwsContext* ctx = sws_getContext(key.srcW, key.srcH, static_cast<AVPixelFormat>(key.srcFmt), key.dstW, key.dstH,
                                   static_cast<AVPixelFormat>(key.dstFmt), SWS_BICUBIC, nullptr, nullptr, nullptr);
  // Checked before evicting, so a failed request costs no cached context and leaves no null entry
  // behind.
  if (!ctx) return nullptr;
  // Drops the entry made first, not the one unused longest: with eight entries held, a ninth
  // distinct key frees the first. Hits do not reorder the list.
  if (cache.size() >= kScalersPerThread) cache.erase(cache.begin());
  cache.push_back({key, std::unique_ptr<SwsContext, SwsDeleter>(ctx)});
  return ctx;
}

// Allocates a frame with its own buffer, or returns null. Given lineSizes are set before the
// buffer is requested, and FFmpeg then keeps them instead of computing aligned ones; copyPlanes
// relies on that.
AVFrame* newVideoFrame(int w, int h, AVPixelFormat fmt, const int* lineSizes = nullptr) {
  AVFrame* f = av_frame_alloc();
  if (!f) return nullptr;
  f->format = fmt;
  f->width = w;
  f->height = h;
  if (lineSizes)
    for (int i = 0; i < 3; ++i) f->linesize[i] = lineSizes[i];
  // av_frame_free also sets f to null, so the return below reports the failure.
  if (av_frame_get_buffer(f, 32) < 0) av_frame_free(&f);
  return f;
}

// Same-size conversions to I420 that libyuv has a dedicated (SIMD) routine for. FFmpeg names
// packed RGB by byte order, libyuv by the little-endian word: FFmpeg ARGB is libyuv BGRA,
// FFmpeg BGRA is libyuv ARGB, FFmpeg BGR24 is libyuv RGB24.
bool libyuvToI420(const uint8_t* const src[4], const int srcStride[4], int w, int h, AVPixelFormat fmt, AVFrame* out) {
  uint8_t* const* d = out->data;
  const int* ds = out->linesize;
  // The source planes are only read. Each routine returns 0 on success, hence the comparisons.
  switch (fmt) {
    case AV_PIX_FMT_YUV420P:
      return libyuv::I420Copy(src[0], srcStride[0], src[1], srcStride[1], src[2], srcStride[2], d[0], ds[0], d[1], ds[1],
                              d[2], ds[2], w, h) == 0;
    case AV_PIX_FMT_NV12:
      return libyuv::NV12ToI420(src[0], srcStride[0], src[1], srcStride[1], d[0], ds[0], d[1], ds[1], d[2], ds[2], w, h) == 0;
    case AV_PIX_FMT_BGR24:
      return libyuv::RGB24ToI420(src[0], srcStride[0], d[0], ds[0], d[1], ds[1], d[2], ds[2], w, h) == 0;
    case AV_PIX_FMT_ARGB:
      return libyuv::BGRAToI420(src[0], srcStride[0], d[0], ds[0], d[1], ds[1], d[2], ds[2], w, h) == 0;
    case AV_PIX_FMT_BGRA:
      return libyuv::ARGBToI420(src[0], srcStride[0], d[0], ds[0], d[1], ds[1], d[2], ds[2], w, h) == 0;
    case AV_PIX_FMT_UYVY422:
      return libyuv::UYVYToI420(src[0], srcStride[0], d[0], ds[0], d[1], ds[1], d[2], ds[2], w, h) == 0;
    case AV_PIX_FMT_YUYV422:
      return libyuv::YUY2ToI420(src[0], srcStride[0], d[0], ds[0], d[1], ds[1], d[2], ds[2], w, h) == 0;
    default:
      return false;
  }
}

// Must list the same formats as the switch in libyuvToI420. A format named only here would make
// scaleToYuv fail; one named only there would go through swscale instead.
bool hasLibyuvPath(AVPixelFormat fmt) {
  switch (fmt) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_NV12:
    case AV_PIX_FMT_BGR24:
    case AV_PIX_FMT_ARGB:
    case AV_PIX_FMT_BGRA:
    case AV_PIX_FMT_UYVY422:
    case AV_PIX_FMT_YUYV422:
      return true;
    default:
      return false;
  }
}

// Converts the pixel format without changing the size. The source planes stay the caller's; the
// result is a new frame, or null on failure.
AVFrame* scaleToYuv(const uint8_t* const src[4], const int srcStride[4], int w, int h, AVPixelFormat fmt) {
  AVFrame* out = newVideoFrame(w, h, AV_PIX_FMT_YUV420P);
  if (!out) return nullptr;
  if (hasLibyuvPath(fmt)) {
    // A libyuv failure is final; swscale is not tried as a second choice.
    if (!libyuvToI420(src, srcStride, w, h, fmt, out)) av_frame_free(&out);
    return out;
  }
  SwsContext* ctx = scalerFor({w, h, fmt, w, h, AV_PIX_FMT_YUV420P});
  // sws_scale returns the number of rows written, so zero counts as a failure too.
  if (!ctx || sws_scale(ctx, src, srcStride, 0, h, out->data, out->linesize) <= 0) av_frame_free(&out);
  return out;
}

// Takes ownership of f and passes null through, so callers can hand over a conversion result
// unchecked.
AVFrame* finish(AVFrame* f) {
  if (!f) return nullptr;
  // Compares by cross-multiplying, which avoids rounding: 640x480 gives 1920 on both sides and is
  // returned as is, while 1280x720 gives 3840 against 2880 and is cropped.
  if (f->width * 3 == f->height * 4) return f;
  return FormatConvert::CropAVFrame(f);
}

// Being noreturn, it lets the format switches fall into their default case without leaving fmt
// unset for the code after them.
[[noreturn]] void notSupported() { kvr::fatalExit(QStringLiteral("Fatal:error not support"), 0); }

// Sizes must be positive, which also keeps later divisions by the height off zero, and small
// enough for FFmpeg to address the picture with an int.
bool validShape(int w, int h) { return w > 0 && h > 0 && av_image_check_size(w, h, 0, nullptr) >= 0; }

// Three lent planes into a new YUV420P frame keeping the strides. Chroma has the rounded-up
// number of rows, so odd heights keep their last row.
AVFrame* copyPlanes(int w, int h, const int strides[3], const uint8_t* const planes[3]) {
  const int chromaW = (w + 1) / 2;
  // Refuses rows shorter than the picture. This also stops zero and negative strides before they
  // are cast to size_t for the copy below.
  if (strides[0] < w || strides[1] < chromaW || strides[2] < chromaW) return nullptr;
  AVFrame* out = newVideoFrame(w, h, AV_PIX_FMT_YUV420P, strides);
  if (!out) return nullptr;
  const int rows[3] = {h, (h + 1) / 2, (h + 1) / 2};
  // Source and copy share the same strides, so a whole plane moves in one memcpy, padding
  // included. The lent planes must therefore hold stride times rows bytes, the last row's padding
  // too.
  for (int i = 0; i < 3; ++i)
    std::memcpy(out->data[i], planes[i], static_cast<size_t>(strides[i]) * static_cast<size_t>(rows[i]));
  return finish(out);
}

// Freeing the graph frees the filters in it, so src_ctx and sink_ctx need no release of their own.
// Also works on an entry whose setup failed halfway.
void freeCropParam(crop_param* p) {
  if (!p) return;
  avfilter_graph_free(&p->graph);
  delete p;
}

void debugLine(const char* text) { qDebug().noquote() << text; }

// The graphs live until exit; release them with the list that holds them.
struct CropCacheReaper {
  ~CropCacheReaper();
} g_cropCacheReaper;
}  // namespace

// The reaper is defined after cropParamList and crop_lock in this file, so it is destroyed before
// them and can still use both.
CropCacheReaper::~CropCacheReaper() { FormatConvert::releaseCropCache(); }

// Holding the lock keeps a graph from being freed while CropAVFrame runs a frame through it. The
// emptied list stays usable: a later crop builds its graph again.
void FormatConvert::releaseCropCache() {
  QMutexLocker lock(&crop_lock);
  for (crop_param* p : cropParamList) freeCropParam(p);
  cropParamList.clear();
}

AVFrame* FormatConvert::convertToFrame(const KVRAgoraFrame* frame) {
  if (!frame || !validShape(frame->width, frame->height) || !frame->yBuffer || !frame->uBuffer || !frame->vBuffer)
    return nullptr;
  const int strides[3] = {frame->yStride, frame->uStride, frame->vStride};
  const uint8_t* const planes[3] = {frame->yBuffer, frame->uBuffer, frame->vBuffer};
  return copyPlanes(frame->width, frame->height, strides, planes);
}

AVFrame* FormatConvert::convertToFrame(const KVRZeGoFrame* frame) {
  if (!frame || !validShape(frame->width, frame->height) || !frame->yData || !frame->uData || !frame->vData)
    return nullptr;
  // Strides follow from the plane lengths; chroma planes have the rounded-up half of the rows.
  const int chromaRows = (frame->height + 1) / 2;
  // For 640x480, a luma length of 307200 gives 640 and a chroma length of 76800 over 240 rows
  // gives 320. A length too short for the picture yields a stride below the row width, which
  // copyPlanes refuses.
  const int strides[3] = {frame->yLength / frame->height, frame->uLength / chromaRows, frame->vLength / chromaRows};
  const uint8_t* const planes[3] = {frame->yData, frame->uData, frame->vData};
  return copyPlanes(frame->width, frame->height, strides, planes);
}

AVFrame* FormatConvert::convertToFrame(const KVRFrame* frame) {
  if (!frame) return nullptr;
  AVPixelFormat fmt = AV_PIX_FMT_NONE;
  // The format is judged before the data and the size, so an unsupported one ends the process even
  // for an empty record.
  switch (frame->colorFormat) {
    case 0: fmt = AV_PIX_FMT_YUV420P; break;
    case 1:
    case 3: fmt = AV_PIX_FMT_NV12; break;
    case 8: fmt = AV_PIX_FMT_BGR24; break;
    case 10: fmt = AV_PIX_FMT_ARGB; break;
    default: notSupported();
  }
  const int w = frame->width;
  const int h = frame->height;
  if (!frame->data || !validShape(w, h)) return nullptr;
  // Alignment 1 means rows without padding: a 640x480 YUV420P picture needs 460800 bytes. A longer
  // buffer is accepted and its tail ignored.
  const int need = av_image_get_buffer_size(fmt, w, h, 1);
  if (need < 0 || frame->dataLength < need) return nullptr;
  uint8_t* planes[4] = {};
  int strides[4] = {};
  // Only computes pointers into the caller's data; the pixels are first read by scaleToYuv.
  if (av_image_fill_arrays(planes, strides, frame->data, fmt, w, h, 1) < 0) return nullptr;
  return finish(scaleToYuv(planes, strides, w, h, fmt));
}

AVFrame* FormatConvert::convertToFrame(const QVideoFrame& frame, QVideoFrame::PixelFormat target) {
  AVPixelFormat fmt = AV_PIX_FMT_NONE;
  switch (frame.pixelFormat()) {
    // Qt names these formats by the 32-bit word, FFmpeg by the bytes in memory. On a little-endian
    // machine the word 0xffRRGGBB is stored as B, G, R, X, and BGRA32 (0xBBGGRRAA) as A, R, G, B.
    case QVideoFrame::Format_RGB32: fmt = AV_PIX_FMT_BGRA; break;
    case QVideoFrame::Format_BGRA32: fmt = AV_PIX_FMT_ARGB; break;
    case QVideoFrame::Format_UYVY: fmt = AV_PIX_FMT_UYVY422; break;
    case QVideoFrame::Format_YUYV: fmt = AV_PIX_FMT_YUYV422; break;
    case QVideoFrame::Format_NV12: fmt = AV_PIX_FMT_NV12; break;
    default: notSupported();
  }
  if (target != QVideoFrame::Format_YUV420P) notSupported();
  const int w = frame.width();
  const int h = frame.height();
  // Mapping is left to the caller, who must also keep the frame mapped until this returns.
  if (!frame.isMapped() || !validShape(w, h)) return nullptr;
  const uint8_t* planes[4] = {};
  int strides[4] = {};
  const int planeCount = av_pix_fmt_count_planes(fmt);
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(fmt);
  const uchar* base = frame.bits(0);
  const qint64 mapped = frame.mappedBytes();
  for (int i = 0; i < planeCount; ++i) {
    planes[i] = frame.bits(i);
    strides[i] = frame.bytesPerLine(i);
    // Chroma rows round up: an NV12 frame of height 5 has 3 rows in its second plane. Packed
    // formats have one plane and use h alone.
    const int rows = i == 0 ? h : AV_CEIL_RSHIFT(h, desc->log2_chroma_h);
    if (!planes[i] || strides[i] < av_image_get_linesize(fmt, w, i)) return nullptr;
    // Every plane must lie inside the mapped bytes.
    const qint64 end = (planes[i] - base) + static_cast<qint64>(strides[i]) * rows;
    // For 640x480 NV12 with a stride of 640, the second plane starts at byte 307200 and ends at
    // 460800, so fewer mapped bytes give null. The end is computed in 64 bits so that the product
    // cannot overflow.
    if (planes[i] < base || end > mapped) return nullptr;
  }
  return finish(scaleToYuv(planes, strides, w, h, fmt));
}

namespace {
// A palette picture through per-entry tables: the luma of each entry as the RGB32 path gives it,
// the chroma of a 2x2 block as the mean of its entries' chroma (within a level of averaging the
// colours first). No picture-sized intermediate, one table read per sample.
AVFrame* indexedToYuv(const QImage& image) {
  const int w = image.width();
  const int h = image.height();
  // The colour table as Qt reads it into RGB32: none means grey levels, missing entries black.
  const QVector<QRgb> table = image.colorTable();
  // Covers every value of an 8-bit index, so the pixel loops can look entries up without a bounds
  // check.
  constexpr int kEntries = 256;
  // Each entry twice on two rows, so one libyuv call gives every entry's luma and chroma.
  std::vector<uint32_t> argb(kEntries * 2 * 2);
  for (int i = 0; i < kEntries; ++i) {
    const uint32_t c = table.isEmpty() ? qRgb(i, i, i) : i < table.size() ? (table[i] | 0xff000000u) : 0xff000000u;
    // Entry i fills a 2x2 block of a 512x2 picture; entry 3 lands at 6, 7, 518 and 519. 4:2:0
    // keeps one chroma pair per such block, so neighbouring entries never mix.
    argb[2 * i] = argb[2 * i + 1] = argb[kEntries * 2 + 2 * i] = argb[kEntries * 2 + 2 * i + 1] = c;
  }
  uint8_t lumaRows[kEntries * 2 * 2];
  uint8_t tu[kEntries];
  uint8_t tv[kEntries];
  if (libyuv::ARGBToI420(reinterpret_cast<const uint8_t*>(argb.data()), kEntries * 2 * 4, lumaRows, kEntries * 2, tu,
                         kEntries, tv, kEntries, kEntries * 2, 2) != 0)
    return nullptr;
  uint8_t ty[kEntries];
  // Both chroma samples of an entry in one word: four entries add up without a carry between them.
  uint32_t tuv[kEntries];
  for (int i = 0; i < kEntries; ++i) {
    // The four luma samples of a block are equal; the first one is taken.
    ty[i] = lumaRows[2 * i];
    tuv[i] = uint32_t(tu[i]) | uint32_t(tv[i]) << 16;
  }

  AVFrame* out = newVideoFrame(w, h, AV_PIX_FMT_YUV420P);
  if (!out) return nullptr;
  // Works on pairs of rows, since each chroma row serves two luma rows.
  for (int y = 0; y < h; y += 2) {
    const uint8_t* r0 = image.constScanLine(y);
    const bool pair = y + 1 < h;
    // A last odd row stands for its pair (its luma is written once).
    const uint8_t* r1 = pair ? image.constScanLine(y + 1) : r0;
    uint8_t* y0 = out->data[0] + static_cast<ptrdiff_t>(y) * out->linesize[0];
    uint8_t* y1 = pair ? y0 + out->linesize[0] : y0;
    uint8_t* u = out->data[1] + static_cast<ptrdiff_t>(y / 2) * out->linesize[1];
    uint8_t* v = out->data[2] + static_cast<ptrdiff_t>(y / 2) * out->linesize[2];
    int x = 0;
    for (; x + 1 < w; x += 2) {
      const uint8_t a = r0[x], b = r0[x + 1], c = r1[x], d = r1[x + 1];
      y1[x] = ty[c];
      y1[x + 1] = ty[d];
      y0[x] = ty[a];
      y0[x + 1] = ty[b];
      // U adds up in the low half and V in the high half. Each half reaches at most 4 * 255 + 2 =
      // 1022, far from a carry. The 2 rounds to nearest: 100, 101, 101, 101 give 405, and 405 >> 2
      // is 101.
      const uint32_t sum = tuv[a] + tuv[b] + tuv[c] + tuv[d] + (2u | 2u << 16);
      u[x / 2] = static_cast<uint8_t>((sum & 0xffff) >> 2);
      // 16 bits to reach the V half and 2 more to divide by four.
      v[x / 2] = static_cast<uint8_t>(sum >> 18);
    }
    if (x < w) {  // odd width: the last column stands for its pair
      const uint8_t a = r0[x], c = r1[x];
      y1[x] = ty[c];
      y0[x] = ty[a];
      // Only two samples remain, one per row, so the rounding term is 1 and the shifts are one
      // less than above.
      const uint32_t sum = tuv[a] + tuv[c] + (1u | 1u << 16);
      u[x / 2] = static_cast<uint8_t>((sum & 0xffff) >> 1);
      v[x / 2] = static_cast<uint8_t>(sum >> 17);
    }
  }
  return out;
}
}  // namespace

AVFrame* FormatConvert::convertToFrame(const QImage& image) {
  switch (image.format()) {
    case QImage::Format_RGB32: break;
    // Palette pictures mean what their colour table says.
    case QImage::Format_Indexed8:
      if (!validShape(image.width(), image.height())) return nullptr;
      return finish(indexedToYuv(image));
    default: qDebug() << "error" << image.format(); return nullptr;
  }
  if (!validShape(image.width(), image.height())) return nullptr;
  // QImage rows are padded to 4 bytes; the real row length is bytesPerLine.
  const uint8_t* planes[4] = {image.constBits()};
  // Only the first stride is set; the others stay zero because RGB32 has a single plane.
  const int strides[4] = {image.bytesPerLine()};
  return finish(scaleToYuv(planes, strides, image.width(), image.height(), AV_PIX_FMT_BGRA));
}

// Looks up or builds the graph for this size and format, pushes the frame in and pulls the cropped
// one out. On any failure the caller gets in back, still valid, so a non-null input never gives
// null.
AVFrame* FormatConvert::CropAVFrame(AVFrame* in) {
  if (!in) return nullptr;
  // Held until the result is out: threads with the same frame shape share one graph, and without
  // the lock one could pull the other's picture.
  QMutexLocker lock(&crop_lock);
  crop_param* param = nullptr;
  for (crop_param* p : cropParamList) {
    if (p->width == in->width && p->height == in->height && p->pix_fmt == in->format) {
      param = p;
      break;
    }
  }
  if (!param) {
    auto* p = new crop_param;
    p->width = in->width;
    p->height = in->height;
    p->pix_fmt = in->format;
    // A shape that fails is not cached, so the next frame of that shape tries to build the graph
    // again.
    if (!create_avfilter(p)) {
      freeCropParam(p);
      return in;
    }
    cropParamList.append(p);
    param = p;
  }
  AVFrame* out = av_frame_alloc();
  if (!out) return in;
  // Keep our reference to in, so that a frame the graph swallows can still be returned uncropped.
  if (av_buffersrc_add_frame_flags(param->src_ctx, in, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
    av_frame_free(&out);
    return in;
  }
  if (av_buffersink_get_frame(param->sink_ctx, out) < 0) {
    av_frame_free(&out);
    return in;
  }
  // The cropped frame holds its own references to its data, so in can be released here.
  av_frame_free(&in);
  return out;
}

// Builds the chain buffer, crop, buffersink for p's size and format. On false, p may be partly
// built; the caller frees it, as CropAVFrame does with freeCropParam.
bool FormatConvert::create_avfilter(crop_param* p) {
  if (!p) return false;
  p->graph = avfilter_graph_alloc();
  if (!p->graph) {
    debugLine("Fail to create filter graph!\n");
    return false;
  }
  // The buffer source must know size, pixel format and time base before its first frame. They are
  // fixed from then on, which is why the cache is keyed by shape.
  const QByteArray srcArgs = QStringLiteral("video_size=%1x%2:pix_fmt=%3:time_base=%4/%5:pixel_aspect=%6/%7")
                                 .arg(p->width)
                                 .arg(p->height)
                                 .arg(p->pix_fmt)
                                 .arg(1)
                                 .arg(25)
                                 .arg(1)
                                 .arg(1)
                                 .toLatin1();
  if (avfilter_graph_create_filter(&p->src_ctx, avfilter_get_by_name("buffer"), "in", srcArgs.constData(), nullptr,
                                   p->graph) < 0) {
    debugLine("Fail to create filter bufferSrc\n");
    return false;
  }
  // Restricts the sink to YUV420P; for other input formats the graph setup then inserts a
  // conversion. AV_PIX_FMT_NONE ends the list.
  const enum AVPixelFormat sinkFormats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
  if (avfilter_graph_create_filter(&p->sink_ctx, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                   p->graph) < 0 ||
      av_opt_set_int_list(p->sink_ctx, "pix_fmts", sinkFormats, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN) < 0) {
    debugLine("Fail to create filter sink filter\n");
    return false;
  }
  // The largest whole number of 4x3 blocks that fits, centred. 1280x720 gives min(320, 240) = 240,
  // so 960x720 at x=160, y=0; 640x640 gives 160, so 640x480 at x=0, y=80.
  const int unit = std::min(p->width / 4, p->height / 3);
  char cropArgs[128];
  std::snprintf(cropArgs, sizeof cropArgs, "out_w=%d:out_h=%d:x=%d:y=%d", unit * 4, unit * 3,
                (p->width - unit * 4) / 2, (p->height - unit * 3) / 2);
  AVFilterContext* crop = nullptr;
  // Pictures narrower than 4 or lower than 3 pixels have no such block. Tested first, so that no
  // crop filter is made with a zero size.
  if (unit <= 0 ||
      avfilter_graph_create_filter(&crop, avfilter_get_by_name("crop"), "crop", cropArgs, nullptr, p->graph) < 0) {
    debugLine("Fail to create crop filter\n");
    return false;
  }
  if (avfilter_link(p->src_ctx, 0, crop, 0) != 0) {
    debugLine("Fail to link split filter's second pad and crop filter\n");
    return false;
  }
  if (avfilter_link(crop, 0, p->sink_ctx, 0) != 0) {
    debugLine("Fail to link crop filter and sink filter\n");
    return false;
  }
  // Must come after all links: it checks the chain and settles the formats, and frames can be
  // pushed only once it has succeeded.
  if (avfilter_graph_config(p->graph, nullptr) < 0) {
    debugLine("Fail in filter graph\n");
    return false;
  }
  return true;
}

int FormatConvert::cropCacheSize() {
  QMutexLocker lock(&crop_lock);
  return cropParamList.size();
}

// Leaves the frame with the caller, unlike CropAVFrame. The whole picture is converted first and
// the centre is cut out afterwards, without a filter graph or crop_lock.
QImage FormatConvert::convertToImage(AVFrame* frame) {
  if (!frame || !frame->data[0] || !validShape(frame->width, frame->height) || frame->format < 0 ||
      !sws_isSupportedInput(static_cast<AVPixelFormat>(frame->format)))
    return QImage();
  const int w = frame->width;
  const int h = frame->height;
  QImage image(w, h, QImage::Format_RGB888);
  if (image.isNull()) return QImage();
  SwsContext* ctx = scalerFor({w, h, frame->format, w, h, AV_PIX_FMT_RGB24});
  if (!ctx) return QImage();
  uint8_t* dst[4] = {image.bits()};
  // swscale writes straight into the QImage, whose rows are padded to 4 bytes: a width of 5 takes
  // 15 bytes but a stride of 16.
  const int dstStride[4] = {image.bytesPerLine()};
  if (sws_scale(ctx, frame->data, frame->linesize, 0, h, dst, dstStride) <= 0) return QImage();
  if (w * 3 == h * 4) return image;
  // The same block arithmetic as in create_avfilter: 1280x720 yields the 960x720 centre.
  const int unit = std::min(w / 4, h / 3);
  return image.copy((w - 4 * unit) / 2, (h - 3 * unit) / 2, 4 * unit, 3 * unit);
}

namespace {
// The device-test player's resampler; one caller thread. Rebuilt whenever its parameters change.
struct Resampler {
  SwrContext* swr = nullptr;
  // The parameters swr was built for; audio_rescale compares them with each call's.
  int inRate = 0, inChannels = 0, inFormat = -1, outRate = 0, outChannels = 0, outFormat = -1;
  // One allocation, owned through planes[0]; for planar formats the other entries point into it.
  uint8_t* planes[AV_NUM_DATA_POINTERS] = {};
  // In samples per channel, not bytes.
  int capacity = 0;

  void freeBuffer() {
    // Releases the whole block. The memset then clears the other entries, which would otherwise
    // dangle.
    av_freep(&planes[0]);
    std::memset(planes, 0, sizeof planes);
    capacity = 0;
  }
  // Leaves swr null, which makes the next audio_rescale build a new context.
  void reset() {
    swr_free(&swr);
    freeBuffer();
  }
  ~Resampler() { reset(); }
};
Resampler g_resampler;

// Replaces the buffer without keeping its content. After a failure the capacity is 0, so the next
// call allocates again.
bool allocSamples(Resampler& r, int count) {
  r.freeBuffer();
  int lineSize = 0;
  if (av_samples_alloc(r.planes, &lineSize, r.outChannels, count, static_cast<AVSampleFormat>(r.outFormat), 1) < 0) {
    std::printf("alloc fill error\n");
    std::fflush(stdout);
    return false;
  }
  r.capacity = count;
  return true;
}
}  // namespace

int FormatConvert::audio_rescale(AVFrame* in, int dstRate, int dstChannels, AVSampleFormat dstFormat, uint8_t* dst,
                                 int dstCapacity, int* outBytes, int* outSamples) {
  // The channel limit matches the size of Resampler::planes, since a planar format needs one entry
  // per channel.
  if (!in || !dst || !outBytes || !outSamples || in->nb_samples <= 0 || in->sample_rate <= 0 || dstRate <= 0 ||
      dstChannels <= 0 || dstChannels > AV_NUM_DATA_POINTERS || !in->extended_data || !in->extended_data[0])
    return -1;
  const int inChannels = in->ch_layout.nb_channels;
  if (inChannels <= 0) return -1;
  Resampler& r = g_resampler;
  if (!r.swr || r.inRate != in->sample_rate || r.inChannels != inChannels || r.inFormat != in->format ||
      r.outRate != dstRate || r.outChannels != dstChannels || r.outFormat != dstFormat) {
    // Samples still held in the old context are dropped with it.
    r.reset();
    AVChannelLayout inLayout;
    AVChannelLayout outLayout;
    // Both layouts are the defaults for their channel counts; the frame's own layout is used only
    // for its count.
    av_channel_layout_default(&inLayout, inChannels);
    av_channel_layout_default(&outLayout, dstChannels);
    int rc = swr_alloc_set_opts2(&r.swr, &outLayout, dstFormat, dstRate, &inLayout,
                                 static_cast<AVSampleFormat>(in->format), in->sample_rate, 0, nullptr);
    if (rc >= 0) rc = swr_init(r.swr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (rc < 0) {
      r.reset();
      return -1;
    }
    r.inRate = in->sample_rate;
    r.inChannels = inChannels;
    r.inFormat = in->format;
    r.outRate = dstRate;
    r.outChannels = dstChannels;
    r.outFormat = dstFormat;
    if (!allocSamples(r, static_cast<int>(av_rescale_rnd(in->nb_samples, dstRate, in->sample_rate, AV_ROUND_UP)))) {
      r.reset();
      return -1;
    }
  }
  // Samples held back from earlier calls can come out now, so they count as input too. With 16
  // held and 1024 new ones, 44100 to 48000 Hz gives 1040 * 48000 / 44100, rounded up to 1132.
  const int count = static_cast<int>(
      av_rescale_rnd(swr_get_delay(r.swr, in->sample_rate) + in->nb_samples, dstRate, in->sample_rate, AV_ROUND_UP));
  // The buffer only grows while the parameters stay the same, so steady input soon stops
  // allocating.
  if (count > r.capacity && !allocSamples(r, count)) return -1;
  const int converted =
      swr_convert(r.swr, r.planes, r.capacity, const_cast<const uint8_t**>(in->extended_data), in->nb_samples);
  if (converted < 0) {
    std::printf("Could not convert input samples\n");
    std::fflush(stdout);
    return -1;
  }
  const int size = av_samples_get_buffer_size(nullptr, dstChannels, converted, dstFormat, 1);
  // The size is known only after converting. On this and the other failures, dst, outBytes and
  // outSamples are left untouched.
  if (size < 0 || size > dstCapacity) return -1;
  if (av_sample_fmt_is_planar(dstFormat) && dstChannels > 1) {
    // Planes hold `capacity` samples each; hand them over back to back.
    const int planeBytes = converted * av_get_bytes_per_sample(dstFormat);
    // 441 stereo samples in planar 16-bit take 882 bytes per channel, so the second channel starts
    // at byte 882 of dst.
    for (int ch = 0; ch < dstChannels; ++ch) std::memcpy(dst + ch * planeBytes, r.planes[ch], planeBytes);
  } else if (size > 0) {
    // Interleaved and mono samples lie entirely in the first plane.
    std::memcpy(dst, r.planes[0], size);
  }
  *outSamples = converted;
  *outBytes = size;
  return 0;
}

int FormatConvert::audio_rescale(AVFrame* in, AVFrame* out) {
  if (!out || !out->data[0]) return -1;
  const int channels = out->ch_layout.nb_channels;
  const auto format = static_cast<AVSampleFormat>(out->format);
  if (channels <= 0) return -1;
  // Prefers the real size of the buffer. Without a reference-counted one, room for out's current
  // nb_samples is assumed, so that count must be set beforehand.
  const int capacity = out->buf[0] ? static_cast<int>(out->buf[0]->size)
                                   : av_samples_get_buffer_size(nullptr, channels, out->nb_samples, format, 1);
  int bytes = 0;
  int samples = 0;
  if (audio_rescale(in, out->sample_rate, channels, format, out->data[0], capacity, &bytes, &samples) < 0) return -1;
  // Overwrites the count that gave the capacity of a frame without buf[0]; set it again before
  // reusing such a frame.
  out->nb_samples = samples;
  out->linesize[0] = bytes;
  return 0;
}
