/*
 * Checks the conversions of FormatConvert into planar 4:2:0 frames and back to RGB images,
 * together with the crop to 4:3. Geometry is tested with samples that encode their position,
 * colour with solid pictures and a small rounding allowance, and the conversion arithmetic against
 * swscale run directly on the same input. Inputs stay with the test, which frees its records
 * itself, while FramePtr takes over each returned frame. Bad input falls into two groups that must
 * stay apart: a record that does not cover its picture gives null, an unsupported format ends the
 * process. The crop cache outlives a single test, so its test measures growth.
 */
#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <QImage>
#include <QVideoFrame>

#include "FormatConvert.h"
#include "MediaTestUtil.h"

using namespace kvr::mediatest;

namespace {
// Every sample tells where it came from, so a wrong offset or stride shows at once.
uint8_t pattern(int plane, int x, int y) { return uint8_t(x * 3 + y * 7 + plane * 50); }

// Owns the planes in Y, U, V order, with strides in bytes. The records built from it only point
// into these vectors, so it must outlive the conversion.
struct PlaneSource {
  std::vector<uint8_t> planes[3];
  int strides[3];
};

PlaneSource makePlanes(int w, int h, int yPad, int cPad) {
  PlaneSource s;
  // Chroma sizes round up, so an odd last row or column still has its sample: 36x27 gives 18x14.
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  s.strides[0] = w + yPad;
  s.strides[1] = s.strides[2] = cw + cPad;
  for (int p = 0; p < 3; ++p) {
    const int pw = p ? cw : w, ph = p ? ch : h;
    // The padding at the end of each row keeps 0xEE instead of continuing the pattern, which helps
    // a read past the row's width to stand out. At 640x480 with pads 16 and 8 the strides are 656
    // and 328.
    s.planes[p].assign(size_t(s.strides[p]) * ph, 0xEE);
    for (int y = 0; y < ph; ++y)
      for (int x = 0; x < pw; ++x) s.planes[p][y * s.strides[p] + x] = pattern(p, x, y);
  }
  return s;
}

FramePtr convertAgora(const PlaneSource& s, int w, int h) {
  // This record carries strides but no plane lengths, so padded rows can be described.
  KVRAgoraFrame f{};
  f.width = w;
  f.height = h;
  f.yStride = s.strides[0];
  f.uStride = s.strides[1];
  f.vStride = s.strides[2];
  f.yBuffer = s.planes[0].data();
  f.uBuffer = s.planes[1].data();
  f.vBuffer = s.planes[2].data();
  return FramePtr(FormatConvert::convertToFrame(&f));
}

FramePtr convertZeGo(const PlaneSource& s, int w, int h) {
  // This record carries plane lengths but no strides, so the rows have to be packed: the planes
  // must come from makePlanes with both pads 0.
  KVRZeGoFrame f{};
  f.width = w;
  f.height = h;
  f.yLength = int(s.planes[0].size());
  f.uLength = int(s.planes[1].size());
  f.vLength = int(s.planes[2].size());
  f.yData = s.planes[0].data();
  f.uData = s.planes[1].data();
  f.vData = s.planes[2].data();
  return FramePtr(FormatConvert::convertToFrame(&f));
}

// Every output sample equals the source sample at the crop offset.
void expectCroppedPattern(const AVFrame* out, int x0, int y0) {
  for (int p = 0; p < 3; ++p) {
    const int pw = p ? (out->width + 1) / 2 : out->width, ph = p ? (out->height + 1) / 2 : out->height;
    // The offsets are given in luma samples and halved for chroma: a crop at x 80 starts at 40 in
    // U and V. An odd offset would have no exact chroma counterpart. ASSERT_EQ leaves this helper
    // at the first wrong sample, so one shift does not print thousands of failures.
    const int ox = p ? x0 / 2 : x0, oy = p ? y0 / 2 : y0;
    for (int y = 0; y < ph; ++y)
      for (int x = 0; x < pw; ++x)
        ASSERT_EQ(at(out, p, x, y), pattern(p, x + ox, y + oy)) << "plane " << p << " at " << x << "," << y;
  }
}
}  // namespace

