// Two participants in a local room: a picture made at the sender (a separate process) until it is
// delivered to the receiver's video tap, p50/p99 in microseconds, and CPU of each participant and
// of the room server; against a bare GStreamer webrtcbin pair with the same codec settings that
// goes through the same room server (Janus), in the same run. Rounds alternate the sides; medians,
// with the load average. Prints ratios.
//   bench_rtc [--seconds N] [--rounds N] [--compare <another bench_rtc>]...
// --compare adds the engine of another build (its own bench_rtc, e.g. one built from an older
// commit by bench/rtc/build-at) as one more side of every round, through the same room server.
// Both sides stamp each picture with the microsecond it was made (rtckit::writeTestStamp) and
// read it back with rtckit::stampAgeUs on the same clock. The receivers run in a process of their
// own each round (the sender modes below are this program run by itself).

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
#include <QFileInfo>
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
  std::atomic<long> seen{0};     // pictures delivered, stamped or not
  std::atomic<long> stamped{0};  // of them, test pictures
  void add(const rtckit::I420Frame& f) {
    ++seen;
    rtckit::TestStamp st;
    if (!rtckit::readTestStamp(f, &st)) return;
    ++stamped;
    const double d = double(rtckit::stampAgeUs(st));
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
  double p10 = 0, p50 = 0, p99 = 0, senderCpu = 0, receiverCpu = 0, serverCpu = 0;
  size_t frames = 0;
  int failed = 0;  // of a median: rounds without pictures, left out
};

// Until the first test picture has been delivered (at most `ms`); false if none came.
bool waitFirstPicture(const Latencies& lat, int ms) {
  QElapsedTimer t;
  t.start();
  while (!lat.stamped && t.elapsed() < ms) spin(50);
  return lat.stamped > 0;
}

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
  r.p10 = lat.pct(0.1);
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
                           kWidth, kHeight, rtckit::TestStamp{9, counter++});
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
    if (!waitFirstPicture(lat, 20000)) std::fprintf(stderr, "bare receiver: no test picture in 20 s\n");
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
    // Plays into a paced sink that plays nowhere, as the bare receiver does, whatever devices the
    // machine has.
    rtckit::setTestSources(&engine, rtckit::TestSources{});
    engine.setTaps(&viewer);
    engine.joinRoom(room, "receiver");
    QProcess sender;
    sender.start(self, {"--engine-sender", url, room});
    sender.waitForStarted();
    if (!waitFirstPicture(viewer.lat, 30000)) std::fprintf(stderr, "engine receiver: no test picture in 30 s\n");
    r = measure(viewer.lat, sender.processId(), serverPid, seconds);
    sender.kill();
    sender.waitForFinished();
    engine.setTaps(nullptr);
  }
  return r;
}

// One engine round in a process of its own: `bench` is this program or another build of it, whose
// engine is then both sender and receiver. Its result comes back as one line on its stdout.
const char kResultTag[] = "round-result";

Result runEngineProcess(const QString& bench, const QString& url, const QString& room, qint64 serverPid,
                        int seconds) {
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.start(bench, {"--engine-round", url, room, QString::number(serverPid), QString::number(seconds)});
  Result r;
  if (!p.waitForStarted() || !p.waitForFinished(seconds * 1000 + 90000)) {
    std::fprintf(stderr, "engine round of %s did not end\n", qPrintable(bench));
    p.kill();
    p.waitForFinished();
    return r;
  }
  for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
    if (!line.startsWith(kResultTag)) continue;
    const QList<QByteArray> f = line.mid(sizeof kResultTag).trimmed().split(' ');
    if (f.size() < 7) continue;
    r.p50 = f[0].toDouble();
    r.p99 = f[1].toDouble();
    r.senderCpu = f[2].toDouble();
    r.receiverCpu = f[3].toDouble();
    r.serverCpu = f[4].toDouble();
    r.frames = f[5].toULongLong();
    r.p10 = f[6].toDouble();
  }
  return r;
}

// Medians over the rounds that delivered pictures; `failed` counts the others.
Result median(const std::vector<Result>& v) {
  Result r;
  auto med = [&](double Result::*f) {
    std::vector<double> x;
    for (const auto& e : v)
      if (e.frames) x.push_back(e.*f);
    return kvr::bench::medianOf(x);
  };
  for (const auto& e : v) r.failed += e.frames ? 0 : 1;
  r.p50 = med(&Result::p50);
  r.p99 = med(&Result::p99);
  r.senderCpu = med(&Result::senderCpu);
  r.receiverCpu = med(&Result::receiverCpu);
  r.serverCpu = med(&Result::serverCpu);
  for (const auto& x : v) r.frames += x.frames;
  return r;
}

double ratio(double a, double b) { return b > 0 ? a / b : 0.0; }

void printRow(const char* name, const Result& r) {
  const double all = r.senderCpu + r.receiverCpu + r.serverCpu;
  std::printf("  %-26s frames %4zu  p50 %7.0f us  p99 %7.0f us  CPU sender %5.1f %%  receiver %5.1f %%  room server "
              "%4.1f %% (%2.0f %% of the three)%s\n",
              name, r.frames, r.p50, r.p99, r.senderCpu, r.receiverCpu, r.serverCpu, all > 0 ? r.serverCpu * 100 / all : 0,
              r.failed ? qPrintable(QStringLiteral("  %1 round(s) without pictures left out").arg(r.failed)) : "");
}

