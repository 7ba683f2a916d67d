/*
 * Drives the video items by handing them frames with computed contents and checking what reaches a
 * recording surface or a painted canvas. Deliveries come from the main thread or from worker
 * threads, while presentation is awaited on the main thread with waitFor, so a check made before
 * that wait tests what happened synchronously. Stamped frames carry a seed in their samples, which
 * shows whether a picture was mixed up, overwritten or read with the wrong row length. Recorded
 * frames keep their buffers in use until the list is cleared, and the buffer reuse test depends on
 * that.
 */
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include <QAbstractVideoSurface>
#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSemaphore>
#include <QSet>
#include <QThread>
#include <QVideoSurfaceFormat>

#include "BCQmlRenderView.h"
#include "FramePacer.h"
#include "GenerateImage.h"
#include "KVRConfig.h"
#include "MicVolumeView.h"
#include "MediaTestUtil.h"
#include "TestEnv.h"
#include "XImageView.h"

using namespace kvr::mediatest;
using kvr::test::waitFor;

namespace {
// Holding the QVideoFrame copies also holds their shared buffers, so this plays an output that
// does not let go of what it was shown.
class RecordingSurface : public QAbstractVideoSurface {
 public:
  QList<QVideoFrame::PixelFormat> supportedPixelFormats(QAbstractVideoBuffer::HandleType) const override {
    return {QVideoFrame::Format_YUV420P, QVideoFrame::Format_RGB32, QVideoFrame::Format_ARGB32};
  }
  bool present(const QVideoFrame& frame) override {
    // The hook runs before the frame is recorded, so while a hook blocks, the count of frames has
    // not moved yet.
    if (onPresent) onPresent();
    frames.append(frame);
    return true;
  }
  std::function<void()> onPresent;
  QList<QVideoFrame> frames;
};

// The sum wraps at 256. Seed 1, plane 1, x = 2, y = 3 gives 1 + 10 + 33 + 70 = 114. Neighbouring
// samples differ, so a shifted row or swapped plane shows up.
uint8_t stamp(int seed, int plane, int x, int y) { return uint8_t(seed + x * 5 + y * 11 + plane * 70); }

// The packed YUV420P bytes of a presented frame equal the delivered planes.
void expectPlanes(QVideoFrame frame, int w, int h, int seed) {
  // A failed ASSERT leaves only this helper; the calling test goes on with the failure recorded.
  ASSERT_TRUE(frame.map(QAbstractVideoBuffer::ReadOnly));
  ASSERT_EQ(frame.pixelFormat(), QVideoFrame::Format_YUV420P);
  ASSERT_EQ(frame.size(), QSize(w, h));
  const uchar* p = frame.bits();
  for (int plane = 0; plane < 3; ++plane) {
    // The pointer runs on from row to row and plane to plane without gaps, so any padding left in
    // the buffer fails the comparison. For 100 by 76 the planes start at 0, 7600 and 9500. Halving
    // rounds down, so sizes must be even.
    const int pw = plane ? w / 2 : w, ph = plane ? h / 2 : h;
    for (int y = 0; y < ph; ++y)
      for (int x = 0; x < pw; ++x, ++p)
        ASSERT_EQ(*p, stamp(seed, plane, x, y)) << "plane " << plane << " at " << x << "," << y;
  }
  frame.unmap();
}

FramePtr stampedFrame(int w, int h, int seed) {
  return makeYuvFrame(w, h, [seed](int p, int x, int y) { return stamp(seed, p, x, y); });
}

// A frame that cannot be mapped gives 0, which is transparent black and fails the colour checks
// used here.
QRgb centre(QVideoFrame frame) {
  if (!frame.map(QAbstractVideoBuffer::ReadOnly)) return 0;
  const QImage img = frame.image();
  frame.unmap();
  return img.pixel(img.width() / 2, img.height() / 2);
}

// The tolerance allows for the rounding of colour conversion and picture compression.
void expectColour(QRgb px, int r, int g, int b, int tolerance = 12) {
  EXPECT_NEAR(qRed(px), r, tolerance);
  EXPECT_NEAR(qGreen(px), g, tolerance);
  EXPECT_NEAR(qBlue(px), b, tolerance);
}
}  // namespace