TEST(FormatConvertTest, CropsPlanarRecordsToCentreFourThirds) {
  enum Kind { Agora, ZeGo };
  struct Case {
    Kind kind;
    int w, h, outW, outH, x0, y0;
  };
  // The expected size is the largest 4:3 unit that fits. For 640x360 it is min(640 / 4, 360 / 3) =
  // 120, so 480x360 with (640 - 480) / 2 = 80 cut on the left. For 642x480 the unit is 160 and the
  // left cut of 1 is rounded down to 0. A picture that is already 4:3 keeps even an odd height, as
  // 36x27 does.
  const Case cases[] = {
      {Agora, 640, 480, 640, 480, 0, 0},   // already 4:3: as converted
      {Agora, 640, 360, 480, 360, 80, 0},  // wide: sides cut
      {ZeGo, 640, 360, 480, 360, 80, 0},
      {Agora, 320, 320, 320, 240, 0, 40},  // tall: top and bottom cut
      {Agora, 36, 27, 36, 27, 0, 0},       // odd height: last chroma row complete
      {ZeGo, 36, 27, 36, 27, 0, 0},
      {Agora, 320, 241, 320, 240, 0, 0},
      {ZeGo, 642, 480, 640, 480, 0, 0},  // odd chroma stride; crop x rounded to the chroma grid
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.kind == Agora ? "agora " : "zego ") << c.w << "x" << c.h);
    const PlaneSource src = c.kind == Agora ? makePlanes(c.w, c.h, 16, 8) : makePlanes(c.w, c.h, 0, 0);
    FramePtr out = c.kind == Agora ? convertAgora(src, c.w, c.h) : convertZeGo(src, c.w, c.h);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->format, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(out->width, c.outW);
    EXPECT_EQ(out->height, c.outH);
    expectCroppedPattern(out.get(), c.x0, c.y0);
  }
}

TEST(FormatConvertTest, ImageIsRgbCroppedToFourThirds) {
  // The colour is rounded to 8 bits on its way to YUV and again on its way back, hence the
  // allowance of 4 levels below.
  const Yuv red = rgbToYuv(200, 60, 30);
  struct Case {
    int w, h, outW, outH;
  } cases[] = {{640, 480, 640, 480}, {640, 360, 480, 360}, {320, 320, 320, 240}};
  for (const auto& c : cases) {
    FramePtr in = makeSolidYuv(c.w, c.h, red);
    const QImage img = FormatConvert::convertToImage(in.get());
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.format(), QImage::Format_RGB888);
    EXPECT_EQ(img.size(), QSize(c.outW, c.outH));
    const QColor px = img.pixelColor(c.outW / 2, c.outH / 2);
    EXPECT_NEAR(px.red(), 200, 4);
    EXPECT_NEAR(px.green(), 60, 4);
    EXPECT_NEAR(px.blue(), 30, 4);
    // av_frame_unref would reset the width to 0, so an unchanged width shows that the caller's
    // frame is still filled.
    EXPECT_EQ(in->width, c.w) << "input is not consumed";
  }
  EXPECT_TRUE(FormatConvert::convertToImage(nullptr).isNull());
}

namespace {
std::vector<uint8_t> packedSolid(int code, int w, int h, int r, int g, int b) {
  // Lays out one solid colour as the record's colour code demands: three planes for 0, luma
  // followed by interleaved U and V for 1 and 3, B G R bytes for 8, A R G B bytes for 10. At 64x48
  // that makes 4608, 4608, 9216 and 12288 bytes. A code without a case gives an empty buffer.
  const Yuv c = rgbToYuv(r, g, b);
  std::vector<uint8_t> d;
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  switch (code) {
    case 0:
      d.assign(size_t(w) * h, uint8_t(c.y));
      d.insert(d.end(), size_t(cw) * ch, uint8_t(c.u));
      d.insert(d.end(), size_t(cw) * ch, uint8_t(c.v));
      break;
    case 1:
    case 3:
      d.assign(size_t(w) * h, uint8_t(c.y));
      for (int i = 0; i < cw * ch; ++i) d.push_back(uint8_t(c.u)), d.push_back(uint8_t(c.v));
      break;
    case 8:
      for (int i = 0; i < w * h; ++i) d.push_back(uint8_t(b)), d.push_back(uint8_t(g)), d.push_back(uint8_t(r));
      break;
    case 10:
      for (int i = 0; i < w * h; ++i)
        d.push_back(255), d.push_back(uint8_t(r)), d.push_back(uint8_t(g)), d.push_back(uint8_t(b));
      break;
  }
  return d;
}

void expectSolid(const AVFrame* f, Yuv c, int tolerance) {
  // Callers may pass a null frame: it is reported here, but the assertion leaves only this helper
  // and the caller runs on.
  ASSERT_TRUE(f);
  for (int p = 0; p < 3; ++p) {
    const int want = p == 0 ? c.y : p == 1 ? c.u : c.v;
    const int pw = p ? (f->width + 1) / 2 : f->width, ph = p ? (f->height + 1) / 2 : f->height;
    // First, middle and last sample of each plane, so that a plane filled only in part is noticed.
    // The first element spells out std::pair because the list's type is deduced from it.
    for (auto [x, y] : {std::pair{0, 0}, {pw / 2, ph / 2}, {pw - 1, ph - 1}})
      EXPECT_NEAR(at(f, p, x, y), want, tolerance) << "plane " << p << " at " << x << "," << y;
  }
}
}  // namespace