// Ratios a/b: the median over rounds of each round's ratio (the sides of a round saw the same load).
void printRatios(const char* name, const std::vector<Result>& a, const std::vector<Result>& b) {
  auto med = [&](const std::function<double(const Result&)>& f) {
    std::vector<double> x;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
      if (a[i].frames && b[i].frames) x.push_back(ratio(f(a[i]), f(b[i])));
    return kvr::bench::medianOf(x);
  };
  std::printf("  ratios %-19s latency p50 %.2f  p99 %.2f  CPU sender %.2f  receiver %.2f  room server %.2f  "
              "all three %.2f\n",
              name, med([](const Result& r) { return r.p50; }), med([](const Result& r) { return r.p99; }),
              med([](const Result& r) { return r.senderCpu; }), med([](const Result& r) { return r.receiverCpu; }),
              med([](const Result& r) { return r.serverCpu; }),
              med([](const Result& r) { return r.senderCpu + r.receiverCpu + r.serverCpu; }));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  gst_init(&argc, &argv);
  const QStringList args = app.arguments();
  const QString self = app.applicationFilePath();
  if (args.contains("--engine-sender")) return engineSender(args.value(2), args.value(3));
  if (args.contains("--bare-sender")) return bareSender(args.value(2));
  if (args.contains("--engine-round")) {
    const Result r = runEngine(self, args.value(2), args.value(3), args.value(4).toLongLong(), args.value(5).toInt());
    std::printf("%s %.1f %.1f %.3f %.3f %.3f %zu %.1f\n", kResultTag, r.p50, r.p99, r.senderCpu, r.receiverCpu,
                r.serverCpu, r.frames, r.p10);
    return r.frames ? 0 : 1;
  }
  auto option = [&](const char* name, const QString& fallback) {
    return args.contains(name) ? args.value(args.indexOf(name) + 1) : fallback;
  };
  const int seconds = option("--seconds", "10").toInt();
  const int rounds = option("--rounds", "5").toInt();
  QStringList others;
  for (int i = 1; i + 1 < args.size(); ++i)
    if (args[i] == QLatin1String("--compare")) others << args[i + 1];
  for (const QString& other : others)
    if (!QFileInfo(other).isExecutable()) {
      std::fprintf(stderr, "--compare: %s is not a program\n", qPrintable(other));
      return 2;
    }

  std::printf("rtc: %dx%d VP8 %d fps %d kbit/s + Opus, loopback through one local room server, %d rounds of %d s "
              "each, medians\n",
              kWidth, kHeight, kFps, kKbps, rounds, seconds);
  for (int k = 0; k < others.size(); ++k) std::printf("other engine %d: %s\n", k + 1, qPrintable(others[k]));
  kvr::bench::printLoad("start");
  RoomServer server;
  if (!server.start()) {
    std::fprintf(stderr, "the room server did not start (is janus installed?)\n");
    return 1;
  }
  const qint64 serverPid = server.janus.processId();
  // The sides of a round run one after another, the order turning each round, so that a change of
  // the machine's load falls on every side.
  std::vector<std::function<Result(int)>> sides{
      [&](int) { return runBare(self, server.url, serverPid, seconds); },
      [&](int i) { return runEngineProcess(self, server.url, QStringLiteral("bench-%1").arg(i), serverPid, seconds); }};
  for (int k = 0; k < others.size(); ++k)
    sides.push_back([&, k](int i) {
      return runEngineProcess(others[k], server.url, QStringLiteral("bench-other%1-%2").arg(k + 1).arg(i), serverPid,
                              seconds);
    });
  std::vector<std::vector<Result>> results(sides.size());
  auto sideName = [&](size_t k) {
    if (k == 0) return QStringLiteral("bare");
    if (k == 1) return QStringLiteral("engine");
    return others.size() == 1 ? QStringLiteral("other") : QStringLiteral("other%1").arg(k - 1);
  };
  for (int i = 0; i < rounds; ++i) {
    for (size_t k = 0; k < sides.size(); ++k) {
      const size_t side = (k + size_t(i)) % sides.size();
      results[side].push_back(sides[side](i));
    }
    // p10 beside p50: a round whose whole spread moved shows as a high p10.
    std::fprintf(stderr, "round %d: p10/p50", i + 1);
    for (size_t k = 0; k < sides.size(); ++k)
      std::fprintf(stderr, "%s %s %.0f/%.0f us", k ? "," : "", qPrintable(sideName(k)), results[k].back().p10,
                   results[k].back().p50);
    std::fprintf(stderr, "; receiver CPU");
    for (size_t k = 0; k < sides.size(); ++k)
      std::fprintf(stderr, "%s %s %.1f %%", k ? "," : "", qPrintable(sideName(k)), results[k].back().receiverCpu);
    std::fprintf(stderr, " (load %s)\n", kvr::bench::loadAverage().c_str());
  }
  bool ok = true;
  for (size_t k = 0; k < sides.size(); ++k) {
    const Result m = median(results[k]);
    printRow(k ? qPrintable(sideName(k)) : "bare webrtcbin pair", m);
    ok = ok && m.frames;
  }
  std::printf("  (ratios: median over rounds of each round's ratio, rounds where both sides had pictures)\n");
  for (size_t k = 1; k < sides.size(); ++k)
    printRatios(qPrintable(sideName(k) + "/bare:"), results[k], results[0]);
  for (size_t k = 2; k < sides.size(); ++k)
    printRatios(qPrintable("engine/" + sideName(k) + ":"), results[1], results[k]);
  kvr::bench::printLoad("end");
  return ok ? 0 : 1;
}