TEST(BCQmlRenderViewTest, WorkerDeliveryPresentsSamePlanesInItsOwnBuffer) {
  RecordingSurface surface;
  BCQmlRenderView view;
  view.setSize(QSizeF(320, 240));
  view.setVideoSurface(&surface);
  int rotations = 0;
  QObject::connect(&view, &BCQmlRenderView::setRotate, [&](int) { ++rotations; });

  FramePtr first = stampedFrame(100, 76, 1);
  FramePtr second = stampedFrame(100, 76, 9);
  ASSERT_GT(first->linesize[0], 100) << "rows are padded, so packing matters";
  std::atomic<bool> delivered{false};
  // The main thread is blocked in join() meanwhile, so the delivery has to be accepted without
  // waiting for the presentation, which follows during waitFor.
  std::thread([&] { delivered = view.deliverFrame(first.get(), 90, false); }).join();
  EXPECT_TRUE(delivered);
  ASSERT_TRUE(waitFor([&] { return surface.frames.size() == 1; }));
  expectPlanes(surface.frames[0], 100, 76, 1);

  std::thread([&] { delivered = view.deliverFrame(second.get(), 90, false); }).join();
  ASSERT_TRUE(waitFor([&] { return surface.frames.size() == 2; }));
  expectPlanes(surface.frames[1], 100, 76, 9);
  // The output may still hold the first frame; it must not have been rewritten.
  expectPlanes(surface.frames[0], 100, 76, 1);
  // Both deliveries carry 90 degrees, so only the change from the initial angle is signalled.
  EXPECT_EQ(rotations, 1);
}

TEST(BCQmlRenderViewTest, BuffersAreReusedOnlyOnceNoFrameHoldsThem) {
  RecordingSurface surface;
  BCQmlRenderView view;
  view.setSize(QSizeF(320, 240));
  view.setVideoSurface(&surface);
  // The address of the mapped memory identifies the buffer. After unmap it is good for comparing
  // only, not for reading.
  auto bitsOf = [](QVideoFrame frame) {
    frame.map(QAbstractVideoBuffer::ReadOnly);
    const uchar* bits = frame.bits();
    frame.unmap();
    return bits;
  };
  // The output keeps every frame it was shown: each must keep its own picture.
  for (int seed = 0; seed < 6; ++seed) {
    // Six frames are held at once, more than the four buffers the pool may keep in the end, so
    // holding on to frames must force new buffers instead of overwriting old ones.
    FramePtr f = stampedFrame(64, 48, seed * 20);
    ASSERT_TRUE(view.deliverFrame(f.get(), 0, false));
    ASSERT_TRUE(waitFor([&] { return surface.frames.size() == seed + 1; }));
  }
  for (int seed = 0; seed < 6; ++seed) expectPlanes(surface.frames[seed], 64, 48, seed * 20);

  // Once the output lets go, the next deliveries write into buffers already made.
  QSet<const uchar*> seen;
  // The addresses have to be collected before the list is cleared, while the frames still own
  // their buffers.
  for (const QVideoFrame& f : surface.frames) seen.insert(bitsOf(f));
  surface.frames.clear();
  for (int i = 0; i < 4; ++i) {
    FramePtr f = stampedFrame(64, 48, 3);
    ASSERT_TRUE(view.deliverFrame(f.get(), 0, false));
    ASSERT_TRUE(waitFor([&] { return surface.frames.size() == 1; }));
    expectPlanes(surface.frames[0], 64, 48, 3);
    EXPECT_TRUE(seen.contains(bitsOf(surface.frames[0]))) << "delivery " << i << " allocated anew";
    // Letting go in each round frees the buffer for the next delivery; without this the rounds
    // would pile up held frames again.
    surface.frames.clear();
  }
  EXPECT_LE(view.pooledBuffers(), 4);
}

