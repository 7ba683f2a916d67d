// Two participants in a local room: a picture made at the sender (a separate process) until it is
// delivered to the receiver's video tap, p50/p99, and CPU of each participant; against a bare
// GStreamer webrtcbin pair (sender process and receiver, no room server) with the same codec
// settings, in the same run. Prints ratios.
//   bench_rtc [--seconds N] [--rounds N]   (the sender modes below are this program run by itself)
#include <gst/app/app.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include <algorithm>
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

#include "EngineInternal.h"
#include "RtcEngine.h"
#include "TestSources.h"

namespace {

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
  std::vector<double> ms;
  bool recording = false;
  void add(const rtckit::I420Frame& f) {
    rtckit::TestStamp st;
    if (!rtckit::readTestStamp(f, &st)) return;
    const double d = int32_t(rtckit::monotonicMs() - st.madeMs);
    std::lock_guard<std::mutex> l(m);
    if (recording) ms.push_back(d);
  }
  double pct(double p) {
    std::lock_guard<std::mutex> l(m);
    if (ms.empty()) return -1;
    std::vector<double> v = ms;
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
  r.frames = lat.ms.size();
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

GstWebRTCSessionDescription* waitDescription(GstPromise* p, const char* field) {
  gst_promise_wait(p);
  GstWebRTCSessionDescription* d = nullptr;
  if (const GstStructure* r = gst_promise_get_reply(p)) gst_structure_get(r, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &d, nullptr);
  gst_promise_unref(p);
  return d;
}

QByteArray localSdpWhenGathered(GstElement* w) {
  for (int i = 0; i < 300; ++i) {
    GstWebRTCICEGatheringState st;
    g_object_get(w, "ice-gathering-state", &st, nullptr);
    if (st == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) break;
    g_usleep(10000);
  }
  GstWebRTCSessionDescription* d = nullptr;
  g_object_get(w, "local-description", &d, nullptr);
  gchar* t = gst_sdp_message_as_text(d->sdp);
  QByteArray out(t);
  g_free(t);
  gst_webrtc_session_description_free(d);
  return out;
}

void setRemote(GstElement* w, GstWebRTCSDPType type, const QByteArray& text) {
  GstSDPMessage* sdp = nullptr;
  gst_sdp_message_new_from_text(text.constData(), &sdp);
  GstWebRTCSessionDescription* d = gst_webrtc_session_description_new(type, sdp);
  GstPromise* p = gst_promise_new();
  g_signal_emit_by_name(w, "set-remote-description", d, p);
  gst_promise_wait(p);
  gst_promise_unref(p);
  gst_webrtc_session_description_free(d);
}

int bareSender() {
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
  gst_element_set_state(pipe, GST_STATE_PLAYING);
  GstPromise* p = gst_promise_new();
  g_signal_emit_by_name(w, "create-offer", nullptr, p);
  GstWebRTCSessionDescription* offer = waitDescription(p, "offer");
  g_signal_emit_by_name(w, "set-local-description", offer, nullptr);
  gst_webrtc_session_description_free(offer);
  std::printf("offer %s\n", localSdpWhenGathered(w).toBase64().constData());
  std::fflush(stdout);
  char line[65536];
  while (std::fgets(line, sizeof line, stdin)) {
    const QByteArray l = QByteArray(line).trimmed();
    if (l.startsWith("answer ")) setRemote(w, GST_WEBRTC_SDP_TYPE_ANSWER, QByteArray::fromBase64(l.mid(7)));
  }
  gst_element_set_state(pipe, GST_STATE_NULL);
  return 0;
}

GstFlowReturn onBareFrame(GstAppSink* sink, gpointer ud) {
  GstSample* s = gst_app_sink_pull_sample(sink);
  GstVideoInfo vi;
  GstVideoFrame vf;
  if (gst_video_info_from_caps(&vi, gst_sample_get_caps(s)) && gst_video_frame_map(&vf, &vi, gst_sample_get_buffer(s), GST_MAP_READ)) {
    rtckit::I420Frame f;
    f.width = GST_VIDEO_FRAME_WIDTH(&vf);
    f.height = GST_VIDEO_FRAME_HEIGHT(&vf);
    for (int i = 0; i < 3; ++i) {
      f.data[i] = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&vf, i));
      f.stride[i] = GST_VIDEO_FRAME_PLANE_STRIDE(&vf, i);
    }
    static_cast<Latencies*>(ud)->add(f);
    gst_video_frame_unmap(&vf);
  }
  gst_sample_unref(s);
  return GST_FLOW_OK;
}

void onBarePad(GstElement* w, GstPad* pad, gpointer ud) {
  GstCaps* caps = gst_pad_get_current_caps(pad);
  const QByteArray media = gst_structure_get_string(gst_caps_get_structure(caps, 0), "media");
  gst_caps_unref(caps);
  const char* desc = media == "video"
                         ? "queue ! rtpvp8depay ! vp8dec ! videoconvert ! video/x-raw,format=I420 ! appsink name=v sync=false async=false max-buffers=2 drop=true"
                         : "queue ! rtpopusdepay ! opusdec ! audioconvert ! audioresample ! fakesink sync=true async=false";
  GstElement* chain = gst_parse_bin_from_description(desc, TRUE, nullptr);
  GstElement* pipe = GST_ELEMENT(gst_element_get_parent(w));
  gst_bin_add(GST_BIN(pipe), chain);
  if (GstElement* v = gst_bin_get_by_name(GST_BIN(chain), "v")) {
    GstAppSinkCallbacks cbs{};
    cbs.new_sample = onBareFrame;
    gst_app_sink_set_callbacks(GST_APP_SINK(v), &cbs, ud, nullptr);
    gst_object_unref(v);
  }
  GstPad* sink = gst_element_get_static_pad(chain, "sink");
  gst_pad_link(pad, sink);
  gst_object_unref(sink);
  gst_element_sync_state_with_parent(chain);
  gst_object_unref(pipe);
}

