// Frame conversion benchmark: every convertToFrame path and convertToImage at four sizes,
// against libyuv doing the same conversion (including the 4:3 crop) and against a plain copy of
// the source; then delivery into shown video items. Each row is the median of interleaved rounds
// (ours, the reference and the copy take turns), printed with the load average. Run it under a
// display (xvfb-run) for the delivery rows.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include <libyuv.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <QDir>
#include <QFile>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QVideoFrame>

#include "../common/BenchRounds.h"
#include "BCQmlRenderView.h"
#include "FormatConvert.h"
#include "XImageView.h"

namespace {
// Writes to a volatile must be kept, so storing one result byte here stops the compiler from
// dropping a copy whose output nobody reads.
volatile uint8_t g_sink;

// Microseconds per call of each (a null function gives 0): medians of interleaved rounds.
std::vector<double> measure(const std::vector<std::function<void()>>& fns) {
  // Null entries are left out of the timing but keep their place in the result: for {a, null, c},
  // the two measured times come back as {ta, 0, tc}. Callers can therefore index by position.
  std::vector<std::function<void()>> live;
  for (const auto& f : fns)
    if (f) live.push_back(f);
  const std::vector<double> t = kvr::bench::interleavedMicros(live);
  std::vector<double> out;
  size_t k = 0;
  for (const auto& f : fns) out.push_back(f ? t[k++] : 0);
  return out;
}

// The least work for a palette picture: per-entry luma and chroma tables, chroma of a 2x2 block
// as the mean of its entries (even sizes).
struct PaletteTables {
  // With 256 entries, each 8-bit pixel is a valid index even when the picture's colour table is
  // shorter; the missing entries count as black.
  uint8_t y[256], u[256], v[256];
  explicit PaletteTables(const QImage& image) {
    const QVector<QRgb> table = image.colorTable();
    for (int i = 0; i < 256; ++i) {
      const QRgb c = i < table.size() ? table[i] : 0;
      const int r = qRed(c), g = qGreen(c), b = qBlue(c);
      // Integer conversion to limited range, with 128 added to round before the shift. White gives
      // (220 * 255 + 128) >> 8 = 219, plus 16 is 235; black gives 16. The chroma weights below sum
      // to zero, so any grey gives 128.
      y[i] = uint8_t(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
      u[i] = uint8_t(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
      v[i] = uint8_t(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
    }
  }
};
// Reads two rows and two columns at a time, so odd sizes would run past the picture. Output planes
// are tightly packed, with strides w and w / 2. The tables are rebuilt on each call and so are
// part of the measured time.
void paletteLookup(const QImage& image, uint8_t* dy, uint8_t* du, uint8_t* dv) {
  const PaletteTables t(image);
  const int w = image.width(), h = image.height();
  for (int y = 0; y < h; y += 2) {
    const uint8_t* r0 = image.constScanLine(y);
    const uint8_t* r1 = image.constScanLine(y + 1);
    uint8_t* y0 = dy + size_t(y) * w;
    uint8_t* y1 = y0 + w;
    uint8_t* u = du + size_t(y / 2) * (w / 2);
    uint8_t* v = dv + size_t(y / 2) * (w / 2);
    for (int x = 0; x < w; x += 2) {
      const uint8_t a = r0[x], b = r0[x + 1], c = r1[x], d = r1[x + 1];
      y0[x] = t.y[a], y0[x + 1] = t.y[b], y1[x] = t.y[c], y1[x + 1] = t.y[d];
      // Adding 2 rounds the mean to nearest: 100, 101, 101, 101 sum to 403, and 405 >> 2 is 101,
      // where plain truncation would give 100.
      u[x / 2] = uint8_t((t.u[a] + t.u[b] + t.u[c] + t.u[d] + 2) >> 2);
      v[x / 2] = uint8_t((t.v[a] + t.v[b] + t.v[c] + t.v[d] + 2) >> 2);
    }
  }
}

struct Crop {
  int x, y, w, h;
};
// The largest centred 4:3 area. For 1280x720 the unit is min(320, 240) = 240, which gives 960x720
// at x = 160, y = 0. Clearing the lowest bit keeps offsets and sizes even, so they fall on whole
// chroma samples.
Crop cropOf(int w, int h) {
  if (w * 3 == h * 4) return {0, 0, w, h};
  const int unit = std::min(w / 4, h / 3);
  return {((w - unit * 4) / 2) & ~1, ((h - unit * 3) / 2) & ~1, (unit * 4) & ~1, (unit * 3) & ~1};
}

struct I420 {
  std::vector<uint8_t> y, u, v;
  int w, h;
  // Chroma sizes round up, so an odd last row or column still has a sample. `v` takes its size
  // from `u`, which works only because `u` is declared, and so initialised, before it.
  explicit I420(int width, int height)
      : y(size_t(width) * height), u(size_t((width + 1) / 2) * ((height + 1) / 2)), v(u.size()), w(width), h(height) {}
  int cw() const { return (w + 1) / 2; }
};

// A repeatable pattern that wraps at 256 and shifts by one every 512 bytes, so runs work on the
// same varied data rather than a constant.
void fill(std::vector<uint8_t>& d) {
  for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t(i * 7 + (i >> 9));
}

// A reference time of 0 means there was none, as measure() reports for a null function; its
// columns then show "n/a" and the division by zero is avoided.
void row(const char* path, int w, int h, double ours, double yuv, double copy) {
  if (yuv > 0)
    std::printf("%-24s %5dx%-5d %9.1f %9.1f %9.1f %8.2f %8.2f\n", path, w, h, ours, yuv, copy, ours / yuv, ours / copy);
  else
    std::printf("%-24s %5dx%-5d %9.1f %9s %9.1f %8s %8.2f\n", path, w, h, ours, "n/a", copy, "n/a", ours / copy);
}

// The pointer is passed by value, so only the local copy is nulled; callers must not use theirs
// afterwards.
void freeFrame(AVFrame* f) { av_frame_free(&f); }
}  // namespace

int main(int argc, char** argv) {
  // The video items read settings: keep them out of the real home.
  QTemporaryDir home;
  // These variables have to be set before the application object and the video items exist,
  // because settings paths and the platform plugin are chosen from the environment.
  qputenv("HOME", home.path().toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toLocal8Bit());
  qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toLocal8Bit());
  // With neither a platform nor a display given, the offscreen plugin lets the program start, so
  // the conversion rows can still be measured.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("tessarin"));
  QCoreApplication::setApplicationName(QStringLiteral("kelvorin-bench"));

  const int sizes[][2] = {{320, 240}, {640, 480}, {1280, 720}, {640, 360}};
  kvr::bench::printLoad("start");
  std::printf("frame conversion, microseconds per frame (medians of 9 interleaved rounds); ref: libyuv doing the\n"
              "same conversion, for palette pictures a plain table lookup (and Qt's conversion to RGB32 + libyuv)\n");
  std::printf("%-24s %11s %9s %9s %9s %8s %8s\n", "path", "size", "ours", "ref", "memcpy", "/ref", "/memcpy");
  for (const auto& s : sizes) {
    const int w = s[0], h = s[1];
    // Ours converts the whole frame and crops by a view into it (no copy): the reference does the
    // same work, the whole frame.
    const Crop c{0, 0, w, h};
    // Source and destination are allocated once per size and shared by the rows below, so the
    // libyuv references pay nothing for allocating their output.
    I420 src(w, h), dst(c.w, c.h);
    fill(src.y), fill(src.u), fill(src.v);
    std::vector<uint8_t> nv12(size_t(w) * h * 3 / 2), bgr(size_t(w) * h * 3), argb(size_t(w) * h * 4),
        yuyv(size_t(w) * h * 2), packedYuv(size_t(w) * h * 3 / 2), scratch(size_t(w) * h * 4);
    fill(nv12), fill(bgr), fill(argb), fill(yuyv);
    // Lays the Y, U and V planes back to back without padding, the single-buffer form that record
    // 0 passes on.
    std::memcpy(packedYuv.data(), src.y.data(), src.y.size());
    std::memcpy(packedYuv.data() + src.y.size(), src.u.data(), src.u.size());
    std::memcpy(packedYuv.data() + src.y.size() + src.u.size(), src.v.data(), src.v.size());
    // Copies out of `argb`, which at four bytes a pixel is as large as `scratch` and the largest
    // source, so each `bytes` value passed below stays inside both buffers.
    auto copyOf = [&](size_t bytes) -> std::function<void()> {
      return [&, bytes] { std::memcpy(scratch.data(), argb.data(), bytes); g_sink = scratch[7]; };
    };
    // The returned frame is freed inside the timed call, so our figure includes its release and
    // memory does not grow over thousands of calls. `bytes` is the size of the source, which sets
    // the work of the plain copy.
    auto run = [&](const char* path, const std::function<AVFrame*()>& ours, const std::function<void()>& ref, size_t bytes) {
      const std::vector<double> t = measure({[&] { freeFrame(ours()); }, ref, copyOf(bytes)});
      row(path, w, h, t[0], t[1], t[2]);
    };
    // Offsets of the crop's first luma and chroma samples. Both are 0 here because `c` covers the
    // whole frame; a crop at x = 160, y = 0 would give 160 and 80.
    const int sy = c.y * w + c.x, sc = (c.y / 2) * src.cw() + c.x / 2;

    KVRAgoraFrame agora{w, h, w, src.cw(), src.cw(), src.y.data(), src.u.data(), src.v.data(), 0};
    auto i420Ref = [&] {
      libyuv::I420Copy(src.y.data() + sy, w, src.u.data() + sc, src.cw(), src.v.data() + sc, src.cw(), dst.y.data(),
                       c.w, dst.u.data(), dst.cw(), dst.v.data(), dst.cw(), c.w, c.h);
    };
    run("agora planes", [&] { return FormatConvert::convertToFrame(&agora); }, i420Ref, packedYuv.size());
    KVRZeGoFrame zego{w, h, int(src.y.size()), int(src.u.size()), int(src.v.size()), src.y.data(), src.u.data(), src.v.data()};
    run("zego planes", [&] { return FormatConvert::convertToFrame(&zego); }, i420Ref, packedYuv.size());

    // The record only points at the vector's bytes, so the vector must neither be resized nor
    // destroyed while the record is in use.
    auto record = [&](int code, std::vector<uint8_t>& data) {
      KVRFrame f{};
      f.width = w, f.height = h, f.colorFormat = code, f.dataLength = int(data.size()), f.data = data.data();
      return f;
    };
    KVRFrame r0 = record(0, packedYuv), r1 = record(1, nv12), r8 = record(8, bgr), r10 = record(10, argb);
    run("record 0 yuv420p", [&] { return FormatConvert::convertToFrame(&r0); }, i420Ref, packedYuv.size());
    auto nv12Ref = [&] {
      // The interleaved chroma plane starts after w * h luma bytes. Its rows are also w bytes
      // long, since each pair of pixels shares one U and one V byte; hence the column offset is
      // c.x, not c.x / 2.
      libyuv::NV12ToI420(nv12.data() + sy, w, nv12.data() + size_t(w) * h + (c.y / 2) * w + c.x, w, dst.y.data(), c.w,
                         dst.u.data(), dst.cw(), dst.v.data(), dst.cw(), c.w, c.h);
    };
    run("record 1/3 nv12", [&] { return FormatConvert::convertToFrame(&r1); }, nv12Ref, nv12.size());
    run("record 8 bgr24", [&] { return FormatConvert::convertToFrame(&r8); },
        [&] {
          // libyuv's RGB24 is B, G, R in memory, the same order as FFmpeg's BGR24.
          libyuv::RGB24ToI420(bgr.data() + (size_t(c.y) * w + c.x) * 3, w * 3, dst.y.data(), c.w, dst.u.data(),
                              dst.cw(), dst.v.data(), dst.cw(), c.w, c.h);
        },
        bgr.size());
    // FFmpeg ARGB is A,R,G,B in memory: libyuv's BGRA. FFmpeg BGRA is libyuv's ARGB.
    auto argbMem = [&] {
      libyuv::BGRAToI420(argb.data() + (size_t(c.y) * w + c.x) * 4, w * 4, dst.y.data(), c.w, dst.u.data(), dst.cw(),
                         dst.v.data(), dst.cw(), c.w, c.h);
    };
    auto bgraMem = [&] {
      libyuv::ARGBToI420(argb.data() + (size_t(c.y) * w + c.x) * 4, w * 4, dst.y.data(), c.w, dst.u.data(), dst.cw(),
                         dst.v.data(), dst.cw(), c.w, c.h);
    };
    run("record 10 argb", [&] { return FormatConvert::convertToFrame(&r10); }, argbMem, argb.size());

    auto camera = [&](QVideoFrame::PixelFormat fmt, int bpl, std::vector<uint8_t>& data) {
      QVideoFrame frame(int(data.size()), QSize(w, h), bpl, fmt);
      frame.map(QAbstractVideoBuffer::ReadWrite);
      std::memcpy(frame.bits(), data.data(), data.size());
      return frame;
    };
    QVideoFrame camRgb32 = camera(QVideoFrame::Format_RGB32, w * 4, argb);
    QVideoFrame camBgra = camera(QVideoFrame::Format_BGRA32, w * 4, argb);
    QVideoFrame camUyvy = camera(QVideoFrame::Format_UYVY, w * 2, yuyv);
    QVideoFrame camYuyv = camera(QVideoFrame::Format_YUYV, w * 2, yuyv);
    QVideoFrame camNv12 = camera(QVideoFrame::Format_NV12, w, nv12);
    const auto target = QVideoFrame::Format_YUV420P;
    // Qt names these formats after the 32-bit value, not the byte order. On a little-endian
    // machine RGB32 lies in memory as B, G, R, x and BGRA32 as A, R, G, B, so the two camera rows
    // take the references that their names seem to swap.
    run("camera rgb32", [&] { return FormatConvert::convertToFrame(camRgb32, target); }, bgraMem, argb.size());
    run("camera bgra32", [&] { return FormatConvert::convertToFrame(camBgra, target); }, argbMem, argb.size());
    // The UYVY and YUY2 functions share one signature, so one wrapper serves both; at two bytes a
    // pixel the row stride is w * 2.
    auto packed422 = [&](auto fn) {
      return [&, fn] {
        fn(yuyv.data() + (size_t(c.y) * w + c.x) * 2, w * 2, dst.y.data(), c.w, dst.u.data(), dst.cw(), dst.v.data(),
           dst.cw(), c.w, c.h);
      };
    };
    run("camera uyvy", [&] { return FormatConvert::convertToFrame(camUyvy, target); }, packed422(libyuv::UYVYToI420), yuyv.size());
    run("camera yuyv", [&] { return FormatConvert::convertToFrame(camYuyv, target); }, packed422(libyuv::YUY2ToI420), yuyv.size());
    run("camera nv12", [&] { return FormatConvert::convertToFrame(camNv12, target); }, nv12Ref, nv12.size());

    // This image wraps `argb` without copying it, so the vector must stay alive and unchanged
    // while the picture rows run.
    QImage rgb32(argb.data(), w, h, w * 4, QImage::Format_RGB32);
    QImage indexed(w, h, QImage::Format_Indexed8);
    QVector<QRgb> palette;
    for (int i = 0; i < 256; ++i) palette << qRgb(i, (i * 7) & 255, 255 - i);
    indexed.setColorTable(palette);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) indexed.scanLine(y)[x] = uint8_t(x * 3 + y * 5 + (x >> 4));
    run("picture rgb32", [&] { return FormatConvert::convertToFrame(rgb32); }, bgraMem, argb.size());
    // Against a plain table lookup, then against Qt's conversion to RGB32 followed by libyuv.
    run("picture indexed8", [&] { return FormatConvert::convertToFrame(indexed); },
        [&] { paletteLookup(indexed, dst.y.data(), dst.u.data(), dst.v.data()); }, size_t(w) * h);
    // Our conversion is timed afresh so that it shares its rounds with this second reference,
    // which also pays for allocating the intermediate RGB32 picture.
    run("  ref: Qt convert+libyuv", [&] { return FormatConvert::convertToFrame(indexed); },
        [&] {
          const QImage x = indexed.convertToFormat(QImage::Format_RGB32);
          libyuv::ARGBToI420(x.constBits(), x.bytesPerLine(), dst.y.data(), c.w, dst.u.data(), dst.cw(), dst.v.data(),
                             dst.cw(), c.w, c.h);
        },
        size_t(w) * h);

    AVFrame* yuvFrame = FormatConvert::convertToFrame(&agora);
    AVFrame* full = av_frame_alloc();
    // Format and size must be set before av_frame_get_buffer, which derives the planes from them.
    // Rows may be padded for alignment, so linesize is used below instead of w.
    full->format = AV_PIX_FMT_YUV420P, full->width = w, full->height = h;
    av_frame_get_buffer(full, 32);
    // The picture is converted whole and cropped by a copy: the reference does both.
    QImage raw(w, h, QImage::Format_RGB888);
    const Crop ic = cropOf(w, h);
    const std::vector<double> img = measure({[&] { g_sink = FormatConvert::convertToImage(full).constBits()[0]; },
                                             [&] {
                                               // libyuv's RAW is R, G, B in memory, which matches
                                               // QImage's RGB888.
                                               libyuv::I420ToRAW(full->data[0], full->linesize[0], full->data[1],
                                                                 full->linesize[1], full->data[2], full->linesize[2],
                                                                 raw.bits(), raw.bytesPerLine(), w, h);
                                               // The extra copy happens only for the sizes that are
                                               // not 4:3: 1280x720 is cut to 960x720 and 640x360 to
                                               // 480x360, while 320x240 and 640x480 skip it.
                                               if (ic.w != w || ic.h != h)
                                                 g_sink = raw.copy(ic.x, ic.y, ic.w, ic.h).constBits()[0];
                                             },
                                             copyOf(packedYuv.size())});
    row("convertToImage", w, h, img[0], img[1], img[2]);

    // What a scaling context made per call (as first described) would add to each frame.
    const std::vector<double> cc = measure({[&] {
                                              SwsContext* sc = sws_getContext(w, h, AV_PIX_FMT_ARGB, w, h, AV_PIX_FMT_YUV420P,
                                                                              SWS_BICUBIC, nullptr, nullptr, nullptr);
                                              sws_freeContext(sc);
                                            },
                                            [&] { freeFrame(FormatConvert::convertToFrame(&r10)); }});
    const double ctx = cc[0], argbConv = cc[1];
    // The percentage sets context cost against one whole argb conversion: 50 µs beside 200 µs
    // would print 25%.
    std::printf("%-24s %5dx%-5d %9.1f  (%.0f%% of the argb conversion, saved by reusing contexts)\n", "  context create+free",
                w, h, ctx, 100.0 * ctx / argbConv);
    freeFrame(yuvFrame);
    freeFrame(full);
  }