TEST(BCQmlRenderViewTest, DeliveryWhilePresentingIsDroppedNotQueued) {
  RecordingSurface surface;
  BCQmlRenderView view;
  view.setSize(QSizeF(320, 240));
  view.setVideoSurface(&surface);
  // Two semaphores fix the order: the first tells the worker that present has begun, the second
  // keeps the main thread inside present until the second delivery has been answered.
  QSemaphore entered, release;
  surface.onPresent = [&] {
    entered.release();
    release.acquire();
  };
  FramePtr a = stampedFrame(64, 48, 1);
  FramePtr b = stampedFrame(64, 48, 2);
  bool secondAccepted = true;
  std::thread worker([&] {
    view.deliverFrame(a.get(), 0, false);
    entered.acquire();  // the main thread is now inside present
    // The main thread cannot handle events at this point, so the answer must come at once. Waiting
    // for it here would deadlock, since release comes only afterwards.
    secondAccepted = view.deliverFrame(b.get(), 0, false);
    release.release();
  });
  ASSERT_TRUE(waitFor([&] { return surface.frames.size() == 1; }));
  worker.join();
  // Only one release was given, so a further present would block forever in the hook.
  surface.onPresent = nullptr;
  EXPECT_FALSE(secondAccepted);
  // The condition never holds, so the call spends its full 200 ms handling events.
  waitFor([] { return false; }, 200);  // let any stray queued present run
  ASSERT_EQ(surface.frames.size(), 1);
  expectPlanes(surface.frames[0], 64, 48, 1);
}

// Every new frame makes the whole window draw again: frames of the window's items that come
// within half a frame interval of the last drawing wait and are shown together; a lone frame
// is shown at once, and nothing is shown again while no frame comes.
TEST(FramePacerTest, FramesOfOneWindowAreShownTogetherWithinHalfAFrameInterval) {
  // The pacer reads this variable as its clock, so the test sets the time in milliseconds by hand
  // while timers still run in real time.
  qint64 now = 0;
  QQuickWindow window;
  auto* pacer = new FramePacer(&window, [&now] { return now; });
  // The views must find this very pacer through their window, or they would be timed by a
  // different clock.
  ASSERT_EQ(FramePacer::of(&window), pacer);
  RecordingSurface surfaces[3];
  std::unique_ptr<BCQmlRenderView> views[3];
  for (int i = 0; i < 3; ++i) {
    views[i] = std::make_unique<BCQmlRenderView>();
    views[i]->setSize(QSizeF(120, 90));
    views[i]->setVideoSurface(&surfaces[i]);
    views[i]->setParentItem(window.contentItem());
  }
  FramePtr frames[3] = {stampedFrame(64, 48, 1), stampedFrame(64, 48, 2), stampedFrame(64, 48, 3)};
  auto deliver = [&](int i, qint64 at) {
    now = at;
    ASSERT_TRUE(views[i]->deliverFrame(frames[i].get(), 0, false));
  };
  // First frames: no interval known yet, each shown at once.
  for (int i = 0; i < 3; ++i) deliver(i, 0);
  // No waitFor comes before this check, so the frames must have been presented within the delivery
  // call itself.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(surfaces[i].frames.size(), 1) << i;
  // 15 frames a second each: half an interval is 33 ms.
  deliver(0, 66);
  EXPECT_EQ(surfaces[0].frames.size(), 2) << "the first frame after a quiet spell is shown at once";
  // At 71 and 76 the last drawing, at 66, is only 5 and 10 ms old, less than the gap of 33, so
  // both frames wait.
  deliver(1, 71);
  deliver(2, 76);
  // The views' intervals so far are 66, 71 and 76 ms; the shortest one sets the gap, 66 / 2 = 33.
  EXPECT_EQ(pacer->gapMs(), 33);
  EXPECT_TRUE(pacer->isPending(views[1].get()));
  EXPECT_EQ(surfaces[1].frames.size(), 1) << "waits for the batch";
  EXPECT_EQ(surfaces[2].frames.size(), 1) << "waits for the batch";
  // 66 + 33 = 99 is when the batch falls due. The hand-set clock must reach it before the real
  // timer fires, so that the pacer sees the gap as over.
  now = 99;
  ASSERT_TRUE(waitFor([&] { return surfaces[1].frames.size() == 2; }, 10000)) << "the batch timer runs";
  EXPECT_EQ(surfaces[2].frames.size(), 2) << "shown with the other one";
  expectPlanes(surfaces[2].frames[1], 64, 48, 3);
  waitFor([] { return false; }, 100);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(surfaces[i].frames.size(), 2) << "nothing new, nothing shown: " << i;

  // A slow feed never holds a frame longer than 33 ms; a feed gone quiet no longer sets the pace.
  views[1]->setParentItem(nullptr);
  // With both other views out of the window, only the slow feed is left to set the pace.
  views[2]->setParentItem(nullptr);
  // Deliveries come at 600, 1100 and so on up to 2600. Half of 500 would be 250 ms, so the upper
  // limit applies.
  for (qint64 t = 600; t <= 3000; t += 500) deliver(0, t);
  EXPECT_EQ(pacer->gapMs(), FramePacer::kMaxGapMs);
  // The last delivery was 7400 ms ago, so the feed counts as quiet and a new frame would not have
  // to wait.
  now = 10000;
  EXPECT_EQ(pacer->gapMs(), 0);
}

