// Two participants in a local room: a picture made at the sender (a separate process) until it is
// delivered to the receiver's video tap, p50/p99 in microseconds, and CPU of each participant and
// of the room server; against a bare GStreamer webrtcbin pair with the same codec settings that
// goes through the same room server (Janus), in the same run. Rounds alternate the sides; medians,
// with the load average. Prints ratios.
//   bench_rtc [--seconds N] [--rounds N]   (the sender modes below are this program run by itself)
// Pictures carry the time they were made in whole milliseconds (the engine's test stamp); the
// receiving side reads the clock in microseconds, so both sides carry the same 0-1 ms rounding
// and the medians are no longer whole milliseconds.

#include <algorithm>
#include <functional>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <QJsonArray>
#include <QJsonObject>

#include "../common/BareWebrtc.h"
#include "../common/BenchRounds.h"
#include "EngineInternal.h"
#include "JanusClient.h"
#include "RtcEngine.h"
#include "TestSources.h"

namespace {
using kvr::bench::setRemote;

constexpr int kWidth = 320, kHeight = 240, kFps = 15, kKbps = 300;

void spin(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
}

// CPU time (user + system) of a process in milliseconds.
double cpuMs(qint64 pid) {
  QFile f(pid ? QStringLiteral("/proc/%1/stat").arg(pid) : QStringLiteral("/proc/self/stat"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QByteArray s = f.readAll();
  const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return 0;
  return (fields[11].toDouble() + fields[12].toDouble()) * 1000.0 / sysconf(_SC_CLK_TCK);
}

struct Latencies {
  std::mutex m;
  std::vector<double> us;
  bool recording = false;
  std::atomic<long> seen{0};  // pictures delivered, stamped or not
  void add(const rtckit::I420Frame& f) {
    ++seen;
    rtckit::TestStamp st;
    if (!rtckit::readTestStamp(f, &st)) return;
    // The stamp's clock is g_get_monotonic_time in ms (low 32 bits); now in us on the same clock.
    const gint64 nowUs = g_get_monotonic_time();
    const double d = double(int32_t(uint32_t(nowUs / 1000) - st.madeMs)) * 1000.0 + double(nowUs % 1000);
    std::lock_guard<std::mutex> l(m);
    if (recording) us.push_back(d);
  }
  double pct(double p) {
    std::lock_guard<std::mutex> l(m);
    if (us.empty()) return -1;
    std::vector<double> v = us;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * v.size()))];
  }
};

struct Result {
  double p50 = 0, p99 = 0, senderCpu = 0, receiverCpu = 0, serverCpu = 0;
  size_t frames = 0;
};

// Measures for `seconds` after a warm-up: latencies and CPU (percent of one core).
Result measure(Latencies& lat, qint64 senderPid, qint64 serverPid, int seconds) {
  spin(2000);
  const double s0 = cpuMs(senderPid), r0 = cpuMs(0), j0 = serverPid ? cpuMs(serverPid) : 0;
  QElapsedTimer wall;
  wall.start();
  {
    std::lock_guard<std::mutex> l(lat.m);
    lat.recording = true;
  }
  spin(seconds * 1000);
  {
    std::lock_guard<std::mutex> l(lat.m);
    lat.recording = false;
  }
  const double w = wall.elapsed();
  Result r;
  r.senderCpu = (cpuMs(senderPid) - s0) * 100 / w;
  r.receiverCpu = (cpuMs(0) - r0) * 100 / w;
  r.serverCpu = serverPid ? (cpuMs(serverPid) - j0) * 100 / w : 0;
  r.p50 = lat.pct(0.5);
  r.p99 = lat.pct(0.99);
  r.frames = lat.us.size();
  return r;
}

// ---- the engine pair ----

class Viewer : public rtckit::MediaTaps {
 public:
  Latencies lat;
  void onRemoteVideo(const QString&, const rtckit::I420Frame& f) override { lat.add(f); }
};

int engineSender(const QString& server, const QString& room) {
  rtckit::EngineConfig cfg;
  cfg.kit = "bench";
  cfg.serverUrl = QUrl(server);
  cfg.videoWidth = kWidth;
  cfg.videoHeight = kHeight;
  cfg.videoFps = kFps;
  cfg.videoBitrateKbps = kKbps;
  cfg.logSink = [](bool, const QString&) {};
  rtckit::TestSources s;
  s.picture = true;
  s.toneHz = 440;
  s.tag = 9;
  rtckit::setTestSources(s);
  rtckit::Engine e(cfg);
  e.setPublishing(true);
  e.joinRoom(room, "sender");
  return QCoreApplication::exec();
}

// ---- the bare pair ----

