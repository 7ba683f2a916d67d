// The bare side of the class benchmark: the same remote feeds received by plain webrtcbin (one per
// feed, as the engine subscribes), decoded and dropped, through the same room server.
//   bench_class_bare <room server url> <janus room> <feed>[,<feed>...]
// Prints "frames <n>" (pictures decoded so far, all feeds) every second.
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QTimer>

#include "../common/BareWebrtc.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  gst_init(&argc, &argv);
  const QStringList args = app.arguments();
  if (args.size() < 4) {
    std::fprintf(stderr, "usage: bench_class_bare <url> <room> <feed>[,<feed>...]\n");
    return 2;
  }
  const QString room = args[2];
  const QStringList feeds = args[3].split(',', Qt::SkipEmptyParts);
  GstElement* pipe = gst_pipeline_new(nullptr);
  gst_element_set_state(pipe, GST_STATE_PLAYING);
  std::atomic<long> frames{0};
  std::vector<std::unique_ptr<kvr::bench::BareSubscriber>> subscribers;
  rtckit::JanusClient janus;
  QObject::connect(&janus, &rtckit::JanusClient::sessionReady, [&] {
    for (const QString& feed : feeds) {
      subscribers.push_back(
          std::make_unique<kvr::bench::BareSubscriber>(pipe, [&frames](const rtckit::I420Frame&) { ++frames; }));
      subscribers.back()->subscribe(janus, room, feed, [feed](bool ok) {
        if (!ok) std::fprintf(stderr, "bare: subscribing to %s failed\n", qPrintable(feed));
      });
    }
  });
  QObject::connect(&janus, &rtckit::JanusClient::lost, [](const QString& why) {
    std::fprintf(stderr, "bare: room server lost: %s\n", qPrintable(why));
    QCoreApplication::exit(1);
  });
  janus.open(QUrl(args[1]));
  QTimer report;
  QObject::connect(&report, &QTimer::timeout, [&] {
    std::printf("frames %ld\n", frames.load());
    std::fflush(stdout);
  });
  report.start(1000);
  const int code = app.exec();
  gst_element_set_state(pipe, GST_STATE_NULL);
  gst_object_unref(pipe);
  return code;
}