TEST(FormatConvertTest, RecordColourFormatsKeepSolidColour) {
  // 64x48 is 4:3 already, so the output keeps its size and only the colour conversion is under
  // test.
  const int w = 64, h = 48;
  const Yuv want = rgbToYuv(200, 60, 30);
  std::vector<uint8_t> nv12[2];
  for (int code : {0, 1, 3, 8, 10}) {
    SCOPED_TRACE(code);
    std::vector<uint8_t> data = packedSolid(code, w, h, 200, 60, 30);
    KVRFrame* rec = kvrFrameAlloc();
    rec->width = w;
    rec->height = h;
    rec->colorFormat = code;
    rec->dataLength = int(data.size());
    // The record gets its own malloc copy because kvrFrameFree releases the data with it; a
    // pointer into the vector would be freed twice.
    rec->data = static_cast<uint8_t*>(std::malloc(data.size()));
    std::memcpy(rec->data, data.data(), data.size());
    FramePtr out(FormatConvert::convertToFrame(rec));
    // Freed before the output is read: the returned frame must hold its own samples and not point
    // into the record.
    kvrFrameFree(rec);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width, w);
    EXPECT_EQ(out->height, h);
    expectSolid(out.get(), want, 2);
    if (code == 1 || code == 3) {
      // Gathers the output of code 1 in slot 0 and of code 3 in slot 1. Rows are copied by width,
      // since linesize may include padding whose content would spoil the comparison.
      auto& keep = nv12[code == 3];
      for (int p = 0; p < 3; ++p)
        for (int y = 0; y < (p ? h / 2 : h); ++y)
          keep.insert(keep.end(), out->data[p] + y * out->linesize[p], out->data[p] + y * out->linesize[p] + (p ? w / 2 : w));
    }
  }
  EXPECT_EQ(nv12[0], nv12[1]) << "codes 1 and 3 are both NV12";
}