const char* kBareSender =
    "webrtcbin name=w bundle-policy=max-bundle "
    "videotestsrc is-live=true pattern=ball ! video/x-raw,format=I420,width=%1,height=%2,framerate=%3/1 ! "
    "identity name=stamp ! queue leaky=downstream max-size-buffers=3 ! %4 ! rtpvp8pay pt=96 picture-id-mode=15-bit ! "
    "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000 ! w. "
    "audiotestsrc is-live=true freq=440 volume=0.4 samplesperbuffer=480 ! audioconvert ! audioresample ! %5 ! "
    "rtpopuspay pt=111 ! application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000 ! w.";

GstPadProbeReturn stampProbe(GstPad* pad, GstPadProbeInfo* info, gpointer) {
  static uint16_t counter = 0;
  GstBuffer* buf = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
  GST_PAD_PROBE_INFO_DATA(info) = buf;
  GstCaps* caps = gst_pad_get_current_caps(pad);
  GstVideoInfo vi;
  GstVideoFrame vf;
  if (caps && gst_video_info_from_caps(&vi, caps) && gst_video_frame_map(&vf, &vi, buf, GST_MAP_WRITE)) {
    rtckit::writeTestStamp(static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&vf, 0)), GST_VIDEO_FRAME_PLANE_STRIDE(&vf, 0),
                           kWidth, kHeight, rtckit::TestStamp{9, counter++, rtckit::monotonicMs()});
    gst_video_frame_unmap(&vf);
  }
  if (caps) gst_caps_unref(caps);
  return GST_PAD_PROBE_OK;
}

// The bare sender publishes in the room "bare:bench" as "bare-<its pid>" through the same room
// server; signalling only (the room server's own client), the media path is plain webrtcbin.
int bareSender(const QString& server) {
  const QString desc = QString::fromLatin1(kBareSender)
                           .arg(kWidth).arg(kHeight).arg(kFps)
                           .arg(rtckit::internal::vp8EncoderSettings(kKbps), rtckit::internal::opusEncoderSettings());
  GstElement* pipe = gst_parse_launch(desc.toUtf8().constData(), nullptr);
  GstElement* w = gst_bin_get_by_name(GST_BIN(pipe), "w");
  GstElement* stamp = gst_bin_get_by_name(GST_BIN(pipe), "stamp");
  GstPad* src = gst_element_get_static_pad(stamp, "src");
  gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, stampProbe, nullptr, nullptr);
  gst_element_foreach_sink_pad(w, [](GstElement*, GstPad* pad, gpointer) -> gboolean {
    GstWebRTCRTPTransceiver* t = nullptr;
    g_object_get(pad, "transceiver", &t, nullptr);
    if (t) g_object_set(t, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr), gst_object_unref(t);
    return TRUE;
  }, nullptr);

  // The offer is made once webrtcbin asks for one: its pads then know their caps, so the offer
  // carries the streams' SSRCs, which the room server needs.
  static std::atomic<bool> negotiationNeeded{false};
  g_signal_connect(w, "on-negotiation-needed", G_CALLBACK(+[](GstElement*, gpointer) { negotiationNeeded = true; }),
                   nullptr);
  gst_element_set_state(pipe, GST_STATE_PLAYING);

  rtckit::JanusClient janus;
  qint64 handle = 0;
  const QString id = QStringLiteral("bare-%1").arg(QCoreApplication::applicationPid());
  auto publish = [&] {
    QElapsedTimer asked;
    asked.start();
    while (!negotiationNeeded && asked.elapsed() < 10000) QThread::msleep(5);
    const QJsonObject jsep{{"type", "offer"}, {"sdp", QString::fromUtf8(kvr::bench::createLocalDescription(w, true))}};
    janus.message(handle, QJsonObject{{"request", "publish"}}, jsep, [&](const rtckit::JanusClient::Reply& r) {
      if (!r.ok || r.jsep.value("type").toString() != QLatin1String("answer")) {
        std::fprintf(stderr, "bare publish refused: %d %s\n", r.code, qPrintable(r.reason));
        QCoreApplication::exit(1);
        return;
      }
      setRemote(w, GST_WEBRTC_SDP_TYPE_ANSWER, r.jsep.value("sdp").toString().toUtf8());
      // Subscribers are offered the feed once its media reaches the room server.
      QElapsedTimer up;
      up.start();
      GstWebRTCICEConnectionState ice = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
      while (up.elapsed() < 15000 && ice != GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED &&
             ice != GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED) {
        QThread::msleep(10);
        g_object_get(w, "ice-connection-state", &ice, nullptr);
      }
      std::printf("published %s\n", qPrintable(id));
      std::fflush(stdout);
    });
  };
  QObject::connect(&janus, &rtckit::JanusClient::sessionReady, [&] {
    janus.attach([&](const rtckit::JanusClient::Reply& a) {
      handle = a.data.value("id").toVariant().toLongLong();
      const QJsonObject create{{"request", "create"}, {"room", "bare:bench"}, {"publishers", 64}, {"videocodec", "vp8"},
                               {"audiocodec", "opus"}, {"fir_freq", 10}, {"bitrate", kKbps * 1000 + 64000}};
      janus.message(handle, create, {}, [&](const rtckit::JanusClient::Reply&) {
        const QJsonObject join{{"request", "join"}, {"ptype", "publisher"}, {"room", "bare:bench"}, {"id", id}};
        janus.message(handle, join, {}, [&](const rtckit::JanusClient::Reply& r) {
          if (!r.ok) {
            std::fprintf(stderr, "bare join refused: %d %s\n", r.code, qPrintable(r.reason));
            QCoreApplication::exit(1);
            return;
          }
          publish();
        });
      });
    });
  });
  QObject::connect(&janus, &rtckit::JanusClient::lost, [](const QString& why) {
    std::fprintf(stderr, "bare sender lost the room server: %s\n", qPrintable(why));
    QCoreApplication::exit(1);
  });
  janus.open(QUrl(server));
  const int code = QCoreApplication::exec();
  gst_element_set_state(pipe, GST_STATE_NULL);
  return code;
}