// A level that does not change the badge does not make the window draw it again.
TEST(MicVolumeViewTest, UnchangedLevelIsNotPaintedAgain) {
  // The software scene graph draws without a GPU.
  QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
  struct Counting : MicVolumeView {
    int paints = 0;
    void paint(QPainter* painter) override {
      ++paints;
      MicVolumeView::paint(painter);
    }
  };
  QQuickWindow window;
  window.resize(40, 40);
  Counting badge;
  badge.setSize(QSizeF(20, 20));
  badge.setParentItem(window.contentItem());
  badge.updateUI(40);
  // Grabbing renders the window right away, and an item that has not asked for an update is not
  // painted again, so the counter shows whether updateUI asked for one.
  window.grabWindow();
  ASSERT_GE(badge.paints, 1);
  // The first grab may paint more than once, so later checks count from here.
  const int before = badge.paints;
  badge.updateUI(40.4);  // the same whole level
  window.grabWindow();
  EXPECT_EQ(badge.paints, before);
  badge.updateUI(70);
  window.grabWindow();
  EXPECT_EQ(badge.paints, before + 1);
  EXPECT_EQ(badge.position(), 70);
}

TEST(BCQmlRenderViewTest, FrameSizeFollowsDeliveriesAndIgnoresEmptyFrames) {
  RecordingSurface surface;
  BCQmlRenderView view;
  view.setSize(QSizeF(320, 240));
  view.setVideoSurface(&surface);
  // Before the first delivery the size is the default 240 by 180, the same as that of the loading
  // picture.
  EXPECT_EQ(view.frameWidth(), 240);
  EXPECT_EQ(view.frameHeight(), 180);
  // Going from large to small shows that a buffer of the earlier size is not used for the smaller
  // picture.
  for (QSize size : {QSize(480, 360), QSize(320, 240)}) {
    FramePtr f = stampedFrame(size.width(), size.height(), 3);
    ASSERT_TRUE(view.deliverFrame(f.get(), 0, false));
    ASSERT_TRUE(waitFor([&] { return !surface.frames.isEmpty() && surface.frames.last().size() == size; }));
    EXPECT_EQ(view.frameWidth(), size.width());
    EXPECT_EQ(view.frameHeight(), size.height());
    expectPlanes(surface.frames.last(), size.width(), size.height(), 3);
  }
  // This frame has no plane memory at all, so it has to be refused before any sample is read, and
  // the last good size has to stay.
  FramePtr empty(av_frame_alloc());
  empty->format = AV_PIX_FMT_YUV420P;
  empty->width = 0;
  empty->height = 240;
  EXPECT_FALSE(view.deliverFrame(empty.get(), 0, false));
  EXPECT_EQ(view.frameWidth(), 320);
  EXPECT_EQ(view.frameHeight(), 240);
  // NV12 interleaves U and V in one plane, so there is no third plane to copy from.
  FramePtr nv12(av_frame_alloc());
  nv12->format = AV_PIX_FMT_NV12;
  nv12->width = 64;
  nv12->height = 48;
  ASSERT_EQ(av_frame_get_buffer(nv12.get(), 32), 0);
  EXPECT_FALSE(view.deliverFrame(nv12.get(), 0, false)) << "only YUV420P fits the buffer layout";
}

