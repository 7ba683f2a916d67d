// The small-class video window alone: 240x512, a 240x180 tile and six 120x110 tiles with name
// bars, each a BCQmlRenderView feeding a VideoOutput; six of them get 320x240 frames at 15 a
// second from worker threads, as the kits deliver them. Prints the process CPU (cores), the
// window's redraws and frames a second, and the CPU of one redraw, with the load average.
// "still" shows no video and redraws the same window 30 times a second by a small mark: the
// cost of a redraw itself on this machine's GL. "soft" uses the software scene graph and the
// tiles of the render setting "SOFT" (XImageView fed with pictures converted as the kits do).
//   bench_media_window [seconds] [still] [soft]
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <QDir>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryFile>
#include <QTimer>

extern "C" {
#include <libavutil/frame.h>
}

#include "../common/BenchRounds.h"
#include "BCQmlRenderView.h"
#include "FormatConvert.h"
#include "KVRConfig.h"
#include "XImageView.h"

namespace {
double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

AVFrame* makeFrame(int w, int h, int seed) {
  AVFrame* f = av_frame_alloc();
  f->format = AV_PIX_FMT_YUV420P;
  f->width = w;
  f->height = h;
  av_frame_get_buffer(f, 32);
  for (int p = 0; p < 3; ++p) {
    const int pw = p ? w / 2 : w, ph = p ? h / 2 : h;
    for (int y = 0; y < ph; ++y)
      for (int x = 0; x < pw; ++x) f->data[p][y * f->linesize[p] + x] = uint8_t(seed * 7 + x + y * 3 + p * 50);
  }
  return f;
}

const char* const kQml = R"(
import QtQuick 2.15
import QtMultimedia 5.15
import BCQmlRenderView 1.0
import cpu.macRender.image 1.0
Rectangle {
  width: 240; height: 512; color: "grey"
  component Tile: Rectangle {
    property alias view: v
    color: "#dddddd"; clip: true
    VIEW
    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 20; color: "#F26355"
      Text { anchors.centerIn: parent; text: "name"; color: "white"; font.pixelSize: 14 } }
  }
  Tile { objectName: "t0"; x: 0; y: 0; width: 240; height: 180 }
  Rectangle { id: mark; width: 4; height: 4; color: "red"; visible: STILL }
  Timer { interval: 33; repeat: true; running: STILL; onTriggered: mark.color = mark.color == "#ff0000" ? "blue" : "red" }
  Grid { y: 182; columns: 2; spacing: 1
    Tile { objectName: "t1"; width: 120; height: 110 } Tile { objectName: "t2"; width: 119; height: 110 }
    Tile { objectName: "t3"; width: 120; height: 110 } Tile { objectName: "t4"; width: 119; height: 110 }
    Tile { objectName: "t5"; width: 120; height: 110 } Tile { objectName: "t6"; width: 119; height: 110 }
  }
}
)";
}  // namespace

int main(int argc, char** argv) {
  // The render setting lives in a settings file of its own.
  QTemporaryDir home;
  qputenv("HOME", home.path().toUtf8());
  qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
  bool soft = false;
  for (int i = 1; i < argc; ++i) soft = soft || QByteArray(argv[i]) == "soft";
  if (soft) QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
  QGuiApplication app(argc, argv);
  const QStringList args = app.arguments();
  const int seconds = args.size() > 1 ? args[1].toInt() : 10;
  const bool still = args.contains(QLatin1String("still"));
  KVRConfig::getInstance()->setQMLRender(soft ? "SOFT" : "GL");
  qmlRegisterType<BCQmlRenderView>("BCQmlRenderView", 1, 0, "BCQmlRenderView");
  qmlRegisterType<XImageView>("cpu.macRender.image", 1, 0, "XImageView");
  QTemporaryFile qml(QDir::tempPath() + "/kvr-window-XXXXXX.qml");
  qml.open();
  const QByteArray tileView =
      soft ? "XImageView { id: v; anchors.fill: parent; mWidth: width; mHeight: height; visible: !STILL }"
           : "BCQmlRenderView { id: v; anchors.fill: parent }\n"
             "    VideoOutput { anchors.fill: parent; source: v; fillMode: VideoOutput.Stretch; visible: !STILL }";
  qml.write(QByteArray(kQml).replace("VIEW", tileView).replace("STILL", still ? "true" : "false"));
  qml.flush();
  QQuickView view;
  view.setSource(QUrl::fromLocalFile(qml.fileName()));
  view.show();
  std::atomic<long> swaps{0};
  QObject::connect(&view, &QQuickWindow::frameSwapped, [&] { ++swaps; });
  std::vector<QQuickItem*> tiles;
  for (int i = 1; i <= 6; ++i)
    tiles.push_back(view.rootObject()
                        ->findChild<QQuickItem*>(QStringLiteral("t%1").arg(i))
                        ->property("view")
                        .value<QQuickItem*>());
  // As the kits deliver: planes to the GPU item, a converted picture to the painted one.
  auto deliver = [soft](QQuickItem* tile, AVFrame* frame) {
    if (!soft) return static_cast<BCQmlRenderView*>(tile)->deliverFrame(frame, 0, false);
    const QImage image = FormatConvert::convertToImage(frame);
    return static_cast<XImageView*>(tile)->deliverFrame(image, 0, false);
  };
  std::atomic<bool> stop{false};
  std::atomic<long> delivered{0};
  std::vector<std::thread> feeds;
  for (int i = 0; i < 6; ++i)
    feeds.emplace_back([&, i] {
      AVFrame* frames[2] = {makeFrame(320, 240, i), makeFrame(320, 240, i + 50)};
      std::this_thread::sleep_for(std::chrono::milliseconds(11 * i));
      auto next = std::chrono::steady_clock::now();
      for (long n = 0; !stop; ++n) {
        if (deliver(tiles[i], frames[n % 2])) ++delivered;
        next += std::chrono::microseconds(66667);
        std::this_thread::sleep_until(next);
      }
      for (AVFrame*& f : frames) av_frame_free(&f);
    });
  QTimer::singleShot(2000, [&] {
    const double c0 = cpuSeconds();
    const long s0 = swaps, d0 = delivered;
    QElapsedTimer wall;
    wall.start();
    QTimer::singleShot(seconds * 1000, [&, c0, s0, d0, wall] {
      const double secs = wall.elapsed() / 1000.0;
      const double cores = (cpuSeconds() - c0) / secs, redraws = (swaps - s0) / secs;
      std::printf(
          "video window, %s: %.3f cores, %.1f redraws/s, %.1f frames delivered/s, %.2f ms CPU per redraw "
          "(load %s)\n",
          still ? (soft ? "software scene graph, still (no video)" : "still (no video)")
                : (soft ? "software scene graph, six feeds" : "six feeds"), cores, redraws, (delivered - d0) / secs,
          redraws > 0 ? cores * 1000 / redraws : 0.0, kvr::bench::loadAverage().c_str());
      stop = true;
      for (auto& t : feeds) t.join();
      QCoreApplication::quit();
    });
  });
  return app.exec();
}