// The bare receiver subscribes to the bare sender's feed through the room server.
Result runBare(const QString& self, const QString& url, qint64 serverPid, int seconds) {
  Latencies lat;
  QProcess sender;
  sender.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  sender.start(self, {"--bare-sender", url});
  sender.waitForStarted();
  QString feed;
  QElapsedTimer t;
  t.start();
  while (feed.isEmpty() && t.elapsed() < 20000) {
    spin(50);
    while (sender.canReadLine()) {
      const QByteArray l = sender.readLine().trimmed();
      if (l.startsWith("published ")) feed = QString::fromUtf8(l.mid(10));
    }
  }
  const bool published = !feed.isEmpty();
  GstElement* pipe = gst_pipeline_new(nullptr);
  gst_element_set_state(pipe, GST_STATE_PLAYING);
  kvr::bench::BareSubscriber subscriber(pipe, [&lat](const rtckit::I420Frame& f) { lat.add(f); });
  rtckit::JanusClient janus;
  // The room server may offer the feed only a moment after it is up: try again until it does.
  std::function<void()> subscribe = [&] {
    subscriber.subscribe(janus, "bare:bench", feed, [&](bool ok) {
      if (!ok && t.elapsed() < 30000) QTimer::singleShot(500, [&] { subscribe(); });
    });
  };
  QObject::connect(&janus, &rtckit::JanusClient::sessionReady, [&] { subscribe(); });
  janus.open(QUrl(url));
  Result r;
  if (published) {
    // Wait for the first picture before measuring.
    for (int i = 0; i < 200; ++i) {
      spin(100);
      std::lock_guard<std::mutex> l(lat.m);
      lat.recording = true;
      if (!lat.us.empty()) break;
    }
    {
      std::lock_guard<std::mutex> l(lat.m);
      lat.recording = false;
      lat.us.clear();
    }
    r = measure(lat, sender.processId(), serverPid, seconds);
    if (!r.frames) std::fprintf(stderr, "bare receiver: %ld pictures, none stamped\n", lat.seen.load());
  } else {
    std::fprintf(stderr, "bare sender never published\n");
  }
  janus.close();
  sender.kill();
  sender.waitForFinished();
  gst_element_set_state(pipe, GST_STATE_NULL);
  gst_object_unref(pipe);
  return r;
}

// The room server, with the project's configuration; one for the whole run.
struct RoomServer {
  QTemporaryDir conf;
  QProcess janus;
  QString url;
  bool start() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("JANUS_CONF_DIR", conf.path());
    janus.setProcessEnvironment(env);
    janus.setStandardOutputFile(conf.path() + "/janus.log");
    janus.setStandardErrorFile(conf.path() + "/janus.log");
    janus.start("bash", {QStringLiteral(KVR_SOURCE_DIR) + "/tools/janus/start-local", QString::number(port), "43000"});
    if (!janus.waitForStarted()) return false;
    url = QStringLiteral("ws://127.0.0.1:%1").arg(port);
    for (int i = 0; i < 200; ++i) {
      QTcpSocket s;
      s.connectToHost(QHostAddress::LocalHost, quint16(port));
      if (s.waitForConnected(100)) return true;
      QThread::msleep(50);
    }
    return false;
  }
  ~RoomServer() {
    janus.kill();
    janus.waitForFinished();
  }
};