Result runBare(const QString& self, int seconds) {
  Latencies lat;
  QProcess sender;
  sender.start(self, {"--bare-sender"});
  sender.waitForStarted();
  QByteArray offer;
  QElapsedTimer t;
  t.start();
  while (offer.isEmpty() && t.elapsed() < 15000) {
    sender.waitForReadyRead(100);
    while (sender.canReadLine()) {
      const QByteArray l = sender.readLine().trimmed();
      if (l.startsWith("offer ")) offer = QByteArray::fromBase64(l.mid(6));
    }
  }
  GstElement* pipe = gst_pipeline_new(nullptr);
  GstElement* w = gst_element_factory_make("webrtcbin", nullptr);
  g_object_set(w, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  gst_bin_add(GST_BIN(pipe), w);
  g_signal_connect(w, "pad-added", G_CALLBACK(onBarePad), &lat);
  gst_element_set_state(pipe, GST_STATE_PLAYING);
  setRemote(w, GST_WEBRTC_SDP_TYPE_OFFER, offer);
  GstPromise* p = gst_promise_new();
  g_signal_emit_by_name(w, "create-answer", nullptr, p);
  GstWebRTCSessionDescription* answer = waitDescription(p, "answer");
  g_signal_emit_by_name(w, "set-local-description", answer, nullptr);
  gst_webrtc_session_description_free(answer);
  sender.write("answer " + localSdpWhenGathered(w).toBase64() + "\n");
  Result r = measure(lat, sender.processId(), 0, seconds);
  sender.kill();
  sender.waitForFinished();
  gst_element_set_state(pipe, GST_STATE_NULL);
  gst_object_unref(pipe);
  return r;
}

Result runEngine(const QString& self, int seconds) {
  // The room server, with the project's configuration.
  QTemporaryDir conf;
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const int port = probe.serverPort();
  probe.close();
  QProcess janus;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("JANUS_CONF_DIR", conf.path());
  janus.setProcessEnvironment(env);
  janus.setStandardOutputFile(conf.path() + "/janus.log");
  janus.setStandardErrorFile(conf.path() + "/janus.log");
  janus.start("bash", {QStringLiteral(KVR_SOURCE_DIR) + "/tools/janus/start-local", QString::number(port), "43000"});
  janus.waitForStarted();
  for (int i = 0; i < 200; ++i) {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (s.waitForConnected(100)) break;
    QThread::msleep(50);
  }
  const QString url = QStringLiteral("ws://127.0.0.1:%1").arg(port);

  Viewer viewer;
  rtckit::EngineConfig cfg;
  cfg.kit = "bench";
  cfg.serverUrl = QUrl(url);
  cfg.logSink = [](bool, const QString&) {};
  Result r;
  {
    rtckit::Engine engine(cfg);
    engine.setTaps(&viewer);
    engine.joinRoom("bench", "receiver");
    QProcess sender;
    sender.start(self, {"--engine-sender", url, "bench"});
    sender.waitForStarted();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 20000) {
      spin(100);
      std::lock_guard<std::mutex> l(viewer.lat.m);
      if (!engine.remoteUsers().isEmpty()) break;
    }
    r = measure(viewer.lat, sender.processId(), janus.processId(), seconds);
    sender.kill();
    sender.waitForFinished();
    engine.setTaps(nullptr);
  }
  janus.kill();
  janus.waitForFinished();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  gst_init(&argc, &argv);
  const QStringList args = app.arguments();
  if (args.contains("--engine-sender")) return engineSender(args.value(2), args.value(3));
  if (args.contains("--bare-sender")) return bareSender();
  const int seconds = args.contains("--seconds") ? args.value(args.indexOf("--seconds") + 1).toInt() : 10;
  const int rounds = args.contains("--rounds") ? args.value(args.indexOf("--rounds") + 1).toInt() : 3;

  std::printf("rtc: %dx%d VP8 %d fps %d kbit/s + Opus, loopback, %d rounds of %d s each, medians\n", kWidth, kHeight,
              kFps, kKbps, rounds, seconds);
  // Rounds alternate so that a change of the machine's load falls on both sides.
  std::vector<Result> bares, engines;
  for (int i = 0; i < rounds; ++i) {
    bares.push_back(runBare(app.applicationFilePath(), seconds));
    engines.push_back(runEngine(app.applicationFilePath(), seconds));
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
    std::printf("  %-26s frames %4zu  p50 %6.1f ms  p99 %6.1f ms  CPU sender %5.1f %%  receiver %5.1f %%", name, r.frames,
                r.p50, r.p99, r.senderCpu, r.receiverCpu);
    if (r.serverCpu > 0) std::printf("  room server %4.1f %%", r.serverCpu);
    std::printf("\n");
  };
  row("bare webrtcbin pair", bare);
  row("engine via room server", eng);
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("  ratios engine/bare: latency p50 %.2f  p99 %.2f  CPU sender %.2f  receiver %.2f\n", ratio(eng.p50, bare.p50),
              ratio(eng.p99, bare.p99), ratio(eng.senderCpu, bare.senderCpu), ratio(eng.receiverCpu, bare.receiverCpu));
  return (bare.frames && eng.frames) ? 0 : 1;
}
