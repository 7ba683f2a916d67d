// What a user hears in a class: the real client in a one-to-one class of each kit, the test peer
// in the room sending a continuous tone, the client's speaker a PulseAudio null sink at 48 kHz.
// The sink's monitor is recorded and looked at per 10 ms frame: once the tone is heard it must
// go on, and the client's playback stream must run at the device's rate. Both sides of a class,
// student and teacher. A plain player into the same kind of sink shows what the measure gives
// for a whole tone and for a tone with a gap.
#include <cmath>
#include <ostream>

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSettings>
#include <QUrl>

#include "ClientProcess.h"
#include "JanusServer.h"
#include "LocalHttpServer.h"
#include "PulseAudioServer.h"
#include "TestEnv.h"

using kvr::test::ClientProcess;
using kvr::test::LocalHttpServer;
using kvr::test::PulseAudioServer;
using kvr::test::RtcPeerProcess;
using kvr::test::waitFor;

namespace {
constexpr int kRate = 48000;  // the speaker device's rate
constexpr int kPeerToneHz = 440;
constexpr int kListenMs = 10000;  // heard after the first sound
constexpr double kWhole = 0.98;

// The class page: signs in with the role of the query, joins a one-to-one class with the peer as
// the other participant, and enters the kit's room; each answered step goes to /report.
const QByteArray kPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8">
<script src="/kvrqml.js"></script>
<script>
var a = new URLSearchParams(location.search);
var kit = a.get("kit"), role = a.get("role"), me = a.get("me"), other = a.get("other"), room = a.get("room");
function report(text) { var x = new XMLHttpRequest(); x.open("GET", "/report?step=" + encodeURIComponent(text)); x.send(); }
window.jsVideoHeight = function () {};
window.jsFunPingTcp = function () {};
window.jsQuitRoomNotify = function () {};
window.jsDeviceStatusNotify = function () {};
window.jsFunCtrl = function () {};
function ask(request, tag, next) {
  qtQuery({ request: request,
            onSuccess: function () { report(tag); if (next) next(); },
            onFailure: function (v, m) { report(tag + "-failed:" + m); } });
}
var teacher = { id: 1, name: "Teacher", role: "teacher", online: "ON" };
var student = { id: 2, name: "Student", role: "student", online: "ON" };
teacher[a.get("idkey")] = role === "teacher" ? me : other;
student[a.get("idkey")] = role === "teacher" ? other : me;
var classInfo = { token: "lesson-speaker", classname: "Music", cls_user_type: role, cls_category: 1,
                  users: [teacher, student] };
function login() {
  if (kit === "qcloud")
    ask("qcloud://VoiceInit:" + me + ":sig-" + me, "init", function () {
      ask("qcloud://VoiceRoomLogin:" + JSON.stringify({ courseId: room, uid: me }), "login");
    });
  else
    ask(kit + "://VoiceRoomLogin:" + JSON.stringify({ courseId: room, uid: me, sig: "sig-" + me }), "login");
}
window.addEventListener("load", function () {
  ask("user://" + JSON.stringify({ userType: role, userID: role === "teacher" ? "1" : "2", userName: role,
                                   token: "tok", H5version: "1" }), "signin", function () {
    ask("joinclassroom://" + JSON.stringify(classInfo), "join", login);
  });
});
</script></head><body style="margin:0;background:#2050d0"></body></html>)";

struct Kit {
  const char* name;        // the test's name and the peer's kit
  const char* request;     // the page's request prefix
  const char* idKey;       // the class users' id field of this kit
  const char* deployment;  // the kit's lines of deployment.ini
  const char* room;        // course id (numbers where the kit takes numbers)
  const char* teacher;
  const char* student;
};

struct Case {
  Kit kit;
  const char* role;  // the client's side; the peer is the other one
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.kit.name << "_" << c.role; }

const Kit kZego{"zego", "zego", "zego_id",
                "[Zego]\nAppId=3141592653\nAppSign=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\n",
                "R7", "T1", "S2"};
const Kit kAgora{"agora", "agora", "agora_id", "[Agora]\nAppId=0123456789abcdef0123456789abcdef\n", "424247", "1001",
                 "1002"};
const Kit kTrtc{"trtc", "trtc", "trtc_id", "[Trtc]\nSdkAppId=1400000001\n", "424247", "1001", "1002"};
const Kit kILive{"ilive", "qcloud", "qlive_id", "[ILive]\nSdkAppId=1400012345\nAccountType=36862\n", "4247", "teacher7",
                 "student7"};

int reports(const LocalHttpServer& server, const QString& step) {
  int n = 0;
  for (const auto& r : server.requests())
    if (r.path == "/report" && QUrl::fromPercentEncoding(r.query) == "step=" + step) ++n;
  return n;
}
QString reportsText(const LocalHttpServer& server) {
  QStringList out;
  for (const auto& r : server.requests())
    if (r.path == "/report") out << QUrl::fromPercentEncoding(r.query);
  return out.join(QLatin1Char('\n'));
}