TEST(FormatConvertTest, CameraFramesKeepSolidColour) {
  const int w = 64, h = 48;
  const int r = 30, g = 180, b = 90;
  const Yuv c = rgbToYuv(r, g, b);
  struct Case {
    QVideoFrame::PixelFormat format;
    int bytesPerLine;
    std::function<void(uchar*, int)> fill;  // (bits, bytes)
  };
  // The unit is captured by copy because the returned function runs long after this call has
  // ended.
  auto repeat = [](std::vector<int> unit) {
    return [unit](uchar* bits, int bytes) {
      for (int i = 0; i < bytes; ++i) bits[i] = uchar(unit[i % unit.size()]);
    };
  };
  // The units are in memory order on a little-endian machine. Format_RGB32 is the word 0xffRRGGBB,
  // so blue comes first; Format_BGRA32 is 0xBBGGRRAA, so alpha comes first.
  const Case cases[] = {
      {QVideoFrame::Format_RGB32, w * 4, repeat({b, g, r, 255})},
      {QVideoFrame::Format_BGRA32, w * 4, repeat({255, r, g, b})},
      {QVideoFrame::Format_UYVY, w * 2, repeat({c.u, c.y, c.v, c.y})},
      {QVideoFrame::Format_YUYV, w * 2, repeat({c.y, c.u, c.y, c.v})},
      {QVideoFrame::Format_NV12, w,
       [&](uchar* bits, int bytes) {
         std::memset(bits, c.y, size_t(w) * h);
         for (int i = w * h; i < bytes; i += 2) bits[i] = uchar(c.u), bits[i + 1] = uchar(c.v);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.format);
    // For NV12 bytesPerLine * h would cover the luma alone, 3072 bytes at 64x48; the chroma brings
    // it to 4608.
    const int bytes = k.format == QVideoFrame::Format_NV12 ? w * h * 3 / 2 : k.bytesPerLine * h;
    QVideoFrame frame(bytes, QSize(w, h), k.bytesPerLine, k.format);
    ASSERT_TRUE(frame.map(QAbstractVideoBuffer::ReadWrite));
    k.fill(frame.bits(), bytes);
    // The frame has to be still mapped here; an unmapped one gives null, as the end of this test
    // shows.
    FramePtr out(FormatConvert::convertToFrame(frame, QVideoFrame::Format_YUV420P));
    frame.unmap();
    expectSolid(out.get(), c, 2);
  }
  QVideoFrame unmapped(w * h * 4, QSize(w, h), w * 4, QVideoFrame::Format_RGB32);
  EXPECT_EQ(FormatConvert::convertToFrame(unmapped, QVideoFrame::Format_YUV420P), nullptr);
}

TEST(FormatConvertTest, PictureConversion) {
  QImage rgb(80, 60, QImage::Format_RGB32);
  rgb.fill(QColor(200, 60, 30));
  FramePtr out(FormatConvert::convertToFrame(rgb));
  expectSolid(out.get(), rgbToYuv(200, 60, 30), 2);

  // An image format that is not taken gives null, unlike an unsupported record or camera format,
  // which ends the process.
  QImage other(80, 60, QImage::Format_ARGB32);
  other.fill(Qt::red);
  EXPECT_EQ(FormatConvert::convertToFrame(other), nullptr);

  // Indexed rows are padded to 4 bytes: an odd width must not shear the picture.
  QImage indexed(81, 60, QImage::Format_Indexed8);
  // 81 one-byte pixels occupy 84 bytes a row, so a reader stepping by 81 would fall 3 bytes
  // further behind with each row.
  indexed.setColorCount(256);
  indexed.fill(0);
  for (int y = 0; y < 60; ++y) indexed.setPixel(0, y, 255);  // a vertical line in the first column
  FramePtr idx(FormatConvert::convertToFrame(indexed));
  ASSERT_TRUE(idx);
  ASSERT_EQ(idx->width, 80);  // 81x60 cropped to 80x60
  EXPECT_EQ(at(idx.get(), 0, 40, 59), at(idx.get(), 0, 40, 0));
}

TEST(FormatConvertTest, RecordsThatDoNotCoverTheirPictureGiveNothing) {
  const int w = 64, h = 48;
  std::vector<uint8_t> yuv = packedSolid(0, w, h, 10, 20, 30);
  // A 64x48 picture of code 0 needs 64 * 48 * 3 / 2 = 4608 bytes; this copy has 4607.
  std::vector<uint8_t> shortData(yuv.begin(), yuv.end() - 1);
  struct Case {
    const char* name;
    int w, h, len;
    uint8_t* data;
  } records[] = {
      {"one byte short", w, h, int(shortData.size()), shortData.data()},
      {"no data", w, h, int(yuv.size()), nullptr},
      {"zero width", 0, h, int(yuv.size()), yuv.data()},
      {"negative height", w, -48, int(yuv.size()), yuv.data()},
      {"huge size", 1 << 20, 1 << 20, int(yuv.size()), yuv.data()},
  };
  // The huge size guards the size arithmetic: 2^20 * 2^20 is 2^40, which cut to 32 bits is 0 and
  // would seem to be covered by the 4608 bytes at hand.
  for (const auto& c : records) {
    // Lives on the stack and borrows its data from the vectors, so it must not be given to
    // kvrFrameFree.
    KVRFrame rec{};
    rec.width = c.w;
    rec.height = c.h;
    rec.colorFormat = 0;
    rec.dataLength = c.len;
    rec.data = c.data;
    EXPECT_EQ(FormatConvert::convertToFrame(&rec), nullptr) << c.name;
  }

  const PlaneSource s = makePlanes(w, h, 0, 0);
  // Each record below is right except for the one value under test. At 64x48 the smallest strides
  // are 64 for luma and 32 for chroma, and the planes need 3072 and 768 bytes, so the bad values
  // are 63, 31, 3071 and 767.
  KVRAgoraFrame agora{w, h, w - 1, w / 2, w / 2, s.planes[0].data(), s.planes[1].data(), s.planes[2].data(), 0};
  EXPECT_EQ(FormatConvert::convertToFrame(&agora), nullptr) << "Y stride below width";
  agora = {w, h, w, w / 2 - 1, w / 2, s.planes[0].data(), s.planes[1].data(), s.planes[2].data(), 0};
  EXPECT_EQ(FormatConvert::convertToFrame(&agora), nullptr) << "U stride below chroma width";
  agora = {w, h, w, w / 2, w / 2, s.planes[0].data(), s.planes[1].data(), nullptr, 0};
  EXPECT_EQ(FormatConvert::convertToFrame(&agora), nullptr) << "no V plane";
  KVRZeGoFrame zego{w, h, w * h - 1, w * h / 4, w * h / 4, s.planes[0].data(), s.planes[1].data(), s.planes[2].data()};
  EXPECT_EQ(FormatConvert::convertToFrame(&zego), nullptr) << "Y plane short";
  zego = {w, h, w * h, w * h / 4 - 1, w * h / 4, s.planes[0].data(), s.planes[1].data(), s.planes[2].data()};
  EXPECT_EQ(FormatConvert::convertToFrame(&zego), nullptr) << "U plane short";
  // The cast picks the overload; a bare nullptr would fit several pointer types.
  EXPECT_EQ(FormatConvert::convertToFrame(static_cast<const KVRFrame*>(nullptr)), nullptr);
}

TEST(FormatConvertTest, RecordsStartZeroedAndFreeOnlyWhatIsSet) {
  KVRFrame* rec = kvrFrameAlloc();
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->data, nullptr);
  EXPECT_EQ(rec->userId, nullptr);
  EXPECT_EQ(rec->dataLength, 0);
  rec->data = static_cast<uint8_t*>(std::malloc(16));
  kvrFrameFree(rec);  // userId unset: must not be freed
  // Freeing null must be harmless.
  kvrFrameFree(nullptr);
  KVRAgoraFrame* agora = kvrAgoraFrameAlloc();
  EXPECT_EQ(agora->yBuffer, nullptr);
  kvrAgoraFrameFree(agora);
  KVRZeGoFrame* zego = kvrZeGoFrameAlloc();
  EXPECT_EQ(zego->yData, nullptr);
  kvrZeGoFrameFree(zego);
}