TEST(BCQmlRenderViewTest, ResizeRestartsSurfaceAtNewSize) {
  RecordingSurface surface;
  BCQmlRenderView view;
  view.setVideoSurface(&surface);
  EXPECT_FALSE(surface.isActive()) << "no format yet";
  QList<QSize> sizes;
  QObject::connect(&view, &BCQmlRenderView::viewSizeChanged, [&](int w, int h) { sizes.append(QSize(w, h)); });
  // Fractions are cut off, not rounded: 320.7 becomes 320, where rounding would give 321.
  view.setSize(QSizeF(320.7, 240.2));
  ASSERT_TRUE(surface.isActive());
  EXPECT_EQ(surface.surfaceFormat().frameSize(), QSize(320, 240));
  EXPECT_EQ(surface.surfaceFormat().pixelFormat(), QVideoFrame::Format_YUV420P);
  view.setSize(QSizeF(640, 480));
  EXPECT_EQ(surface.surfaceFormat().frameSize(), QSize(640, 480));
  // One signal per resize, with the same whole numbers that the surface was started with.
  EXPECT_EQ(sizes, (QList<QSize>{QSize(320, 240), QSize(640, 480)}));
}

TEST(BCQmlRenderViewTest, FirstViewShowsLoadingPictureOrBadge) {
  RecordingSurface surface;
  BCQmlRenderView view;
  view.setSize(QSizeF(320, 240));
  view.setVideoSurface(&surface);
  // The loading picture is a solid rgb(40,160,220).
  for (const QString& path : {QString(), QStringLiteral("qrc:/images/kelvorin_video_loading.jpg")}) {
    // Frames of the round before must go first, or the wait would end at once on an old one.
    surface.frames.clear();
    view.flushFirstView(path);
    ASSERT_TRUE(waitFor([&] { return !surface.frames.isEmpty(); })) << path.toStdString();
    EXPECT_EQ(surface.frames.last().size(), QSize(240, 180));
    expectColour(centre(surface.frames.last()), 40, 160, 220);
  }
  const QString svg = kvr::test::home() + QStringLiteral("/badge.svg");
  // The SVG is 10 by 10, but the call below asks for 60 by 40, so the badge is scaled to the
  // requested size.
  ASSERT_TRUE(kvr::test::writeFile(svg, "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>"
                                        "<rect width='10' height='10' fill='rgb(250,20,20)'/></svg>"));
  surface.frames.clear();
  view.flushFirstView(svg, 60, 40);
  ASSERT_TRUE(waitFor([&] { return !surface.frames.isEmpty(); }));
  QVideoFrame badge = surface.frames.last();
  ASSERT_TRUE(badge.map(QAbstractVideoBuffer::ReadOnly));
  const QImage img = badge.image();
  badge.unmap();
  // Centred in 240 by 180, a badge of 60 by 40 stays within x 90 to 150 and y 70 to 110. The point
  // (120, 90) is its middle and (10, 10) lies well outside.
  expectColour(img.pixel(120, 90), 250, 20, 20);  // the badge in the middle
  expectColour(img.pixel(10, 10), 40, 160, 220);  // the background around it

  surface.frames.clear();
  view.flushFirstView(QStringLiteral("/no/such/picture.png"));
  // A picture that cannot be loaded presents nothing, not even the plain background; that can only
  // be shown by waiting a while.
  waitFor([] { return false; }, 100);
  EXPECT_TRUE(surface.frames.isEmpty());
}