// Records the monitor until `listenMs` have passed after the first sound of the tone (or the
// time runs out), and returns the track.
kvr::test::ToneTrack listen(PulseAudioServer::Recording& rec, int hz, int listenMs, int timeoutMs) {
  const qint64 bytesPerMs = kRate * 2 / 1000;
  QElapsedTimer clock;
  clock.start();
  kvr::test::ToneTrack track;
  qint64 want = bytesPerMs * 1000;
  while (clock.elapsed() < timeoutMs) {
    rec.waitBytes(want, 1000);
    track = kvr::test::toneTrack(rec.take(), kRate, hz);
    const int first = track.firstSound();
    if (first >= 0 && (track.frames() - first) * track.frameMs >= listenMs) break;
    want = rec.take().size() + bytesPerMs * 200;
  }
  return track;
}

class ClassSpeaker : public ::testing::TestWithParam<Case> {};
}  // namespace

TEST_P(ClassSpeaker, RemoteToneIsPlayedWholeAtTheDeviceRate) {
  const Case c = GetParam();
  const bool teacher = QLatin1String(c.role) == QLatin1String("teacher");
  const QString me = teacher ? c.kit.teacher : c.kit.student, other = teacher ? c.kit.student : c.kit.teacher;

  kvr::test::JanusServer janus;
  ASSERT_TRUE(janus.start()) << janus.logText().toStdString();
  LocalHttpServer server;
  ASSERT_TRUE(server.routePageScript());
  server.route("GET", "/page/", LocalHttpServer::content(kPage, "text/html; charset=utf-8"));
  server.route("GET", "/report", LocalHttpServer::content("", "text/plain"));

  ClientProcess client(me, 1000);
  client.pulse.setSampleRate(kRate);
  // A returning user who chose this machine's speaker and microphone in the device test.
  {
    QSettings s(client.dataRoot() + "/config/config.ini", QSettings::IniFormat);
    s.setValue("DeviceTest/MicIndex", "0");
    s.setValue("DeviceTest/SpeakerIndex", "0");
    s.setValue("DeviceTest/MicTagId", "mic");
    s.setValue("DeviceTest/SpeakerTagId", "speaker");
    s.setValue("UserSetting/CameraStatus", "OFF");
  }
  const QString query = QStringLiteral("kit=%1&role=%2&me=%3&other=%4&room=%5&idkey=%6")
                            .arg(c.kit.request, c.role, me, other, c.kit.room, c.kit.idKey);
  ASSERT_TRUE(client.start(server, janus.url(), c.kit.deployment, query));
  ASSERT_TRUE(client.pulse.setDefaultSink("speaker"));
  ASSERT_EQ(client.pulse.sinkSpec("speaker").rate, kRate);
  ASSERT_TRUE(waitFor([&] { return reports(server, "login") == 1; }, 90000))
      << reportsText(server).toStdString() << "\n" << client.log().toStdString();

  auto rec = client.pulse.record("speaker.monitor", kRate);
  RtcPeerProcess::Options o;
  o.server = janus.url();
  o.kit = c.kit.name;
  o.room = c.kit.room;
  o.user = other;
  o.toneHz = kPeerToneHz;
  RtcPeerProcess peer(o);
  ASSERT_TRUE(peer.start());
  ASSERT_TRUE(peer.waitForLine(QRegularExpression("^joined "), 30000).hasMatch()) << peer.lines().join('\n').toStdString();

  const kvr::test::ToneTrack track = listen(*rec, kPeerToneHz, kListenMs, 90000 + kListenMs);
  // The playback stream while the class runs.
  const QList<PulseAudioServer::SinkInput> inputs = client.pulse.sinkInputs();
  rec->stop();
  const QString heard = track.runs();
  std::printf("%s %s: tone %.1f%% of %d ms after the first sound, longest gap %d ms\n  %s\n", c.kit.name, c.role,
              100 * track.shareAfterFirstSound(), (track.frames() - qMax(track.firstSound(), 0)) * track.frameMs,
              track.longestGapMs(), qPrintable(heard));
  ASSERT_GE(track.firstSound(), 0) << "no sound of the peer at the speaker\n" << client.log().toStdString();
  EXPECT_GE(track.shareAfterFirstSound(), kWhole) << heard.toStdString();

  const PulseAudioServer::SinkInput* stream = nullptr;
  for (const auto& in : inputs)
    if (in.processId == client.process.processId()) stream = &in;
  ASSERT_NE(stream, nullptr) << "no playback stream of the client";
  std::printf("  playback stream on %s: %s %dch %d Hz\n", qPrintable(stream->sink), qPrintable(stream->spec.format),
              stream->spec.channels, stream->spec.rate);
  EXPECT_EQ(stream->sink, QStringLiteral("speaker"));
  EXPECT_EQ(stream->spec.rate, kRate) << "the speaker plays at " << stream->spec.rate << " Hz";

  peer.command("quit");
  client.stop();
  EXPECT_EQ(client.process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(client.process.exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Kits, ClassSpeaker,
                         ::testing::Values(Case{kZego, "student"}, Case{kZego, "teacher"}, Case{kAgora, "student"},
                                           Case{kAgora, "teacher"}, Case{kTrtc, "student"}, Case{kTrtc, "teacher"},
                                           Case{kILive, "student"}, Case{kILive, "teacher"}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.kit.name) + "_" + info.param.role;
                         });

namespace {
// Interleaved-free mono s16 tone at `rate`, `ms` long, amplitude 0.4 (silence for hz 0).
QByteArray tonePcm(int hz, int rate, int ms) {
  QByteArray pcm(rate * ms / 1000 * 2, '\0');
  auto* s = reinterpret_cast<qint16*>(pcm.data());
  for (int i = 0; i < pcm.size() / 2 && hz > 0; ++i) s[i] = qint16(0.4 * 32767 * std::sin(2 * M_PI * hz * i / rate));
  return pcm;
}

// Plays mono s16 PCM at `rate` into a sink with pacat, as any other player would.
struct Player {
  QProcess process;
  Player(const PulseAudioServer& pulse, const QString& sink, int rate, const QByteArray& pcm) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PULSE_SERVER", pulse.serverAddress());
    process.setProcessEnvironment(env);
    process.start("pacat", {"--playback", "-d", sink, "--raw", "--format=s16le", "--channels=1",
                            QStringLiteral("--rate=%1").arg(rate), "--latency-msec=200"});
    process.waitForStarted(10000);
    process.write(pcm);
    process.closeWriteChannel();
  }
  ~Player() { kvr::test::stopProcess(process, 5000); }
};
}  // namespace