TEST(FormatConvertTest, CropCacheSharedByConcurrentStreams) {
  // Earlier tests in this process may have filled the cache, so only the growth counts. The two
  // shapes below must not be used by another test here, or they could be cached already and the
  // growth would fall short of 2.
  const int before = FormatConvert::cropCacheSize();
  const int shapes[2][2] = {{350, 250}, {250, 350}};
  const PlaneSource sources[2] = {makePlanes(350, 250, 4, 2), makePlanes(250, 350, 4, 2)};
  // The threads only count their good frames; the verdict falls after the join, at 8 * 40 = 320.
  // The sources are shared and just read.
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        // Neighbouring threads start on different shapes and each one alternates, so both cache
        // entries are asked for at the same time from the first round on.
        const int k = (t + i) % 2;
        FramePtr out = convertAgora(sources[k], shapes[k][0], shapes[k][1]);
        // For 350x250 the unit is min(87, 83) = 83: the crop of 332x249 becomes 332x248, and its
        // offset 9, 0 becomes 8, 0. For 250x350 the unit is 62, which gives 248x186 at 0, 82.
        const int unit = std::min(shapes[k][0] / 4, shapes[k][1] / 3);
        // The crop keeps to the chroma grid: even offsets and sizes.
        const int x0 = ((shapes[k][0] - unit * 4) / 2) & ~1, y0 = ((shapes[k][1] - unit * 3) / 2) & ~1;
        // One luma and one chroma sample prove the offset: for 350x250, luma (5, 5) must come from
        // (13, 5) and U (7, 3) from (11, 3). A frame cropped with the other shape's entry would
        // also have the wrong size.
        if (out && out->width == ((unit * 4) & ~1) && out->height == ((unit * 3) & ~1) && at(out.get(), 0, 5, 5) == pattern(0, x0 + 5, y0 + 5) &&
            at(out.get(), 1, 7, 3) == pattern(1, x0 / 2 + 7, y0 / 2 + 3))
          ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 8 * 40);
  EXPECT_EQ(FormatConvert::cropCacheSize(), before + 2) << "one graph per (width, height, format)";
}