TEST(XImageViewTest, PaintsFrameOrPictureOrNothing) {
  const QString png = kvr::test::home() + QStringLiteral("/still.png");
  QImage still(8, 8, QImage::Format_RGB32);
  still.fill(QColor(10, 200, 30));
  ASSERT_TRUE(still.save(png));
  QImage frame(64, 48, QImage::Format_RGB888);
  frame.fill(QColor(220, 30, 140));

  struct Case {
    const char* name;
    std::function<void(XImageView&)> setup;
    bool painted;
    QColor colour;
  } cases[] = {
      {"delivered frame", [&](XImageView& v) { v.deliverFrame(frame, 0, false); }, true, QColor(220, 30, 140)},
      {"picture at fileUrl", [&](XImageView& v) { v.setFileUrl(png); }, true, QColor(10, 200, 30)},
      {"default loading picture", [](XImageView&) {}, true, QColor(40, 160, 220)},
      {"first view", [](XImageView& v) { v.setFileUrl(QString()); v.flushFirstView(); }, true, QColor(40, 160, 220)},
      {"empty fileUrl", [](XImageView& v) { v.setFileUrl(QString()); }, false, QColor()},
      {"missing file", [](XImageView& v) { v.setFileUrl(QStringLiteral("/no/such.png")); }, false, QColor()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh view for each case, so that a picture set by an earlier one cannot leak into the
    // default state.
    XImageView view;
    view.setWidth(100);
    view.setHeight(80);
    c.setup(view);
    QImage canvas(100, 80, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    {
      // The painter has to be destroyed at the end of this block before the canvas is read.
      QPainter painter(&canvas);
      view.paint(&painter);
    }
    const QColor want = c.painted ? c.colour : QColor(Qt::white);
    // Two points near opposite corners and one in the middle tell a picture that fills the item
    // from one with a white border.
    for (QPoint p : {QPoint(1, 1), QPoint(50, 40), QPoint(98, 78)}) expectColour(canvas.pixel(p), want.red(), want.green(), want.blue());
  }

  XImageView zoomed;
  zoomed.setWidth(100);
  zoomed.setHeight(80);
  zoomed.deliverFrame(frame, 0, false);
  // Half of 100 by 80 is 50 by 40, drawn from the top left corner: (20, 20) is covered and (70,
  // 60) stays white. A centred picture would begin at x = 25 and miss the first point.
  zoomed.zoomDraw(0.5f);
  QImage canvas(100, 80, QImage::Format_RGB32);
  canvas.fill(Qt::white);
  {
    QPainter painter(&canvas);
    zoomed.paint(&painter);
  }
  expectColour(canvas.pixel(20, 20), 220, 30, 140);
  expectColour(canvas.pixel(70, 60), 255, 255, 255);
  // Zooming changes only the drawing; the stored picture keeps its 64 by 48.
  EXPECT_EQ(zoomed.getImage().size(), frame.size());
}

TEST(XImageViewTest, WithoutPictureSizeFillsTheItem) {
  QImage frame(64, 48, QImage::Format_RGB888);
  frame.fill(QColor(220, 30, 140));
  XImageView view;
  view.setSize(QSizeF(100, 80));
  ASSERT_TRUE(view.deliverFrame(frame, 0, false));
  QImage canvas(100, 80, QImage::Format_RGB32);
  canvas.fill(Qt::white);
  {
    QPainter painter(&canvas);
    view.paint(&painter);
  }
  // The picture is stretched without keeping its proportions. Kept, a width of 100 would give a
  // height of 75, and the 5 rows left over would leave at least one of the outer points white.
  for (QPoint p : {QPoint(1, 1), QPoint(50, 40), QPoint(98, 78)}) expectColour(canvas.pixel(p), 220, 30, 140);
}

TEST(XImageViewTest, RepaintTimerRunsOnlyInSoftMode) {
  for (const char* mode : {"SOFT", "GL"}) {
    // The mode is set before the view is made, because the timer is checked right after
    // construction. The setting is shared by the process, so it stays at GL after this test.
    KVRConfig::getInstance()->setQMLRender(QString::fromLatin1(mode));
    XImageView view;
    EXPECT_EQ(view.repaintTimerActive(), QByteArray(mode) == "SOFT") << mode;
  }
}

TEST(GenerateImageTest, RoutesFramesAndNeverWritesADestroyedItem) {
  GenerateImage generate;
  RecordingSurface surface;
  FramePtr f = stampedFrame(64, 48, 5);
  QImage picture(64, 48, QImage::Format_RGB888);
  picture.fill(QColor(1, 2, 3));
  generate.renderVideo(f.get());  // nothing chosen yet: nothing happens
  generate.renderVideo(&picture);
  {
    auto* view = new BCQmlRenderView;
    view->setSize(QSizeF(64, 48));
    view->setVideoSurface(&surface);
    generate.setRenderView(view);
    generate.renderVideo(f.get());
    ASSERT_TRUE(waitFor([&] { return surface.frames.size() == 1; }));
    expectPlanes(surface.frames[0], 64, 48, 5);
    // The generator is not told of the deletion and has to notice it by itself.
    delete view;
  }
  {
    auto* image = new XImageView;
    generate.setRenderImageView(image);
    generate.renderVideo(&picture);
    // The call comes from the main thread, so the picture is there on return, without waiting.
    EXPECT_EQ(image->getImage().pixel(3, 3), QColor(1, 2, 3).rgb());
    delete image;
  }
  // Both targets are gone by now. The two calls that follow must neither crash nor reach the
  // surface, which outlives the view.
  const int presented = surface.frames.size();
  generate.renderVideo(f.get());
  generate.renderVideo(&picture);
  waitFor([] { return false; }, 100);
  EXPECT_EQ(surface.frames.size(), presented);
}

TEST(GenerateImageTest, FramesFromOtherThreadsAreCopiedAndDeliveredOnTheMainThread) {
  GenerateImage generate;
  RecordingSurface surface;
  auto* view = new BCQmlRenderView;
  view->setSize(QSizeF(64, 48));
  view->setVideoSurface(&surface);
  auto* image = new XImageView;
  generate.setRenderView(view);
  generate.setRenderImageView(image);
  QSet<QThread*> deliveredOn;
  QList<QRgb> centres;
  // Direct connections run the lambda in the thread that emits, so currentThread() shows where the
  // delivery took place. A queued connection would hide that.
  QObject::connect(
      view, &BCQmlRenderView::renderFrame, view, [&] { deliveredOn << QThread::currentThread(); },
      Qt::DirectConnection);
  QObject::connect(
      view, &BCQmlRenderView::newVideoContentReceived, view,
      [&](const QVideoFrame& f) {
        deliveredOn << QThread::currentThread();
        centres << centre(f);
      },
      Qt::DirectConnection);

  // The camera's thread hands in its frames and reuses them at once.
  std::thread camera([&] {
    FramePtr f = stampedFrame(64, 48, 7);
    generate.renderVideo(f.get());
    // Clears whole rows, padding included: 48 for luma, 24 for each chroma plane. Had the
    // generator kept only a reference to the frame, zeros would be presented later.
    for (int p = 0; p < 3; ++p) std::memset(f->data[p], 0, size_t(f->linesize[p]) * (p ? 24 : 48));
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(QColor(1, 2, 3));
    generate.renderVideo(&picture);
    picture.fill(Qt::black);
    QImage rgb(64, 48, QImage::Format_RGB32);
    rgb.fill(QColor(10, 20, 30));
    QVideoFrame frame(rgb);
    generate.renderVideo(&frame);
    rgb.fill(Qt::black);
  });
  // The frames and pictures were locals of the camera's thread and are gone after this, so
  // whatever is delivered later must come from copies.
  camera.join();
  EXPECT_TRUE(image->getImage().isNull());  // nothing is written from the camera's thread
  EXPECT_TRUE(deliveredOn.isEmpty());

  // The queued deliveries run during this wait, two for the surface and one for the image item.
  ASSERT_TRUE(waitFor([&] { return surface.frames.size() >= 2 && !image->getImage().isNull(); }));
  EXPECT_EQ(deliveredOn, QSet<QThread*>{QThread::currentThread()});
  // The YUV picture was handed in first but is expected last on the surface.
  expectPlanes(surface.frames.last(), 64, 48, 7);
  // Only the QVideoFrame passes through newVideoContentReceived, and it shows the colour from
  // before the refill with black.
  EXPECT_EQ(centres, QList<QRgb>{qRgb(10, 20, 30)});
  EXPECT_EQ(image->getImage().pixel(3, 3), QColor(1, 2, 3).rgb());
  delete image;
  delete view;
}

namespace {
// A painted item that is not an XImageView, to show that the exact type is checked and not just
// the base class.
class OtherPainted : public QQuickPaintedItem {
 public:
  void paint(QPainter*) override {}
};
}  // namespace

TEST(GenerateImageDeathTest, WrongItemsEndTheProcess) {
  // In this style the child process runs the test program anew instead of going on from a fork,
  // which matters when other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  GenerateImage generate;
  XImageView image;
  BCQmlRenderView view;
  OtherPainted other;
  // Each statement runs in a child process, so the generator here stays unchanged. The exit code
  // is 0 even for this error, so the message on stderr is what tells it from a normal end.
  EXPECT_EXIT(generate.setRenderView(nullptr), testing::ExitedWithCode(0), "Fatal:error video convert point error");
  EXPECT_EXIT(generate.setRenderView(&image), testing::ExitedWithCode(0), "Fatal:error video convert point error");
  EXPECT_EXIT(generate.setRenderImageView(nullptr), testing::ExitedWithCode(0), "Fatal:error img convert point error");
  EXPECT_EXIT(generate.setRenderImageView(&other), testing::ExitedWithCode(0), "Fatal:error img convert point error");
}