Result runEngine(const QString& self, const QString& url, const QString& room, qint64 serverPid, int seconds) {
  Viewer viewer;
  rtckit::EngineConfig cfg;
  cfg.kit = "bench";
  cfg.serverUrl = QUrl(url);
  cfg.logSink = [](bool, const QString&) {};
  Result r;
  {
    rtckit::Engine engine(cfg);
    engine.setTaps(&viewer);
    engine.joinRoom(room, "receiver");
    QProcess sender;
    sender.start(self, {"--engine-sender", url, room});
    sender.waitForStarted();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 20000) {
      spin(100);
      std::lock_guard<std::mutex> l(viewer.lat.m);
      if (!engine.remoteUsers().isEmpty()) break;
    }
    r = measure(viewer.lat, sender.processId(), serverPid, seconds);
    sender.kill();
    sender.waitForFinished();
    engine.setTaps(nullptr);
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  gst_init(&argc, &argv);
  const QStringList args = app.arguments();
  if (args.contains("--engine-sender")) return engineSender(args.value(2), args.value(3));
  if (args.contains("--bare-sender")) return bareSender(args.value(2));
  const int seconds = args.contains("--seconds") ? args.value(args.indexOf("--seconds") + 1).toInt() : 10;
  const int rounds = args.contains("--rounds") ? args.value(args.indexOf("--rounds") + 1).toInt() : 3;

  std::printf("rtc: %dx%d VP8 %d fps %d kbit/s + Opus, loopback through one local room server, %d rounds of %d s "
              "each, medians\n",
              kWidth, kHeight, kFps, kKbps, rounds, seconds);
  kvr::bench::printLoad("start");
  RoomServer server;
  if (!server.start()) {
    std::fprintf(stderr, "the room server did not start (is janus installed?)\n");
    return 1;
  }
  const qint64 serverPid = server.janus.processId();
  // Rounds alternate which side goes first, so that a change of the machine's load falls on both.
  std::vector<Result> bares, engines;
  for (int i = 0; i < rounds; ++i) {
    const QString room = QStringLiteral("bench-%1").arg(i);  // a fresh room each round
    if (i % 2) engines.push_back(runEngine(app.applicationFilePath(), server.url, room, serverPid, seconds));
    bares.push_back(runBare(app.applicationFilePath(), server.url, serverPid, seconds));
    if (!(i % 2)) engines.push_back(runEngine(app.applicationFilePath(), server.url, room, serverPid, seconds));
    std::fprintf(stderr, "round %d: bare p50 %.0f us, engine p50 %.0f us (load %s)\n", i + 1, bares.back().p50,
                 engines.back().p50, kvr::bench::loadAverage().c_str());
  }
  auto median = [](std::vector<Result> v) {
    Result r;
    auto med = [&](double Result::*f) {
      std::sort(v.begin(), v.end(), [f](const Result& a, const Result& b) { return a.*f < b.*f; });
      return v[v.size() / 2].*f;
    };
    r.p50 = med(&Result::p50);
    r.p99 = med(&Result::p99);
    r.senderCpu = med(&Result::senderCpu);
    r.receiverCpu = med(&Result::receiverCpu);
    r.serverCpu = med(&Result::serverCpu);
    for (const auto& x : v) r.frames += x.frames;
    return r;
  };
  const Result bare = median(bares);
  const Result eng = median(engines);
  auto row = [](const char* name, const Result& r) {
    std::printf("  %-26s frames %4zu  p50 %8.0f us  p99 %8.0f us  CPU sender %5.1f %%  receiver %5.1f %%  room server "
                "%4.1f %%\n",
                name, r.frames, r.p50, r.p99, r.senderCpu, r.receiverCpu, r.serverCpu);
  };
  row("bare webrtcbin pair", bare);
  row("engine", eng);
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("  ratios engine/bare: latency p50 %.2f  p99 %.2f  CPU sender %.2f  receiver %.2f  room server %.2f  "
              "all three %.2f\n",
              ratio(eng.p50, bare.p50), ratio(eng.p99, bare.p99), ratio(eng.senderCpu, bare.senderCpu),
              ratio(eng.receiverCpu, bare.receiverCpu), ratio(eng.serverCpu, bare.serverCpu),
              ratio(eng.senderCpu + eng.receiverCpu + eng.serverCpu, bare.senderCpu + bare.receiverCpu + bare.serverCpu));
  kvr::bench::printLoad("end");
  return (bare.frames && eng.frames) ? 0 : 1;
}