TEST(FormatConvertDeathTest, UnsupportedFormatsEndTheProcess) {
  // This style runs the test binary afresh for each death check instead of just forking, which
  // matters in a process that may have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Large enough for 4 bytes per pixel, so that it is the colour code that ends the process and
  // not a short buffer, which would give null.
  std::vector<uint8_t> data(64 * 48 * 4, 0);
  for (int code : {2, 4, 5, 6, 7, 9, 11, -1}) {
    KVRFrame rec{};
    rec.width = 64;
    rec.height = 48;
    rec.colorFormat = code;
    rec.dataLength = int(data.size());
    rec.data = data.data();
    EXPECT_EXIT(FormatConvert::convertToFrame(&rec), testing::ExitedWithCode(0), "Fatal:error not support")
        << "code " << code;
  }
  // From a kit thread too: the process ends at once, with the same code.
  KVRFrame bad{};
  bad.width = 64, bad.height = 48, bad.colorFormat = 2, bad.dataLength = int(data.size()), bad.data = data.data();
  // The exit comes from inside the thread, so the join does not return in the dying process.
  EXPECT_EXIT(std::thread([&] { FormatConvert::convertToFrame(&bad); }).join(), testing::ExitedWithCode(0),
              "Fatal:error not support");
  // This frame is not mapped, and still the process has to end: the format is judged before the
  // mapping, since an unmapped frame of a supported format gives null.
  QVideoFrame yuv(64 * 48 * 3 / 2, QSize(64, 48), 64, QVideoFrame::Format_YUV420P);
  EXPECT_EXIT(FormatConvert::convertToFrame(yuv, QVideoFrame::Format_YUV420P), testing::ExitedWithCode(0),
              "Fatal:error not support");
  // Here the source format is a supported one and the requested target is what gets refused.
  QVideoFrame rgb(64 * 48 * 4, QSize(64, 48), 64 * 4, QVideoFrame::Format_RGB32);
  EXPECT_EXIT(FormatConvert::convertToFrame(rgb, QVideoFrame::Format_NV12), testing::ExitedWithCode(0),
              "Fatal:error not support");
}

namespace {
// What the general scaler makes of the same source: the output these conversions always had.
FramePtr scalerReference(const uint8_t* src, int stride, int w, int h, AVPixelFormat fmt, const uint8_t* uv = nullptr,
                         int uvStride = 0) {
  // Source and target have the same size, so the scaler changes only the pixel format and the
  // chroma resolution.
  SwsContext* ctx = sws_getContext(w, h, fmt, w, h, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
  FramePtr out(av_frame_alloc());
  // av_frame_get_buffer works out the planes from these three fields, so they must be set first.
  out->format = AV_PIX_FMT_YUV420P, out->width = w, out->height = h;
  av_frame_get_buffer(out.get(), 32);
  const uint8_t* planes[4] = {src, uv};
  const int strides[4] = {stride, uvStride};
  sws_scale(ctx, planes, strides, 0, h, out->data, out->linesize);
  sws_freeContext(ctx);
  return out;
}

// Position encoded without wrapping, so that no edge sits where the two chroma filters differ:
// the first channel tells x, the second y.
uint8_t smooth(int channel, int x, int y) {
  // The values stay inside a byte only for small pictures. At 160x120 channel 0 ends at 175,
  // channel 1 at 254, channel 2 at 81 and the last one at 197; a height above 120 would make
  // channel 1 wrap.
  switch (channel) {
    case 0: return uint8_t(16 + x);
    case 1: return uint8_t(16 + 2 * y);
    case 2: return uint8_t(240 - x);
    default: return uint8_t(128 + (x + y) / 4);
  }
}

int maxDifference(const AVFrame* a, const AVFrame* b) {
  // The loops follow the size of the first frame, so the second must be at least as large.
  int worst = 0;
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < (p ? (a->height + 1) / 2 : a->height); ++y)
      for (int x = 0; x < (p ? (a->width + 1) / 2 : a->width); ++x)
        worst = std::max(worst, std::abs(int(at(a, p, x, y)) - int(at(b, p, x, y))));
  return worst;
}
}  // namespace