  std::printf("\ndelivery into a shown item (deliver on a worker's behalf, present on the main thread),\n"
              "microseconds per frame; reference: the least a VideoOutput needs (copy into a frame, present)\n");
  std::printf("%-24s %11s %9s %9s %9s %8s %8s\n", "path", "size", "ours", "bare", "memcpy", "/bare", "/memcpy");
  // Both types must be registered before the QML is loaded, under the module names and versions it
  // imports; otherwise the imports fail and there is no root object to search.
  qmlRegisterType<BCQmlRenderView>("BCQmlRenderView", 1, 0, "BCQmlRenderView");
  qmlRegisterType<XImageView>("cpu.macRender.image", 1, 0, "XImageView");
  QTemporaryDir qmlDir;
  const QString qmlFile = qmlDir.path() + "/items.qml";
  {
    // The inner scope closes the file, which flushes its buffered text to disk before the view
    // loads it.
    QFile f(qmlFile);
    f.open(QIODevice::WriteOnly);
    f.write(R"(import QtQuick 2.15
import QtMultimedia 5.15
import BCQmlRenderView 1.0
import cpu.macRender.image 1.0
Row {
  width: 1280; height: 480
  BCQmlRenderView { id: feed; objectName: "feed"; width: 640; height: 480 }
  VideoOutput { width: 640; height: 480; source: feed; fillMode: VideoOutput.Stretch }
  XImageView { objectName: "painted"; width: 640; height: 480 }
})");
  }
  QQuickView window;
  window.setSource(QUrl::fromLocalFile(qmlFile));
  window.show();
  // Handles events for at most 50 turns of up to 20 ms each, about a second, and stops as soon as
  // the window is exposed.
  for (int i = 0; i < 50 && !window.isExposed(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  auto* feed = window.rootObject()->findChild<BCQmlRenderView*>("feed");
  auto* painted = window.rootObject()->findChild<XImageView*>("painted");
  // The surface comes from the VideoOutput bound to `feed`. Without one the delivery rows are
  // skipped, yet the exit code stays 0 because the conversion rows have already been printed.
  if (!feed || !painted || !feed->videoSurface()) {
    std::printf("(no video surface on this platform: run under a display, e.g. xvfb-run)\n");
    kvr::bench::printLoad("end");
    return 0;
  }
  for (const auto& s : sizes) {
    const int w = s[0], h = s[1];
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P, f->width = w, f->height = h;
    av_frame_get_buffer(f, 32);
    std::vector<uint8_t> from(size_t(w) * h * 3 / 2), to(from.size());
    QAbstractVideoSurface* surface = feed->videoSurface();
    const std::vector<double> t = measure({[&] {
                                             // Sending the posted events here puts any work that
                                             // the delivery queues for this thread inside the
                                             // timed call, rather than letting it pile up until
                                             // later.
                                             feed->deliverFrame(f, 0, false);
                                             QCoreApplication::sendPostedEvents();
                                           },
                                           [&] {
                                             QVideoFrame frame(int(from.size()), QSize(w, h), w,
                                                               QVideoFrame::Format_YUV420P);
                                             // bits() and mappedBytes() are valid only while the
                                             // frame is mapped, and it is unmapped before
                                             // present() so that the surface can map it itself.
                                             frame.map(QAbstractVideoBuffer::WriteOnly);
                                             // Alignment 1 strips the row padding of `f`, so the
                                             // planes fill the frame exactly: 320x240 takes 76800
                                             // + 2 * 19200 = 115200 bytes.
                                             av_image_copy_to_buffer(frame.bits(), frame.mappedBytes(), f->data,
                                                                     f->linesize, AV_PIX_FMT_YUV420P, w, h, 1);
                                             frame.unmap();
                                             surface->present(frame);
                                           },
                                           [&] {
                                             std::memcpy(to.data(), from.data(), from.size());
                                             g_sink = to[3];
                                           }});
    row("BCQmlRenderView", w, h, t[0], t[1], t[2]);

    QImage picture(w, h, QImage::Format_RGB888);
    picture.fill(Qt::gray);
    std::vector<uint8_t> rgbFrom(size_t(picture.sizeInBytes())), rgbTo(rgbFrom.size());
    // There is no reference for the painted item: the null entry keeps the copy at index 2, and
    // the 0 passed to row() prints as "n/a".
    const std::vector<double> p = measure({[&] {
                                             painted->deliverFrame(picture, 0, false);
                                             QCoreApplication::sendPostedEvents();
                                           },
                                           nullptr,
                                           [&] {
                                             std::memcpy(rgbTo.data(), rgbFrom.data(), rgbFrom.size());
                                             g_sink = rgbTo[3];
                                           }});
    row("XImageView", w, h, p[0], 0, p[2]);
    // The timed functions use `f` by reference, so it can be released only after the last
    // measurement of this size.
    av_frame_free(&f);
  }
  kvr::bench::printLoad("end");
  return 0;
}
