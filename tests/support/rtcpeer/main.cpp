// The test peer: one participant over the real-time engine, as a separate program. It joins a
// room as the given kit and user id, publishes the test picture and a tone, and prints on stdout,
// one line each:
//   joined <room> <user> | join-failed <code> | left | state <n>
//   user-joined <id> | user-left <id> | video <id> 0|1
//   frames <id> <count> <tag>      every 500 ms per remote user in the room with pictures (tag of the last one)
//   tone <hz> <power>              every 500 ms: the strongest tone of the played audio (16 kHz)
//   latency <ms>                   with --latency: made-to-delivered time of each remote picture
// Commands on stdin: "leave", "join", "quit", "mic on|off", "video on|off", "publish on|off".
#include <cstdio>
#include <map>
#include <mutex>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <unistd.h>

#include "Goertzel.h"
#include "RtcEngine.h"
#include "TestSources.h"

namespace {

void say(const QString& line) {
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  std::fputs((line + '\n').toUtf8().constData(), stdout);
  std::fflush(stdout);
}

class Peer : public rtckit::EngineEvents, public rtckit::MediaTaps {
 public:
  bool latency = false;

  void onJoined(const QString& roomId, const QString& userId) override { say("joined " + roomId + " " + userId); }
  void onJoinFailed(int code, const QString&) override { say(QStringLiteral("join-failed %1").arg(code)); }
  void onLeft() override { say("left"); }
  void onConnectionState(rtckit::ConnectionState s) override { say(QStringLiteral("state %1").arg(int(s))); }
  void onRemoteUserJoined(const QString& id) override { say("user-joined " + id); }
  // A member who left is reported no more: with ids new at each entry the reports would
  // otherwise grow by a line per entry for as long as the peer runs.
  void onRemoteUserLeft(const QString& id) override {
    {
      std::lock_guard<std::mutex> lock(m_);
      frames_.erase(id);
    }
    say("user-left " + id);
  }
  void onRemoteVideoState(const QString& id, bool on) override { say(QStringLiteral("video %1 %2").arg(id).arg(on ? 1 : 0)); }

  void onRemoteVideo(const QString& userId, const rtckit::I420Frame& frame) override {
    rtckit::TestStamp st;
    const bool stamped = rtckit::readTestStamp(frame, &st);
    std::lock_guard<std::mutex> lock(m_);
    auto& f = frames_[userId];
    ++f.first;
    f.second = stamped ? st.tag : -1;
    if (stamped && latency) say(QStringLiteral("latency %1").arg(int32_t(rtckit::monotonicMs() - st.madeMs)));
  }
  void onPlaybackAudio(const rtckit::PcmFrame& f) override {
    double hz = 0, power = 0;
    std::lock_guard<std::mutex> lock(m_);
    if (tone_.add(f.samples, f.samplesPerChannel, f.channels, 0, &hz, &power)) {
      lastHz_ = hz;
      lastPower_ = power;
    }
  }
  void report() {
    std::lock_guard<std::mutex> lock(m_);
    for (const auto& [id, f] : frames_) say(QStringLiteral("frames %1 %2 %3").arg(id).arg(f.first).arg(f.second));
    if (lastPower_ > 0) say(QStringLiteral("tone %1 %2").arg(int(lastHz_)).arg(lastPower_, 0, 'f', 2));
  }

 private:
  std::mutex m_;
  std::map<QString, std::pair<qint64, int>> frames_;
  kvr::test::ToneWindow tone_{16000, 200};
  double lastHz_ = 0, lastPower_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser cli;
  cli.addOptions({{"server", "room server", "url"},
                  {"kit", "kit", "kit", "zego"},
                  {"room", "room id", "room"},
                  {"user", "user id", "user"},
                  {"tone", "tone frequency (0: no microphone)", "hz", "440"},
                  {"tag", "picture tag", "n", "7"},
                  {"no-picture", "no camera"},
                  {"latency", "print the latency of each picture"},
                  {"width", "picture width", "px", "320"},
                  {"height", "picture height", "px", "240"}});
  cli.process(app);

  rtckit::EngineConfig cfg;
  cfg.kit = cli.value("kit");
  cfg.serverUrl = QUrl(cli.value("server"));
  cfg.playbackTap = rtckit::AudioFormat{16000, 1, 160};
  cfg.videoWidth = cli.value("width").toInt();
  cfg.videoHeight = cli.value("height").toInt();
  cfg.logPrefix = "rtcpeer";
  cfg.logSink = [](bool, const QString& line) { std::fputs((line + '\n').toUtf8().constData(), stderr); };

  rtckit::TestSources sources;
  sources.picture = !cli.isSet("no-picture");
  sources.toneHz = cli.value("tone").toInt();
  sources.tag = uint8_t(cli.value("tag").toInt());
  rtckit::setTestSources(sources);

  auto engine = std::make_unique<rtckit::Engine>(cfg);
  Peer peer;
  peer.latency = cli.isSet("latency");
  engine->setEvents(&peer);
  engine->setTaps(&peer);
  engine->setPublishing(true);
  const QString room = cli.value("room"), user = cli.value("user");
  engine->joinRoom(room, user);

  QTimer report;
  QObject::connect(&report, &QTimer::timeout, [&] { peer.report(); });
  report.start(500);

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QByteArray pending;
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buf[256];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      input.setEnabled(false);
      return;
    }
    pending.append(buf, int(n));
    int nl;
    while ((nl = pending.indexOf('\n')) >= 0) {
      const QString cmd = QString::fromUtf8(pending.left(nl)).trimmed();
      pending.remove(0, nl + 1);
      if (cmd == "leave") engine->leaveRoom();
      else if (cmd == "join") engine->joinRoom(room, user);
      else if (cmd == "quit") {
        engine.reset();
        say("quit");
        app.quit();
      } else if (cmd == "mic on" || cmd == "mic off") engine->enableLocalAudio(cmd.endsWith("on"));
      else if (cmd == "video on" || cmd == "video off") engine->enableLocalVideo(cmd.endsWith("on"));
      else if (cmd == "publish on" || cmd == "publish off") engine->setPublishing(cmd.endsWith("on"));
    }
  });
  return app.exec();
}