TEST(FormatConvertTest, FastPathsAgreeWithTheScalerOnThePositionPattern) {
  const int w = 160, h = 120;  // 4:3: no crop
  struct Case {
    const char* name;
    int bytesPerPixel;
    AVPixelFormat fmt;
    std::function<FramePtr(std::vector<uint8_t>&)> convert;
  };
  auto record = [&](int code) {
    // Captured by copy, because code is a parameter of the outer lambda and is gone when the inner
    // one runs.
    return [=](std::vector<uint8_t>& data) {
      KVRFrame* rec = kvrFrameAlloc();
      rec->width = w, rec->height = h, rec->colorFormat = code, rec->dataLength = int(data.size());
      rec->data = static_cast<uint8_t*>(std::malloc(data.size()));
      std::memcpy(rec->data, data.data(), data.size());
      FramePtr out(FormatConvert::convertToFrame(rec));
      kvrFrameFree(rec);
      return out;
    };
  };
  auto camera = [&](QVideoFrame::PixelFormat format, int bpl) {
    return [=](std::vector<uint8_t>& data) {
      QVideoFrame frame(int(data.size()), QSize(w, h), bpl, format);
      frame.map(QAbstractVideoBuffer::ReadWrite);
      std::memcpy(frame.bits(), data.data(), data.size());
      FramePtr out(FormatConvert::convertToFrame(frame, QVideoFrame::Format_YUV420P));
      frame.unmap();
      return out;
    };
  };
  // FFmpeg names packed formats by their bytes in memory, Qt by the 32-bit word, which is why
  // Format_RGB32 is paired with BGRA and Format_BGRA32 with ARGB.
  const Case cases[] = {
      {"record bgr24", 3, AV_PIX_FMT_BGR24, record(8)},
      {"record argb", 4, AV_PIX_FMT_ARGB, record(10)},
      {"camera rgb32", 4, AV_PIX_FMT_BGRA, camera(QVideoFrame::Format_RGB32, w * 4)},
      {"camera bgra32", 4, AV_PIX_FMT_ARGB, camera(QVideoFrame::Format_BGRA32, w * 4)},
      {"camera uyvy", 2, AV_PIX_FMT_UYVY422, camera(QVideoFrame::Format_UYVY, w * 2)},
      {"camera yuyv", 2, AV_PIX_FMT_YUYV422, camera(QVideoFrame::Format_YUYV, w * 2)},
      {"picture rgb32", 4, AV_PIX_FMT_BGRA,
       [&](std::vector<uint8_t>& data) {
         // QImage borrows this buffer without copying it, so data has to live until the conversion
         // is done.
         return FramePtr(FormatConvert::convertToFrame(QImage(data.data(), w, h, w * 4, QImage::Format_RGB32)));
       }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> data(size_t(w) * h * c.bytesPerPixel);
    // Here x counts bytes: with 3 bytes per pixel, byte 7 is channel 1 of pixel 2.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w * c.bytesPerPixel; ++x)
        data[size_t(y) * w * c.bytesPerPixel + x] = smooth(x % c.bytesPerPixel, x / c.bytesPerPixel, y);
    FramePtr ours = c.convert(data);
    ASSERT_TRUE(ours) << c.name;
    FramePtr ref = scalerReference(data.data(), w * c.bytesPerPixel, w, h, c.fmt);
    // Two levels of difference are allowed for rounding; a swapped channel or a shifted row shows
    // up as far more.
    EXPECT_LE(maxDifference(ours.get(), ref.get()), 2) << c.name;
  }

  // NV12: the chroma plane interleaved after the luma.
  std::vector<uint8_t> nv12(size_t(w) * h * 3 / 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) nv12[size_t(y) * w + x] = smooth(0, x, y);
  // The chroma starts at byte 160 * 120 = 19200 and has 60 rows of 160 bytes. Even bytes are U
  // from channel 1, odd bytes are V from channel 2, and x / 2 is the chroma column.
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w; ++x) nv12[size_t(w) * h + size_t(y) * w + x] = smooth(1 + x % 2, x / 2, y);
  FramePtr ours = record(1)(nv12);
  FramePtr ref = scalerReference(nv12.data(), w, w, h, AV_PIX_FMT_NV12, nv12.data() + size_t(w) * h, w);
  EXPECT_LE(maxDifference(ours.get(), ref.get()), 2) << "nv12";

  // Back to RGB for the painted item.
  FramePtr yuv = makeYuvFrame(w, h, [](int p, int x, int y) { return smooth(p, x, y); });
  const QImage picture = FormatConvert::convertToImage(yuv.get());
  ASSERT_EQ(picture.size(), QSize(w, h));
  SwsContext* ctx = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
  QImage expected(w, h, QImage::Format_RGB888);
  // The scaler writes straight into the image's memory, so it needs the image's own row length as
  // its stride.
  uint8_t* dst[4] = {expected.bits()};
  const int dstStride[4] = {expected.bytesPerLine()};
  sws_scale(ctx, yuv->data, yuv->linesize, 0, h, dst, dstStride);
  sws_freeContext(ctx);
  int worst = 0;
  // Compared by scan line, since the two images need not have the same row length in memory.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * 3; ++x)
      worst = std::max(worst, std::abs(int(picture.constScanLine(y)[x]) - int(expected.constScanLine(y)[x])));
  EXPECT_LE(worst, 2) << "convertToImage";
}