// The measure itself: a plain player's tone is whole, a 300 ms gap shows as one, and the stream
// of a 16 kHz player is seen at 16 kHz on a 48 kHz sink.
TEST(SpeakerMeasure, PlainPlayerIsWholeAndAGapIsSeen) {
  PulseAudioServer pulse;
  pulse.setSampleRate(kRate);
  pulse.addSink("speaker");
  QString error;
  ASSERT_TRUE(pulse.start(&error)) << error.toStdString();
  EXPECT_EQ(pulse.sinkSpec("speaker").rate, kRate);
  EXPECT_EQ(pulse.sinkSpec("speaker").channels, 2);
  EXPECT_FALSE(pulse.sinkSpec("no-such-sink").valid());

  struct Row {
    const char* what;
    QByteArray pcm;
    int rate;
    double minShare, maxShare;
    int minGapMs, maxGapMs;
  };
  const Row rows[] = {
      {"whole", tonePcm(kPeerToneHz, kRate, 4000), kRate, 0.99, 1.0, 0, 20},
      {"gap", tonePcm(kPeerToneHz, 16000, 2000) + tonePcm(0, 16000, 300) + tonePcm(kPeerToneHz, 16000, 2000), 16000,
       0.90, 0.96, 260, 340},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto rec = pulse.record("speaker.monitor", kRate);
    Player player(pulse, "speaker", row.rate, row.pcm);
    ASSERT_TRUE(waitFor([&] { return !pulse.sinkInputs().isEmpty(); }, 10000));
    const PulseAudioServer::SinkInput in = pulse.sinkInputs().first();
    EXPECT_EQ(in.sink, QStringLiteral("speaker"));
    EXPECT_EQ(in.spec.rate, row.rate);
    EXPECT_EQ(in.spec.channels, 1);
    EXPECT_EQ(in.spec.format, QStringLiteral("s16le"));
    EXPECT_EQ(in.processId, player.process.processId());
    ASSERT_TRUE(player.process.waitForFinished(30000));
    // The played time, and a little after: the track ends in silence, as a class does not.
    const int playedMs = row.pcm.size() / 2 * 1000 / row.rate;
    kvr::test::ToneTrack track = listen(*rec, kPeerToneHz, playedMs - 100, 20000);
    track.present.resize(size_t(qMin(track.frames(), track.firstSound() + playedMs / track.frameMs - 2)));
    EXPECT_GE(track.shareAfterFirstSound(), row.minShare) << track.runs().toStdString();
    EXPECT_LE(track.shareAfterFirstSound(), row.maxShare) << track.runs().toStdString();
    EXPECT_GE(track.longestGapMs(), row.minGapMs) << track.runs().toStdString();
    EXPECT_LE(track.longestGapMs(), row.maxGapMs) << track.runs().toStdString();
    ASSERT_TRUE(waitFor([&] { return pulse.sinkInputs().isEmpty(); }, 10000));
  }
}