TEST(FormatConvertTest, IndexedPicturesUseTheirColourTable) {
  QImage indexed(64, 48, QImage::Format_Indexed8);
  indexed.setColorTable({qRgb(0, 0, 0), qRgb(200, 60, 30)});
  // Each pixel holds index 1, so a conversion that took the index for a grey level would come out
  // almost black.
  indexed.fill(1);
  FramePtr out(FormatConvert::convertToFrame(indexed));
  ASSERT_TRUE(out);
  expectSolid(out.get(), rgbToYuv(200, 60, 30), 2);
}

// A palette picture gives the frame its RGB32 copy gives, sample for sample within a level of
// rounding: mixed entries in every 2x2 block, odd sizes, short and missing colour tables.
TEST(FormatConvertTest, IndexedPicturesMatchTheirRgbCopy) {
  QVector<QRgb> full;
  // 37 is odd, so the green values run through 0 to 255 once each, and neighbouring entries differ
  // clearly.
  for (int i = 0; i < 256; ++i) full << qRgb(i, (i * 37) & 255, 255 - i);
  // Only three entries, while the pixels below use indexes up to 255: what lies past the table
  // must come out as in Qt's own conversion.
  const QVector<QRgb> shortTable{qRgb(250, 10, 10), qRgb(10, 250, 10), qRgb(10, 10, 250)};
  struct Case {
    const char* name;
    int w, h;
    QVector<QRgb> table;
  } cases[] = {
      {"full table", 64, 48, full},
      {"odd sizes", 81, 61, full},  // cropped to 80x60 from the whole converted frame
      {"short table", 40, 30, shortTable},
      {"no table", 40, 30, {}},
  };
  for (const Case& c : cases) {
    QImage indexed(c.w, c.h, QImage::Format_Indexed8);
    indexed.setColorTable(c.table);
    // Pixels next to each other differ by 13 + y across and 7 + x down, which at these sizes is
    // not a multiple of 256, so their indexes differ. The bytes are written through scanLine
    // because setPixel turns down an index outside the colour table.
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) indexed.scanLine(y)[x] = uint8_t((x * 13 + y * 7 + x * y) % 256);
    FramePtr ours(FormatConvert::convertToFrame(indexed));
    FramePtr viaRgb(FormatConvert::convertToFrame(indexed.convertToFormat(QImage::Format_RGB32)));
    ASSERT_TRUE(ours) << c.name;
    ASSERT_TRUE(viaRgb) << c.name;
    // The sizes must agree before the loops below, which use the size of the first frame to read
    // both.
    ASSERT_EQ(ours->width, viaRgb->width) << c.name;
    ASSERT_EQ(ours->height, viaRgb->height) << c.name;
    int worst = 0;
    for (int plane = 0; plane < 3; ++plane) {
      const int pw = plane ? (ours->width + 1) / 2 : ours->width;
      const int ph = plane ? (ours->height + 1) / 2 : ours->height;
      for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x)
          worst = std::max(worst, std::abs(int(ours->data[plane][y * ours->linesize[plane] + x]) -
                                           int(viaRgb->data[plane][y * viaRgb->linesize[plane] + x])));
    }
    EXPECT_LE(worst, 1) << c.name;
  }
}
